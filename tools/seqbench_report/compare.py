"""Comparison of two result directories cell by cell."""
import csv
import json
import math
import os
import statistics
from collections import Counter
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from . import files, page, verdict
from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .errors import BadInput
from .programs import PROGRAMS, case_key
from .stats import (geometric_mean_interval, mann_whitney_u, median_interval,
                    runs_for_significance, significance_mark, smallest_p)
from .layouts import layout_median
from .names import english
from .summary import CONFIG_FIELDS, CellKey, code_layouts
from .units import per_element_text, ratio_text

COLUMNS = ["program", "type", "case_key", "case", "n", "reps", "preset_a", "preset_b",
           "allocator_a", "allocator_b", "runs_a", "runs_b", "median_a_us", "median_b_us", "ci_low_a_us", "ci_high_a_us",
           "ci_low_b_us", "ci_high_b_us", "ratio_b_over_a", "apart", "u", "p_value",
           "significance"]


class CompareError(Exception):
    pass


def read_runs(directory: str) -> Dict[CellKey, List[float]]:
    """Finite microseconds per sort of each cell, over all its layouts."""
    return {k: v for k, (v, _) in read_layout_runs(directory).items()}


def read_layout_runs(directory: str) -> Dict[CellKey, Tuple[List[float], List[Optional[int]]]]:
    """Finite microseconds per sort of each cell, and the code offset of each
    run's layout (None where runs.csv has no layout). Reads the columns of
    this tool's runs.csv, and those of earlier versions (size, count; no
    allocator: the default one; no layout)."""
    path = os.path.join(directory, "runs.csv")
    if not os.path.isfile(path):
        raise CompareError(f"{directory}: not a result directory (no runs.csv)")
    cells: Dict[CellKey, Tuple[List[float], List[Optional[int]]]] = {}
    with open(path, newline="", encoding="utf-8-sig") as f:
        reader = csv.DictReader(f)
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
            except (ValueError, TypeError):
                raise CompareError(f"{path}: line {reader.line_num} is not a run row")
            values, groups = cells.setdefault(key, ([], []))
            if value is not None and math.isfinite(value):
                values.append(value)
                groups += code_layouts([row.get("layout") or ""])
    return cells


def read_context(directory: str) -> Optional[Dict[str, object]]:
    try:
        with open(os.path.join(directory, "context.json"), encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else None
    except (OSError, ValueError):
        return None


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
    # The code offset of each run's layout. The test and the intervals pool
    # the runs of all layouts; the medians weigh every layout the same, as
    # the cells of a run do.
    layouts_a: List[Optional[int]] = field(default_factory=list)
    layouts_b: List[Optional[int]] = field(default_factory=list)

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
    def ratio(self) -> Optional[float]:
        if not self.a or not self.b:
            return None
        ma = self.median_a
        return self.median_b / ma if ma > 0 else None

    @property
    def interval_a(self):
        return median_interval(self.a)

    @property
    def interval_b(self):
        return median_interval(self.b)

    @property
    def apart(self) -> Optional[bool]:
        """Whether the intervals of the two medians do not overlap; None
        when a side has fewer than two runs."""
        ia, ib = self.interval_a, self.interval_b
        if ia is None or ib is None:
            return None
        return ia[1] < ib[0] or ib[1] < ia[0]

    @property
    def group(self) -> Tuple[str, ...]:
        return (self.program, self.type_name, self.preset_a, self.preset_b, self.allocator_a,
                self.allocator_b)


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


@dataclass
class Result:
    comparisons: List[Comparison]
    unpaired: Unpaired
    context_a: Optional[Dict[str, object]]
    context_b: Optional[Dict[str, object]]
    same_directory: bool = False      # two presets or allocators of one run

    def differences(self) -> List[Tuple[str, str, str]]:
        configurations = sorted({(c.preset_a, c.allocator_a, c.preset_b, c.allocator_b)
                                 for c in self.comparisons})
        return context_differences(self.context_a, self.context_b, configurations,
                                   self.same_directory)

    def geometric_mean(self) -> Optional[Tuple[float, Optional[float], Optional[float]]]:
        return geometric_mean_interval([c.ratio for c in self.comparisons if c.ratio])


def _only(runs, directory: str, field_name: str, value: Optional[str]):
    if value is None:
        return runs
    chosen = {k: v for k, v in runs.items() if getattr(k, field_name) == value}
    if not chosen:
        found = ", ".join(sorted({getattr(k, field_name) for k in runs})) or "none"
        raise CompareError(f"{directory}: no cell of {field_name} {value!r} (it has {found})")
    return chosen


def same_directory(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def compare(dir_a: str, dir_b: str, preset_a: Optional[str] = None,
            preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
            allocator_b: Optional[str] = None) -> Result:
    """Pairs the cells of A and B that match in program, type, case, n and
    repetition count, of preset_a and allocator_a in A and of preset_b and
    allocator_b in B when they are given. When each side holds one preset
    the presets are paired with each other (two toolchains); otherwise cells
    pair only within the same preset. Allocators pair the same way. A
    directory is compared with itself only between two presets or two
    allocators."""
    chosen = {"preset": (preset_a, preset_b), "allocator": (allocator_a, allocator_b)}
    runs_a, runs_b = read_layout_runs(dir_a), read_layout_runs(dir_b)
    for field_name in CONFIG_FIELDS:
        runs_a = _only(runs_a, dir_a, field_name, chosen[field_name][0])
        runs_b = _only(runs_b, dir_b, field_name, chosen[field_name][1])
    if same_directory(dir_a, dir_b) and not any(a and b and a != b for a, b in chosen.values()):
        raise CompareError(f"{dir_a} and {dir_b} are the same run: every ratio would be 1; "
                           "name two of its presets (--a-preset P --b-preset Q) or allocators "
                           "(--a-allocator X --b-allocator Y) to compare them")
    # A configuration field with one value on each side pairs across values.
    across = {f for f in CONFIG_FIELDS
              if len({getattr(k, f) for k in runs_a}) == 1
              and len({getattr(k, f) for k in runs_b}) == 1}

    def pairing(key: CellKey):
        return tuple(None if f in across else v for f, v in zip(CellKey._fields, key))

    b_by = {pairing(k): (k, v) for k, v in runs_b.items()}
    paired_b = set()
    out = []
    unpaired = Unpaired()
    for key_a, (values_a, layouts_a) in runs_a.items():
        found = b_by.get(pairing(key_a))
        if found is None:
            unpaired.only_a[f"{key_a.program}-{key_a.type_name}"] += 1
            continue
        key_b, (values_b, layouts_b) = found
        paired_b.add(key_b)
        c = Comparison(key_a.program, key_a.type_name, key_a.case, key_a.size, key_a.count,
                       key_a.preset, key_b.preset, values_a, values_b,
                       allocator_a=key_a.allocator, allocator_b=key_b.allocator,
                       layouts_a=layouts_a, layouts_b=layouts_b)
        if values_a and values_b:
            c.u, c.p = mann_whitney_u(values_a, values_b)
        out.append(c)
    for key_b in runs_b:
        if key_b not in paired_b:
            unpaired.only_b[f"{key_b.program}-{key_b.type_name}"] += 1
    # Name the groups whose cells failed to pair only by their repetition counts.
    def loose(key: CellKey):
        return pairing(key._replace(count=0))
    loose_b: Dict[tuple, set] = {}
    for k in runs_b:
        if k not in paired_b:
            loose_b.setdefault(loose(k), set()).add((k.size, k.count))
    for k in runs_a:
        if b_by.get(pairing(k)) is None and loose(k) in loose_b:
            name = f"{k.program}-{k.type_name}"
            sides = unpaired.reps_differ.setdefault(name, (set(), set()))
            sides[0].add((k.size, k.count))
            sides[1].update(loose_b[loose(k)])
    return Result(sorted(out, key=_order), unpaired, read_context(dir_a), read_context(dir_b),
                  same_directory(dir_a, dir_b))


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
             ("layout offsets", ("run", "layouts", "offsets"))]
    for what, path in items:
        va, vb = _get(a, *path), _get(b, *path)
        if va != vb:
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
    if a is None or b is None:
        rows.append(("context.json", "found" if a else "missing", "found" if b else "missing"))
    for side, ctx in (("A", a), ("B", b)):
        if ctx is not None and _get(ctx, "state", "complete") is False:
            rows.append((f"state of {side}", _show(_get(a, "state", "message")),
                         _show(_get(b, "state", "message"))))
            break
    return rows


def _power_note(comparisons: List[Comparison]) -> Optional[str]:
    """What the run counts allow: the smallest p they can reach."""
    sizes = Counter((len(c.a), len(c.b)) for c in comparisons if c.a and c.b)
    if not sizes:
        return None
    (n1, n2), _ = sizes.most_common(1)[0]
    floor = smallest_p(n1, n2)
    if floor >= 0.05:
        same = next(r for r in range(1, 100) if smallest_p(r, r) < 0.05)
        return (f"**With {n1} and {n2} runs no cell can reach p < 0.05** (the smallest p the "
                f"test can give is {floor:.2g}): {same} runs on each side would "
                f"(`--repeat {same}`), or {runs_for_significance(n1)} in B against {n1} in A.")
    return f"With {n1} and {n2} runs the smallest p the test can give is {floor:.2g}."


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
    lines = ["# seqbench compare: B/A", "",
             f"A = `{dir_a}`, B = `{dir_b}`. Ratio of the medians of the time per sort "
             "(the tables give the time per element); "
             "below 1 means B is faster. Cells pair when program, type, case, n and repetition "
             "count all match. Significance from a two-sided Mann-Whitney U test over the runs "
             "of each cell: * p < 0.05, ** p < 0.01, *** p < 0.001. \"apart\": the intervals "
             "of the two medians do not overlap.", ""]
    lines += ["## What differs between A and B", "", "| | A | B |", "|---|---|---|"]
    lines += [f"| {w} | {va} | {vb} |" for w, va, vb in result.differences()]
    lines.append("")
    ratios = [c.ratio for c in comparisons if c.ratio]
    apart = sum(1 for c in comparisons if c.apart)
    marked = sum(1 for c in comparisons if c.p is not None and c.p < 0.05)
    lines += [f"**Overall: the geometric mean of B/A over {len(ratios)} cells is "
              f"{_geo(ratios)}** (in brackets its 95% Student t interval over the cells). "
              f"{apart} of {len(comparisons)} cells lie apart; {marked} are marked at p < 0.05, "
              f"where about {0.05 * len(comparisons):.0f} would be by chance alone: trust a "
              "difference that recurs across sizes and types.", ""]
    note = _power_note(comparisons)
    if note:
        lines += [note, ""]
    only_a, only_b = result.unpaired.total
    if only_a or only_b:
        lines.append(f"**Unpaired: {only_a} cells only in A, {only_b} only in B** "
                     "(left out of every figure):")
        lines.append("")
        for name in sorted(set(result.unpaired.only_a) | set(result.unpaired.only_b)):
            text = (f"- {name}: {result.unpaired.only_a[name]} only in A, "
                    f"{result.unpaired.only_b[name]} only in B")
            if name in result.unpaired.reps_differ:
                sa, sb = result.unpaired.reps_differ[name]
                text += ("; the repetition counts differ (n×reps "
                         + ", ".join(f"{n}×{c}" for n, c in sorted(sa)) + " in A, "
                         + ", ".join(f"{n}×{c}" for n, c in sorted(sb)) + " in B)")
            lines.append(text)
        lines.append("")
    current = None
    for i, c in enumerate(comparisons):
        if c.group != current:
            current = c.group
            group = [x for x in comparisons if x.group == current]
            lines += [f"## {c.program}-{c.type_name} ({_side(c.preset_a, c.allocator_a)} → "
                      f"{_side(c.preset_b, c.allocator_b)})", "",
                      f"Geometric mean of the ratios: {_geo([x.ratio for x in group if x.ratio])}",
                      "", "| case | n | A per element | B per element | B/A | p | | apart |",
                      "|---|---:|---:|---:|---:|---:|---|---|"]
        lines.append(f"| {english(c.program, c.case)} | {c.size} | "
                     f"{per_element_text(c.median_a, c.size)} | "
                     f"{per_element_text(c.median_b, c.size)} | {ratio_text(c.ratio)} | "
                     f"{_fmt(c.p, '.3g')} | {significance_mark(c.p)} | "
                     f"{'yes' if c.apart else ''} |")
        if i + 1 == len(comparisons) or comparisons[i + 1].group != current:
            lines.append("")
    return "\n".join(lines).rstrip("\n") + "\n"


def write_csv(path: str, comparisons: List[Comparison]) -> None:
    with files.replacing(path, newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS)
        for c in comparisons:
            ia, ib = c.interval_a or (None, None, None), c.interval_b or (None, None, None)
            w.writerow([c.program, c.type_name, case_key(c.program, c.case), c.case, c.size,
                        c.count, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b,
                        len(c.a), len(c.b),
                        _fmt(c.median_a, ".6g"), _fmt(c.median_b, ".6g"),
                        _fmt(ia[0], ".6g"), _fmt(ia[1], ".6g"), _fmt(ib[0], ".6g"),
                        _fmt(ib[1], ".6g"), _fmt(c.ratio, ".6g"),
                        "" if c.apart is None else ("true" if c.apart else "false"),
                        _fmt(c.u, "g"), _fmt(c.p, ".6g"), significance_mark(c.p)])


def default_out_dir(a: str, b: str, preset_a: Optional[str] = None,
                    preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
                    allocator_b: Optional[str] = None) -> str:
    """Where a comparison goes unless told: beside B (and A, when they
    share a parent), named after both: compare-A-vs-B, or for one run's two
    presets or allocators compare-RUN-P-vs-Q."""
    def name(d: str) -> str:
        return os.path.basename(os.path.normpath(os.path.abspath(d)))

    def choice(preset: Optional[str], allocator: Optional[str]) -> List[str]:
        return [x for x in (preset, allocator) if x]

    side_a, side_b = choice(preset_a, allocator_a), choice(preset_b, allocator_b)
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
                                     args.a_allocator, args.b_allocator)
    except CompareError as e:
        raise BadInput(str(e))
    if not result.comparisons:
        only_a, only_b = result.unpaired.total
        raise BadInput(f"{args.a} and {args.b} have no cell in common ({only_a} cells only in "
                       f"A, {only_b} only in B)")
    text = markdown(result, args.a, args.b)
    out_dir = args.out or default_out_dir(args.a, args.b, args.a_preset, args.b_preset,
                                          args.a_allocator, args.b_allocator)
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise BadInput(f"--out {out_dir}: exists and is not a directory")
    files.make_dirs(out_dir)
    files.write_text(os.path.join(out_dir, "compare.md"), text)
    write_csv(os.path.join(out_dir, "compare.csv"), result.comparisons)
    html = os.path.join(out_dir, "compare.html")
    page.write(html, page.compare_page(result, args.a, args.b, result.differences(),
                                       result.geometric_mean()))
    err.write(f"seqbench-report: wrote compare.html, compare.md and compare.csv in {out_dir}\n")
    verdict.print_lines(out, verdict.compare_lines(result, html))
    return 0
