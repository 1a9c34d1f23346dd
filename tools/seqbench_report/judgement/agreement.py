"""Counts set against times: whether a program's cases come out in the same
order by estimated cycles as by time, and how well the two agree over all
cells (Spearman's rank correlation).

A time cell and a counts cell pair when they are the same program, type,
case, n, preset and allocator; their repetition counts may differ (a counts
run sorts fewer elements per cell), since both figures are per element.
"""
import math
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.names import english
from ..core.stats import midranks
from ..core.units import ratio_text, size_text

# Cells from this n on enter the correlation: below it a sort is a few dozen
# instructions, and the frame around it weighs as much as the sort.
CORRELATION_FROM = 1000
# Two cases whose times differ by more than this are expected to be ordered
# the same way by estimated cycles.
CLEAR_GAP = 1.10
# A cell with this many last-level misses per element or more waits on
# memory, which the cost model prices at one fixed latency.
MEMORY_BOUND = 0.05
HEAP_TYPES = ("string", "smpclass")
# Estimated cycles this close: the two cases do the same work.
SAME_WORK = 0.01


@dataclass
class Pair:
    time: object          # summary.Summary
    counts: object        # count_cells.CountCell

    @property
    def ns(self) -> float:
        return self.time.ns_per_element

    @property
    def cycles(self) -> float:
        return self.counts.cycles


def _key(c) -> Tuple:
    return (c.program, c.type_name, c.preset, c.allocator, c.case, c.size)


def pairs(cells: Sequence, count_cells: Sequence) -> List[Pair]:
    """Every time cell with a median and its counts cell, in the time
    cells' order."""
    by_key = {_key(c): c for c in count_cells if c.cycles}
    out = []
    for s in cells:
        c = by_key.get(_key(s))
        if c is not None and s.ns_per_element:
            out.append(Pair(s, c))
    return out


def spearman(xs: Sequence[float], ys: Sequence[float]) -> Optional[float]:
    """Spearman's rank correlation of two samples (None below 3 pairs or
    where one sample does not vary)."""
    if len(xs) < 3:
        return None
    rx, ry = midranks(xs), midranks(ys)
    mx, my = sum(rx) / len(rx), sum(ry) / len(ry)
    sxy = sum((a - mx) * (b - my) for a, b in zip(rx, ry))
    sxx = sum((a - mx) ** 2 for a in rx)
    syy = sum((b - my) ** 2 for b in ry)
    if sxx == 0 or syy == 0:
        return None
    return sxy / math.sqrt(sxx * syy)


@dataclass
class Discord:
    """Two cases of a program at one n that time orders one way, by more
    than CLEAR_GAP, and estimated cycles the other."""
    faster: Pair          # by time
    slower: Pair
    reason: str

    @property
    def time_ratio(self) -> float:
        return self.slower.ns / self.faster.ns

    @property
    def cycles_ratio(self) -> float:
        return self.slower.cycles / self.faster.cycles


def _ll(p: Pair) -> float:
    pe = p.counts.per_element
    return pe.get("lli_misses", 0) + pe.get("lld_misses", 0)


def reason(faster: Pair, slower: Pair) -> str:
    """Why the cost model may misorder two cases: the same work where the
    time says otherwise, memory it prices wrongly, heap work, or the
    predictor and the price of an instruction."""
    if abs(slower.cycles / faster.cycles - 1) <= SAME_WORK:
        return (f"the same work (within {100 * SAME_WORK:g}%): the time difference is the "
                "run's noise or the code's placement")
    ll = max(_ll(faster), _ll(slower))
    if ll >= MEMORY_BOUND:
        return (f"memory-bound ({ll:.2g} LL misses per element): the model prices every LL "
                "miss alike, while the processor overlaps misses and prefetches streams")
    if faster.time.type_name in HEAP_TYPES:
        return ("heap-heavy: allocating and copying the elements costs time that instruction "
                "counts weigh otherwise, and the kernel's page faults are not counted")
    return ("the simulated branch predictor and the fixed price of an instruction are not "
            "this processor's")


@dataclass
class ProgramOrder:
    name: str             # program-type
    variant: Tuple[str, str]
    size: int
    same_order: bool      # every case at its place in both orders
    correlation: Optional[float]
    discords: List[Discord]
    cases: int


def _group_name(p: Pair) -> str:
    return f"{p.time.program}-{p.time.type_name}"


def program_orders(found: Sequence[Pair]) -> List[ProgramOrder]:
    """Per program, type and variant, at its largest n with pairs: whether
    the cases' order by estimated cycles is their order by time, and the
    pairs of cases ordered otherwise although their times lie clearly
    apart."""
    groups: Dict[Tuple, List[Pair]] = {}
    for p in found:
        groups.setdefault((_group_name(p), p.time.preset, p.time.allocator), []).append(p)
    out = []
    for (name, preset, allocator), members in groups.items():
        n = max(p.time.size for p in members)
        at = [p for p in members if p.time.size == n]
        by_time = sorted(at, key=lambda p: p.ns)
        by_cycles = sorted(at, key=lambda p: p.cycles)
        discords = []
        for i, a in enumerate(by_time):
            for b in by_time[i + 1:]:
                if b.ns > CLEAR_GAP * a.ns and b.cycles < a.cycles:
                    discords.append(Discord(a, b, reason(a, b)))
        out.append(ProgramOrder(name, (preset, allocator), n,
                                [p.time.case for p in by_time] == [p.time.case for p in by_cycles],
                                spearman([p.ns for p in at], [p.cycles for p in at]),
                                discords, len(at)))
    return out


def correlation(found: Sequence[Pair], from_size: int = CORRELATION_FROM
                ) -> Tuple[Optional[float], int]:
    """The rank correlation of estimated cycles and time over the pairs at
    n >= from_size, and how many pairs that is."""
    chosen = [p for p in found if p.time.size >= from_size]
    return spearman([p.ns for p in chosen], [p.cycles for p in chosen]), len(chosen)


def _case(p: Pair) -> str:
    return english(p.time.program, p.time.case)


def _verdict(order: ProgramOrder) -> str:
    if order.same_order:
        return "the same order"
    if not order.discords:
        return f"the same order but for cases within {ratio_text(CLEAR_GAP)} in time"
    return f"{len(order.discords)} pair{'s' if len(order.discords) > 1 else ''} ordered otherwise"


def _discord_text(d: Discord) -> str:
    cycles = ("alike in estimated cycles" if abs(d.cycles_ratio - 1) <= SAME_WORK else
              f"{ratio_text(1 / d.cycles_ratio)} costlier in estimated cycles")
    return (f"{_case(d.faster)} {ratio_text(d.time_ratio)} faster than {_case(d.slower)} in "
            f"time, {cycles}: {d.reason}")


def _head(found: Sequence[Pair]) -> str:
    rho, count = correlation(found)
    if rho is None:
        return f"no rank correlation: {count} cells at n >= {size_text(CORRELATION_FROM)}"
    return (f"rank correlation of estimated cycles and time over the {count} cells at "
            f"n >= {size_text(CORRELATION_FROM)}: {rho:.3f}")


def _label(order: ProgramOrder, several: bool) -> str:
    return order.name + (f" ({'/'.join(order.variant)})" if several else "")


def lines(cells: Sequence, count_cells: Sequence) -> List[str]:
    """The terminal's account of counts against time: the correlation over
    the cells, then per program whether the orders agree, naming every pair
    of cases with times clearly apart that the cycles order otherwise, and
    why. [] when no cell has both figures."""
    found = pairs(cells, count_cells)
    if not found:
        return []
    several = len({(p.time.preset, p.time.allocator) for p in found}) > 1
    out = [f"Counts against time: {_head(found)}; the order of each program's cases at its "
           "largest n by estimated cycles against their order by time:"]
    for order in program_orders(found):
        rho = "" if order.correlation is None else f" (rank correlation {order.correlation:.2f})"
        out.append(f"  {_label(order, several)} n={size_text(order.size)}: "
                   f"{_verdict(order)}{rho}")
        out += [f"    {_discord_text(d)}" for d in order.discords]
    return out


def report_lines(cells: Sequence, count_cells: Sequence) -> List[str]:
    """The same as a section of report.md (and of the page)."""
    found = pairs(cells, count_cells)
    if not found:
        return []
    several = len({(p.time.preset, p.time.allocator) for p in found}) > 1
    orders = program_orders(found)
    out = ["## Counts against time", "",
           f"The {_head(found)} (Spearman's, 1 where every cell is in the same place in both "
           f"orders). Per program at its largest n: the cases' order by estimated cycles against "
           f"their order by time, where two cases whose times lie more than "
           f"{100 * (CLEAR_GAP - 1):.0f}% apart should be ordered alike.", "",
           "| program | n | cases | order | rank correlation |", "|---|---:|---:|---|---:|"]
    for order in orders:
        rho = "—" if order.correlation is None else f"{order.correlation:.2f}"
        out.append(f"| {_label(order, several)} | {size_text(order.size)} | {order.cases} | "
                   f"{_verdict(order)} | {rho} |")
    named = [(o, d) for o in orders for d in o.discords]
    if named:
        out += ["", "Pairs of cases ordered otherwise:", ""]
        out += [f"- {_label(o, several)}, n = {size_text(o.size)}: {_discord_text(d)}"
                for o, d in named]
    return out + [""]
