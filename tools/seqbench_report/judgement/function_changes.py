"""Which functions' counts changed between the two sides of a comparison of
counts runs that kept their callgrind records: per paired cell whose work
differs, each function's instructions per element sorted on both sides
(its own code's, net of the frame, matched by short name), B less A, and
its share of the cell's change; then the cells grouped per case, across
its sizes.

A cell's change is the sum of its functions' changes: the functions' self
counts add up to the cell's figures net of the frame (judgement.functions),
the events charged to no function included as a row of their own, so that
the shares of a cell add up to 1. A cell of which a side kept no record
has no functions here. Where the comparison takes the counts with their
frame (a side's records predate counting it apart), so are the functions."""
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..measurement.counts import COUNTER_BY_COLUMN
from .functions import FunctionFigures, read_cell

# The figure whose change is followed function by function: the
# instructions executed, the work's own count.
FIGURE = COUNTER_BY_COLUMN["instructions"].column


@dataclass
class FunctionChange:
    """One function's figure per element sorted in A and in B (0 where a
    side does not run it), and its file:line where a side's build has debug
    information (B's first)."""
    name: str
    a: float
    b: float
    source: str = ""

    @property
    def delta(self) -> float:
        return self.b - self.a


@dataclass
class CellChange:
    """A paired counts cell whose work differs (a comparison.CountComparison)
    and its functions whose figure changed, the largest change first; and
    both sides' whole function tables, from which a differential flame
    graph draws B's interval."""
    comparison: object
    functions: List[FunctionChange]
    functions_a: List[FunctionFigures] = field(default_factory=list)
    functions_b: List[FunctionFigures] = field(default_factory=list)

    @property
    def change(self) -> float:
        """The cell's change of the figure per element: its functions'."""
        return sum(f.delta for f in self.functions)

    def share(self, name: str) -> float:
        """The part of the cell's change that one function carries (0 for a
        function that did not change, or where the cell's change is 0)."""
        total = self.change
        if not total:
            return 0.0
        return sum(f.delta for f in self.functions if f.name == name) / total


@dataclass
class CaseChange:
    """The cells of one case (of one program, type and pair of variants)
    whose functions changed, by n; every_size where every n of the case
    that paired is among them."""
    cells: List[CellChange] = field(default_factory=list)
    every_size: bool = False

    @property
    def first(self):
        return self.cells[0].comparison

    def changes(self) -> List[float]:
        return [c.change for c in self.cells]

    def source(self, name: str) -> str:
        """A function's file:line in any of the case's cells ("" unknown)."""
        return next((f.source for c in self.cells for f in c.functions
                     if f.name == name and f.source), "")

    def leading(self, count: int = 3) -> List[Tuple[str, List[float]]]:
        """The few functions carrying most of the case's change (the largest
        share in any of its cells first), each with its share in every cell."""
        names = {f.name for c in self.cells for f in c.functions}
        ranked = sorted(names, key=lambda n: (-max(abs(c.share(n)) for c in self.cells), n))
        return [(n, [c.share(n) for c in self.cells]) for n in ranked[:count]]


def cell_change(comparison, functions_a: Sequence[FunctionFigures],
                functions_b: Sequence[FunctionFigures]) -> CellChange:
    """The functions of a cell whose figure differs between its two sides'
    function tables, the largest change first (by name among equals)."""
    a = {f.name: f.self_per_element.get(FIGURE, 0.0) for f in functions_a}
    b = {f.name: f.self_per_element.get(FIGURE, 0.0) for f in functions_b}
    sources = {f.name: f.source for f in (*functions_a, *functions_b) if f.source}
    for f in functions_b:
        if f.source:
            sources[f.name] = f.source
    changed = [FunctionChange(n, a.get(n, 0.0), b.get(n, 0.0), sources.get(n, ""))
               for n in sorted(set(a) | set(b)) if a.get(n, 0.0) != b.get(n, 0.0)]
    changed.sort(key=lambda f: (-abs(f.delta), f.name))
    return CellChange(comparison, changed, list(functions_a), list(functions_b))


def _case(c) -> Tuple:
    return c.group + (c.case,)


def case_changes(comparisons: Sequence, cells: Sequence[CellChange]) -> List[CaseChange]:
    """The cells whose functions changed, grouped per case in the order of
    the comparisons; every_size where every n of the case among the
    comparisons is one of them."""
    sizes: Dict[Tuple, set] = {}
    for c in comparisons:
        sizes.setdefault(_case(c), set()).add(c.size)
    out: Dict[Tuple, CaseChange] = {}
    for cell in cells:
        if cell.functions:
            out.setdefault(_case(cell.comparison), CaseChange()).cells.append(cell)
    for key, case in out.items():
        case.cells.sort(key=lambda c: c.comparison.size)
        case.every_size = {c.comparison.size for c in case.cells} == sizes.get(key, set())
    return [out[k] for k in sorted(out, key=list(sizes).index)]


Reader = Callable[[str, object, bool], Tuple[List[FunctionFigures], List[str]]]


def changes(comparisons: Sequence, dir_a: str, dir_b: str, framed: bool = True,
            read: Optional[Reader] = None) -> List[CaseChange]:
    """Per case, the functions whose figure changed in each paired counts
    cell whose work differs (comparisons: comparison.CountComparison), from
    the records each side kept (read(directory, cell): a cell's functions,
    by default functions.read_cell), net of the frame unless framed is
    False; a cell of which a side has no
    readable record is left out."""
    read = read or read_cell
    cells = []
    for c in comparisons:
        if not c.differs:
            continue
        a, _ = read(dir_a, c.a, framed)
        b, _ = read(dir_b, c.b, framed)
        if a and b:
            cells.append(cell_change(c, a, b))
    return case_changes(comparisons, cells)
