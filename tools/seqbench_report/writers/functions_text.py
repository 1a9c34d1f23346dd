"""The costs per function of a counts run: functions.csv, one row per cell
and function, and the summary's lines naming what dominates each program's
costliest case. Both are written from the records the run kept (profiles/),
so that export writes them again. And in a comparison of two such runs,
the lines naming the functions whose instructions changed in each case
whose work differs (judgement.function_changes)."""
import math
from typing import Dict, List, Optional, Sequence, Tuple

from ..judgement import function_changes as changes_mod
from ..judgement import functions as functions_mod
from ..judgement.differences import side_name
from ..judgement.count_cells import CountCell
from ..measurement.counts import FIGURES
from ..core.names import english
from ..core.programs import case_key
from ..core.units import significant, size_text

# No column of calls: callgrind counts a function's calls also while its
# collection is off (a case's data being built), so that its call counts are
# not the interval's.
CSV_COLUMNS = ("program", "type", "preset", "allocator", "case", "case_key", "n", "reps",
               "function", "source",
               *(f"self_{f}_per_element" for f in FIGURES),
               *(f"inclusive_{f}_per_element" for f in FIGURES))


def load(out_dir: str, cells: Sequence[CountCell]
         ) -> Tuple[Dict[Tuple, List[functions_mod.FunctionFigures]], List[str]]:
    """Every cell's functions (by cell key) from the records kept under
    out_dir, and a line per record that could not be read."""
    out: Dict[Tuple, List[functions_mod.FunctionFigures]] = {}
    problems: List[str] = []
    for c in cells:
        found, unread = functions_mod.read_cell(out_dir, c)
        problems += unread
        if found:
            out[c.key] = found
    return out, problems


def _number(v: float) -> str:
    return f"{v:.6g}"


def csv_rows(cells: Sequence[CountCell],
             functions: Dict[Tuple, List[functions_mod.FunctionFigures]]) -> List[List[object]]:
    """functions.csv: per cell (by program, type, preset, allocator, n and
    case) its functions, costliest first."""
    rows = []
    # In the cells' own order, whatever order the runs ended in, so that
    # export writes the file the run wrote.
    ordered = sorted(cells, key=lambda c: (c.program, c.type_name, c.preset, c.allocator,
                                           c.size, case_key(c.program, c.case)))
    for c in ordered:
        for f in functions.get(c.key, ()):
            rows.append([c.program, c.type_name, c.preset, c.allocator, c.case,
                         case_key(c.program, c.case), c.size, c.count, f.name, f.source,
                         *(_number(f.self_per_element[x]) for x in FIGURES),
                         *(_number(f.inclusive_per_element[x]) for x in FIGURES)])
    return rows


def summary_lines(cells: Sequence[CountCell],
                  functions: Dict[Tuple, List[functions_mod.FunctionFigures]]) -> List[str]:
    """One line per executable: its costliest case at its largest n and the
    function whose own code carries most of its estimated cycles."""
    found = sorted(functions_mod.dominant(cells, functions),
                   key=lambda d: (d.cell.program, d.cell.type_name, d.cell.preset,
                                  d.cell.allocator))
    if not found:
        return []
    several = len({(d.cell.preset, d.cell.allocator) for d in found}) > 1
    largest = max(d.cell.size for d in found)
    lines = [f"Functions: what each program's costliest case at n={size_text(largest)} "
             "(unless said) spends its estimated cycles in (functions.csv has every cell's):"]
    for d in found:
        c = d.cell
        variant = f" ({c.preset}/{c.allocator})" if several else ""
        at = "" if c.size == largest else f" at n={size_text(c.size)}"
        where = f" ({d.function.source})" if d.function.source else ""
        lines.append(f"  {c.program}-{c.type_name}{variant} {english(c.program, c.case)}{at}: "
                     f"{d.share * 100:.0f}% of estimated cycles in {d.function.name}{where}")
    return lines


def _plain(value: float) -> str:
    """value to three significant digits, without trailing zeros: 42, 3.5."""
    text = significant(value)
    return text.rstrip("0").rstrip(".") if "." in text else text


def _signed(value: float, decimals: Optional[int] = None) -> str:
    text = _plain(value) if decimals is None else f"{value:.{decimals}f}"
    return text if text.startswith("-") else "+" + text


def amount_text(values: Sequence[float]) -> str:
    """A change per element over a case's sizes: one figure to three
    significant digits where they all round to it ("+42"), else the range,
    to three significant digits of its larger end or as many more decimals
    as tell its ends apart ("+40.9 to +42.0")."""
    lo, hi = min(values), max(values)
    if significant(lo) == significant(hi):
        return _signed(lo)
    larger = max(abs(lo), abs(hi))
    decimals = max(0, 2 - math.floor(math.log10(larger)))
    while f"{lo:.{decimals}f}" == f"{hi:.{decimals}f}" and decimals < 9:
        decimals += 1
    return f"{_signed(lo, decimals)} to {_signed(hi, decimals)}"


def share_text(shares: Sequence[float]) -> str:
    """A function's share of its case's change over the sizes: "100%", or
    "99.9 to 100%" where the sizes' shares differ."""
    lo, hi = (_plain(100 * x) for x in (min(shares), max(shares)))
    return f"{lo}%" if lo == hi else f"{lo} to {hi}%"


def change_lines(cases: Sequence[changes_mod.CaseChange], framed: bool = True,
                 most: int = 3) -> List[str]:
    """A head and one line per case whose functions changed: its change of
    instructions per element across its sizes, and the few functions that
    carry it, each with its share of it and its file:line where known;
    framed says the functions are net
    of the frame. None without such a case."""
    if not cases:
        return []
    groups: Dict[str, set] = {}
    for case in cases:
        c = case.first
        groups.setdefault(f"{c.program}-{c.type_name}", set()).add(c.group)
    lines = ["Functions: what changed the instructions of the cells whose work differs "
             f"(B less A, per element sorted, {'net of' if framed else 'with'} the frame):"]
    for case in cases:
        c = case.first
        name = f"{c.program}-{c.type_name}"
        pair = (f" ({side_name(c.preset_a, c.allocator_a)} → "
                f"{side_name(c.preset_b, c.allocator_b)})" if len(groups[name]) > 1 else "")
        sizes = ("every n" if case.every_size else
                 "n=" + ", ".join(size_text(x.comparison.size) for x in case.cells))
        carried = [f"{share_text(shares)} in {function}"
                   + (f" ({case.source(function)})" if case.source(function) else "")
                   for function, shares in case.leading(most)]
        lines.append(f"{name}{pair} {english(c.program, c.case)}, {sizes}: "
                     f"{amount_text(case.changes())} instructions per element, "
                     + ", ".join(carried))
    return lines
