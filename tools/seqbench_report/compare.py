"""Comparison of two result directories cell by cell."""
import csv
import math
import os
import statistics
from collections import Counter
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .programs import PROGRAMS
from .stats import mann_whitney_u, significance_mark

COLUMNS = ["program", "type", "case", "size", "preset_a", "preset_b", "allocator_a",
           "allocator_b", "runs_a", "runs_b", "median_a_us", "median_b_us", "ratio_b_over_a", "u",
           "p_value", "significance"]

# A cell: program, type, preset, case, size, allocator.
Key = Tuple[str, str, str, str, int, str]


class CompareError(Exception):
    pass


def read_runs(directory: str) -> Dict[Key, List[float]]:
    """Finite microseconds per sort of each cell. Directories written before
    the allocator was recorded ran under the default one."""
    path = os.path.join(directory, "runs.csv")
    if not os.path.isfile(path):
        raise CompareError(f"{directory}: not a result directory (no runs.csv)")
    cells: Dict[Key, List[float]] = {}
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        missing = {"program", "type", "preset", "case", "size", "us_per_sort"} - set(
            reader.fieldnames or [])
        if missing:
            raise CompareError(f"{path}: missing columns {', '.join(sorted(missing))}")
        for row in reader:
            try:
                key = (row["program"], row["type"], row["preset"], row["case"], int(row["size"]),
                       row.get("allocator") or DEFAULT_ALLOCATOR)
                value = float(row["us_per_sort"]) if row["us_per_sort"] else None
            except ValueError:
                raise CompareError(f"{path}: line {reader.line_num} is not a run row")
            values = cells.setdefault(key, [])
            if value is not None and math.isfinite(value):
                values.append(value)
    return cells


@dataclass
class Comparison:
    program: str
    type_name: str
    case: str
    size: int
    preset_a: str
    preset_b: str
    a: List[float]
    b: List[float]
    u: Optional[float] = None
    p: Optional[float] = None
    allocator_a: str = DEFAULT_ALLOCATOR
    allocator_b: str = DEFAULT_ALLOCATOR

    @property
    def ratio(self) -> Optional[float]:
        if not self.a or not self.b:
            return None
        ma = statistics.median(self.a)
        return statistics.median(self.b) / ma if ma > 0 else None


def _only(runs, directory: str, what: str, index: int, value: Optional[str]):
    if value is None:
        return runs
    chosen = {k: v for k, v in runs.items() if k[index] == value}
    if not chosen:
        found = ", ".join(sorted({k[index] for k in runs})) or "none"
        raise CompareError(f"{directory}: no cell of {what} {value!r} (it has {found})")
    return chosen


def compare(dir_a: str, dir_b: str, preset_a: Optional[str] = None,
            preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
            allocator_b: Optional[str] = None) -> List[Comparison]:
    """Pairs the cells present in both directories, of preset_a and
    allocator_a in A and of preset_b and allocator_b in B when they are
    given. When each side holds one preset the presets are paired with each
    other (comparing two toolchains, also two presets of one interleaved
    run: A and B the same directory); otherwise cells pair only within the
    same preset. Allocators pair the same way."""
    runs_a = _only(_only(read_runs(dir_a), dir_a, "preset", 2, preset_a),
                   dir_a, "allocator", 5, allocator_a)
    runs_b = _only(_only(read_runs(dir_b), dir_b, "preset", 2, preset_b),
                   dir_b, "allocator", 5, allocator_b)
    across = [len({k[i] for k in runs_a}) == 1 and len({k[i] for k in runs_b}) == 1
              for i in (2, 5)]

    def strip(key):
        return (key[0], key[1], None if across[0] else key[2], key[3], key[4],
                None if across[1] else key[5])

    b_by = {strip(k): (k, v) for k, v in runs_b.items()}
    out = []
    for key_a, values_a in runs_a.items():
        found = b_by.get(strip(key_a))
        if found is None:
            continue
        key_b, values_b = found
        c = Comparison(key_a[0], key_a[1], key_a[3], key_a[4], key_a[2], key_b[2],
                       values_a, values_b, allocator_a=key_a[5], allocator_b=key_b[5])
        if values_a and values_b:
            c.u, c.p = mann_whitney_u(values_a, values_b)
        out.append(c)
    return sorted(out, key=_order)


def _order(c: "Comparison"):
    program = PROGRAMS.get(c.program)
    if program is None:
        return (len(PROGRAMS), c.program, c.type_name, c.preset_a, c.allocator_a, c.case, c.size)
    types = list(program.types)
    cases = [x.name for x in program.cases]
    return (list(PROGRAMS).index(c.program),
            types.index(c.type_name) if c.type_name in types else len(types),
            c.preset_a, c.allocator_a, cases.index(c.case) if c.case in cases else len(cases),
            c.case, c.size)


def _fmt(v: Optional[float], fmt: str) -> str:
    return "" if v is None else format(v, fmt)


def _group(c: Comparison):
    return c.program, c.type_name, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b


def _side(preset: str, allocator: str) -> str:
    return preset if allocator == DEFAULT_ALLOCATOR else f"{preset}/{allocator}"


def markdown(comparisons: List[Comparison], dir_a: str, dir_b: str) -> str:
    sizes = Counter((len(c.a), len(c.b)) for c in comparisons if c.a and c.b)
    floor = ""
    if sizes:
        (n1, n2), _ = sizes.most_common(1)[0]
        floor = (f" (with {n1} and {n2} runs the smallest possible p is "
                 f"{2 / math.comb(n1 + n2, n1):.2g})")
    lines = ["# seqbench compare: B/A", "",
             f"A = `{dir_a}`, B = `{dir_b}`. Ratio of the medians of microseconds per sort; "
             "below 1 means B is faster. Significance from a two-sided Mann-Whitney U test over "
             f"the runs of each cell: * p < 0.05, ** p < 0.01, *** p < 0.001{floor}. "
             f"Of {len(comparisons)} cells, about {0.05 * len(comparisons):.0f} would be marked "
             "at p < 0.05 by chance alone: trust a mark that recurs across sizes and types.", ""]
    current = None
    for c in comparisons:
        group = _group(c)
        if group != current:
            current = group
            ratios = [x.ratio for x in comparisons if _group(x) == group and x.ratio]
            geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else None
            lines += ["", f"## {c.program}-{c.type_name} ({_side(c.preset_a, c.allocator_a)} → "
                      f"{_side(c.preset_b, c.allocator_b)})", "",
                      f"Geometric mean of the ratios: {_fmt(geo, '.3f')}", "",
                      "| case | n | A µs | B µs | B/A | p | |", "|---|---:|---:|---:|---:|---:|---|"]
        ma = statistics.median(c.a) if c.a else None
        mb = statistics.median(c.b) if c.b else None
        lines.append(f"| {c.case} | {c.size} | {_fmt(ma, '.3f')} | {_fmt(mb, '.3f')} | "
                     f"{_fmt(c.ratio, '.3f')} | {_fmt(c.p, '.3g')} | {significance_mark(c.p)} |")
    return "\n".join(lines) + "\n"


def write_csv(path: str, comparisons: List[Comparison]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS)
        for c in comparisons:
            w.writerow([c.program, c.type_name, c.case, c.size, c.preset_a, c.preset_b,
                        c.allocator_a, c.allocator_b, len(c.a), len(c.b),
                        _fmt(statistics.median(c.a) if c.a else None, ".6g"),
                        _fmt(statistics.median(c.b) if c.b else None, ".6g"),
                        _fmt(c.ratio, ".6g"), _fmt(c.u, "g"), _fmt(c.p, ".6g"),
                        significance_mark(c.p)])
