"""The costs of each counts cell by function, as figures: every function's
self and inclusive counts per element sorted, with their estimated cycles.

A cell's functions come from the records its runs kept (measurement.
profiles), each net of its frame, so that the self counts of a cell's
functions add up to the cell's own figures (those of counts.csv, net of
the frame): the frame's tick reads come off the tick reads, its loop off
the function that holds the case's intervals, and the events callgrind
charges to no function make a row of their own. Runs of one cell in one
code layout count the same, so a layout's first run with a record stands
for it; several layouts weigh the same, as in the cell's figures."""
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..measurement import layouts as layouts_mod
from ..measurement import profiles as profiles_mod
from ..measurement.counts import CYCLES, FIGURES, gross_figures
from .count_cells import CountCell, per_element


@dataclass
class FunctionFigures:
    """One function of a cell: its figures per element sorted, its own
    code's (self) and with its callees' (inclusive), its calls, and by
    callee the figures of its calls to it (the callee's inclusive figures
    for those calls alone)."""
    name: str
    source: str                       # file:line, "" without debug information
    self_per_element: Dict[str, float]
    inclusive_per_element: Dict[str, float]
    # callgrind's count of the calls, which takes in those made while its
    # collection was off: an upper bound, not the interval's; no output
    # shows it (measurement.allocations counts the allocating calls).
    calls_per_element: float
    callees: Dict[str, Dict[str, float]] = field(default_factory=dict)


def chosen_profiles(cell: CountCell) -> List[str]:
    """The kept records that stand for a cell: the first of each layout."""
    chosen: Dict[str, str] = {}
    for rel, label in zip(cell.profiles, cell.layouts or [""] * len(cell.profiles)):
        parsed = layouts_mod.parse_label(label)
        place = str(parsed[0]) if parsed else ""
        if rel and place not in chosen:
            chosen[place] = rel
    return list(chosen.values())


class CellFunctions(list):
    """A cell's functions (FunctionFigures, costliest first) and, as files,
    its interval's own code by source file, inlined code under the file it
    comes from: figures per element by file's base name."""
    def __init__(self, functions=(), files: Optional[Dict[str, Dict[str, float]]] = None):
        super().__init__(functions)
        self.files: Dict[str, Dict[str, float]] = files or {}


def cell_files(cell: CountCell, runs: Sequence[Dict[str, Dict[str, int]]]
               ) -> Dict[str, Dict[str, float]]:
    """A cell's figures per element by source file, over its chosen runs'
    files (measurement.profiles.net_files), as cell_functions weighs them."""
    totals: Dict[str, Dict[str, float]] = {}
    for files in runs:
        for name, events in files.items():
            totals[name] = _sum(totals.get(name, {}), gross_figures(events))
    k = len(runs) or 1
    return {name: {f: per_element(v[f] / k, cell.size, cell.count) or 0.0 for f in FIGURES}
            for name, v in totals.items()}


def cell_functions(cell: CountCell, runs: Sequence[Sequence]) -> List[FunctionFigures]:
    """A cell's functions from its chosen runs' functions (each a sequence of
    measurement.profiles.FunctionCost), costliest first by self estimated
    cycles; empty without runs."""
    if not runs:
        return []
    totals: Dict[str, Tuple[str, Dict[str, float], Dict[str, float], float]] = {}
    called: Dict[str, Dict[str, Dict[str, float]]] = {}
    for functions in runs:
        for f in functions:
            source, own, incl, calls = totals.get(f.name, ("", {}, {}, 0.0))
            own = _sum(own, gross_figures(f.self_events))
            incl = _sum(incl, gross_figures(f.inclusive))
            totals[f.name] = (source or f.source, own, incl, calls + f.calls)
            mine = called.setdefault(f.name, {})
            for callee, events in f.callees.items():
                mine[callee] = _sum(mine.get(callee, {}), gross_figures(events))
    out = []
    k = len(runs)

    def each(figures: Dict[str, float]) -> Dict[str, float]:
        return {f: per_element(figures[f] / k, cell.size, cell.count) or 0.0 for f in FIGURES}

    for name, (source, own, incl, calls) in totals.items():
        out.append(FunctionFigures(
            name, source, each(own), each(incl),
            per_element(calls / k, cell.size, cell.count) or 0.0,
            {callee: each(figures) for callee, figures in called[name].items()}))
    out.sort(key=lambda f: (-f.self_per_element[CYCLES], f.name))
    return out


def read_cell(out_dir: str, cell: CountCell, framed: bool = True
              ) -> Tuple[List[FunctionFigures], List[str]]:
    """A cell's functions from the records it kept under out_dir (empty
    where it kept none), net of the frame unless framed is False, and a
    line per record that could not be read."""
    runs, files = [], []
    problems = []
    for rel in chosen_profiles(cell):
        try:
            found = profiles_mod.read_case_and_files(out_dir, rel, framed)
        except (profiles_mod.ProfileError, OSError, ValueError) as e:
            problems.append(f"the kept record {rel} cannot be read: {e}")
            continue
        if found is not None:
            runs.append(found[0])
            files.append(found[1])
    return CellFunctions(cell_functions(cell, runs), cell_files(cell, files)), problems


def _sum(a: Dict[str, float], b: Dict[str, float]) -> Dict[str, float]:
    return {f: a.get(f, 0.0) + b.get(f, 0.0) for f in FIGURES}


def unattributed(cell: CountCell, functions: Sequence[FunctionFigures]) -> Dict[str, float]:
    """Per figure, the cell's figure less its functions' self figures, over
    the cell's figure (0 where both are 0): how far they fail to add up."""
    out = {}
    for f in FIGURES:
        total = cell.per_element.get(f, 0.0)
        got = sum(x.self_per_element[f] for x in functions)
        out[f] = 0.0 if total == got else (got - total) / abs(total) if total else float("inf")
    return out


def share(cell: CountCell, function: FunctionFigures, figure: str = CYCLES) -> Optional[float]:
    """The part of the cell's figure that a function's own code carries."""
    total = cell.per_element.get(figure)
    if not total:
        return None
    return function.self_per_element[figure] / total


@dataclass
class Dominant:
    """What carries most of a program's costliest case at its largest n."""
    cell: CountCell
    function: FunctionFigures
    share: float


def dominant(cells: Sequence[CountCell], functions: Dict[Tuple, List[FunctionFigures]]
             ) -> List[Dominant]:
    """Per executable, preset and allocator: its costliest case in estimated
    cycles at its largest n among the cells with functions, and the function
    whose own code carries most of it."""
    best: Dict[Tuple, CountCell] = {}
    for c in cells:
        if not functions.get(c.key) or c.cycles is None:
            continue
        group = (c.program, c.type_name, c.preset, c.allocator)
        old = best.get(group)
        if old is None or (c.size, c.cycles) > (old.size, old.cycles):
            best[group] = c
    out = []
    for group in best:
        c = best[group]
        top = functions[c.key][0]
        part = share(c, top)
        if part is not None:
            out.append(Dominant(c, top, part))
    return out


def leading(cell: CountCell, functions: Sequence[FunctionFigures], count: int = 3,
            figure: str = CYCLES) -> List[Tuple[FunctionFigures, float]]:
    """The few functions whose own code carries most of a cell's figure,
    with their shares."""
    out = []
    for f in sorted(functions, key=lambda x: -x.self_per_element[figure])[:count]:
        part = share(cell, f, figure)
        if part is not None and part > 0:
            out.append((f, part))
    return out
