"""The comparison of two result directories cell by cell, as data: the
timed cells paired and judged by the ratio of their medians with a rank
test, the counts cells by the ratio of each counter. Counts repeat, so a
counts cell differs when a counter's ratio lies beyond what two runs of
one build show (measured over the cells that ran more than once, else
counts.AGREE); a run that timed and counted is compared in both, each
against its kind."""
import math
import statistics
from collections import Counter
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..core.programs import PROGRAMS
from ..core.stats import geometric_mean_interval
from ..measurement import counts as counts_mod
from ..measurement import result_load
from ..measurement import revisions as revisions_mod
from ..measurement import runner
from ..storage.results import (CompareError, lookup, read_context, read_runs_csv, runs_path,
                               same_directory)
from .differences import context_differences
from .drift import Drift, estimate_drift
from .significance import Comparison, Family, judge_times
from .summary import CONFIG_FIELDS, CellKey, code_layouts, replaced_rounds
from . import count_cells as cells_mod
from . import function_changes as changes_mod


def read_runs(directory: str) -> Dict[CellKey, List[float]]:
    """Finite microseconds per sort of each cell, over all its layouts."""
    return {k: v for k, (v, _, _) in read_layout_runs(directory).items()}


Runs = Tuple[List[float], List[Optional[int]], List[Optional[int]]]


def read_layout_runs(directory: str) -> Dict[CellKey, Runs]:
    """Finite microseconds per sort of each cell, the code offset of each
    run's layout (None where runs.csv has no layout) and each run's round
    (None where runs.csv has no run column). The runs of a round the run
    replaced are left out; a directory whose raw outputs changed since the
    run wrote them is refused."""
    path = runs_path(directory)
    changed = runner.check_digests(directory)
    if changed:
        raise CompareError(runner.unreadable_text(directory, changed))
    cells: Dict[CellKey, Runs] = {}
    skipped = replaced_rounds(read_context(directory))
    for row in read_runs_csv(path):
        key = CellKey(row.program, row.type_name, row.preset, row.case, row.size, row.count,
                      row.allocator)
        values, groups, rounds = cells.setdefault(key, ([], [], []))
        if row.round in skipped:
            continue
        if row.value is not None and math.isfinite(row.value):
            values.append(row.value)
            groups += code_layouts([row.layout])
            rounds.append(row.round)
    return cells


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
        """B/A of one figure per element sorted, or of several summed (an
        allocation figure where both sides counted them)."""
        def total(cell) -> Optional[float]:
            values = [_figures_of(cell, f).get(f) for f in figures]
            return None if None in values else sum(values)
        return count_ratio(total(self.a), total(self.b))

    def figure_a(self, figure: str) -> Optional[float]:
        return _figures_of(self.a, figure).get(figure)

    def figure_b(self, figure: str) -> Optional[float]:
        return _figures_of(self.b, figure).get(figure)

    @property
    def cycles_ratio(self) -> Optional[float]:
        return self.ratio(counts_mod.CYCLES)

    def events_apart(self, figure: str) -> float:
        """How many events of a figure one run of the cell has more or fewer
        in B than in A (its figure per element times the elements sorted)."""
        def events(cell) -> float:
            return (_figures_of(cell, figure).get(figure) or 0.0) * cell.size * cell.count
        return abs(events(self.b) - events(self.a))

    @property
    def differs(self) -> bool:
        """Whether the work differs: the instructions or the branches lie
        beyond the tolerance."""
        return any(f in self.beyond for f in cells_mod.WORK)

    @property
    def allocations_differ(self) -> bool:
        """Whether both sides counted their allocations and any of them
        differs, by a call or a byte in a run of the cell. (A cell's
        allocations are exact: the same program asks for the same.)"""
        a, b = self.a.allocations, self.b.allocations
        if not a or not b:
            return False
        runs = self.a.size * self.a.count
        return any(round(abs(b[f] - a[f]) * runs) >= 1 for f in counts_mod.ALLOCATIONS)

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
    # Per case whose work differs, the functions whose instructions changed
    # (where both sides kept their callgrind records).
    function_changes: List[changes_mod.CaseChange] = field(default_factory=list)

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
                 for r in (lookup(context, "run", "revisions") or []) if isinstance(r, dict)]
        raise CompareError(f"{directory}: no revision {given!r} (it has "
                           f"{', '.join(known) or 'none: it ran no --rev'})")
    alone = len(lookup(context, "run", "revisions") or []) == 1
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


def read_count_cells(directory: str) -> Dict[CellKey, object]:
    """The counts cells of a run that counted, by key, re-read from its raw
    outputs and their callgrind records (counts.csv rounds the figures; the
    records give every run's counts exactly); none for a run that only
    timed."""
    measure = lookup(read_context(directory), "run", "measure")
    if not isinstance(measure, list) or "counts" not in measure:
        return {}
    try:
        results, context = result_load.load(directory)
    except result_load.LoadError as e:
        raise CompareError(str(e)) from None
    cells = cells_mod.summarize(results.counts, lookup(context, "run", "counts", "repeat"))
    return {c.key: c for c in cells}


def compare(dir_a: str, dir_b: str, preset_a: Optional[str] = None,
            preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
            allocator_b: Optional[str] = None, rev_a: Optional[str] = None,
            rev_b: Optional[str] = None, *,
            read_counts: Optional[Callable[[str], Dict[CellKey, object]]] = None) -> Result:
    """Pairs the cells of A and B that match in program, type, case, n and
    repetition count, of preset_a and allocator_a in A and of preset_b and
    allocator_b in B when they are given. When each side holds one preset
    the presets are paired with each other (two toolchains); otherwise cells
    pair only within the same preset. Allocators pair the same way. Timed
    cells pair with timed cells, counts cells with counts cells. A
    directory is compared with itself only between two presets or two
    allocators. read_counts(directory): the counts cells of a side by key
    (none for a run that only timed); by default read_count_cells."""
    chosen = {"preset": (preset_a, preset_b), "allocator": (allocator_a, allocator_b)}
    runs_a, runs_b = read_layout_runs(dir_a), read_layout_runs(dir_b)
    read_counts = read_counts or read_count_cells
    counted_a, counted_b = read_counts(dir_a), read_counts(dir_b)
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
    counted = sorted(counted, key=_order)
    return Result(out, unpaired, context_a, context_b,
                  same, counted, counts_unpaired,
                  limits if counted_a or counted_b else None, revision_a, revision_b, drift,
                  family, counts_with_frame=with_frame and bool(count_pairs),
                  function_changes=changes_mod.changes(counted, dir_a, dir_b,
                                                         not with_frame))


def judge(c: CountComparison, limits: Tolerance) -> CountComparison:
    """Marks the figures of c whose B/A lies beyond the tolerance; a rare
    counter (every one but the work's) that differs by RARE_FLOOR events or
    fewer in all of a run of the cell is not marked."""
    c.beyond = {}
    for figure in counts_mod.FIGURES:
        r = c.ratio(figure)
        if not limits.beyond(figure, r) or too_few_apart(c, figure):
            continue
        c.beyond[figure] = r
    return c


def too_few_apart(c: CountComparison, figure: str) -> bool:
    """Whether a rare counter (every one but the work's, the estimated
    cycles and the allocations, which are exact) differs by RARE_FLOOR
    events or fewer in all of a run of the cell: one or two misses more or
    fewer, which is no change."""
    return (figure not in cells_mod.WORK and figure != counts_mod.CYCLES
            and figure not in counts_mod.ALLOCATIONS
            and c.events_apart(figure) <= cells_mod.RARE_FLOOR)


def _figures_of(cell, figure: str) -> Dict[str, float]:
    return cell.allocations if figure in counts_mod.ALLOCATIONS else cell.per_element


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


