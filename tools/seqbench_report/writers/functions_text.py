"""The costs per function of a counts run: functions.csv, one row per cell
and function, and the summary's lines naming what dominates each program's
costliest case. Both are written from the records the run kept (profiles/),
so that export writes them again."""
from typing import Dict, List, Sequence, Tuple

from ..judgement import functions as functions_mod
from ..judgement.count_cells import CountCell
from ..measurement import profiles as profiles_mod
from ..measurement.counts import FIGURES
from ..core.names import english
from ..core.programs import case_key
from ..core.units import size_text

CSV_COLUMNS = ("program", "type", "preset", "allocator", "case", "case_key", "n", "reps",
               "function", "source", "calls_per_element",
               *(f"self_{f}_per_element" for f in FIGURES),
               *(f"inclusive_{f}_per_element" for f in FIGURES))


def load(out_dir: str, cells: Sequence[CountCell]
         ) -> Tuple[Dict[Tuple, List[functions_mod.FunctionFigures]], List[str]]:
    """Every cell's functions (by cell key) from the records kept under
    out_dir, and a line per record that could not be read."""
    out: Dict[Tuple, List[functions_mod.FunctionFigures]] = {}
    problems = []
    for c in cells:
        runs = []
        for rel in functions_mod.chosen_profiles(c):
            try:
                found = profiles_mod.read_case(out_dir, rel)
            except (profiles_mod.ProfileError, OSError, ValueError) as e:
                problems.append(f"the kept record {rel} cannot be read: {e}")
                continue
            if found is not None:
                runs.append(found)
        if runs:
            out[c.key] = functions_mod.cell_functions(c, runs)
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
                         _number(f.calls_per_element),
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
