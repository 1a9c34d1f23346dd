"""The --fail-if limits checked against a comparison, as data: every paired
cell a limit covers, and the cells that broke it.

A counts limit reads a cell's B/A of its figure per element sorted; a rare
counter (a cache's or the predictor's) that differs by one or two events in
a whole run of the cell breaks none, as it marks no difference either. A
time limit is broken only where the comparison's own verdict calls the cell
slower (faster, for a fall) and the cell's interval of B/A lies wholly
beyond the limit: the same evidence a verdict needs, so that a limit on a
noisy cell fails no more often than the verdicts err. A limit that covers no
cell it could judge is told apart: a gate that checked nothing did not
pass."""
import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.limits import EITHER, FALL, RISE, Limit
from .comparison import Result, too_few_apart


@dataclass(frozen=True)
class Breach:
    """One cell that broke one limit: the cell, its figure per element on
    each side (a count, or for time ns per element), B/A, how far past the
    limit (the log of B/A over the bound it crossed; for time, of the
    interval's nearer end) and, for time, the interval of B/A."""
    limit: Limit
    program: str
    type_name: str
    case: str
    size: int
    configuration: Tuple[str, str, str, str]     # preset A, preset B, allocator A, B
    a: Optional[float]
    b: Optional[float]
    ratio: float
    past: float
    interval: Optional[Tuple[float, float]] = None

    @property
    def change(self) -> float:
        """B against A, as a fraction of A (0.02: 2% more)."""
        return self.ratio - 1.0


@dataclass
class Gate:
    """The limits, the cells each checked (by the limit's text), why a
    limit checked none, and the breaches, furthest past their limit first.
    several: the comparison pairs more than one preset or allocator, so a
    line names each cell with its configuration."""
    limits: List[Limit]
    checked: Dict[str, int] = field(default_factory=dict)
    unchecked: List[Tuple[Limit, str]] = field(default_factory=list)
    breaches: List[Breach] = field(default_factory=list)
    several: bool = False

    @property
    def broken(self) -> bool:
        return bool(self.breaches or self.unchecked)


def _past(limit: Limit, low: float, high: float) -> Optional[float]:
    """How far a range of B/A (a ratio: low == high) lies past the limit's
    bounds, as a log; None within them."""
    lowest, highest = limit.bounds()
    if highest is not None and low > highest:
        return math.inf if math.isinf(low) else math.log(low / highest)
    if lowest is not None and high < lowest:
        return math.inf if high <= 0 else math.log(lowest / high)
    return None


def _counts_breaches(limit: Limit, result: Result) -> Tuple[int, List[Breach]]:
    checked, out = 0, []
    for c in result.counts:
        ratio = c.ratio(limit.figure) if limit.covers(c.program, c.type_name) else None
        if ratio is None:
            continue
        checked += 1
        past = _past(limit, ratio, ratio)
        if past is None or too_few_apart(c, limit.figure):
            continue
        out.append(Breach(limit, c.program, c.type_name, c.case, c.size,
                          (c.preset_a, c.preset_b, c.allocator_a, c.allocator_b),
                          c.figure_a(limit.figure), c.figure_b(limit.figure), ratio, past))
    return checked, out


def _time_breaches(limit: Limit, result: Result) -> Tuple[int, List[Breach]]:
    checked, out = 0, []
    wanted = {RISE: ("slower",), FALL: ("faster",), EITHER: ("slower", "faster")}[limit.direction]
    for c in result.comparisons:
        if not limit.covers(c.program, c.type_name):
            continue
        verdict = c.verdict
        if verdict is None:
            continue        # fewer than two rounds: nothing to judge by
        checked += 1
        if verdict not in wanted:
            continue
        low, high, _ = c.ratio_interval
        past = _past(limit, low, high)
        if past is None:
            continue
        per_element = [None if m is None or c.size <= 0 else m * 1000.0 / c.size
                       for m in (c.median_a, c.median_b)]
        out.append(Breach(limit, c.program, c.type_name, c.case, c.size,
                          (c.preset_a, c.preset_b, c.allocator_a, c.allocator_b),
                          per_element[0], per_element[1], c.ratio, past, (low, high)))
    return checked, out


def _why_none(limit: Limit, result: Result) -> str:
    scope = "" if limit.program is None else " of " + (
        limit.program if limit.type_name is None else f"{limit.program}-{limit.type_name}")
    if not limit.timed:
        return f"no paired counts cell{scope}"
    if any(limit.covers(c.program, c.type_name) for c in result.comparisons):
        return f"no paired timed cell{scope} has the two rounds or more a verdict needs"
    return f"no paired timed cell{scope}"


def check(result: Result, limits: Sequence[Limit]) -> Gate:
    """Every limit against every paired cell it covers."""
    gate = Gate(list(limits))
    for limit in limits:
        checked, breaches = (_time_breaches if limit.timed else _counts_breaches)(limit, result)
        gate.checked[limit.text] = checked
        if not checked:
            gate.unchecked.append((limit, _why_none(limit, result)))
        gate.breaches += breaches
    gate.breaches.sort(key=lambda b: -b.past)
    gate.several = len({(c.preset_a, c.preset_b, c.allocator_a, c.allocator_b)
                        for c in [*result.comparisons, *result.counts]}) > 1
    return gate


def nothing_paired(limits: Sequence[Limit]) -> Gate:
    """The gate of a comparison that paired no cell (a run that only timed
    against one that only counted): every limit checked none."""
    return Gate(list(limits), {l.text: 0 for l in limits},
                [(l, "A and B paired no cell (one only timed, the other only counted)")
                 for l in limits])
