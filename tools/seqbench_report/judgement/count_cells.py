"""The cells of a counts run as figures: each cell's figures per element
sorted (the median of its runs in each code layout, the layouts weighing
the same), how far its runs lie apart and whether that is beyond the
tolerances, and the frame of one timed interval per program."""
import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import case_key
from ..measurement import layouts as layouts_mod
from ..measurement.counts import (ALLOCATIONS, CYCLES, EVENTS, FIGURES, figures,
                                  frame_events, gross_figures, has_frame)
from ..measurement.records import CellKey

# The figures whose change is a change of the work itself: the instructions
# executed and the branches taken. Every other counter (the caches, the
# predictor) and the estimated cycles they feed also move with where code and
# data lie, so that a cell whose work figures are the same is placement.
WORK = ("instructions", "branches", "indirect_branches")
# Counters so rare in a cell that a difference of this many events in all
# of a cell's run is no change: one or two misses more or fewer.
RARE_FLOOR = 2

# How far two runs of one build may differ before the cell is marked: the
# instructions exactly or within 0.01%, every other counter within 0.1%.
AGREE = {"instructions": 0.0001}
AGREE_OTHER = 0.001


@dataclass
class CountCell:
    """One cell of a counts run: its runs' events and its figures per
    element sorted (each figure the median over the runs)."""
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    allocator: str = DEFAULT_ALLOCATOR
    runs: List[int] = field(default_factory=list)               # repetitions
    events: List[Dict[str, int]] = field(default_factory=list)  # per run, whole interval
    layouts: List[str] = field(default_factory=list)            # per run, its layout label
    profiles: List[str] = field(default_factory=list)   # per run, its kept record ("" none)
    per_element: Dict[str, float] = field(default_factory=dict)   # net of the frame
    gross_per_element: Dict[str, float] = field(default_factory=dict)  # the frame included
    planned: Optional[int] = None
    # Figures whose runs differ by more than AGREE allows: figure -> the
    # relative difference (largest over smallest, less 1).
    disagree: Dict[str, float] = field(default_factory=dict)
    spread: Dict[str, float] = field(default_factory=dict)     # the same for every figure
    # The allocations of the timed intervals per element sorted (calls of
    # operator new, malloc, operator delete, free; bytes asked for), where
    # every run counted them; empty otherwise.
    allocations: Dict[str, float] = field(default_factory=dict)

    @property
    def key(self) -> CellKey:
        return CellKey(self.program, self.type_name, self.preset, self.case, self.size,
                       self.count, self.allocator)

    @property
    def case_key(self) -> str:
        return case_key(self.program, self.case)

    @property
    def n_runs(self) -> int:
        return len(self.events)

    @property
    def runs_per_layout(self) -> int:
        """The fewest runs of the cell in any one of its layouts."""
        counted: Dict[str, int] = {}
        for label in self.layouts or [""] * len(self.events):
            counted[label] = counted.get(label, 0) + 1
        return min(counted.values()) if counted else 0

    @property
    def cycles(self) -> Optional[float]:
        return self.per_element.get(CYCLES)

    @property
    def framed(self) -> bool:
        """Whether every run's record carries its frame, so that the
        figures are the work's own."""
        return bool(self.events) and all(has_frame(e) for e in self.events)

    def frame(self) -> Optional[Dict[str, float]]:
        """The figures of one interval's frame: the median over the runs."""
        per = [frame_events(e) for e in self.events]
        per = [f for f in per if f is not None]
        if not per:
            return None
        events = {e: _median([f[e] for f in per]) for e in EVENTS}
        return gross_figures(events)

    @property
    def marks(self) -> str:
        return (DISAGREE_MARK if self.disagree else "") + \
            (SHORT_MARK if self.planned is not None and self.n_runs < self.planned else "")


DISAGREE_MARK = "≠"
SHORT_MARK = "#"


def per_element(total: float, size: int, count: int) -> Optional[float]:
    """A count over the whole timed work of a cell, per element sorted: over
    n times the repetitions, as a time per sort is over n."""
    if size <= 0 or count <= 0:
        return None
    return total / (size * count)


def _median(values: Sequence[float]) -> float:
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def limit(figure: str) -> float:
    return AGREE.get(figure, AGREE_OTHER)


def summarize(measurements: Sequence, planned_runs: Optional[int] = None) -> List[CountCell]:
    """One CountCell per cell of the counts measurements, in the order the
    cells were first measured."""
    cells: Dict[Tuple, CountCell] = {}
    for m in measurements:
        key = (m.program, m.type_name, m.preset, m.case, m.size, m.count, m.allocator)
        if key not in cells:
            cells[key] = CountCell(m.program, m.type_name, m.preset, m.case, m.size, m.count,
                                   m.allocator, planned=planned_runs)
        cells[key].runs.append(m.repetition)
        cells[key].events.append(dict(m.counts))
        cells[key].layouts.append(m.layout)
        cells[key].profiles.append(getattr(m, "profile", ""))
    for c in cells.values():
        judge(c)
    return list(cells.values())


def judge(c: CountCell) -> None:
    """The cell's figures per element and where its runs disagree. Runs in
    several code layouts (where the code lies moves the simulated caches'
    and predictor's figures as it moves times) weigh each layout the same:
    a figure is the mean over the layouts of its median in each, and runs
    agree or not within a layout."""
    c.per_element, c.gross_per_element, c.spread, c.disagree = {}, {}, {}, {}
    c.allocations = {}
    if not c.events:
        return
    if all(ALLOCATIONS[0] in e for e in c.events):
        for name in ALLOCATIONS:
            pe = per_element(_median([e[name] for e in c.events]), c.size, c.count)
            if pe is not None:
                c.allocations[name] = pe
    groups: Dict[str, List[Dict[str, float]]] = {}
    gross: Dict[str, List[Dict[str, float]]] = {}
    for events, label in zip(c.events, c.layouts or [""] * len(c.events)):
        parsed = layouts_mod.parse_label(label)
        place = str(parsed[0]) if parsed else ""
        groups.setdefault(place, []).append(figures(events))
        gross.setdefault(place, []).append(gross_figures(events))
    for name in FIGURES:
        for kept, by_layout in ((c.per_element, groups), (c.gross_per_element, gross)):
            medians = [_median([r[name] for r in runs]) for runs in by_layout.values()]
            pe = per_element(sum(medians) / len(medians), c.size, c.count)
            if pe is not None:
                kept[name] = pe
        spread = 0.0
        for runs in groups.values():
            low, high = min(r[name] for r in runs), max(r[name] for r in runs)
            if high != low:
                spread = max(spread, math.inf if low == 0 else high / low - 1.0)
        c.spread[name] = spread
        if spread > limit(name):
            c.disagree[name] = spread


def largest_spreads(cells: Sequence[CountCell]) -> Dict[str, float]:
    """The largest relative difference between two runs of one cell in one
    layout, per figure, over the cells with more than one run in a layout."""
    out: Dict[str, float] = {}
    for c in cells:
        if c.runs_per_layout < 2:
            continue
        for name, s in c.spread.items():
            out[name] = max(out.get(name, 0.0), s)
    return out


def frame_costs(cells: Sequence[CountCell]) -> Dict[str, Dict[str, float]]:
    """One interval's frame per program (seqbench3): the median over its
    cells of their frames' figures."""
    by_program: Dict[str, List[Dict[str, float]]] = {}
    for c in cells:
        frame = c.frame()
        if frame is not None:
            by_program.setdefault(c.program, []).append(frame)
    return {p: {f: _median([x[f] for x in frames]) for f in FIGURES}
            for p, frames in sorted(by_program.items())}
