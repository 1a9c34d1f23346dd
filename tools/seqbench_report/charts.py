"""Charts as SVG text, for a page that must open from disk with nothing
fetched: lines of points against n, and a sorted row of ratios.

Every chart follows one scale rule: x (the element count n) is logarithmic;
y is logarithmic when its values span more than a factor of ten, linear
otherwise, and the axis title says which. A point carries its interval as a
band or bar and a hover text (an SVG <title>); a point whose figure is not
to be trusted is drawn with a ring and its mark, the reasons in its text.
"""
import math
from dataclasses import dataclass, field
from html import escape
from typing import Callable, List, Optional, Sequence, Tuple

from .units import UNITS, significant, size_text

# Eleven colours a reader tells apart (seqbench1 has eleven cases), then
# marker shapes as a second cue; presets and allocators differ by dash.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
           "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#111111"]
SHAPES = ["circle", "square", "triangle", "diamond", "down"]
DASHES = ["", "7 4", "2 3", "9 3 2 3", "4 2 1 2 1 2"]
LOG_SPAN = 10.0     # y is logarithmic when its largest value is over this many times its smallest

# The look of every chart: in the page's style, and inside a chart written
# as a file of its own (standalone).
STYLE = """
svg.chart{display:block;max-width:100%;height:auto;margin:.6em 0 1.2em}
svg text{font:12px system-ui,sans-serif;fill:#222}svg .title{font-size:14px;font-weight:600}
svg .tick{fill:#444;font-size:11px}svg .axis{font-size:12px;fill:#333}
svg .plot{fill:#fff;stroke:#999}svg .grid{stroke:#e6e6e6}
svg .reference{stroke:#333;stroke-width:1.2;stroke-dasharray:5 3}
svg .mean{stroke:#1f3fbf;stroke-width:1.5}
svg .band{fill-opacity:.16;stroke:none}
svg .flag{fill:none;stroke:#b00020;stroke-width:1;stroke-opacity:.75}
svg text.flag{fill:#b00020;stroke:none;font-size:9px;fill-opacity:.85}
svg .series:hover polyline{stroke-width:3.5}svg .point{cursor:help}
"""

WIDTH = 880
LEFT, RIGHT, TOP, BOTTOM = 78, 24, 34, 46
PLOT_HEIGHT = 300
LEGEND_ROW = 20


@dataclass
class Point:
    x: float
    y: float
    low: Optional[float] = None
    high: Optional[float] = None
    tip: str = ""                 # the hover text
    mark: str = ""                # the marks of a figure not to be trusted, "" when none


@dataclass
class Series:
    name: str
    points: List[Point]
    colour: int = 0               # index into COLOURS and SHAPES
    dash: int = 0                 # index into DASHES
    tip: str = ""                 # hover text of the legend entry


@dataclass
class Axis:
    log: bool
    low: float
    high: float
    ticks: List[float] = field(default_factory=list)

    def scale(self, v: float, start: float, end: float) -> float:
        """v placed between start (at low) and end (at high)."""
        if self.log:
            a, b, t = math.log10(self.low), math.log10(self.high), math.log10(max(v, 1e-300))
        else:
            a, b, t = self.low, self.high, v
        return start + (end - start) * ((t - a) / (b - a) if b > a else 0.5)


def log_scale(values: Sequence[float]) -> bool:
    """The scale rule of every chart's y axis."""
    positive = [v for v in values if v > 0]
    return bool(positive) and max(positive) / min(positive) > LOG_SPAN


def _nice_step(span: float, count: int = 5) -> float:
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if m * power >= raw:
            return m * power
    return 10 * power


def y_axis(values: Sequence[float], include: Sequence[float] = (), zero: bool = False) -> Axis:
    """The y axis over values (and the reference values in include): log or
    linear by the scale rule; a linear axis of times starts at zero."""
    shown = [v for v in list(values) + list(include) if v is not None and math.isfinite(v)]
    positive = [v for v in shown if v > 0] or [1.0]
    if log_scale(values):
        low = 10 ** math.floor(math.log10(min(positive)) + 1e-9)
        high = 10 ** math.ceil(math.log10(max(positive)) - 1e-9)
        if high <= low:
            high = low * 10
        ticks = []
        decades = round(math.log10(high / low))
        for d in range(decades + 1):
            base = low * 10 ** d
            ticks.append(base)
            if decades <= 2 and d < decades:
                ticks += [base * 2, base * 5]
        return Axis(True, low, high, sorted(ticks))
    top, bottom = max(shown or [1.0]), min(shown or [0.0])
    if zero:
        bottom = 0.0
    if top <= bottom:
        top, bottom = bottom + 1.0, max(0.0, bottom - 1.0) if zero else bottom - 1.0
    step = _nice_step(top - bottom)
    low = math.floor(bottom / step + 1e-9) * step
    high = math.ceil(top / step - 1e-9) * step
    if high - top < step * 0.05:
        high += step
    if not zero and bottom - low < step * 0.05 and low > 0:
        low -= step
    ticks = [low + i * step for i in range(int(round((high - low) / step)) + 1)]
    return Axis(False, low, high, ticks)


def x_axis(sizes: Sequence[int]) -> Axis:
    """The n axis: logarithmic, a tick at each size measured, and a margin
    of a fifth of a decade beyond the smallest and largest."""
    sizes = sorted(set(sizes))
    low, high = sizes[0], sizes[-1]
    if low == high:
        return Axis(True, low / 3, high * 3, list(sizes))
    return Axis(True, low / 10 ** 0.2, high * 10 ** 0.2, list(sizes))


def time_tick(ns: float) -> str:
    """A tick label of a time axis: '0', '200 ns', '1.5 µs'."""
    if ns == 0:
        return "0"
    unit, size = UNITS[0]
    for u, s in UNITS:
        if abs(ns) >= s * 0.9999:
            unit, size = u, s
    return f"{float(significant(ns / size)):g} {unit}"


def count_tick(v: float) -> str:
    """A tick label of a count axis, without a unit: '0', '0.5', '200',
    '20k', '1.5M'."""
    # Thousands from 10^4 on, where a plain number grows to five digits.
    for suffix, scale, start in (("M", 1e6, 1e6), ("k", 1e3, 1e4)):
        if abs(v) >= start:
            return f"{float(significant(v / scale)):g}{suffix}"
    return f"{float(significant(v)):g}" if v else "0"


def ratio_tick(r: float) -> str:
    return f"{float(significant(r)):g}×"


def _shape(kind: int, x: float, y: float, r: float, colour: str, hollow: bool) -> str:
    fill = "#ffffff" if hollow else colour
    style = f'fill="{fill}" stroke="{colour}" stroke-width="1.5"'
    shape = SHAPES[kind % len(SHAPES)]
    if shape == "circle":
        return f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r:.1f}" {style}/>'
    if shape == "square":
        return (f'<rect x="{x - r:.1f}" y="{y - r:.1f}" width="{2 * r:.1f}" '
                f'height="{2 * r:.1f}" {style}/>')
    if shape == "triangle":
        pts = [(x, y - 1.2 * r), (x - 1.1 * r, y + 0.8 * r), (x + 1.1 * r, y + 0.8 * r)]
    elif shape == "down":
        pts = [(x, y + 1.2 * r), (x - 1.1 * r, y - 0.8 * r), (x + 1.1 * r, y - 0.8 * r)]
    else:
        pts = [(x, y - 1.3 * r), (x + 1.1 * r, y), (x, y + 1.3 * r), (x - 1.1 * r, y)]
    return (f'<polygon points="{" ".join(f"{a:.1f},{b:.1f}" for a, b in pts)}" {style}/>')


def _frame(title: str, x_title: str, y_title: str, xa: Axis, ya: Axis, height: int,
           x_label: Callable[[float], str], y_label: Callable[[float], str]) -> List[str]:
    bottom = TOP + PLOT_HEIGHT
    right = WIDTH - RIGHT
    # A long title takes a smaller font rather than run past the chart.
    size = 14 if len(title) <= 95 else max(10, int(14 * 95 / len(title)))
    out = [f'<text class="title" x="{LEFT}" y="20" style="font-size:{size}px">'
           f'{escape(title)}</text>',
           f'<rect class="plot" x="{LEFT}" y="{TOP}" width="{right - LEFT}" '
           f'height="{PLOT_HEIGHT}"/>']
    for t in ya.ticks:
        y = ya.scale(t, bottom, TOP)
        out.append(f'<line class="grid" x1="{LEFT}" x2="{right}" y1="{y:.1f}" y2="{y:.1f}"/>')
        out.append(f'<text class="tick" x="{LEFT - 6}" y="{y + 4:.1f}" '
                   f'text-anchor="end">{escape(y_label(t))}</text>')
    for t in xa.ticks:
        x = xa.scale(t, LEFT, right)
        out.append(f'<line class="grid" x1="{x:.1f}" x2="{x:.1f}" y1="{TOP}" y2="{bottom}"/>')
        out.append(f'<text class="tick" x="{x:.1f}" y="{bottom + 16}" '
                   f'text-anchor="middle">{escape(x_label(t))}</text>')
    out.append(f'<text class="axis" x="{(LEFT + right) / 2:.0f}" y="{bottom + 36}" '
               f'text-anchor="middle">{escape(x_title)}</text>')
    out.append(f'<text class="axis" transform="translate(16,{(TOP + bottom) / 2:.0f}) '
               f'rotate(-90)" text-anchor="middle">{escape(y_title)}</text>')
    return out


def _svg(body: List[str], height: int, label: str) -> str:
    return (f'<svg class="chart" xmlns="http://www.w3.org/2000/svg" role="img" '
            f'aria-label="{escape(label)}" viewBox="0 0 {WIDTH} {height}" width="{WIDTH}" '
            f'height="{height}">' + "".join(body) + "</svg>")


def _legend(series: Sequence[Series], top: int) -> Tuple[List[str], int]:
    longest = max(len(s.name) for s in series)
    columns = 3 if longest <= 26 else 2 if longest <= 44 else 1
    width = (WIDTH - LEFT - RIGHT) / columns
    out = []
    for i, s in enumerate(series):
        x = LEFT + (i % columns) * width
        y = top + (i // columns) * LEGEND_ROW
        colour = COLOURS[s.colour % len(COLOURS)]
        dash = DASHES[s.dash % len(DASHES)]
        out.append(f'<g class="key">'
                   + (f'<title>{escape(s.tip)}</title>' if s.tip else "")
                   + f'<line x1="{x:.1f}" x2="{x + 26:.1f}" y1="{y:.1f}" y2="{y:.1f}" '
                   f'stroke="{colour}" stroke-width="2"'
                   + (f' stroke-dasharray="{dash}"' if dash else "") + "/>"
                   + _shape(s.colour, x + 13, y, 3.5, colour, False)
                   + f'<text x="{x + 32:.1f}" y="{y + 4:.1f}">{escape(s.name)}</text></g>')
    rows = -(-len(series) // columns)
    return out, rows * LEGEND_ROW


def line_chart(title: str, series: Sequence[Series], x_title: str, y_title: str,
               y_label: Callable[[float], str], reference: Optional[float] = None,
               zero: bool = False) -> str:
    """One line per series through its points against n, each point's
    interval as a band, its hover text and its marks; reference draws a
    horizontal line (1 for a ratio). The y title gains the scale it uses."""
    series = [s for s in series if s.points]
    sizes = [int(p.x) for s in series for p in s.points] or [1]
    values = [p.y for s in series for p in s.points]
    bounds = [v for s in series for p in s.points for v in (p.low, p.high) if v is not None]
    xa = x_axis(sizes)
    ya = y_axis(values, bounds + ([reference] if reference is not None else []), zero=zero)
    y_title += " (log scale)" if ya.log else " (linear scale)"
    legend_top = TOP + PLOT_HEIGHT + 66
    legend, legend_height = _legend(series, legend_top) if series else ([], 0)
    height = legend_top + legend_height
    body = _frame(title, x_title, y_title, xa, ya, height, size_text, y_label)
    bottom, right = TOP + PLOT_HEIGHT, WIDTH - RIGHT

    def px(p: Point) -> float:
        return xa.scale(p.x, LEFT, right)

    def py(v: float) -> float:
        return ya.scale(min(max(v, ya.low), ya.high), bottom, TOP)

    if reference is not None:
        y = py(reference)
        body.append(f'<line class="reference" x1="{LEFT}" x2="{right}" y1="{y:.1f}" '
                    f'y2="{y:.1f}"/>')
    for s in series:
        colour = COLOURS[s.colour % len(COLOURS)]
        dash = DASHES[s.dash % len(DASHES)]
        pts = sorted(s.points, key=lambda p: p.x)
        group = [f'<g class="series">']
        banded = [p for p in pts if p.low is not None and p.high is not None]
        if len(banded) > 1:
            upper = [f"{px(p):.1f},{py(p.high):.1f}" for p in banded]
            lower = [f"{px(p):.1f},{py(p.low):.1f}" for p in reversed(banded)]
            group.append(f'<polygon class="band" points="{" ".join(upper + lower)}" '
                         f'fill="{colour}"/>')
        elif banded:
            p = banded[0]
            group.append(f'<line x1="{px(p):.1f}" x2="{px(p):.1f}" y1="{py(p.low):.1f}" '
                         f'y2="{py(p.high):.1f}" stroke="{colour}" stroke-width="6" '
                         f'stroke-opacity="0.25"/>')
        if len(pts) > 1:
            group.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2" '
                         + (f'stroke-dasharray="{dash}" ' if dash else "")
                         + f'points="{" ".join(f"{px(p):.1f},{py(p.y):.1f}" for p in pts)}"/>')
        for p in pts:
            x, y = px(p), py(p.y)
            group.append("<g class=\"point\"><title>" + escape(p.tip) + "</title>"
                         + _shape(s.colour, x, y, 4.0, colour, bool(p.mark)))
            if p.mark:
                group.append(f'<circle class="flag" cx="{x:.1f}" cy="{y:.1f}" r="6.5"/>'
                             f'<text class="flag" x="{x + 7:.1f}" y="{y - 5:.1f}">'
                             f'{escape(p.mark)}</text>')
            group.append("</g>")
        group.append("</g>")
        body += group
    return _svg(body + legend, height, title)


@dataclass
class Bar:
    """One paired cell of a comparison: its ratio and interval, colour
    class (faster, slower, same) and hover text."""
    ratio: float
    low: Optional[float]
    high: Optional[float]
    kind: str
    tip: str


RATIO_COLOURS = {"faster": "#2ca02c", "slower": "#d62728", "same": "#8c8c8c"}


def ratio_row_chart(title: str, bars: Sequence[Bar], y_title: str,
                    mean: Optional[float] = None, mean_text: str = "") -> str:
    """The ratios of many cells sorted from smallest to largest, one column
    each with its interval as a bar, a line at 1 and one at the geometric
    mean. Coloured by kind, with a legend of what the colours say."""
    bars = sorted((b for b in bars if b.ratio and b.ratio > 0), key=lambda b: b.ratio)
    values = [b.ratio for b in bars] or [1.0]
    # The ranges of a few noisy cells would squash all the others: the axis
    # shows them up to half as far again beyond the ratios, cut there.
    low_cut, high_cut = min(values) / 1.5, max(values) * 1.5
    bounds = [min(max(v, low_cut), high_cut) for b in bars for v in (b.low, b.high)
              if v is not None and v > 0]
    ya = y_axis(values, bounds + [1.0] + ([mean] if mean else []))
    y_title += " (log scale)" if ya.log else " (linear scale)"
    height = TOP + PLOT_HEIGHT + 66 + LEGEND_ROW
    bottom, right = TOP + PLOT_HEIGHT, WIDTH - RIGHT
    n = max(len(bars), 1)
    xa = Axis(False, 0.5, n + 0.5, [])
    body = _frame(title, f"the {len(bars)} paired cells, sorted by ratio", y_title, xa, ya,
                  height, str, ratio_tick)

    def py(v: float) -> float:
        return ya.scale(min(max(v, ya.low), ya.high), bottom, TOP)

    y1 = py(1.0)
    body.append(f'<line class="reference" x1="{LEFT}" x2="{right}" y1="{y1:.1f}" y2="{y1:.1f}"/>')
    step = (right - LEFT) / n
    for i, b in enumerate(bars):
        x = LEFT + (i + 0.5) * step
        colour = RATIO_COLOURS[b.kind]
        g = [f'<g class="point"><title>{escape(b.tip)}</title>']
        if b.low is not None and b.high is not None:
            g.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{py(b.low):.1f}" '
                     f'y2="{py(b.high):.1f}" stroke="{colour}" stroke-opacity="0.45" '
                     f'stroke-width="{max(1.0, min(6.0, step * 0.6)):.1f}"/>')
        g.append(f'<circle cx="{x:.1f}" cy="{py(b.ratio):.1f}" r="{max(1.5, min(4.0, step)):.1f}" '
                 f'fill="{colour}"/></g>')
        body += g
    if mean:
        y = py(mean)
        body.append(f'<line class="mean" x1="{LEFT}" x2="{right}" y1="{y:.1f}" y2="{y:.1f}">'
                    f'<title>{escape(mean_text)}</title></line>'
                    f'<text class="tick" x="{LEFT + 6}" y="{y - 5:.1f}">{escape(mean_text)}</text>')
    legend_y = TOP + PLOT_HEIGHT + 66
    x = LEFT
    for kind, text in (("faster", "B faster, intervals apart"),
                       ("slower", "B slower, intervals apart"),
                       ("same", "intervals overlap")):
        body.append(f'<circle cx="{x + 6}" cy="{legend_y}" r="4" fill="{RATIO_COLOURS[kind]}"/>'
                    f'<text x="{x + 16}" y="{legend_y + 4}">{escape(text)}</text>')
        x += 230
    return _svg(body, height, title)


def standalone(svg: str) -> str:
    """A chart as a file of its own: its style inside it."""
    head, _, rest = svg.partition(">")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n{head}><style>{STYLE}'
            f'svg.chart{{background:#fff}}</style>{rest}\n')
