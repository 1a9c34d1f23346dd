"""Verdicts on the timed cells of a comparison of A and B: each cell's B/A
with its interval and test, from the ratio within each round where A and B
took turns within rounds (paired), else from the two sides' runs; and the
cells judged together, so that "faster" and "slower" keep their meaning
over hundreds of cells: the Benjamini-Hochberg procedure at a false
discovery rate, and every interval at the level that goes with it."""
import math
import statistics
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..measurement.layouts import layout_error, layout_interval, layout_median, parse_label
from ..core.stats import (benjamini_hochberg, mann_whitney_u, median_interval, relative_error,
                    shift_interval, signed_rank_p, walsh_interval)

# A cell whose B/A lies this close beyond the drift between two separate runs
# moved no further than the drift.
DRIFT_SLACK = 1.001


@dataclass
class Comparison:
    program: str
    type_name: str
    case: str
    size: int
    count: int
    preset_a: str
    preset_b: str
    a: List[float]
    b: List[float]
    u: Optional[float] = None
    p: Optional[float] = None
    allocator_a: str = DEFAULT_ALLOCATOR
    allocator_b: str = DEFAULT_ALLOCATOR
    # The code offset of each run's layout. The medians weigh every layout
    # the same, as the cells of a run do.
    layouts_a: List[Optional[int]] = field(default_factory=list)
    layouts_b: List[Optional[int]] = field(default_factory=list)
    # The round of each run. Where A and B took turns within rounds
    # (paired), B/A is judged from the ratio within each round, which the
    # machine's speed in that round cancels from; else from the two sides'
    # runs as unpaired samples.
    rounds_a: List[Optional[int]] = field(default_factory=list)
    rounds_b: List[Optional[int]] = field(default_factory=list)
    paired: bool = False
    # The level of the interval a verdict reads: 95% for a cell judged
    # alone; over the cells of a comparison the false discovery rate sets it.
    confidence: float = 0.95
    # Whether the false-discovery procedure over the comparison's cells chose
    # this cell (None: judged alone).
    selected: Optional[bool] = None
    # How far B/A must lie from 1 before the cell is called, (below, above):
    # (1, 1) within one run; between two separate runs the scatter of the
    # cells around the machine's drift.
    band: Tuple[float, float] = (1.0, 1.0)

    @staticmethod
    def _median(values: List[float], groups: List[Optional[int]]) -> Optional[float]:
        if not values:
            return None
        if len(groups) == len(values) and len(set(groups)) > 1:
            return layout_median(values, groups)
        return statistics.median(values)

    @property
    def median_a(self) -> Optional[float]:
        return self._median(self.a, self.layouts_a)

    @property
    def median_b(self) -> Optional[float]:
        return self._median(self.b, self.layouts_b)

    @property
    def round_ratios(self) -> List[float]:
        """B/A within each round that both sides ran, in round order (paired
        cells only; a time that is not positive gives no ratio)."""
        if not self.paired:
            return []
        a = {r: v for r, v in zip(self.rounds_a, self.a) if r is not None}
        b = {r: v for r, v in zip(self.rounds_b, self.b) if r is not None}
        return [b[r] / a[r] for r in sorted(set(a) & set(b)) if a[r] > 0 and b[r] > 0]

    def _shift(self, confidence: Optional[float] = None):
        """(estimate, low, high, level) of log B/A: paired, the one-sample
        Hodges-Lehmann interval of the rounds' log ratios; unpaired, the
        two-sample one of the runs' logarithms. None without two rounds
        (or two runs on a side)."""
        confidence = self.confidence if confidence is None else confidence
        if self.paired:
            ratios = self.round_ratios
            if len(ratios) < 2:
                return None
            return walsh_interval([math.log(r) for r in ratios], confidence)
        if len(self.a) < 2 or len(self.b) < 2 or min(self.a + self.b) <= 0:
            return None
        return shift_interval([math.log(x) for x in self.a], [math.log(y) for y in self.b],
                              confidence)

    @property
    def ratio(self) -> Optional[float]:
        """B/A: paired, the Hodges-Lehmann estimate over the rounds' ratios;
        unpaired, the ratio of the two medians."""
        if not self.a or not self.b:
            return None
        if self.paired:
            shift = self._shift()
            if shift is not None:
                return math.exp(shift[0])
            ratios = self.round_ratios
            if ratios:
                return statistics.median(ratios)
        ma = self.median_a
        return self.median_b / ma if ma > 0 else None

    @staticmethod
    def _interval(values: List[float], groups: List[Optional[int]]):
        if len(groups) == len(values) and len(set(groups)) > 1:
            return layout_interval(values, groups)
        return median_interval(values)

    @staticmethod
    def _error(values: List[float], groups: List[Optional[int]]) -> Optional[float]:
        if len(groups) == len(values) and len(set(groups)) > 1:
            return layout_error(values, groups)
        return relative_error(values)

    @property
    def interval_a(self):
        """The interval of A's median, around the figure it is (weighing
        every layout the same)."""
        return self._interval(self.a, self.layouts_a)

    @property
    def interval_b(self):
        return self._interval(self.b, self.layouts_b)

    @property
    def err_a(self) -> Optional[float]:
        """err% of A's median: half of its runs lie within it."""
        return self._error(self.a, self.layouts_a)

    @property
    def err_b(self) -> Optional[float]:
        return self._error(self.b, self.layouts_b)

    @property
    def pairs(self) -> int:
        """How many rounds (paired) or runs of the smaller side the verdict
        rests on."""
        return len(self.round_ratios) if self.paired else min(len(self.a), len(self.b))

    @property
    def ratio_interval(self) -> Optional[Tuple[float, float, float]]:
        """The interval of B/A at the level the verdict reads, (low, high,
        level) as factors; the level is lower where the rounds are too few
        for it. None with fewer than two rounds (runs on a side)."""
        shift = self._shift()
        if shift is None:
            return None
        _, low, high, level = shift
        return math.exp(low), math.exp(high), level

    @property
    def reaches(self) -> bool:
        """Whether the rounds are enough for an interval at the level asked."""
        shift = self._shift()
        return shift is not None and shift[3] >= self.confidence - 1e-12

    @property
    def apart(self) -> Optional[bool]:
        """Whether B differs from A: the false-discovery procedure chose the
        cell (where it judged), its interval reaches the level asked and lies
        wholly beyond the band, above or below. None with fewer than two
        rounds (runs on a side)."""
        interval = self.ratio_interval
        if interval is None:
            return None
        if self.selected is False or not self.reaches:
            return False
        low, high, _ = interval
        below, above = self.band
        return low > max(1.0, above * DRIFT_SLACK if above > 1.0 else 1.0) or \
            high < min(1.0, below / DRIFT_SLACK if below < 1.0 else 1.0)

    @property
    def verdict(self) -> Optional[str]:
        """'faster' or 'slower' (B against A) where the cell is apart, else
        'not significant'; None without an interval."""
        apart = self.apart
        if apart is None:
            return None
        if not apart:
            return "not significant"
        return "faster" if self.ratio < 1 else "slower"

    @property
    def within_drift(self) -> bool:
        """Whether the cell is not apart only because of the band: its
        interval of B/A lies beyond 1 but not beyond the band."""
        interval = self.ratio_interval
        if interval is None or self.band == (1.0, 1.0) or self.apart or not self.reaches:
            return False
        return interval[0] > 1.0 or interval[1] < 1.0

    @property
    def detectable(self) -> Optional[float]:
        """The smallest difference, as a fraction of A, that these runs could
        have shown apart: how far B would have to move, either way, for the
        interval of B/A to clear the band (from the interval's own width
        around the cell's shift). None with fewer than two rounds, or where
        the rounds are too few to reach the level asked at all."""
        shift = self._shift()
        if shift is None or shift[3] < self.confidence - 1e-12:
            return None
        estimate, low, high, _ = shift
        below, above = (math.log(x) for x in self.band)
        # B scaled by 1 + x shifts the interval by log(1 + x): it clears the
        # band above when log(1 + x) > high - estimate + above, below when
        # log(1 + x) < -(estimate - low) + below.
        up = math.exp(high - estimate + max(above, 0.0)) - 1
        down = 1 - math.exp(-(estimate - low) + min(below, 0.0))
        return max(up, down)

    @property
    def group(self) -> Tuple[str, ...]:
        return (self.program, self.type_name, self.preset_a, self.preset_b, self.allocator_a,
                self.allocator_b)


# The false discovery rate at which a comparison calls its cells faster or
# slower: of the cells it calls, at most this share is expected to be false.
FDR = 0.05


def test_cells(comparisons: Sequence[Comparison], drift: float = 1.0) -> None:
    """Each cell's p-value: paired, the signed-rank test of its rounds' log
    ratios; unpaired, the U test of its runs, with A's runs moved by the
    machine's drift between two separate runs."""
    for c in comparisons:
        if c.paired:
            ratios = c.round_ratios
            c.u, c.p = None, (signed_rank_p([math.log(r) for r in ratios])
                              if len(ratios) >= 2 else None)
        elif c.a and c.b:
            c.u, c.p = mann_whitney_u([x * drift for x in c.a], c.b)


@dataclass
class Family:
    """How the cells of one comparison were judged together: m cells with a
    p-value counted, of which `found` chosen by the Benjamini-Hochberg
    procedure at false discovery rate q; every cell's interval at level
    1 - q max(found, 1) / m (the level of intervals that keep the false
    coverage of the chosen cells at q)."""
    cells: int
    found: int
    q: float = FDR

    @property
    def confidence(self) -> float:
        return 1.0 - self.q * max(self.found, 1) / max(self.cells, 1)

    @property
    def needed_p(self) -> float:
        """The p-value a first call takes: q / m."""
        return self.q / max(self.cells, 1)


def judge_family(comparisons: Sequence[Comparison], q: float = FDR) -> Family:
    """Judges the cells of one comparison together: which the false
    discovery procedure chooses, and the level of every cell's interval."""
    chosen, found = benjamini_hochberg([c.p for c in comparisons], q)
    family = Family(len(comparisons), found, q)
    for c, s in zip(comparisons, chosen):
        c.selected = s
        c.confidence = family.confidence
    return family


def judge_times(comparisons: Sequence[Comparison], drift: float = 1.0,
                band: Tuple[float, float] = (1.0, 1.0)) -> Family:
    """Tests every timed cell (against the machine's drift between two
    separate runs), sets the band each must clear and judges them
    together."""
    test_cells(comparisons, drift)
    for c in comparisons:
        c.band = band
    return judge_family(comparisons)


def from_cells(cells_a: Sequence, cells_b: Sequence, paired: bool = True) -> List[Comparison]:
    """The comparisons of two variants' summary cells (summary.Summary)
    that match in program, type, case, n and repetition count, in A's
    order; their runs pair by round where both carry one."""
    by_key = {(c.program, c.type_name, c.case, c.size, c.count): c for c in cells_b}
    out = []
    for a in cells_a:
        b = by_key.get((a.program, a.type_name, a.case, a.size, a.count))
        if b is None:
            continue
        va, ra, la = _finite(a)
        vb, rb, lb = _finite(b)
        out.append(Comparison(a.program, a.type_name, a.case, a.size, a.count, a.preset,
                              b.preset, va, vb, allocator_a=a.allocator,
                              allocator_b=b.allocator, layouts_a=_layout_offsets(la),
                              layouts_b=_layout_offsets(lb), rounds_a=ra, rounds_b=rb,
                              paired=paired and len(ra) == len(va) and len(rb) == len(vb)))
    return out


def _finite(cell) -> Tuple[List[float], List[int], List[str]]:
    """A summary cell's finite times with the round and layout label of each."""
    rounds = list(cell.runs) if len(cell.runs) == len(cell.values) else []
    labels = list(cell.layouts) if len(cell.layouts) == len(cell.values) else []
    keep = [i for i, v in enumerate(cell.values) if v is not None and math.isfinite(v)]
    return ([cell.values[i] for i in keep], [rounds[i] for i in keep] if rounds else [],
            [labels[i] for i in keep] if labels else [])


def _layout_offsets(labels: Sequence[str]) -> List[Optional[int]]:
    return [(parse_label(t) or (None, 0))[0] for t in labels]


def median_could_show(comparisons: Sequence[Comparison]) -> Optional[float]:
    """What the median cell not called could have shown, as a fraction of
    A (None where no cell has enough rounds to show anything)."""
    shown = [c.detectable for c in comparisons if not c.apart and c.detectable is not None]
    return statistics.median(shown) if shown else None


def variant_precision(cells: Sequence, variants: Sequence[Tuple[str, str]]
                      ) -> Tuple[Optional[float], Optional[Family]]:
    """What a run of several variants (preset, allocator) can show so far:
    the median could-show of the first variant's cells against each other
    variant's, judged as compare judges them, and the family of the first
    pair; (None, None) with fewer than two variants."""
    if len(variants) < 2:
        return None, None
    mine = {v: [c for c in cells if (c.preset, c.allocator) == tuple(v)] for v in variants}
    shown, family = [], None
    for other in variants[1:]:
        pairs = from_cells(mine[tuple(variants[0])], mine[tuple(other)])
        judged = judge_times(pairs)
        family = family or judged
        shown += [c.detectable for c in pairs if not c.apart and c.detectable is not None]
    return (statistics.median(shown) if shown else None), family
