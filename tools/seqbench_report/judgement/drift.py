"""How the machine moved between two separate runs, as their paired timed
cells tell it: a shift every cell shares is the machine's (or a change that
touches every cell, which two separate runs cannot tell apart), and how far
the cells scatter around it sets the band a cell must leave to be called."""
import math
import statistics
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.stats import MAD_TO_SD, mad, median_interval
from ..storage.results import lookup
from .significance import Comparison

# Between two separate runs a cell is called only where it moved beyond this
# many robust standard deviations of the cells' scatter around the drift.
SCATTER = 3.0
# Cells noisier than this err% count as noisy in a side's word on its noise.
NOISY_PERCENT = 5.0


@dataclass
class Drift:
    """How the machine moved between two separate runs, as the cells tell
    it: the median of the cells' B/A (a shift every cell shares is the
    machine's, or a change that touches every cell, which two separate runs
    cannot tell apart), the distribution-free 95% interval of that median,
    and the middle 80% of the cells' B/A."""
    factor: float
    low: float
    high: float
    cells: int
    middle: Tuple[float, float]
    # What the two context.json files say of the machine: load, noise, dates.
    notes: List[str] = field(default_factory=list)
    level: float = 0.0          # of the interval; below 95% with under six cells
    # How far the cells' log B/A scatter around the drift: a robust
    # standard deviation (the MAD's), 0 where they all moved alike.
    spread: float = 0.0

    @property
    def found(self) -> bool:
        """Whether the cells moved together: the 95% interval of their
        median B/A leaves out 1 (six cells or more: fewer cannot show it)."""
        return self.level >= 0.95 and (self.low > 1.0 or self.high < 1.0)

    @property
    def band(self) -> Tuple[float, float]:
        """The B/A a cell must lie beyond, (below, above), to stand out from
        the cells around it: the drift (where the cells moved together), and
        SCATTER robust standard deviations of the cells' scatter around it
        either way."""
        centre = math.log(self.factor) if self.found else 0.0
        width = SCATTER * self.spread
        return (min(1.0, math.exp(centre - width)), max(1.0, math.exp(centre + width)))


def load_text(ctx: Optional[Dict[str, object]]) -> Optional[str]:
    """The load at the start and end of a run, as '6.6 → 18.5'."""
    start = lookup(ctx, "machine", "load_avg")
    sessions = lookup(ctx, "state", "sessions")
    if isinstance(sessions, list) and sessions and isinstance(sessions[0], dict):
        start = sessions[0].get("load_avg") or start
    end = lookup(ctx, "state", "load_avg_at_end")
    first = [x[0] if isinstance(x, list) and x and isinstance(x[0], (int, float)) else None
             for x in (start, end)]
    if first[0] is None and first[1] is None:
        return None
    return " → ".join("?" if x is None else f"{x:.1f}" for x in first)


def estimate_drift(comparisons: Sequence[Comparison], context_a, context_b
                   ) -> Optional[Drift]:
    """The drift between two separate runs from their paired cells, with
    what their context.json files say of the load, the noise of each side
    and the dates; None without a ratio."""
    logs = sorted(math.log(c.ratio) for c in comparisons if c.ratio and c.ratio > 0)
    if not logs:
        return None
    centre = statistics.median(logs)
    interval = median_interval(logs)
    low, high = (interval[0], interval[1]) if interval else (centre, centre)
    tenth = logs[int(0.1 * (len(logs) - 1))], logs[int(math.ceil(0.9 * (len(logs) - 1)))]
    notes = []
    loads = [load_text(context_a), load_text(context_b)]
    if any(loads):
        notes.append(f"load {loads[0] or '?'} in A, {loads[1] or '?'} in B")
    for side, error in (("A", "err_a"), ("B", "err_b")):
        errs = [getattr(c, error) for c in comparisons]
        known = [e for e in errs if e is not None]
        if known:
            noisy = sum(1 for e in known if e > NOISY_PERCENT)
            notes.append(f"{side} noisy in {noisy} of {len(known)} cells (err% over "
                         f"{NOISY_PERCENT:g}%)")
    dates = [lookup(ctx, "machine", "date") for ctx in (context_a, context_b)]
    if all(dates):
        notes.append(f"A of {dates[0]}, B of {dates[1]}")
    return Drift(math.exp(centre), math.exp(low), math.exp(high), len(logs),
                 (math.exp(tenth[0]), math.exp(tenth[1])), notes,
                 interval[2] if interval else 0.0, MAD_TO_SD * mad(logs))
