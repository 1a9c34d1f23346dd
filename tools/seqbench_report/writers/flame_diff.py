"""The differential flame graph of a counts cell whose work changed between
the two sides of a comparison: B's interval laid out as writers.flame lays
out a run's (each function under its caller), the boxes as wide as their
inclusive instructions in B, and each function coloured by the change of
its own instructions against A, per element sorted: redder where B spends
more, bluer where it spends less, grey where nothing changed, the depth of
the colour growing with the change against the cell's largest change of
one function. A function that only B runs is a change from nothing; one
that only A runs has no box in B's tree and is listed under the graph.

The colour follows the function's own code (its self instructions), the
figure whose changes judgement.function_changes adds up to the cell's: a
caller whose callee got costlier keeps its colour, and the callee shows
the change."""
from html import escape
from typing import List, Sequence

from ..core.names import english
from ..core.units import significant, size_text
from ..judgement.function_changes import FIGURE, CaseChange, CellChange
from . import flame

NEUTRAL = "#e4e4e4"
COSTLIER_HUE = 4       # red
CHEAPER_HUE = 214      # blue
# A flame graph's box scrolls sideways within itself where the page is
# narrower than the graph, as report.html's do.
BOX_STYLE = "overflow-x:auto;max-width:100%;margin:.2em 0 .4em"


def change_colour(delta: float, largest: float) -> str:
    """The fill of a function whose own figure changed by delta, where the
    cell's largest change of one function (in size) is largest: NEUTRAL
    for no change; else red for more, blue for less, from pale for a
    small change to deep for the largest (by the square root of the
    ratio, so that a change a hundredth of the largest still shows)."""
    if delta == 0 or largest <= 0:
        return NEUTRAL
    t = min(abs(delta) / largest, 1.0) ** 0.5
    hue = COSTLIER_HUE if delta > 0 else CHEAPER_HUE
    return f"hsl({hue},{60 + 25 * t:.0f}%,{88 - 38 * t:.0f}%)"


def _count(v: float) -> str:
    return significant(v, 3 if v == 0 or abs(v) >= 0.01 else 2)


def _signed(v: float) -> str:
    text = _count(v)
    return text if text.startswith("-") else "+" + text


class _Sides:
    """A cell's functions on both sides by name: own and inclusive figure."""

    def __init__(self, cell: CellChange):
        self.cell = cell
        self.own_a = {f.name: f.self_per_element.get(FIGURE, 0.0) for f in cell.functions_a}
        self.own_b = {f.name: f.self_per_element.get(FIGURE, 0.0) for f in cell.functions_b}
        self.incl_a = {f.name: f.inclusive_per_element.get(FIGURE, 0.0)
                       for f in cell.functions_a}
        self.incl_b = {f.name: f.inclusive_per_element.get(FIGURE, 0.0)
                       for f in cell.functions_b}
        self.sources = {f.name: f.source for f in (*cell.functions_a, *cell.functions_b)
                        if f.source}
        self.largest = max((abs(f.delta) for f in cell.functions), default=0.0)

    def delta(self, name: str) -> float:
        return self.own_b.get(name, 0.0) - self.own_a.get(name, 0.0)

    def only_in_a(self) -> List[str]:
        return sorted((n for n in self.own_a if n not in self.own_b and self.own_a[n]),
                      key=lambda n: (-abs(self.own_a[n]), n))

    def function_lines(self, name: str) -> List[str]:
        """What a function's hover text says of its change."""
        where = self.sources.get(name)
        lines = [name + (f" ({where})" if where else "")]
        if name not in self.own_a:
            lines.append("only in B")
        elif name not in self.own_b:
            lines.append("only in A")
        d = self.delta(name)
        share = self.cell.share(name) if d else 0.0
        lines.append(f"own instructions per element: A {_count(self.own_a.get(name, 0.0))}, "
                     f"B {_count(self.own_b.get(name, 0.0))}")
        lines.append(f"change {_signed(d)} per element"
                     + (f", {100 * share:.1f}% of the cell's change" if d else " (unchanged)"))
        lines.append(f"with its callees: A {_count(self.incl_a.get(name, 0.0))}, "
                     f"B {_count(self.incl_b.get(name, 0.0))} per element")
        return lines


def _hover(box: flame.Box, root: flame.Box, sides: _Sides) -> str:
    part = box.value / root.value if root.value > 0 else 0.0
    if box is root:
        lines = [f"B's interval: {_count(root.value)} instructions per element "
                 f"(A {_count(sum(sides.own_a.values()))}), change "
                 f"{_signed(sides.cell.change)}"]
        gone = sides.only_in_a()
        if gone:
            lines.append(f"{len(gone)} function{'' if len(gone) == 1 else 's'} only in A, "
                         "drawn nowhere: " + ", ".join(flame.label(n) for n in gone[:5])
                         + (", …" if len(gone) > 5 else ""))
    elif box.merged:
        lines = [f"{box.merged} functions, each under {100 * flame.MIN_SHARE:g}% of the "
                 "interval, merged (their changes are in the list below the graph)"]
    else:
        lines = sides.function_lines(box.name)
    lines.append(f"this box: {_count(box.value)} instructions per element in B, "
                 f"{100 * part:.1f}% of B's interval")
    if box.left_out:
        lines.append(f"{box.left_out} callee{'' if box.left_out == 1 else 's'} too small "
                     "(or too deep) to draw left out")
    return "\n".join(lines)


def svg(cell: CellChange, title: str) -> str:
    """The differential flame graph of a changed cell as inline SVG (""
    where B's functions leave nothing to draw)."""
    sides = _Sides(cell)
    root = flame.tree(cell.comparison.b, cell.functions_b, FIGURE)
    if root.value <= 0 or not root.children:
        return ""
    return flame.draw(flame.layout(root), title,
                      f"{title}: B's interval, each box as wide as its inclusive instructions "
                      "in B, red where B spends more than A, blue where less",
                      lambda b: change_colour(sides.delta(b.name), sides.largest),
                      lambda b: _hover(b, root, sides))


def legend() -> str:
    """What the colours and widths of the graphs say."""
    def swatch(colour: str, text: str) -> str:
        return (f'<span style="display:inline-block;white-space:nowrap;margin-right:1em">'
                f'<span style="display:inline-block;width:1.6em;height:.9em;'
                f'vertical-align:middle;background:{colour};border:1px solid #999"></span> '
                f"{escape(text)}</span>")
    return ('<p class="small legend">'
            + swatch(change_colour(1, 1), "costlier in B")
            + swatch(change_colour(1, 16), "a little costlier")
            + swatch(NEUTRAL, "unchanged")
            + swatch(change_colour(-1, 16), "a little cheaper")
            + swatch(change_colour(-1, 1), "cheaper in B")
            + "<br>Each graph is B's interval at the case's largest changed n, from the "
            "records both runs kept: the top row is the whole interval (net of its frame), "
            "each function under its caller, as wide as its inclusive instructions in B. "
            "A function's colour is the change of its own instructions per element against "
            "A, the deepest for the cell's largest change; a function only in B is coloured "
            "as a change from nothing, and the functions only in A, which B's tree cannot "
            "hold, are listed under the graph. Hover over a box for its figures in A and B, "
            "its change and its share of the cell's change.</p>")


def _changes_table(cell: CellChange, most: int = 6) -> List[str]:
    """The functions whose own instructions changed most, only-in-A ones
    among them said so."""
    sides = _Sides(cell)
    rows = ['<div class="scroll"><table class="leading"><thead><tr><th>function (own code)'
            "</th><th>A</th><th>B</th><th>change</th><th>share</th></tr></thead><tbody>"]
    shown = cell.functions[:most]
    gone = [f for f in cell.functions if f.name in sides.only_in_a() and f not in shown]
    for f in shown + gone:
        note = (" (only in A, not drawn)" if f.name not in sides.own_b
                else " (only in B)" if f.name not in sides.own_a else "")
        where = f" ({f.source})" if f.source else ""
        rows.append(f'<tr title="{escape(f.name + where)}"><td class="name">'
                    f"{escape(flame.label(f.name) + note)}</td><td>{_count(f.a)}</td>"
                    f"<td>{_count(f.b)}</td><td>{_signed(f.delta)}</td>"
                    f"<td>{100 * cell.share(f.name):.1f}%</td></tr>")
    rest = len(cell.functions) - len(shown) - len(gone)
    rows.append("</tbody></table></div>"
                + (f'<p class="small">and {rest} more with smaller changes.</p>' if rest else ""))
    return rows


def section(cases: Sequence[CaseChange]) -> List[str]:
    """compare.html's differential flame graphs: per case whose functions
    changed, its cell at the largest n among them."""
    drawn: List[str] = []
    for case in cases:
        cell = case.cells[-1]
        c = cell.comparison
        title = (f"{c.program}-{c.type_name}, {english(c.program, c.case)}, "
                 f"n = {size_text(c.size)}")
        graph = svg(cell, title)
        if not graph:
            continue
        drawn.append(f'<div class="flamecase"><p class="flamehead">{escape(title)}: '
                     f"{_signed(cell.change)} instructions per element (B less A)</p>"
                     f'<div class="flamebox" style="{BOX_STYLE}">{graph}</div>')
        drawn += _changes_table(cell)
        drawn.append("</div>")
    if not drawn:
        return []
    return ["<h3>Where the instructions changed</h3>", legend(), *drawn]
