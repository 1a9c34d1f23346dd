"""Comparison of two result directories cell by cell: the timed cells by
the ratio of their medians with a rank test, the counts cells by the ratio
of each counter. Counts repeat, so a counts cell differs when a counter's
ratio lies beyond what two runs of one build show (measured over the cells
that ran more than once, else counts.AGREE); a run that timed and counted
is compared in both, each against its kind."""
import csv
import io
import json
import math
import os
import statistics
import textwrap
from collections import Counter
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from ..writers import counts_text
from . import export
from ..storage import files
from ..writers import moves
from ..writers import page
from ..measurement import runner
from ..writers import verdict
from ..measurement import layouts as layouts_mod
from ..measurement import libraries as libraries_mod
from ..judgement import rounds as rounds_mod
from ..measurement import revisions as revisions_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.errors import BadInput
from ..core.programs import PROGRAMS, case_key
from ..core.stats import (MAD_TO_SD, geometric_mean_interval, mad, median_interval, rounds_for_p,
                    runs_for_p, signed_rank_reach, significance_mark, smallest_p)
from ..judgement.significance import Comparison, Family, judge_times, median_could_show
from ..core.names import english
from ..judgement.summary import CONFIG_FIELDS, code_layouts, replaced_rounds
from ..measurement.records import CellKey
from ..core.units import count_ratio_text, plural, ratio_text, significant, size_text, spread_text

COLUMNS = ["program", "type", "case_key", "case", "n", "reps", "preset_a", "preset_b",
           "allocator_a", "allocator_b", "runs_a", "runs_b", "median_a_us", "median_b_us", "ci_low_a_us", "ci_high_a_us",
           "ci_low_b_us", "ci_high_b_us", "ratio_b_over_a", "apart", "u", "p_value",
           "significance", "detectable"]
# compare.csv's columns of a counts cell, after the ones above that a
# timed cell fills (the cell and its run counts are common to both): B/A of
# each counter per element sorted, and which lie beyond the tolerance.
COUNT_COLUMNS = ["measure", "est_cycles_a_per_element", "est_cycles_b_per_element",
                 *(f"{f}_ratio" for f in counts_mod.FIGURES), "differs", "beyond_tolerance"]
# The ratios compare.html and compare.md show of a counts cell: the counters
# summed into the figures a reader weighs (every miss of a level, every
# mispredicted branch), then the estimated cycles.
SHOWN = (("instructions", ("instructions",)),
         ("mispredictions", ("conditional_mispredicts", "indirect_mispredicts")),
         ("L1 misses", ("l1i_misses", "l1d_misses")),
         ("LL misses", ("lli_misses", "lld_misses")),
         ("est. cycles", (counts_mod.CYCLES,)))
SHORT = {"instructions": "instructions", "l1i_misses": "L1i misses", "l1d_misses": "L1d misses",
         "lli_misses": "LLi misses", "lld_misses": "LLd misses", "branches": "branches",
         "conditional_mispredicts": "conditional mispredicts", "indirect_branches": "indirect branches",
         "indirect_mispredicts": "indirect mispredicts", counts_mod.CYCLES: "est. cycles"}


class CompareError(Exception):
    pass


def read_runs(directory: str) -> Dict[CellKey, List[float]]:
    """Finite microseconds per sort of each cell, over all its layouts."""
    return {k: v for k, (v, _, _) in read_layout_runs(directory).items()}


Runs = Tuple[List[float], List[Optional[int]], List[Optional[int]]]


def read_layout_runs(directory: str) -> Dict[CellKey, Runs]:
    """Finite microseconds per sort of each cell, the code offset of each
    run's layout (None where runs.csv has no layout) and each run's round
    (None where runs.csv has no run column). The runs of a round the run
    replaced are left out. Reads the columns of this tool's runs.csv, and
    those of earlier versions (size, count; no allocator: the default one;
    no layout)."""
    path = os.path.join(directory, "runs.csv")
    if not os.path.isfile(path):
        raise CompareError(f"{directory}: not a result directory (no runs.csv)")
    changed = runner.check_digests(directory)
    if changed:
        raise CompareError(runner.unreadable_text(directory, changed))
    cells: Dict[CellKey, Runs] = {}
    skipped = replaced_rounds(read_context(directory))
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            text = f.read()
    except UnicodeDecodeError as e:
        raise CompareError(f"{path}: not UTF-8 text (byte {e.start})") from None
    reader = csv.DictReader(io.StringIO(text, newline=""))
    fields = set(reader.fieldnames or [])
    n_col = "n" if "n" in fields else "size"
    reps_col = "reps" if "reps" in fields else "count"
    missing = {"program", "type", "preset", "case", n_col, reps_col, "us_per_sort"} - fields
    if missing:
        raise CompareError(f"{path}: missing columns {', '.join(sorted(missing))}")
    for row in reader:
        try:
            key = CellKey(row["program"], row["type"], row["preset"], row["case"],
                          int(row[n_col]), int(row[reps_col]),
                          row.get("allocator") or DEFAULT_ALLOCATOR)
            value = float(row["us_per_sort"]) if row["us_per_sort"] else None
            # The round: "run" in this tool's runs.csv, "repetition" in older ones.
            round_text = row.get("run") or row.get("repetition")
            round_no = int(round_text) if round_text else None
        except (ValueError, TypeError):
            raise CompareError(f"{path}: line {reader.line_num} is not a run row")
        values, groups, rounds = cells.setdefault(key, ([], [], []))
        if round_no in skipped:
            continue
        if value is not None and math.isfinite(value):
            values.append(value)
            groups += code_layouts([row.get("layout") or ""])
            rounds.append(round_no)
    return cells


def read_context(directory: str) -> Optional[Dict[str, object]]:
    try:
        with open(os.path.join(directory, "context.json"), encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else None
    except (OSError, ValueError):
        return None


@dataclass
class Unpaired:
    """Cells of one side without a partner, by program and type."""
    only_a: Counter = field(default_factory=Counter)
    only_b: Counter = field(default_factory=Counter)
    # (program-type) -> the (n, reps) pairs of each side where the same case
    # and n exist on both sides with other repetition counts
    reps_differ: Dict[str, Tuple[set, set]] = field(default_factory=dict)

    @property
    def total(self) -> Tuple[int, int]:
        return sum(self.only_a.values()), sum(self.only_b.values())


def count_ratio(a: Optional[float], b: Optional[float]) -> Optional[float]:
    """B/A of a count: 1 when they are equal (none on both sides too),
    infinite when only B has any, None when a side has no figure."""
    if a is None or b is None:
        return None
    if a == b:
        return 1.0
    return math.inf if a == 0 else b / a


@dataclass
class Tolerance:
    """How far two runs of one build may differ, per figure: the largest
    difference the cells that ran more than once in one code layout showed
    (measured: how many such cells there were), else the fixed limits of
    counts.AGREE."""
    limits: Dict[str, float]
    measured: int = 0

    def beyond(self, figure: str, ratio: Optional[float]) -> bool:
        if ratio is None:
            return False
        limit = self.limits.get(figure, cells_mod.limit(figure))
        return ratio > 1.0 + limit or ratio < 1.0 / (1.0 + limit)


def tolerance(cells_a: Sequence, cells_b: Sequence) -> Tolerance:
    # Runs in two code layouts are not two runs of one build: where the code
    # lies moves the simulated caches' and predictor's figures.
    twice = [c for c in (*cells_a, *cells_b) if c.runs_per_layout > 1]
    if twice:
        spreads = cells_mod.largest_spreads(twice)
        return Tolerance({f: spreads.get(f, 0.0) for f in counts_mod.FIGURES}, len(twice))
    return Tolerance({f: cells_mod.limit(f) for f in counts_mod.FIGURES})


@dataclass
class CountComparison:
    """A counts cell of A and its partner in B, and the figures whose B/A
    lies beyond the tolerance (figure -> B/A)."""
    a: object           # counts.CountCell
    b: object
    beyond: Dict[str, float] = field(default_factory=dict)

    program = property(lambda self: self.a.program)
    type_name = property(lambda self: self.a.type_name)
    case = property(lambda self: self.a.case)
    size = property(lambda self: self.a.size)
    count = property(lambda self: self.a.count)
    preset_a = property(lambda self: self.a.preset)
    preset_b = property(lambda self: self.b.preset)
    allocator_a = property(lambda self: self.a.allocator)
    allocator_b = property(lambda self: self.b.allocator)

    def ratio(self, *figures: str) -> Optional[float]:
        """B/A of one figure per element sorted, or of several summed."""
        def total(cell) -> Optional[float]:
            values = [cell.per_element.get(f) for f in figures]
            return None if None in values else sum(values)
        return count_ratio(total(self.a), total(self.b))

    @property
    def cycles_ratio(self) -> Optional[float]:
        return self.ratio(counts_mod.CYCLES)

    def events_apart(self, figure: str) -> float:
        """How many events of a figure one run of the cell has more or fewer
        in B than in A (its figure per element times the elements sorted)."""
        def events(cell) -> float:
            return (cell.per_element.get(figure) or 0.0) * cell.size * cell.count
        return abs(events(self.b) - events(self.a))

    @property
    def differs(self) -> bool:
        """Whether the work differs: the instructions or the branches lie
        beyond the tolerance."""
        return any(f in self.beyond for f in cells_mod.WORK)

    @property
    def moved(self) -> bool:
        """Whether the cell moved by placement alone: some counter lies
        beyond the tolerance (the caches', the predictor's, the estimated
        cycles they feed), whatever the size of the move, while the
        instructions and branches are the same."""
        return bool(self.beyond) and not self.differs

    @property
    def group(self) -> Tuple[str, ...]:
        return (self.program, self.type_name, self.preset_a, self.preset_b, self.allocator_a,
                self.allocator_b)


def geometric_mean(ratios: Sequence[Optional[float]]) -> Optional[float]:
    logs = [math.log(r) for r in ratios if r and math.isfinite(r) and r > 0]
    return math.exp(statistics.fmean(logs)) if logs else None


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


def _load_text(ctx: Optional[Dict[str, object]]) -> Optional[str]:
    """The load at the start and end of a run, as '6.6 → 18.5'."""
    start = _get(ctx, "machine", "load_avg")
    sessions = _get(ctx, "state", "sessions")
    if isinstance(sessions, list) and sessions and isinstance(sessions[0], dict):
        start = sessions[0].get("load_avg") or start
    end = _get(ctx, "state", "load_avg_at_end")
    first = [x[0] if isinstance(x, list) and x and isinstance(x[0], (int, float)) else None
             for x in (start, end)]
    if first[0] is None and first[1] is None:
        return None
    return " → ".join("?" if x is None else f"{x:.1f}" for x in first)


def estimate_drift(comparisons: Sequence["Comparison"], context_a, context_b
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
    loads = [_load_text(context_a), _load_text(context_b)]
    if any(loads):
        notes.append(f"load {loads[0] or '?'} in A, {loads[1] or '?'} in B")
    for side, values, groups in (("A", "a", "layouts_a"), ("B", "b", "layouts_b")):
        errs = [c._error(getattr(c, values), getattr(c, groups)) for c in comparisons]
        known = [e for e in errs if e is not None]
        if known:
            noisy = sum(1 for e in known if e > NOISY_PERCENT)
            notes.append(f"{side} noisy in {noisy} of {len(known)} cells (err% over "
                         f"{NOISY_PERCENT:g}%)")
    dates = [_get(ctx, "machine", "date") for ctx in (context_a, context_b)]
    if all(dates):
        notes.append(f"A of {dates[0]}, B of {dates[1]}")
    return Drift(math.exp(centre), math.exp(low), math.exp(high), len(logs),
                 (math.exp(tenth[0]), math.exp(tenth[1])), notes,
                 interval[2] if interval else 0.0, MAD_TO_SD * mad(logs))


def drift_lines(drift: Drift) -> List[str]:
    """What compare says first of two separate runs: the drift it found
    (or that it found none), then why an interleaved run is the fair
    comparison."""
    said = "; ".join(drift.notes)
    if drift.found:
        head = (f"A and B are separate runs, and their cells moved together: the machine's "
                f"drift between them is {ratio_text(drift.factor)} (the median B/A of "
                f"{plural(drift.cells, 'cell')}, 95% interval {ratio_text(drift.low)} to "
                f"{ratio_text(drift.high)}; the middle 80% of the cells lie within "
                f"{ratio_text(drift.middle[0])} to {ratio_text(drift.middle[1])})"
                + (f"; {said}" if said else ""))
        tail = (f"a uniform shift of this size is what this machine does between minutes, so no "
                f"cell is called faster or slower unless it moved beyond the drift and the "
                f"scatter of the cells around it, below {ratio_text(drift.band[0])} or above "
                f"{ratio_text(drift.band[1])}; an interleaved run (two presets, two "
                "allocators or two revisions in one run: `run --rev`, `ab`) is the fair "
                "comparison")
    else:
        head = (f"A and B are separate runs; their cells did not move together (the median B/A "
                f"of {plural(drift.cells, 'cell')} is {ratio_text(drift.factor)}, 95% interval "
                f"{ratio_text(drift.low)} to {ratio_text(drift.high)}), so no drift is taken "
                "off" + (f"; {said}" if said else ""))
        tail = ("separate runs also differ by the machine's drift between minutes, often by "
                "several percent, so no cell is called faster or slower unless it moved beyond "
                f"the scatter of the cells, below {ratio_text(drift.band[0])} or above "
                f"{ratio_text(drift.band[1])}; an interleaved run (two presets, two allocators "
                "or two revisions in one run: `run --rev`, `ab`) is the fair comparison")
    return [head, tail]


@dataclass
class Result:
    comparisons: List[Comparison]
    unpaired: Unpaired
    context_a: Optional[Dict[str, object]]
    context_b: Optional[Dict[str, object]]
    same_directory: bool = False      # two presets or allocators of one run
    counts: List[CountComparison] = field(default_factory=list)
    counts_unpaired: Unpaired = field(default_factory=Unpaired)
    tolerance: Optional[Tolerance] = None
    # The revision each side was chosen by (--a-rev, --b-rev), as its run
    # recorded it.
    revision_a: Optional[Dict[str, object]] = None
    revision_b: Optional[Dict[str, object]] = None
    # Two separate runs: how the machine moved between them (None within
    # one run, whose variants took turns).
    drift: Optional[Drift] = None
    # How the timed cells were judged together.
    family: Optional[Family] = None
    # The counts compared as counted, each interval's frame included, since
    # a side's records predate counting it apart.
    counts_with_frame: bool = False

    def differences(self) -> List[Tuple[str, str, str]]:
        configurations = sorted({(c.preset_a, c.allocator_a, c.preset_b, c.allocator_b)
                                 for c in [*self.comparisons, *self.counts]})
        revisions = []
        if self.revision_a or self.revision_b:
            revisions.append(("revision", *(
                f"{r.get('label')} ({r.get('given')}): {r.get('subject')}" if r else "all"
                for r in (self.revision_a, self.revision_b))))
        return revisions + context_differences(self.context_a, self.context_b, configurations,
                                               self.same_directory)

    def geometric_mean(self) -> Optional[Tuple[float, Optional[float], Optional[float]]]:
        return geometric_mean_interval([c.ratio for c in self.comparisons if c.ratio])

    def counts_geometric_mean(self) -> Optional[float]:
        """The geometric mean of B/A of the estimated cycles over the paired
        counts cells."""
        return geometric_mean([c.cycles_ratio for c in self.counts])

    def counts_by_program(self) -> Dict[str, Tuple[Optional[float], List[CountComparison]]]:
        """Per program and type, in the order of the cells: the geometric
        mean of B/A of the estimated cycles, and its cells."""
        groups: Dict[str, List[CountComparison]] = {}
        for c in self.counts:
            groups.setdefault(f"{c.program}-{c.type_name}", []).append(c)
        return {name: (geometric_mean([c.cycles_ratio for c in cells]), cells)
                for name, cells in groups.items()}


def _only(directory: str, field_name: str, value: Optional[str], timed, counted):
    """The timed and the counts cells of one side of field_name value (all
    when value is None); CompareError when the side has neither."""
    if value is None:
        return timed, counted
    chosen = [{k: v for k, v in cells.items() if getattr(k, field_name) == value}
              for cells in (timed, counted)]
    if not any(chosen):
        found = ", ".join(sorted({getattr(k, field_name) for k in [*timed, *counted]})) or "none"
        raise CompareError(f"{directory}: no cell of {field_name} {value!r} (it has {found})")
    return chosen


def _only_revision(directory: str, given: Optional[str], timed, counted):
    """The cells of one side's revision, their keys named by the preset
    alone so that the cells of two revisions pair; the original key of each,
    and the revision as the run recorded it. All cells when given is None."""
    if given is None:
        return timed, counted, {}, None
    context = read_context(directory)
    rev = revisions_mod.find(context, given)
    if rev is None:
        known = [f"{r.get('label')} ({r.get('given')})"
                 for r in (_get(context, "run", "revisions") or []) if isinstance(r, dict)]
        raise CompareError(f"{directory}: no revision {given!r} (it has "
                           f"{', '.join(known) or 'none: it ran no --rev'})")
    alone = len(_get(context, "run", "revisions") or []) == 1
    original: Dict[CellKey, CellKey] = {}
    chosen = []
    for cells in (timed, counted):
        kept = {}
        for key, value in cells.items():
            preset, label = revisions_mod.split(key.preset)
            if label == rev.get("label") or (label is None and alone):
                short = key._replace(preset=preset)
                kept[short] = value
                original[short] = key
        chosen.append(kept)
    return chosen[0], chosen[1], original, rev


def same_directory(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def read_count_cells(directory: str) -> Dict[CellKey, object]:
    """The counts cells of a run that counted, by key, re-read from its raw
    outputs and their callgrind records (counts.csv rounds the figures; the
    records give every run's counts exactly); none for a run that only
    timed."""
    measure = _get(read_context(directory), "run", "measure")
    if not isinstance(measure, list) or "counts" not in measure:
        return {}
    try:
        results, context = export.load(directory)
    except export.ExportError as e:
        raise CompareError(str(e)) from None
    cells = cells_mod.summarize(results.counts, _get(context, "run", "counts", "repeat"))
    return {c.key: c for c in cells}


def pair_cells(cells_a: Dict[CellKey, object], cells_b: Dict[CellKey, object]
               ) -> Tuple[List[Tuple[CellKey, object, CellKey, object]], Unpaired]:
    """The cells of A and B that match in program, type, case, n and
    repetition count, and in preset and allocator, except that a field with
    one value on each side pairs across values (two toolchains, two
    allocators): (key A, cell A, key B, cell B) in A's order, and what is
    left unpaired."""
    across = {f for f in CONFIG_FIELDS
              if len({getattr(k, f) for k in cells_a}) == 1
              and len({getattr(k, f) for k in cells_b}) == 1}

    def pairing(key: CellKey):
        return tuple(None if f in across else v for f, v in zip(CellKey._fields, key))

    b_by = {pairing(k): (k, v) for k, v in cells_b.items()}
    paired_b = set()
    out = []
    unpaired = Unpaired()
    for key_a, value_a in cells_a.items():
        found = b_by.get(pairing(key_a))
        if found is None:
            unpaired.only_a[f"{key_a.program}-{key_a.type_name}"] += 1
            continue
        key_b, value_b = found
        paired_b.add(key_b)
        out.append((key_a, value_a, key_b, value_b))
    for key_b in cells_b:
        if key_b not in paired_b:
            unpaired.only_b[f"{key_b.program}-{key_b.type_name}"] += 1
    # Name the groups whose cells failed to pair only by their repetition counts.
    def loose(key: CellKey):
        return pairing(key._replace(count=0))
    loose_b: Dict[tuple, set] = {}
    for k in cells_b:
        if k not in paired_b:
            loose_b.setdefault(loose(k), set()).add((k.size, k.count))
    for k in cells_a:
        if b_by.get(pairing(k)) is None and loose(k) in loose_b:
            name = f"{k.program}-{k.type_name}"
            sides = unpaired.reps_differ.setdefault(name, (set(), set()))
            sides[0].add((k.size, k.count))
            sides[1].update(loose_b[loose(k)])
    return out, unpaired


def compare(dir_a: str, dir_b: str, preset_a: Optional[str] = None,
            preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
            allocator_b: Optional[str] = None, rev_a: Optional[str] = None,
            rev_b: Optional[str] = None) -> Result:
    """Pairs the cells of A and B that match in program, type, case, n and
    repetition count, of preset_a and allocator_a in A and of preset_b and
    allocator_b in B when they are given. When each side holds one preset
    the presets are paired with each other (two toolchains); otherwise cells
    pair only within the same preset. Allocators pair the same way. Timed
    cells pair with timed cells, counts cells with counts cells. A
    directory is compared with itself only between two presets or two
    allocators."""
    chosen = {"preset": (preset_a, preset_b), "allocator": (allocator_a, allocator_b)}
    runs_a, runs_b = read_layout_runs(dir_a), read_layout_runs(dir_b)
    counted_a, counted_b = read_count_cells(dir_a), read_count_cells(dir_b)
    runs_a, counted_a, original_a, revision_a = _only_revision(dir_a, rev_a, runs_a, counted_a)
    runs_b, counted_b, original_b, revision_b = _only_revision(dir_b, rev_b, runs_b, counted_b)
    chosen["revision"] = (rev_a, rev_b)
    for field_name in CONFIG_FIELDS:
        value_a, value_b = chosen[field_name]
        runs_a, counted_a = _only(dir_a, field_name, value_a, runs_a, counted_a)
        runs_b, counted_b = _only(dir_b, field_name, value_b, runs_b, counted_b)
    if same_directory(dir_a, dir_b) and not any(a and b and a != b for a, b in chosen.values()):
        raise CompareError(f"{dir_a} and {dir_b} are the same run: every ratio would be 1; "
                           "name two of its presets (--a-preset P --b-preset Q), allocators "
                           "(--a-allocator X --b-allocator Y) or revisions (--a-rev R "
                           "--b-rev S) to compare them")
    pairs, unpaired = pair_cells(runs_a, runs_b)
    same = same_directory(dir_a, dir_b)
    out = [Comparison(key_a.program, key_a.type_name, key_a.case, key_a.size, key_a.count,
                      original_a.get(key_a, key_a).preset, original_b.get(key_b, key_b).preset,
                      values_a, values_b, allocator_a=key_a.allocator,
                      allocator_b=key_b.allocator, layouts_a=layouts_a, layouts_b=layouts_b,
                      rounds_a=rounds_a, rounds_b=rounds_b,
                      # The variants of one run took turns within its rounds.
                      paired=same and None not in rounds_a + rounds_b)
           for key_a, (values_a, layouts_a, rounds_a), key_b, (values_b, layouts_b, rounds_b)
           in pairs]
    count_pairs, counts_unpaired = pair_cells(counted_a, counted_b)
    with_frame = not all(c.framed for _, a, _, b in count_pairs for c in (a, b))
    if with_frame:
        # A side whose records predate the frame's count has only the gross
        # figures; the other side's are then taken gross as well.
        for _, a, _, b in count_pairs:
            a.per_element, b.per_element = dict(a.gross_per_element), dict(b.gross_per_element)
    limits = tolerance(list(counted_a.values()), list(counted_b.values()))
    counted = [judge(CountComparison(a, b), limits) for _, a, _, b in count_pairs]
    context_a, context_b = read_context(dir_a), read_context(dir_b)
    out = sorted(out, key=_order)
    drift = None if same else estimate_drift(out, context_a, context_b)
    family = (judge_times(out, drift.factor if drift.found else 1.0, drift.band) if drift
              else judge_times(out))
    return Result(out, unpaired, context_a, context_b,
                  same, sorted(counted, key=_order), counts_unpaired,
                  limits if counted_a or counted_b else None, revision_a, revision_b, drift,
                  family, counts_with_frame=with_frame and bool(count_pairs))


def judge(c: CountComparison, limits: Tolerance) -> CountComparison:
    """Marks the figures of c whose B/A lies beyond the tolerance; a rare
    counter (every one but the work's) that differs by RARE_FLOOR events or
    fewer in all of a run of the cell is not marked."""
    c.beyond = {}
    for figure in counts_mod.FIGURES:
        r = c.ratio(figure)
        if not limits.beyond(figure, r):
            continue
        if figure not in cells_mod.WORK and figure != counts_mod.CYCLES \
                and c.events_apart(figure) <= cells_mod.RARE_FLOOR:
            continue
        c.beyond[figure] = r
    return c


def _order(c: Comparison):
    program = PROGRAMS.get(c.program)
    if program is None:
        return (len(PROGRAMS), c.program, c.type_name, c.preset_a, c.allocator_a, c.case, c.size)
    types = list(program.types)
    cases = [x.name for x in program.cases]
    return (list(PROGRAMS).index(c.program),
            types.index(c.type_name) if c.type_name in types else len(types),
            c.preset_a, c.allocator_a, cases.index(c.case) if c.case in cases else len(cases),
            c.case, c.size)


def _side(preset: str, allocator: str) -> str:
    return preset if allocator == DEFAULT_ALLOCATOR else f"{preset}/{allocator}"


def _fmt(v: Optional[float], fmt: str) -> str:
    return "" if v is None else format(v, fmt)


def _get(d: Optional[Dict[str, object]], *path):
    for p in path:
        if not isinstance(d, dict):
            return None
        d = d.get(p)
    return d


def _show(v) -> str:
    if v is None:
        return "?"
    if isinstance(v, (dict, list)):
        return json.dumps(v, ensure_ascii=False, sort_keys=True)
    return str(v)


def _object(v) -> Dict[str, object]:
    """v when it is an object, else an empty one: a context.json edited by
    hand may hold anything where an object belongs."""
    return v if isinstance(v, dict) else {}


def _allocator(ctx, preset: str, name: str) -> str:
    info = _object(_get(ctx, "presets", preset, "allocators", name))
    return f"{name} {info.get('package_version') or ''}".rstrip()


def context_differences(a: Optional[Dict[str, object]], b: Optional[Dict[str, object]],
                        configurations: Sequence[Tuple[str, str, str, str]],
                        same: bool = False) -> List[Tuple[str, str, str]]:
    """(what, A, B) for every context item that differs; the dates of two
    runs always (one run's two presets or allocators share theirs)."""
    rows = [] if same else [("date", _show(_get(a, "machine", "date")),
                             _show(_get(b, "machine", "date")))]
    items = [("host", ("machine", "host_name")), ("CPU", ("machine", "cpu_model")),
             ("logical CPUs", ("machine", "logical_cpus")),
             ("CPUs the run could use", ("machine", "usable_cpus")),
             ("kernel", ("machine", "kernel")), ("memory", ("machine", "memory_bytes")),
             ("caches", ("machine", "caches")),
             ("governor", ("machine", "frequency_governors")), ("SMT", ("machine", "smt")),
             ("boost", ("machine", "boost")), ("commit", ("commit",)),
             ("elements per cell", ("run", "elements")), ("runs per cell", ("run", "repeat")),
             ("warm-up runs", ("run", "warmup")), ("code layouts", ("run", "layouts", "count")),
             ("layout offsets", ("run", "layouts", "offsets")), ("sizes", ("run", "sizes")),
             # What each run measured, and how the counts were made.
             ("measured", ("run", "measure")),
             ("counts: runs per cell", ("run", "counts", "repeat")),
             ("counts: elements per cell", ("run", "counts", "elements")),
             ("valgrind", ("run", "counts", "valgrind")),
             ("simulated caches", ("run", "counts", "caches"))]
    # A run written before --measure existed only timed.
    defaults = {("run", "measure"): ["time"]}
    for what, path in items:
        va, vb = _get(a, *path), _get(b, *path)
        if path in defaults:
            va = defaults[path] if va is None and a is not None else va
            vb = defaults[path] if vb is None and b is not None else vb
        if va != vb and path == ("run", "counts", "caches") and isinstance(va, dict) \
                and isinstance(vb, dict):
            # The levels that differ, each as a person reads a cache.
            levels = [k for k in sorted(set(va) | set(vb)) if va.get(k) != vb.get(k)]
            rows.append((what, *("; ".join(f"{k} {_cache_text(v.get(k))}" for k in levels)
                                 for v in (va, vb))))
        elif va != vb:
            rows.append((what, _show(va), _show(vb)))
    for pa, aa, pb, ab in configurations:
        label = pa if pa == pb else f"{pa} / {pb}"
        va, vb = _allocator(a, pa, aa), _allocator(b, pb, ab)
        if va != vb:
            rows.append((f"allocator ({label})", va, vb))
        ta, tb = _object(_get(a, "presets", pa)), _object(_get(b, "presets", pb))
        for what, key in [("compiler", "compiler_version"), ("library", "standard_library"),
                          ("library version", "standard_library_version"),
                          ("build type", "build_type"), ("flags", "compile_flags"),
                          ("C++ flags", "cxx_flags"), ("sizeof(TYPE)", "sizeof_type")]:
            va, vb = ta.get(key), tb.get(key)
            if va != vb:
                rows.append((f"{what} ({label})", _show(va), _show(vb)))
    rows += _library_rows(a, b, configurations, same)
    if a is None or b is None:
        rows.append(("context.json", "found" if a else "missing", "found" if b else "missing"))
    for side, ctx in (("A", a), ("B", b)):
        if ctx is not None and _get(ctx, "state", "complete") is False:
            rows.append((f"state of {side}", _show(_get(a, "state", "message")),
                         _show(_get(b, "state", "message"))))
            break
    return rows


def _library_rows(a, b, configurations: Sequence[Tuple[str, str, str, str]], same: bool
                  ) -> List[Tuple[str, str, str]]:
    """(what, A, B) of each library the counts of a pair of variants ran
    against that differs between A and B, and of the loader cache; a side
    that counted without recording them says so."""
    record_a, record_b = _library_record(a), _library_record(b)
    counted_a = isinstance(_get(a, "run", "counts"), dict)
    counted_b = isinstance(_get(b, "run", "counts"), dict)
    if not (counted_a and counted_b):
        return []
    if record_a is None or record_b is None:
        if record_a is record_b:
            return []
        return [("counts: libraries", *("recorded" if r else "not recorded"
                                        for r in (record_a, record_b)))]
    rows = []
    for pa, aa, pb, ab in configurations:
        objects_a = libraries_mod.objects_of(record_a, libraries_mod.variant_label(pa, aa))
        objects_b = libraries_mod.objects_of(record_b, libraries_mod.variant_label(pb, ab))
        if objects_a is None and objects_b is None:
            continue
        label = _side(pa, aa) if (pa, aa) == (pb, ab) else f"{_side(pa, aa)} / {_side(pb, ab)}"
        for change in libraries_mod.changes(objects_a, objects_b):
            rows.append((f"counts: {change.name} ({label})", libraries_mod.entry_text(change.a),
                         libraries_mod.entry_text(change.b)))
    if not same and libraries_mod.cache_differs(record_a, record_b):
        rows.append((f"counts: loader cache {libraries_mod.LOADER_CACHE}",
                     *(f"sha256 {str(r['loader_cache'].get('sha256'))[:12]}…, "
                       f"{r['loader_cache'].get('size')} bytes" for r in (record_a, record_b))))
    return rows


def nothing_apart_text(comparisons: Sequence[Comparison]) -> Optional[str]:
    """How large a difference the cells not apart could have shown: "no
    difference larger than X% found", X being what nine in ten of those
    cells' runs could have shown apart; where the rounds are too few for any
    call, says so; None without such a cell."""
    quiet = [c for c in comparisons if not c.apart]
    shown = sorted(c.detectable for c in quiet if c.detectable is not None)
    whom = "" if len(quiet) == len(comparisons) else f"in the other {plural(len(quiet), 'cell')}, "
    if not shown:
        if not any(c.ratio_interval for c in quiet):
            return None
        return (f"{whom}no difference can be found: these rounds are too few for any cell to be "
                "called at the level the verdicts read (more rounds: --repeat, --precision)")
    nine = shown[min(len(shown) - 1, math.ceil(0.9 * len(shown)) - 1)]
    return (f"{whom}no difference larger than {100 * nine:.1f}% found ({100 * nine:.1f}% is "
            f"what the runs of nine in ten of them could have shown; the median cell could "
            f"show {100 * statistics.median(shown):.1f}%, the least certain "
            f"{100 * shown[-1]:.1f}%)")


def verdict_text(c: Comparison) -> str:
    """A cell's verdict, read alone: '59.0 ns ± 1.2 → 61.4 ns ± 1.5: 1.04×
    slower [1.02×, 1.06×]', each side its time per element with, after ±,
    the distance within which half of its runs lie; the bracket is the
    interval of the change from the runs (for a faster B, of A/B)."""
    def side(median: Optional[float], err: Optional[float]) -> str:
        if median is None or c.size <= 0:
            return "—"
        ns = median * 1000.0 / c.size
        return spread_text(ns, None if err is None else ns * err / 100.0)

    head = f"{side(c.median_a, c.err_a)} → {side(c.median_b, c.err_b)}: "
    interval = c.ratio_interval
    if c.ratio is None:
        return head + "no ratio"
    if interval is None:
        return head + f"{ratio_text(c.ratio)}, unknown: a side has fewer than 2 runs"
    low, high, _ = interval
    if c.verdict == "slower":
        return head + f"{ratio_text(c.ratio)} slower [{ratio_text(low)}, {ratio_text(high)}]"
    if c.verdict == "faster":
        return (head + f"{ratio_text(1 / c.ratio)} faster [{ratio_text(1 / high)}, "
                f"{ratio_text(1 / low)}]")
    text = head + f"not significant (B/A {ratio_text(c.ratio)} [{ratio_text(low)}, " \
        f"{ratio_text(high)}]"
    if c.within_drift:
        text += (f", not beyond the drift and scatter of the cells, {ratio_text(c.band[0])} to "
                 f"{ratio_text(c.band[1])}")
    if c.detectable is not None:
        text += f"; these runs could show {100 * c.detectable:.1f}%"
    elif not c.reaches:
        text += f"; {c.pairs} {'rounds' if c.paired else 'runs'} are too few to show any"
    return text + ")"


def verdict_counts(comparisons: Sequence[Comparison]) -> str:
    """'2 slower in B, 1 faster, 8 not significant', with the cells only
    the drift kept from being called, and those without a verdict."""
    slower = sum(1 for c in comparisons if c.verdict == "slower")
    faster = sum(1 for c in comparisons if c.verdict == "faster")
    quiet = sum(1 for c in comparisons if c.verdict == "not significant")
    drift = sum(1 for c in comparisons if c.within_drift)
    unknown = sum(1 for c in comparisons if c.verdict is None)
    return (f"{slower} slower in B, {faster} faster, {quiet} not significant"
            + (f" ({drift} of them beyond 1 but not beyond the drift and scatter)"
               if drift else "")
            + (f", {unknown} without a verdict (fewer than 2 runs)" if unknown else ""))


def method_text(comparisons: Sequence[Comparison], family: Optional[Family],
                separate: bool = True) -> str:
    """How the verdicts were reached, in a sentence: paired by round or
    not, the interval, the false discovery rate over how many cells and the
    level of the intervals it sets."""
    paired = sum(1 for c in comparisons if c.paired)
    rounds = Counter(c.pairs for c in comparisons if c.ratio_interval)
    common = rounds.most_common(1)[0][0] if rounds else 0
    if paired and paired == len(comparisons):
        how = (f"A and B took turns within each round, in the same code layout, so a cell's "
               f"B/A is read from the ratio within each of its rounds ({common} in most cells): "
               "the Hodges-Lehmann estimate over them with its signed-rank interval, which a "
               "round run at another speed leaves alone")
    elif separate:
        how = (f"A and B are separate runs, so a cell's B/A is read from its runs as two "
               f"unpaired samples ({common} in most cells): the Hodges-Lehmann shift of their "
               "logarithms with its interval, tested against the drift")
    else:
        how = (f"the runs of this run carry no round, so a cell's B/A is read from its runs as "
               f"two unpaired samples ({common} in most cells): the Hodges-Lehmann shift of "
               "their logarithms with its interval")
    if family is None or not family.cells:
        return how
    return (how + f"; the cells are called faster or slower together, by the Benjamini-Hochberg "
            f"procedure at a {100 * family.q:g}% false discovery rate over "
            f"{plural(family.cells, 'cell')} "
            f"(of the cells called, {100 * family.q:g}% or fewer are expected to be false; "
            f"where nothing differs, no cell is called in {100 * (1 - family.q):g}% of "
            f"comparisons or more); a first call needs p <= {family.needed_p:.2g}, which "
            + (f"{rounds_for_p(family.needed_p)} rounds" if paired else
               f"{runs_for_p(family.needed_p)} runs a side")
            + f" can reach, and every interval is at the level "
            f"{_level_text(family.confidence)} that goes with {plural(family.found, 'call')}")


def _level_text(level: float) -> str:
    """A confidence level with the digits that tell it from 100%: '95%',
    '99.986%'."""
    digits = max(0, min(5, -math.floor(math.log10(max(1e-9, 1 - level))) - 1))
    return f"{100 * level:.{digits}f}".rstrip("0").rstrip(".") + "%"


GEOMETRIC_RULE = ("the bracket is the 95% Student t interval of the mean over the cells: it "
                  "says how alike the cells moved, not how sure either run is")


def _power_note(comparisons: List[Comparison], family: Optional[Family]) -> Optional[str]:
    """What the rounds allow: whether they can reach the p a first call
    needs over the cells, and how many would."""
    if family is None or not comparisons:
        return None
    paired = [c.pairs for c in comparisons if c.paired]
    if paired:
        n = Counter(paired).most_common(1)[0][0]
        floor = signed_rank_reach(n)
        need = rounds_for_p(family.needed_p)
        if floor > family.needed_p:
            return (f"**With {n} rounds no cell can be called** across "
                    f"{plural(family.cells, 'cell')}: "
                    f"the smallest p {n} paired rounds can give is {floor:.2g}, and a first "
                    f"call needs {family.needed_p:.2g}; {need} rounds can (`--repeat {need}`).")
        return (f"With {n} rounds the smallest p a cell can give is {floor:.2g}; a first call "
                f"needs {family.needed_p:.2g}.")
    sizes = Counter((len(c.a), len(c.b)) for c in comparisons if c.a and c.b)
    if not sizes:
        return None
    (n1, n2), _ = sizes.most_common(1)[0]
    floor = smallest_p(n1, n2)
    if floor > family.needed_p:
        same = runs_for_p(family.needed_p)
        return (f"**With {n1} and {n2} runs no cell can be called** across "
                f"{plural(family.cells, 'cell')} (the smallest p the test can give is {floor:.2g}, a first call needs "
                f"{family.needed_p:.2g}): {same} runs on each side would (`--repeat {same}`).")
    return (f"With {n1} and {n2} runs the smallest p the test can give is {floor:.2g}; a first "
            f"call needs {family.needed_p:.2g}.")


def geo_text(g: Optional[Tuple[float, Optional[float], Optional[float]]]) -> str:
    if g is None:
        return "none"
    mean, low, high = g
    return ratio_text(mean) + (f" [{ratio_text(low)}, {ratio_text(high)}]" if low is not None
                               else "")


def _geo(ratios: List[float]) -> str:
    return geo_text(geometric_mean_interval(ratios))


def markdown(result: Result, dir_a: str, dir_b: str) -> str:
    comparisons = result.comparisons
    timed = bool(comparisons) or not result.counts
    if timed:
        lines = ["# seqbench compare: B/A", "",
                 f"A = `{dir_a}`, B = `{dir_b}`; below 1 means B is faster.", ""]
    else:
        lines = ["# seqbench compare: B/A of the counts", "",
                 f"A = `{dir_a}`, B = `{dir_b}`. Both runs counted under callgrind.", ""]
    lines += ["## What moved", ""] + [f"- {x}" for x in answer_lines(result)] + [""]
    if timed:
        lines += [f"B/A of a timed cell: "
                  f"{method_text(result.comparisons, result.family, not result.same_directory)}. "
                  "Cells pair when program, type, case, n and repetition count all match. "
                  "\"could show\": the smallest change the cell's runs could have shown apart."
                  + (" The counts follow in a section of their own." if result.counts else ""),
                  ""]
    lines += ["## What differs between A and B", "", "| | A | B |", "|---|---|---|"]
    lines += [f"| {w} | {va} | {vb} |" for w, va, vb in result.differences()]
    lines.append("")
    if timed:
        lines += _time_markdown(result)
    if result.counts:
        lines += counts_markdown(result)
    return "\n".join(lines).rstrip("\n") + "\n"


def _unpaired_markdown(unpaired: Unpaired, what: str = "cells") -> List[str]:
    only_a, only_b = unpaired.total
    if not (only_a or only_b):
        return []
    lines = [f"**Unpaired: {only_a} {what} only in A, {only_b} only in B** "
             "(left out of every figure):", ""]
    for name in sorted(set(unpaired.only_a) | set(unpaired.only_b)):
        text = (f"- {name}: {unpaired.only_a[name]} only in A, "
                f"{unpaired.only_b[name]} only in B")
        if name in unpaired.reps_differ:
            sa, sb = unpaired.reps_differ[name]
            text += ("; the repetition counts differ (n×reps "
                     + ", ".join(f"{n}×{c}" for n, c in sorted(sa)) + " in A, "
                     + ", ".join(f"{n}×{c}" for n, c in sorted(sb)) + " in B)")
        lines.append(text)
    return lines + [""]


def overall_text(result: Result) -> str:
    """The cells' verdicts in a sentence, as compare.md and compare.html
    give them."""
    comparisons = result.comparisons
    apart = sum(1 for c in comparisons if c.apart)
    return (f"{apart} of {plural(len(comparisons), 'cell')} {'lies' if apart == 1 else 'lie'} "
            f"apart: {verdict_counts(comparisons)}.")


def answer_lines(result: Result) -> List[str]:
    """What a comparison says first: every case that moved, across its sizes
    and types, in time and in counts; that no other case moved and what
    the median cell could show; the rounds run again; and where one
    comparison has both measures, whether they agree."""
    drift = result.drift
    beyond = (f" in time beyond the machine's drift of {ratio_text(drift.factor)}"
              if drift and drift.found else "")
    # Counts of other libraries first: they say what the counts' moves below
    # can mean.
    libraries = libraries_text(result)
    lines = [libraries] if libraries else []
    lines += moves.head_lines(result.comparisons, result.counts, result.family, beyond)
    context = result.context_a if result.same_directory else result.context_b
    said = rounds_mod.rounds_text(context)
    if said:
        if rounds_mod.unsteady(context):
            shown = median_could_show(result.comparisons)
            said += (": these verdicts cannot see a difference below "
                     + (f"{100 * shown:.2g}%" if shown is not None else "any size"))
        lines.append(said)
    agreement = moves.agreement_line(result.comparisons, result.counts)
    if agreement:
        lines.append(agreement)
        lines += ["  " + x for x in moves.disagreement_lines(result.comparisons, result.counts)]
    return lines


def program_groups(comparisons: Sequence[Comparison]) -> List[Tuple[str, List[Comparison]]]:
    """The cells by program and type (and the variants they compare), in
    their order."""
    out: Dict[Tuple[str, ...], List[Comparison]] = {}
    for c in comparisons:
        out.setdefault(c.group, []).append(c)
    return [(f"{cells[0].program}-{cells[0].type_name} ({_side(cells[0].preset_a, cells[0].allocator_a)} → "
             f"{_side(cells[0].preset_b, cells[0].allocator_b)})", cells)
            for cells in out.values()]


def _time_markdown(result: Result) -> List[str]:
    comparisons = result.comparisons
    lines: List[str] = []
    if result.drift:
        head, tail = drift_lines(result.drift)
        lines += [f"**{head}.** {tail[0].upper() + tail[1:]}.", ""]
    ratios = [c.ratio for c in comparisons if c.ratio]
    lines += [f"**Overall: the geometric mean of B/A over {plural(len(ratios), 'cell')} is "
              f"{_geo(ratios)}** ({GEOMETRIC_RULE}). " + overall_text(result), ""]
    nothing = nothing_apart_text(comparisons)
    if nothing:
        lines += [f"**{nothing[0].upper() + nothing[1:]}.**", ""]
    note = _power_note(comparisons, result.family)
    if note:
        lines += [note, ""]
    lines += _unpaired_markdown(result.unpaired)
    lines += ["Each verdict: the time per element of A → B, each ± the distance within which "
              "half of its runs lie, then B/A (or A/B where B is faster) with its interval, at "
              "the level the false discovery rate sets.", ""]
    for title, group in program_groups(comparisons):
        lines += [f"## {title}", "",
                  f"Geometric mean of the ratios: {_geo([x.ratio for x in group if x.ratio])}; "
                  f"{verdict_counts(group)}.",
                  "", "| case | n | verdict | p | | could show |",
                  "|---|---:|---|---:|---|---:|"]
        for c in group:
            lines.append(f"| {english(c.program, c.case)} | {c.size} | {verdict_text(c)} | "
                         f"{_fmt(c.p, '.3g')} | {significance_mark(c.p)} | "
                         f"{'' if c.detectable is None else f'{100 * c.detectable:.1f}%'} |")
        lines.append("")
    return lines


def _percent(fraction: float) -> str:
    return "0%" if fraction == 0 else f"{100 * fraction:.2g}%"


def tolerance_text(t: Tolerance) -> str:
    """How far two runs of one build differ, as compare takes it: measured
    over the cells that ran more than once, or the fixed limits."""
    if not t.measured:
        return ("every cell ran once, so how far two runs of one build differ is not measured "
                f"here; taken as {_percent(cells_mod.limit('instructions'))} in instructions "
                f"and {_percent(cells_mod.AGREE_OTHER)} in any other counter "
                "(--repeat 2 measures it)")
    if not any(t.limits.values()):
        return (f"two runs of one build gave the same counts ({t.measured} "
                f"cell{'' if t.measured == 1 else 's'} ran more than once in A or B, every "
                "counter equal), so any B/A other than 1 is a difference")
    parts = [f"{SHORT[f]} {_percent(v)}" for f, v in t.limits.items() if v]
    return (f"two runs of one build differ by at most {', '.join(parts)}, every other counter "
            f"not at all (over the {t.measured} cell{'' if t.measured == 1 else 's'} that ran "
            "more than once in A or B)")


def beyond_text(c: CountComparison) -> str:
    return ", ".join(f"{SHORT[f]} {count_ratio_text(r)}" for f, r in c.beyond.items())


def _cache_text(cache) -> str:
    if not isinstance(cache, dict):
        return "none"
    size = cache.get("bytes")
    if isinstance(size, int) and size % 2**20 == 0:
        size = f"{size >> 20} MiB"
    elif isinstance(size, int) and size % 2**10 == 0:
        size = f"{size >> 10} KiB"
    return f"{size}, {cache.get('ways', '?')} ways, {cache.get('line_bytes', '?')} B lines"


def counts_caveats(result: Result) -> List[str]:
    """What makes the counts of A and B count different things, first the
    libraries they ran against (other code at other addresses); then caches
    of another geometry, which change every miss and with them the
    estimated cycles."""
    out = []
    libraries = libraries_text(result)
    if libraries:
        out.append(libraries)
    if result.counts_with_frame:
        out.append("the records of one side predate counting each interval's own frame (the "
                   "marks and the two tick reads) apart, so both sides are compared as counted, "
                   "frame included")
    a = _get(result.context_a, "run", "counts", "caches")
    b = _get(result.context_b, "run", "counts", "caches")
    if not isinstance(a, dict) or not isinstance(b, dict) or a == b:
        return out
    levels = [name for name in sorted(set(a) | set(b)) if a.get(name) != b.get(name)]
    return out + ["A and B simulated other caches (" + "; ".join(
        f"{name} {_cache_text(a.get(name))} / {_cache_text(b.get(name))}" for name in levels)
        + "), so their misses and estimated cycles differ by that as well"]


def _counts_configurations(result: Result) -> List[Tuple[str, str, str, str]]:
    return sorted({(c.preset_a, c.allocator_a, c.preset_b, c.allocator_b)
                   for c in result.counts})


def _library_record(ctx) -> Optional[Dict[str, object]]:
    record = _get(ctx, "run", "counts", "libraries")
    return record if isinstance(record, dict) else None


def library_changes(result: Result) -> Optional[Tuple[List[Tuple[str, List[libraries_mod.Change]]],
                                                      bool]]:
    """What the counts of A and B ran against that differs: per pair of
    counted variants ("gcc", or "gcc / clang" across two), the libraries
    that differ; and whether the loader caches differ. None when either
    side recorded no libraries (a run of an earlier version)."""
    record_a, record_b = _library_record(result.context_a), _library_record(result.context_b)
    if record_a is None or record_b is None or not result.counts:
        return None
    out = []
    for pa, aa, pb, ab in _counts_configurations(result):
        objects_a = libraries_mod.objects_of(record_a, libraries_mod.variant_label(pa, aa))
        objects_b = libraries_mod.objects_of(record_b, libraries_mod.variant_label(pb, ab))
        if objects_a is None or objects_b is None:
            continue
        found = libraries_mod.changes(objects_a, objects_b)
        if found:
            out.append((_side(pa, aa) if (pa, aa) == (pb, ab)
                        else f"{_side(pa, aa)} / {_side(pb, ab)}", found))
    # Within one run both sides share the record, and the cache with it.
    return out, (not result.same_directory and libraries_mod.cache_differs(record_a, record_b))


def libraries_text(result: Result) -> Optional[str]:
    """The counts of A and B ran against other libraries or another loader
    cache, in words, with what it means for the placement counters; None
    when they ran against the same (or either side did not record them)."""
    found = library_changes(result)
    if found is None or not (found[0] or found[1]):
        return None
    by_variant, cache = found
    texts = list(dict.fromkeys(libraries_mod.changes_text(changes) for _, changes in by_variant))
    if len(texts) > 1:
        texts = [f"{label}: " + libraries_mod.changes_text(changes)
                 for label, changes in by_variant]
    what = []
    if texts:
        what.append("the two sides ran against other libraries: " + "; ".join(texts))
    if cache:
        what.append(("and " if texts else "the two sides ran with ")
                    + f"another loader cache {libraries_mod.LOADER_CACHE}, which can move "
                    "where the libraries are mapped")
    return ("; ".join(what) + ". The placement counters (mispredictions, cache misses, "
            "estimated cycles) move with where code and data lie, so on these cells they "
            "cannot tell a change of work; work is judged by instructions and branches alone"
            + (" (which the libraries' own code, such as qsort or memcpy, can move too)"
               if texts else ""))


def _counted_executables(result: Result) -> List[str]:
    return sorted({f"{c.program}-{c.type_name}" for c in result.counts})


def same_inputs_text(result: Result) -> Optional[str]:
    """'the executables and libraries of A and B are the same: their counts
    cannot differ' where every pair of counted variants ran byte-identical
    executables (their digests) against the same libraries and loader cache,
    under the same valgrind with the same caches; None otherwise."""
    found = library_changes(result)
    if found is None or found[0] or found[1]:
        return None
    a, b = result.context_a, result.context_b
    for path in (("run", "counts", "valgrind"), ("run", "counts", "caches"),
                 ("run", "counts", "options")):
        if _get(a, *path) != _get(b, *path):
            return None
    offsets_a = layouts_mod.planned(_object(_get(a, "run")))[0][
        :counts_mod.counted_layouts(_object(_get(a, "run")))]
    offsets_b = layouts_mod.planned(_object(_get(b, "run")))[0][
        :counts_mod.counted_layouts(_object(_get(b, "run")))]
    if offsets_a != offsets_b:
        return None
    record_a, record_b = _library_record(a), _library_record(b)
    shared = []
    for pa, aa, pb, ab in _counts_configurations(result):
        label_a, label_b = (libraries_mod.variant_label(pa, aa),
                            libraries_mod.variant_label(pb, ab))
        if libraries_mod.objects_of(record_a, label_a) is None \
                or libraries_mod.objects_of(record_b, label_b) is None:
            return None
        for exe in _counted_executables(result):
            da = libraries_mod.counted_digests(_object(_get(a, "presets", pa)), exe, offsets_a)
            db = libraries_mod.counted_digests(_object(_get(b, "presets", pb)), exe, offsets_b)
            if da is None or da != db:
                return None
            taken = _object(_get(a, "run", "counts", "shared", exe))
            if result.same_directory and (taken.get(label_b) == label_a
                                          or taken.get(label_a) == label_b):
                shared.append(exe)
    moved = [c for c in result.counts if c.beyond]
    t = result.tolerance
    return ("the executables and libraries of A and B are the same: their counts cannot differ"
            # Where two runs of one build were seen to differ (a
            # misprediction in a hundred thousand), by no more than that.
            + (" beyond what two runs of one build differ by"
               if t is not None and t.measured and any(t.limits.values()) else "")
            + (" (the run counted them once, for both)" if shared else "")
            + (f"; yet {plural(len(moved), 'cell')} moved, by what else the runs differ in "
               "(the environment, which moves the stack)" if moved else ""))


def counts_overall(result: Result) -> Dict[str, object]:
    """What the summaries say of the counts: the geometric mean of B/A of
    the estimated cycles, the cells beyond the tolerance, how many of them
    in each figure, and those whose estimated cycles fell or rose beyond it."""
    differing = [c for c in result.counts if c.differs]
    by_figure = Counter(f for c in differing for f in c.beyond)
    cycles = [c for c in differing if counts_mod.CYCLES in c.beyond]
    return {"mean": result.counts_geometric_mean(), "differing": differing,
            "moved": [c for c in result.counts if c.moved],
            "by_figure": [(f, by_figure[f]) for f in counts_mod.FIGURES if by_figure[f]],
            "fewer": sorted((c for c in cycles if c.cycles_ratio < 1),
                            key=lambda c: c.cycles_ratio),
            "more": sorted((c for c in cycles if c.cycles_ratio > 1),
                           key=lambda c: -c.cycles_ratio)}


def differing_parts(overall: Dict[str, object]) -> str:
    """How the cells that differ split: fewer or more estimated cycles in
    B, or other counters alone."""
    fewer, more = len(overall["fewer"]), len(overall["more"])
    rest = len(overall["differing"]) - fewer - more
    return (f"{fewer} with fewer estimated cycles in B, {more} with more"
            + (f", {rest} in other counters alone" if rest else ""))


def moved_text(overall: Dict[str, object]) -> Optional[str]:
    """The cells whose code moved but whose work is the same, or None."""
    moved = overall["moved"]
    if not moved:
        return None
    return (f"{len(moved)} more " + ("cells differ" if len(moved) > 1 else "cell differs")
            + " only in "
            "cache or predictor counts, with the same instructions and branches: placement "
            "(the simulated caches and predictor go by address), not a change of work; they "
            "are not counted above")


def counts_markdown(result: Result) -> List[str]:
    overall = counts_overall(result)
    same = same_inputs_text(result)
    lines = ["## Counts: B/A", "",
             # What the two sides ran against comes first: it says what the
             # counters below can tell.
             *(f"**Caution: {caveat}.**\n" for caveat in counts_caveats(result)),
             *([same[0].upper() + same[1:] + ".", ""] if same else []),
             "B/A of each counter per element sorted, from the runs under callgrind; below 1 "
             "means B does less; the estimated cycles of both are reckoned with one cost model, "
             f"{counts_text.cost_text()}. Counts repeat: " + tolerance_text(result.tolerance)
             + ". \"differs\" names the counters whose B/A lies beyond that.", "",
             f"**Overall: the geometric mean of B/A of the estimated cycles over "
             f"{len(result.counts)} cells is {count_ratio_text(overall['mean'])}**; "
             f"{len(overall['differing'])} of {len(result.counts)} cells differ "
             f"({differing_parts(overall)})"
             + ("; by counter: " + ", ".join(f"{SHORT[f]} {k}" for f, k in overall["by_figure"])
                if overall["by_figure"] else "") + ".", ""]
    if moved_text(overall):
        lines += [moved_text(overall)[0].upper() + moved_text(overall)[1:] + ".", ""]
    lines += _unpaired_markdown(result.counts_unpaired, "counts cells")
    by_program = result.counts_by_program()
    lines += ["| program | cells | B/A est. cycles | cells that differ |", "|---|---:|---:|---:|"]
    lines += [f"| {name} | {len(cells)} | {count_ratio_text(mean)} | "
              f"{sum(1 for c in cells if c.differs)} |"
              for name, (mean, cells) in by_program.items()]
    lines.append("")
    current = None
    for i, c in enumerate(result.counts):
        if c.group != current:
            current = c.group
            lines += [f"### {c.program}-{c.type_name} ({_side(c.preset_a, c.allocator_a)} → "
                      f"{_side(c.preset_b, c.allocator_b)})", "",
                      "| case | n | A est. cycles per element | B est. cycles per element | "
                      + " | ".join(title for title, _ in SHOWN) + " | differs |",
                      "|---|---:|---:|---:|" + "---:|" * len(SHOWN) + "---|"]
        lines.append(f"| {english(c.program, c.case)} | {c.size} | "
                     f"{_cycles_text(c.a)} | {_cycles_text(c.b)} | "
                     + " | ".join(count_ratio_text(c.ratio(*fs)) for _, fs in SHOWN)
                     + f" | {beyond_text(c)} |")
        if i + 1 == len(result.counts) or result.counts[i + 1].group != current:
            lines.append("")
    return lines


def _wrapped(head: str, parts: Sequence[str], width: int, separator: str = ",") -> List[str]:
    """head and the parts after it, each but the last followed by
    separator, wrapped at width and indented under head."""
    lines, line = [], head
    for k, part in enumerate(parts):
        part += separator if k + 1 < len(parts) else ""
        if line != head and len(line) + 1 + len(part) > width:
            lines.append(line)
            line = "   "
        line += " " + part
    return lines + [line]


def counts_summary_lines(result: Result, most: int = 3) -> List[str]:
    """The terminal summary of the counts comparison: the geometric mean of
    B/A of the estimated cycles, how far two runs of one build differ, the
    cells beyond that, the mean per program, the cells whose estimated
    cycles moved most."""
    width = verdict.LINE_WIDTH
    overall = counts_overall(result)
    n = len(result.counts)
    lines = [f"seqbench-report compare: counts, B/A over {n} paired cells: estimated cycles per "
             f"element, geometric mean {count_ratio_text(overall['mean'])} "
             "(below 1: B does less)"]
    for caveat in counts_caveats(result):
        lines += textwrap.wrap("caution: " + caveat, width, initial_indent="  ",
                               subsequent_indent="    ", break_on_hyphens=False)
    same = same_inputs_text(result)
    if same:
        lines += textwrap.wrap(same, width, initial_indent="  ", subsequent_indent="    ")
    lines += textwrap.wrap("counts repeat: " + tolerance_text(result.tolerance), width,
                           initial_indent="  ", subsequent_indent="    ")
    head = (f"  {len(overall['differing'])} of {n} cells differ beyond it "
            f"({differing_parts(overall)})")
    if overall["by_figure"]:
        lines += _wrapped(head + "; by counter:",
                          [f"{SHORT[f]} {k}" for f, k in overall["by_figure"]], width)
    else:
        lines.append(head)
    moved = moved_text(overall)
    if moved:
        lines += textwrap.wrap(moved, width, initial_indent="  ", subsequent_indent="    ")
    lines += _wrapped("  per program:", [f"{name} {count_ratio_text(mean)}" for name, (mean, _)
                                         in result.counts_by_program().items()], width)

    def cell(c: CountComparison) -> str:
        return (f"{c.program}-{c.type_name} {english(c.program, c.case)} n={size_text(c.size)} "
                f"{count_ratio_text(c.cycles_ratio)}")

    for what, cells in (("fewer", overall["fewer"]), ("more", overall["more"])):
        if cells:
            lines += _wrapped(f"  most {what} cycles in B:", [cell(c) for c in cells[:most]],
                              width, ";")
    only_a, only_b = result.counts_unpaired.total
    if only_a or only_b:
        lines.append(f"  unpaired counts cells, left out: {only_a} only in A, {only_b} only in B")
    return lines


def _cycles_text(cell) -> str:
    v = cell.cycles
    return "—" if v is None else significant(v)


def write_csv(path: str, comparisons: List[Comparison],
              counted: Sequence[CountComparison] = ()) -> None:
    """compare.csv: a row per paired timed cell, then one per paired counts
    cell; the columns of the other kind are left empty."""
    with files.replacing(path, newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS + COUNT_COLUMNS)
        for c in comparisons:
            ia, ib = c.interval_a or (None, None, None), c.interval_b or (None, None, None)
            w.writerow([c.program, c.type_name, case_key(c.program, c.case), c.case, c.size,
                        c.count, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b,
                        len(c.a), len(c.b),
                        _fmt(c.median_a, ".6g"), _fmt(c.median_b, ".6g"),
                        _fmt(ia[0], ".6g"), _fmt(ia[1], ".6g"), _fmt(ib[0], ".6g"),
                        _fmt(ib[1], ".6g"), _fmt(c.ratio, ".6g"),
                        "" if c.apart is None else ("true" if c.apart else "false"),
                        _fmt(c.u, "g"), _fmt(c.p, ".6g"), significance_mark(c.p),
                        _fmt(c.detectable, ".4g"), "time"]
                       + [""] * (len(COUNT_COLUMNS) - 1))
        for c in counted:
            w.writerow([c.program, c.type_name, case_key(c.program, c.case), c.case, c.size,
                        c.count, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b,
                        c.a.n_runs, c.b.n_runs]
                       + [""] * (len(COLUMNS) - 12)
                       + ["counts", _fmt(c.a.cycles, ".10g"), _fmt(c.b.cycles, ".10g"),
                          # Ten digits: a count's difference may lie far below 0.1%.
                          *(_fmt(c.ratio(f), ".10g") for f in counts_mod.FIGURES),
                          "true" if c.differs else "false", " ".join(c.beyond)])


def _rev_part(rev: str) -> str:
    return "worktree" if rev == revisions_mod.WORKING_TREE else rev.replace("/", "_")


def default_out_dir(a: str, b: str, preset_a: Optional[str] = None,
                    preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
                    allocator_b: Optional[str] = None, rev_a: Optional[str] = None,
                    rev_b: Optional[str] = None) -> str:
    """Where a comparison goes unless told: beside B (and A, when they
    share a parent), named after both: compare-A-vs-B, or for one run's two
    presets or allocators compare-RUN-P-vs-Q."""
    def name(d: str) -> str:
        return os.path.basename(os.path.normpath(os.path.abspath(d)))

    def choice(preset: Optional[str], allocator: Optional[str]) -> List[str]:
        return [x for x in (preset, allocator) if x]

    side_a = choice(preset_a, allocator_a) + [_rev_part(r) for r in [rev_a] if r]
    side_b = choice(preset_b, allocator_b) + [_rev_part(r) for r in [rev_b] if r]
    if same_directory(a, b):
        title = "-".join([name(a)] + (side_a or ["all"])) + "-vs-" + "-".join(side_b or ["all"])
    else:
        title = "-".join([name(a)] + side_a) + "-vs-" + "-".join([name(b)] + side_b)
    return os.path.join(os.path.dirname(os.path.normpath(os.path.abspath(b))), "compare-" + title)


def command(args, out, err) -> int:
    """Runs `compare` with its parsed options; returns the exit status."""
    for d in (args.a, args.b):
        if not os.path.isdir(d):
            raise BadInput(f"{d}: no such directory")
    try:
        result = compare(args.a, args.b, args.a_preset, args.b_preset,
                         args.a_allocator, args.b_allocator, args.a_rev, args.b_rev)
    except CompareError as e:
        raise BadInput(str(e))
    if not result.comparisons and not result.counts:
        only_a = result.unpaired.total[0] + result.counts_unpaired.total[0]
        only_b = result.unpaired.total[1] + result.counts_unpaired.total[1]
        # A run that only timed against one that only counted: the
        # comparison of times with counts is not this command's.
        kinds = [[kind for kind, cells in (("timed", timed), ("counts", counted)) if cells]
                 for timed, counted in ((result.unpaired.only_a, result.counts_unpaired.only_a),
                                        (result.unpaired.only_b, result.counts_unpaired.only_b))]
        if len(kinds[0]) == len(kinds[1]) == 1 and kinds[0] != kinds[1]:
            # One run timed and the other counted: how far the counts
            # predict the times.
            return time_against_counts(args, out, err)
        why = ""
        raise BadInput(f"{args.a} and {args.b} have no cell in common ({only_a} cells only in "
                       f"A, {only_b} only in B{why})")
    text = markdown(result, args.a, args.b)
    out_dir = args.out or default_out_dir(args.a, args.b, args.a_preset, args.b_preset,
                                          args.a_allocator, args.b_allocator,
                                          args.a_rev, args.b_rev)
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise BadInput(f"--out {out_dir}: exists and is not a directory")
    files.make_dirs(out_dir)
    files.write_text(os.path.join(out_dir, "compare.md"), text)
    write_csv(os.path.join(out_dir, "compare.csv"), result.comparisons, result.counts)
    html = os.path.join(out_dir, "compare.html")
    page.write(html, page.compare_page(result, args.a, args.b, result.differences(),
                                       result.geometric_mean()))
    err.write(f"seqbench-report: wrote compare.html, compare.md and compare.csv in {out_dir}\n")
    verdict.print_lines(out, verdict.compare_lines(result, html))
    return 0


def time_against_counts(args, out, err) -> int:
    """compare of a run that only timed with one that only counted: per
    program whether the cases come out in the same order by estimated
    cycles as by time, the pairs ordered otherwise and why, and the rank
    correlation over the cells, on the terminal, in compare.md and in
    compare.html."""
    from ..judgement import agreement
    from ..judgement.summary import summarize_run
    sides = []
    for directory, preset, allocator in ((args.a, args.a_preset, args.a_allocator),
                                         (args.b, args.b_preset, args.b_allocator)):
        try:
            results, context = export.load(directory)
        except export.ExportError as e:
            raise BadInput(str(e))
        timed = summarize_run(results.measurements, context)
        counted = cells_mod.summarize(results.counts, counts_mod.planned_runs(context["run"]))
        keep = (lambda c: (preset is None or c.preset == preset)
                and (allocator is None or c.allocator == allocator))
        sides.append(([c for c in timed if keep(c)], [c for c in counted if keep(c)]))
    cells = sides[0][0] or sides[1][0]
    count_cells = sides[0][1] or sides[1][1]
    lines = agreement.lines(cells, count_cells)
    if not lines:
        raise BadInput(f"{args.a} and {args.b}: no timed cell has a counts cell of the same "
                       "program, case, n, preset and allocator")
    out_dir = args.out or default_out_dir(args.a, args.b, args.a_preset, args.b_preset,
                                          args.a_allocator, args.b_allocator,
                                          args.a_rev, args.b_rev)
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise BadInput(f"--out {out_dir}: exists and is not a directory")
    files.make_dirs(out_dir)
    section = agreement.report_lines(cells, count_cells)
    head = [f"# Times of {args.a if sides[0][0] else args.b} against counts of "
            f"{args.b if sides[0][0] else args.a}", ""]
    files.write_text(os.path.join(out_dir, "compare.md"), "\n".join(head + section))
    html = os.path.join(out_dir, "compare.html")
    page.write(html, page.sections_page("seqbench: times against counts", head + section))
    err.write(f"seqbench-report: wrote compare.html and compare.md in {out_dir}\n")
    verdict.print_lines(out, lines + [f"Report: {html}"])
    return 0
