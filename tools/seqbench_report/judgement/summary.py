"""Per-cell summaries of the runs and the flags that say how far to trust
them.

A cell is one figure a program prints (program, type, case, element count
`n`, repetition count `reps`) under one configuration (the preset it was
built with and the allocator it ran under). Every file and comparison keys
cells by `CellKey` (measurement.records).
"""
import math
import statistics
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional, Sequence

from ..measurement import calibration
from ..measurement import layouts
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import PROGRAMS, case_key, timed_interval_us
from ..measurement.records import CellKey, Measurement
from ..storage.rounds_record import replaced_rounds
from ..core.stats import (MAD_TO_SD, coefficient_of_variation, median_interval, outliers,
                    relative_error)

NOISE_LIMIT = 5.0         # err% above which a cell is noisy
OUTLIER_SDS = 3.0         # a run this many robust standard deviations off the median...
OUTLIER_FLOOR = NOISE_LIMIT  # ...and this many percent of it is an outlier
TICKS_LIMIT = 1000        # a timed interval shorter than this many ticks of resolution is flagged
TICK_COST_LIMIT = 1.0     # percent of a timed interval that tick readings may take


# The fields of a key that name the configuration rather than the measured
# figure: comparing two configurations pairs cells on the rest.
CONFIG_FIELDS = ("preset", "allocator")


def measurement_key(m: Measurement) -> CellKey:
    return CellKey(m.program, m.type_name, m.preset, m.case, m.size, m.count, m.allocator)


class Flag(NamedTuple):
    column: str     # the boolean column of summary.csv
    mark: str       # what follows the cell in report.md
    meaning: str    # what the mark says, for the legend


FLAGS = [
    Flag("noisy", "†", f"noisy: err% over {NOISE_LIMIT:g}%"),
    Flag("outlier", "°", "one or more outlier runs (counted, not taken as noise)"),
    Flag("unknown_spread", "?", "fewer than 2 runs: the spread is unknown"),
    Flag("low_resolution", "‡", f"the timed interval is under {TICKS_LIMIT} ticks of resolution"),
    Flag("tick_cost", "¤", f"tick readings take over {TICK_COST_LIMIT:g}% of the timed interval"),
    Flag("fault", "!", "a run of this entry printed fault lines"),
    Flag("no_time", "×", "a run printed no time (---) or a value that is not finite"),
    Flag("short", "#", "fewer runs than planned"),
    Flag("layout_spread", *layouts.spread_mark_text()),
    Flag("interference", calibration.MARK, calibration.MEANING),
]
FLAG_BY_COLUMN = {f.column: f for f in FLAGS}


@dataclass
class Summary:
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    values: List[Optional[float]]
    runs: List[int] = field(default_factory=list)          # repetition of each value
    faulty: List[int] = field(default_factory=list)        # repetitions with fault lines
    planned: Optional[int] = None
    median: Optional[float] = None
    minimum: Optional[float] = None
    maximum: Optional[float] = None
    mean: Optional[float] = None
    sd: Optional[float] = None
    cv: Optional[float] = None
    err: Optional[float] = None                            # percent, MAD over median
    ci_low: Optional[float] = None
    ci_high: Optional[float] = None
    ci_level: Optional[float] = None                       # 0..1
    outlier_runs: List[int] = field(default_factory=list)  # repetitions
    timed_us: Optional[float] = None                       # median span between tick reads
    tick_cost: Optional[float] = None                      # percent of timed_us
    flags: Dict[str, bool] = field(default_factory=dict)
    notes: List[str] = field(default_factory=list)         # why, for each flag set
    allocator: str = DEFAULT_ALLOCATOR
    layouts: List[str] = field(default_factory=list)       # layout label of each value
    layout_spread: Optional[float] = None                  # percent, per-layout medians
    layout_p: Optional[float] = None                       # do the layouts differ beyond noise
    layout_count: int = 1                                  # code layouts among the runs
    # Flags most cells of the run carry: said once for the run, not marked
    # cell by cell (see SATURATED).
    hidden: frozenset = frozenset()

    @property
    def key(self) -> CellKey:
        return CellKey(self.program, self.type_name, self.preset, self.case, self.size,
                       self.count, self.allocator)

    @property
    def case_key(self) -> str:
        return case_key(self.program, self.case)

    @property
    def n_runs(self) -> int:
        return len(self.values)

    @property
    def flagged(self) -> bool:
        """Whether the cell carries a mark of its own (flags most cells carry
        are said of the run instead)."""
        return bool(self.marks)

    @property
    def marks(self) -> str:
        return "".join(f.mark for f in FLAGS
                       if self.flags.get(f.column) and f.column not in self.hidden)

    @property
    def ns_per_element(self) -> Optional[float]:
        if self.median is None or self.size <= 0:
            return None
        return self.median * 1000.0 / self.size

    def per_element(self, us: Optional[float]) -> Optional[float]:
        return None if us is None or self.size <= 0 else us * 1000.0 / self.size


def _fmt_us(v: float) -> str:
    return f"{v:.3f}"


def summarize(measurements: Sequence[Measurement], resolution_ns: Dict[str, float],
              read_cost_ns: Optional[Dict[str, float]] = None,
              planned_runs: Optional[int] = None) -> List[Summary]:
    """One summary per cell, in the order the cells were first measured.
    resolution_ns and read_cost_ns map a preset to its tick counter's
    resolution and the cost of one reading; planned_runs is how many runs
    the plan gave every cell."""
    read_cost_ns = read_cost_ns or {}
    cells: Dict[CellKey, Summary] = {}
    for m in measurements:
        key = measurement_key(m)
        if key not in cells:
            cells[key] = Summary(m.program, m.type_name, m.preset, m.case, m.size, m.count, [],
                                 planned=planned_runs, allocator=m.allocator)
        s = cells[key]
        s.values.append(m.us)
        s.runs.append(m.repetition)
        s.layouts.append(m.layout)
        if m.fault:
            s.faulty.append(m.repetition)
    for s in cells.values():
        _judge(s, resolution_ns.get(s.preset), read_cost_ns.get(s.preset))
    hide_saturated(list(cells.values()))
    return list(cells.values())


# A flag that more than this share of a run's cells carry (in a run of at
# least SATURATED_CELLS cells) marks nothing: the run says it once, with its
# cause, and the cells go unmarked for it.
SATURATED = 0.5
SATURATED_CELLS = 20
# The flags that say how the machine behaved, not what a cell is.
MACHINE_FLAGS = ("noisy", "outlier")


def saturated(cells: Sequence["Summary"]) -> List[str]:
    """The machine's flags that most of these cells carry."""
    if len(cells) < SATURATED_CELLS:
        return []
    return [f for f in MACHINE_FLAGS
            if sum(1 for s in cells if s.flags.get(f)) > SATURATED * len(cells)]


def hide_saturated(cells: Sequence["Summary"]) -> None:
    hidden = frozenset(saturated(cells))
    for s in cells:
        s.hidden = hidden


def kept_measurements(measurements: Sequence[Measurement],
                      context: Optional[Dict[str, object]]) -> List[Measurement]:
    """The runs every figure of a run rests on: all but those of the rounds
    it replaced (runs.csv keeps those, for the record)."""
    replaced = replaced_rounds(context)
    if not replaced:
        return list(measurements)
    return [m for m in measurements if m.repetition not in replaced]


def summarize_run(measurements: Sequence[Measurement],
                  context: Dict[str, object]) -> List[Summary]:
    """summarize with the tick counters and the plan of a run's context,
    over the runs of the rounds it kept (kept_measurements). A tick-read
    cost that is only an estimate judges no cell."""
    ticks = {name: tc.get("tick_counter") or {}
             for name, tc in (context.get("presets") or {}).items()}
    resolution = {n: t.get("resolution_ns") for n, t in ticks.items()}
    read_cost = {n: t.get("read_cost_ns") for n, t in ticks.items() if not t.get("estimate")}
    return summarize(kept_measurements(measurements, context), resolution, read_cost,
                     (context.get("run") or {}).get("repeat"))


def code_layouts(labels: Sequence[str]) -> List[Optional[int]]:
    """The code offset of each layout label (None for a run without one):
    runs of one offset form one layout, whatever their environment."""
    return [(layouts.parse_label(t) or (None, 0))[0] for t in labels]


def _layout_figures(s: Summary) -> None:
    """With runs in more than one code layout, the cell's median weighs
    every layout the same, and the spread of the layouts' medians is kept
    with, where it could be marked, the p-value of the layouts' difference."""
    timed = [(v, g) for v, g in zip(s.values, code_layouts(s.layouts))
             if v is not None and math.isfinite(v)]
    values, groups = [v for v, _ in timed], [g for _, g in timed]
    s.layout_count = len(set(groups))
    if s.layout_count > 1:
        # The figure is the layout median: its err% and its interval are
        # measured around it, each run weighing as it does in the median.
        s.median = layouts.layout_median(values, groups)
        s.err = layouts.layout_error(values, groups)
        interval = layouts.layout_interval(values, groups)
        s.ci_low, s.ci_high, s.ci_level = interval or (None, None, None)
        s.layout_spread = layouts.layout_spread(values, groups)
        if s.layout_spread is not None and s.layout_spread > layouts.SPREAD_LIMIT:
            s.layout_p = layouts.placement_p(values, groups)


def _judge(s: Summary, resolution: Optional[float], read_cost: Optional[float]) -> None:
    flags = {f.column: False for f in FLAGS}
    finite = [v for v in s.values if v is not None and math.isfinite(v)]
    runs = [r for v, r in zip(s.values, s.runs) if v is not None and math.isfinite(v)]
    bad = len(s.values) - len(finite)
    if finite:
        s.median = statistics.median(finite)
        s.err = relative_error(finite)
        interval = median_interval(finite)
        if interval:
            s.ci_low, s.ci_high, s.ci_level = interval
        _layout_figures(s)
        s.minimum, s.maximum = min(finite), max(finite)
        s.mean = statistics.fmean(finite)
        s.sd = statistics.stdev(finite) if len(finite) > 1 else None
        s.cv = coefficient_of_variation(finite)
        s.outlier_runs = [runs[i] for i in outliers(finite, OUTLIER_SDS * MAD_TO_SD,
                                                    OUTLIER_FLOOR)]
    if bad:
        flags["no_time"] = True
        s.notes.append(f"no time or not a finite number in {bad} of {len(s.values)} runs")
    if len(finite) < 2:
        flags["unknown_spread"] = True
        s.notes.append(f"{len(finite)} run{'' if len(finite) == 1 else 's'} with a time: "
                       "the spread is unknown")
    if layouts.placement_marked(s.layout_spread, s.layout_p):
        flags["layout_spread"] = True
        s.notes.append(f"layout spread {s.layout_spread:.1f}% > {layouts.SPREAD_LIMIT:g}% over "
                       f"{s.layout_count} layouts, beyond the runs' own noise "
                       f"(p = {s.layout_p:.2g})")
    if s.err is not None and s.err > NOISE_LIMIT:
        flags["noisy"] = True
        s.notes.append(f"err {s.err:.1f}% > {NOISE_LIMIT:g}%")
    if s.outlier_runs:
        shown = ", ".join(f"run {r}: {_fmt_us(finite[runs.index(r)])} µs" for r in s.outlier_runs)
        s.notes.append(f"{len(s.outlier_runs)} outlier run{'s' if len(s.outlier_runs) > 1 else ''}"
                       f" ({shown})")
        flags["outlier"] = True
    if s.median is not None:
        s.timed_us = timed_interval_us(PROGRAMS[s.program], s.median, s.count) \
            if s.program in PROGRAMS else s.median
        if resolution:
            limit_us = TICKS_LIMIT * resolution / 1000.0
            if s.timed_us < limit_us:
                flags["low_resolution"] = True
                s.notes.append(f"timed interval {_fmt_us(s.timed_us)} µs is under {TICKS_LIMIT} "
                               f"times the tick resolution ({limit_us:g} µs)")
        if read_cost and s.timed_us > 0:
            s.tick_cost = 100.0 * read_cost / (s.timed_us * 1000.0)
            if s.tick_cost > TICK_COST_LIMIT:
                flags["tick_cost"] = True
                s.notes.append(f"a tick reading ({read_cost:.1f} ns) is {s.tick_cost:.1f}% of "
                               "the timed interval")
    if s.faulty:
        flags["fault"] = True
        s.notes.append(f"fault lines in run{'s' if len(s.faulty) > 1 else ''} "
                       + ", ".join(str(r) for r in s.faulty))
    if s.planned is not None and len(s.values) < s.planned:
        flags["short"] = True
        s.notes.append(f"{len(s.values)} of {s.planned} planned runs")
    s.flags = flags
