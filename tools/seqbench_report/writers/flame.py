"""The flame graph of a counts cell: its interval as an icicle of boxes,
the interval on top and each function a box under its caller, as wide as
its inclusive estimated cycles (instructions where the cell has no
estimated cycles), and that drawn as inline SVG.

The records give a call graph, not a tree: what a function spends in each
of its callees over all its calls. A box of a function that is called from
several places therefore gives its callees the part of their cost that its
own part of the function's inclusive cost stands for (its width over the
function's inclusive cost). The interval's top boxes are the functions
with costs of their own that no function with costs of its own calls (the
function that holds the intervals, and the events charged to no function);
the functions above them (main, the case frame) spend nothing of their
own within the interval.

A function below MIN_SHARE of the interval is not drawn on its own: those
of one box are merged into a grey box of their own where they reach
MIN_SHARE together, and left out otherwise, as are the boxes below
MAX_DEPTH; a box's hover text says what it leaves out."""
import zlib
from dataclasses import dataclass, field
from html import escape
from typing import Callable, Dict, List, Optional, Sequence, Set

from ..core.units import significant
from ..judgement.count_cells import CountCell
from ..judgement.functions import FunctionFigures
from ..measurement.counts import CYCLES, FIGURES
from . import charts

MIN_SHARE = 0.005     # of the interval: a function below it is merged or left out
MAX_DEPTH = 14        # boxes below the interval, at most
WIDTH = 900           # the SVG's width in its own units and in CSS px: a phone scrolls it
ROW = 20              # a box's height
FONT = 12
INTERVAL = "the interval"
INSTRUCTIONS = "instructions"

# What a box's hover text counts, per element sorted: (title, figures summed).
HOVER = (("estimated cycles", (CYCLES,)),
         ("instructions", ("instructions",)),
         ("mispredicted branches", ("conditional_mispredicts", "indirect_mispredicts")),
         ("L1 misses (I+D)", ("l1i_misses", "l1d_misses")),
         ("LL misses (I+D)", ("lli_misses", "lld_misses")))


@dataclass
class Box:
    """One box of a flame graph: a function (INTERVAL for the root), its
    figures per element sorted for this place in the tree, the figure that
    sizes it (value), and where layout puts it: x and width in the SVG's
    units, depth in rows below the interval. merged: how many functions it
    stands for when it is a box of small ones merged (0 otherwise);
    left_out: how many of its callees are drawn nowhere."""
    name: str
    figures: Dict[str, float]
    value: float
    depth: int = 0
    children: List["Box"] = field(default_factory=list)
    merged: int = 0
    left_out: int = 0
    x: float = 0.0
    width: float = 0.0


def measure_of(cell: CountCell) -> str:
    """The figure the boxes are sized by: estimated cycles where the cell
    has them, its instructions otherwise."""
    return CYCLES if cell.per_element.get(CYCLES) else INSTRUCTIONS


def _scaled(figures: Dict[str, float], by: float) -> Dict[str, float]:
    return {f: figures.get(f, 0.0) * by for f in FIGURES}


def _merged(boxes: Sequence[Box], depth: int) -> Box:
    figures = {f: sum(b.figures.get(f, 0.0) for b in boxes) for f in FIGURES}
    return Box(f"{len(boxes)} other functions", figures, sum(b.value for b in boxes), depth,
               merged=len(boxes))


def tree(cell: CountCell, functions: Sequence[FunctionFigures],
         measure: Optional[str] = None) -> Box:
    """The boxes of a cell's interval as a tree (not yet laid out): the root
    the interval with the cell's figures, under each box its callees,
    widest first."""
    measure = measure or measure_of(cell)
    by_name = {f.name: f for f in functions}
    costed = {f.name for f in functions if any(f.self_per_element.values())}
    called = {c for f in functions if f.name in costed for c in f.callees}
    root = Box(INTERVAL, dict(cell.per_element), cell.per_element.get(measure) or 0.0)
    least = MIN_SHARE * root.value

    def place(box: Box, candidates: List[Box], path: Set[str]) -> None:
        candidates = sorted((b for b in candidates if b.value > 0),
                            key=lambda b: (-b.value, b.name))
        if box.depth >= MAX_DEPTH:
            box.left_out += len(candidates)
            return
        small = [b for b in candidates if b.value < least]
        box.children = [b for b in candidates if b.value >= least]
        if small and sum(b.value for b in small) >= least:
            box.children.append(_merged(small, box.depth + 1))
        elif small:
            box.left_out += len(small)
        for child in box.children:
            if not child.merged:
                expand(child, path | {child.name})

    def expand(box: Box, path: Set[str]) -> None:
        f = by_name[box.name]
        total = f.inclusive_per_element.get(measure, 0.0)
        if total <= 0:
            return
        share = box.value / total
        found = [Box(callee, _scaled(figures, share), figures.get(measure, 0.0) * share,
                     box.depth + 1)
                 for callee, figures in f.callees.items()
                 if callee in by_name and callee not in path]
        place(box, found, path)

    tops = [Box(f.name, dict(f.inclusive_per_element), f.inclusive_per_element.get(measure, 0.0),
                1) for f in functions if f.name in costed and f.name not in called]
    place(root, tops, set())
    return root


def layout(root: Box, width: float = WIDTH) -> List[Box]:
    """Places the boxes: the root the whole width, each box's children side
    by side from its left edge, each as wide as its value in proportion to
    its parent's (scaled down together where their values sum past their
    parent's, so that they stay within it). Returns every box, the root
    first, each before its children."""
    root.x, root.width = 0.0, float(width)
    out: List[Box] = []

    def place(box: Box) -> None:
        out.append(box)
        total = sum(c.value for c in box.children)
        base = max(box.value, total)
        scale = box.width / base if base > 0 else 0.0
        x = box.x
        for c in box.children:
            c.x, c.width = x, c.value * scale
            x += c.width
            place(c)

    place(root)
    return out


def label(name: str) -> str:
    """A function's name without its parameters, as a box shows it."""
    if name.startswith("("):
        return name
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            return name[:i]
    return name


def _count(v: float) -> str:
    return significant(v, 3 if v == 0 or abs(v) >= 0.01 else 2)


def hover(box: Box, root: Box) -> str:
    """A box's hover text: the function, its share of the interval and its
    counts per element sorted."""
    part = box.value / root.value if root.value > 0 else 0.0
    if box is root:
        lines = ["the interval: the cell's whole cost, net of its frame"]
    elif box.merged:
        lines = [f"{box.merged} functions, each under {100 * MIN_SHARE:g}% of the interval, "
                 f"merged", f"{100 * part:.1f}% of the interval"]
    else:
        lines = [box.name, f"{100 * part:.1f}% of the interval"]
    lines.append("per element sorted:")
    for title, names in HOVER:
        lines.append(f"  {_count(sum(box.figures.get(f, 0.0) for f in names))} {title}")
    if box.left_out:
        lines.append(f"{box.left_out} callee{'' if box.left_out == 1 else 's'} too small "
                     "(or too deep) to draw left out")
    return "\n".join(lines)


def _colour(name: str) -> str:
    """A warm colour that a function keeps from graph to graph."""
    h = zlib.crc32(name.encode("utf-8"))
    return f"hsl({10 + h % 40},{70 + (h >> 8) % 20}%,{62 + (h >> 16) % 14}%)"


def svg(cell: CountCell, functions: Sequence[FunctionFigures], title: str) -> str:
    """The flame graph of a cell as inline SVG, WIDTH wide (""  where its
    functions leave nothing to draw)."""
    measure = measure_of(cell)
    root = tree(cell, functions, measure)
    if root.value <= 0 or not root.children:
        return ""
    sized = "estimated cycles" if measure == CYCLES else "instructions"
    return draw(layout(root), title, f"{title}, each box as wide as its inclusive {sized}",
                lambda b: _colour(b.name), lambda b: hover(b, root))


def draw(boxes: Sequence[Box], title: str, aria: str, fill: Callable[[Box], str],
         tip: Callable[[Box], str]) -> str:
    """Laid-out boxes (the root first) as inline SVG, WIDTH wide: each box
    a rectangle with its label where it fits and its hover text; the root
    and the merged boxes grey, every other box filled as fill says."""
    root = boxes[0]
    depth = max(b.depth for b in boxes)
    height = (depth + 1) * ROW + 2
    body = [f"<title>{escape(title)}</title>"]
    for b in boxes:
        if b.width < 0.5:
            continue
        y = b.depth * ROW + 1
        colour = "#eee" if b is root else "#c8c8c8" if b.merged else fill(b)
        kind = "box interval" if b is root else "box merged" if b.merged else "box"
        text = b.name if b is root or b.merged else label(b.name)
        room = int((b.width - 6) / (FONT * charts.CHAR))
        shown = text if len(text) <= room else (text[:room - 1] + "…" if room >= 4 else "")
        body.append(f'<g class="{kind}"><title>{escape(tip(b))}</title>'
                    f'<rect x="{b.x:.2f}" y="{y}" width="{max(b.width - 0.5, 0.5):.2f}" '
                    f'height="{ROW - 1}" fill="{colour}"'
                    + (' stroke="#888" stroke-dasharray="3 2"' if b.merged else "") + "/>"
                    + (f'<text x="{b.x + 3:.2f}" y="{y + ROW - 6}">{escape(shown)}</text>'
                       if shown else "") + "</g>")
    return (f'<svg class="flame" xmlns="http://www.w3.org/2000/svg" role="img" '
            f'aria-label="{escape(aria)}" '
            f'viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" height="{height}" '
            f'font-size="{FONT}" font-family="system-ui,sans-serif" fill="#1b1b1b" '
            f'style="display:block;max-width:none">' + "".join(body) + "</svg>")
