"""Charts as SVG text, for a page that must open from disk with nothing
fetched: lines of points against n, and a sorted row of ratios.

Every chart follows one scale rule: x (the element count n) is logarithmic;
y is logarithmic when its values span more than a factor of ten, linear
otherwise, and the axis title says which. A point carries its interval as a
band or bar and a hover text (an SVG <title>); a point whose figure is not
to be trusted is drawn with a ring and its mark, the reasons in its text.
"""
import dataclasses
import math
import re
from dataclasses import dataclass, field
from html import escape
from typing import Callable, List, Optional, Sequence, Tuple

from ..core.units import UNITS, significant, size_text

# Eleven colours a reader tells apart (seqbench1 has eleven cases), then
# marker shapes as a second cue; presets and allocators differ by dash.
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
           "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#111111"]
SHAPES = ["circle", "square", "triangle", "diamond", "down"]
DASHES = ["", "7 4", "2 3", "9 3 2 3", "4 2 1 2 1 2"]
LOG_SPAN = 10.0     # y is logarithmic when its largest value is over this many times its smallest

# The look of every chart: in the page's style, and inside a chart written
# as a file of its own (standalone). No text is under 12 units: a chart
# drawn at its own width on a phone (370 CSS px for a 400-unit chart) keeps
# every label at 11 px or more.
STYLE = """
svg.chart{display:block;max-width:100%;height:auto;margin:.6em 0 1.2em}
svg text{font:12px system-ui,sans-serif;fill:#222}svg .title{font-size:13px;font-weight:600}
svg .tick{fill:#444;font-size:12px}svg .axis{font-size:12px;fill:#333}
svg .plot{fill:#fff;stroke:#999}svg .grid{stroke:#e6e6e6}
svg .reference{stroke:#333;stroke-width:1.2;stroke-dasharray:5 3}
svg .mean{stroke:#1f3fbf;stroke-width:1.5}
svg .band{fill-opacity:.09;stroke:none}
svg .flag{fill:none;stroke:#b00020;stroke-width:1;stroke-opacity:.75}
svg text.flag{fill:#b00020;stroke:none;fill-opacity:.85}svg .past{fill:#333}
svg .series:hover polyline{stroke-width:3.5}svg .point{cursor:help}
svg .run{fill-opacity:.55}svg .median{stroke:#111;stroke-width:2}
"""

WIDTH = 400           # a line chart: two side by side on a wide page, one on a phone
WIDE = 880            # the sorted row of a comparison's ratios
LEFT, RIGHT, BOTTOM = 68, 12, 40
PLOT_HEIGHT = 220
LEGEND_ROW = 18
TITLE_ROW = 16
FONT = 12             # the smallest text of a chart, in its own units
CHAR = 0.58           # the width of an average character over its font size
RATIO_LOG_SPAN = 3.0  # a ratio axis is logarithmic past this span: 0.5× and 2× lie alike


def text_width(text: str, size: float = FONT) -> float:
    """About how wide text is drawn at size (no font metrics in a page
    without a script: an average character's width)."""
    return len(text) * size * CHAR


def wrap(text: str, width: float, size: float) -> List[str]:
    """text in lines that fit width at size, broken between words."""
    lines, line = [], ""
    for word in text.split(" "):
        if line and text_width(line + " " + word, size) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    return lines + ([line] if line else [])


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


def log_scale(values: Sequence[float], span: float = LOG_SPAN) -> bool:
    """The scale rule of every chart's y axis: logarithmic when the largest
    value is over span times the smallest."""
    positive = [v for v in values if v is not None and v > 0]
    return bool(positive) and max(positive) / min(positive) > span


def _nice_step(span: float, count: int = 5) -> float:
    raw = span / count
    power = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if m * power >= raw:
            return m * power
    return 10 * power


# The steps of a logarithmic axis within a decade: every tick a round
# number, as finely as the axis's span leaves room for.
_LOG_STEPS = ((1,), (1, 2, 5), (1, 1.5, 2, 3, 5, 7))


def _log_axis(low_value: float, high_value: float) -> Axis:
    decades = math.log10(high_value / low_value)
    steps = _LOG_STEPS[0] if decades > 2.5 else _LOG_STEPS[1] if decades > 0.9 else _LOG_STEPS[2]
    first, last = math.floor(math.log10(low_value)) - 1, math.ceil(math.log10(high_value)) + 1
    marks = sorted(m * 10 ** d for d in range(first, last + 1) for m in steps)
    eps = 1e-9
    low = max(m for m in marks if m <= low_value * (1 + eps))
    high = min(m for m in marks if m >= high_value * (1 - eps))
    if high <= low:
        high = min(m for m in marks if m > low)
    return Axis(True, low, high, [m for m in marks if low * (1 - eps) <= m <= high * (1 + eps)])


def y_axis(values: Sequence[float], include: Sequence[float] = (), zero: bool = False,
           span: float = LOG_SPAN) -> Axis:
    """The y axis over values (and the reference values in include): log or
    linear by the scale rule (log past span); a linear axis of times
    starts at zero."""
    shown = [v for v in list(values) + list(include) if v is not None and math.isfinite(v)]
    positive = [v for v in shown if v > 0] or [1.0]
    if log_scale(values, span):
        return _log_axis(min(positive), max(positive))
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


def cut_bounds(values: Sequence[float], bounds: Sequence[Optional[float]]) -> List[float]:
    """The intervals' ends an axis makes room for: up to half as far again
    beyond the values, so that the wide interval of one noisy point does not
    squash every line into a corner (a band beyond is cut at the frame)."""
    positive = [v for v in values if v is not None and v > 0]
    if not positive:
        return []
    low, high = min(positive) / 1.5, max(positive) * 1.5
    return [min(max(b, low), high) for b in bounds if b is not None and b > 0]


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


def _title(title: str, width: float) -> Tuple[List[str], int]:
    """The title in lines that fit the chart (never a smaller font), and
    where the plot starts below it."""
    lines = wrap(title, width - 20, 13)
    out = [f'<text class="title" x="10" y="{18 + i * TITLE_ROW}">{escape(line)}</text>'
           for i, line in enumerate(lines)]
    return out, 14 + len(lines) * TITLE_ROW


def _frame(xa: Axis, ya: Axis, top: int, width: float, x_title: str, y_title: str,
           x_label: Callable[[float], str], y_label: Callable[[float], str],
           plot_height: int = PLOT_HEIGHT) -> List[str]:
    bottom = top + plot_height
    right = width - RIGHT
    out = [f'<rect class="plot" x="{LEFT}" y="{top}" width="{right - LEFT}" '
           f'height="{plot_height}"/>']
    for t in ya.ticks:
        y = ya.scale(t, bottom, top)
        out.append(f'<line class="grid" x1="{LEFT}" x2="{right}" y1="{y:.1f}" y2="{y:.1f}"/>')
        out.append(f'<text class="tick" x="{LEFT - 5}" y="{y + 4:.1f}" '
                   f'text-anchor="end">{escape(y_label(t))}</text>')
    for t in xa.ticks:
        x = xa.scale(t, LEFT, right)
        out.append(f'<line class="grid" x1="{x:.1f}" x2="{x:.1f}" y1="{top}" y2="{bottom}"/>')
        out.append(f'<text class="tick" x="{x:.1f}" y="{bottom + 16}" '
                   f'text-anchor="middle">{escape(x_label(t))}</text>')
    out.append(f'<text class="axis" x="{(LEFT + right) / 2:.0f}" y="{bottom + 34}" '
               f'text-anchor="middle">{escape(x_title)}</text>')
    out.append(f'<text class="axis" transform="translate(15,{(top + bottom) / 2:.0f}) '
               f'rotate(-90)" text-anchor="middle">{escape(y_title)}</text>')
    return out


def _svg(body: List[str], height: float, label: str, width: float = WIDTH,
         kind: str = "") -> str:
    return (f'<svg class="chart{" " + kind if kind else ""}" xmlns="http://www.w3.org/2000/svg" '
            f'role="img" aria-label="{escape(label)}" viewBox="0 0 {width:g} {height:g}" '
            f'width="{width:g}" height="{height:g}">' + "".join(body) + "</svg>")


def _legend(series: Sequence[Series], top: float, width: float) -> Tuple[List[str], int]:
    """A key per series below the plot, in as many columns as its longest
    name leaves room for."""
    room = width - 20
    longest = max(text_width(s.name) for s in series) + 40
    columns = max(1, min(3, int(room // longest)))
    column = room / columns
    out = []
    for i, s in enumerate(series):
        x = 10 + (i % columns) * column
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


def _flag_text(mark: str, x: float, y: float, top: float, right: float) -> str:
    """A point's mark beside it, up and to its right; below it where that
    would stand above the plot (a point at the axis's top tick) and to its
    left where it would run past the plot's right edge (a point at the
    largest n), so that the point with its mark lies inside its plot."""
    tx, anchor = x + 7, ""
    if tx + text_width(mark) > right:
        tx, anchor = x - 7, ' text-anchor="end"'
    ty = y - 5 if y - 5 - FONT >= top else y + 5 + FONT
    return (f'<text class="flag" x="{tx:.1f}" y="{ty:.1f}"{anchor}>'
            f'{escape(mark)}</text>')


def line_chart(title: str, series: Sequence[Series], x_title: str, y_title: str,
               y_label: Callable[[float], str], reference: Optional[float] = None,
               zero: bool = False, span: float = LOG_SPAN,
               shared: Sequence[Series] = (), reference_text: str = "") -> str:
    """One line per series through its points against n, each point's
    interval as a band, its hover text and a ring where it is marked;
    reference draws a horizontal line (1 for a ratio), named by
    reference_text in the legend. The y axis is logarithmic past span;
    shared: the series of the charts beside this one, whose values and
    intervals its axis also spans, so that every chart of the row takes
    one axis and they read alike. The y title gains the scale it uses.
    Every band lies beneath every line."""
    # A point without a finite figure has no place on the axis: it is left
    # out rather than drawn at a coordinate that is not a number.
    def finite(points: Sequence[Point]) -> List[Point]:
        return [p for p in points if p.y is not None and math.isfinite(p.y)]

    series = [dataclasses.replace(s, points=finite(s.points)) for s in series]
    series = [s for s in series if s.points]
    beside = [p for s in shared for p in finite(s.points)]
    sizes = [int(p.x) for s in series for p in s.points] or [1]
    values = [p.y for s in series for p in s.points]
    scaled = values + [p.y for p in beside]
    bounds = cut_bounds(scaled, [v for p in [*(p for s in series for p in s.points), *beside]
                                 for v in (p.low, p.high)])
    xa = x_axis(sizes)
    ya = y_axis(scaled, bounds + ([reference] if reference is not None else []), zero=zero,
                span=span)
    y_title += " (log scale)" if ya.log else " (linear scale)"
    body, top = _title(title, WIDTH)
    legend_top = top + PLOT_HEIGHT + BOTTOM + 22
    keys = list(series)
    legend, legend_height = _legend(keys, legend_top, WIDTH) if keys else ([], 0)
    if reference is not None and reference_text:
        y = legend_top + legend_height
        legend.append(f'<line class="reference" x1="10" x2="36" y1="{y}" y2="{y}"/>'
                      f'<text x="42" y="{y + 4}">{escape(reference_text)}</text>')
        legend_height += LEGEND_ROW
    height = legend_top + legend_height
    body += _frame(xa, ya, top, WIDTH, x_title, y_title, size_text, y_label)
    bottom, right = top + PLOT_HEIGHT, WIDTH - RIGHT

    def px(p: Point) -> float:
        return xa.scale(p.x, LEFT, right)

    def py(v: float) -> float:
        return ya.scale(min(max(v, ya.low), ya.high), bottom, top)

    if reference is not None:
        y = py(reference)
        body.append(f'<line class="reference" x1="{LEFT}" x2="{right}" y1="{y:.1f}" '
                    f'y2="{y:.1f}"/>')
    bands, lines = [], []
    for s in series:
        colour = COLOURS[s.colour % len(COLOURS)]
        dash = DASHES[s.dash % len(DASHES)]
        pts = sorted(s.points, key=lambda p: p.x)
        banded = [p for p in pts if p.low is not None and p.high is not None]
        if len(banded) > 1:
            upper = [f"{px(p):.1f},{py(p.high):.1f}" for p in banded]
            lower = [f"{px(p):.1f},{py(p.low):.1f}" for p in reversed(banded)]
            bands.append(f'<polygon class="band" points="{" ".join(upper + lower)}" '
                         f'fill="{colour}"/>')
        elif banded:
            p = banded[0]
            bands.append(f'<line x1="{px(p):.1f}" x2="{px(p):.1f}" y1="{py(p.low):.1f}" '
                         f'y2="{py(p.high):.1f}" stroke="{colour}" stroke-width="6" '
                         f'stroke-opacity="0.2"/>')
        group = ['<g class="series">']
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
                             + _flag_text(p.mark, x, y, top, right))
            group.append("</g>")
        group.append("</g>")
        lines += group
    return _svg(body + bands + lines + legend, height, title)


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
    mean. Coloured by kind, with a legend of what the colours say; a bar
    that runs past the axis ends in an arrowhead. Wider than a line chart,
    in a box of its own that a phone scrolls sideways."""
    bars = sorted((b for b in bars if b.ratio and b.ratio > 0), key=lambda b: b.ratio)
    values = [b.ratio for b in bars] or [1.0]
    # The ranges of a few noisy cells would squash all the others: the axis
    # shows them up to half as far again beyond the ratios, cut there.
    bounds = cut_bounds(values, [v for b in bars for v in (b.low, b.high)])
    ya = y_axis(values, bounds + [1.0] + ([mean] if mean else []), span=RATIO_LOG_SPAN)
    y_title += " (log scale)" if ya.log else " (linear scale)"
    width = WIDE
    body, top = _title(title, width)
    # A taller plot than a line chart's: many cells side by side.
    plot_height = PLOT_HEIGHT + 60
    bottom, right = top + plot_height, width - RIGHT
    n = max(len(bars), 1)
    xa = Axis(False, 0.5, n + 0.5, [])
    body += _frame(xa, ya, top, width, f"the {len(bars)} paired cells, sorted by ratio",
                   y_title, str, ratio_tick, plot_height)

    def py(v: float) -> float:
        return ya.scale(min(max(v, ya.low), ya.high), bottom, top)

    y1 = py(1.0)
    body.append(f'<line class="reference" x1="{LEFT}" x2="{right}" y1="{y1:.1f}" y2="{y1:.1f}"/>')
    step = (right - LEFT) / n
    past = 0
    for i, b in enumerate(bars):
        x = LEFT + (i + 0.5) * step
        colour = RATIO_COLOURS[b.kind]
        g = [f'<g class="point"><title>{escape(b.tip)}</title>']
        if b.low is not None and b.high is not None:
            g.append(f'<line x1="{x:.1f}" x2="{x:.1f}" y1="{py(b.low):.1f}" '
                     f'y2="{py(b.high):.1f}" stroke="{colour}" stroke-opacity="0.45" '
                     f'stroke-width="{max(1.0, min(6.0, step * 0.6)):.1f}"/>')
            a = max(2.5, min(5.0, step * 0.8))
            for end, edge, sign in ((b.high, ya.high, -1), (b.low, ya.low, 1)):
                if (end > edge) if sign < 0 else (end < edge):
                    past += 1
                    y = py(edge)
                    g.append(f'<polygon class="past" points="{x - a:.1f},{y - sign * a:.1f} '
                             f'{x + a:.1f},{y - sign * a:.1f} {x:.1f},{y - sign * 2.2 * a:.1f}"/>')
        g.append(f'<circle cx="{x:.1f}" cy="{py(b.ratio):.1f}" r="{max(1.5, min(4.0, step)):.1f}" '
                 f'fill="{colour}"/></g>')
        body += g
    if mean:
        y = py(mean)
        body.append(f'<line class="mean" x1="{LEFT}" x2="{right}" y1="{y:.1f}" y2="{y:.1f}">'
                    f'<title>{escape(mean_text)}</title></line>'
                    f'<text class="tick" x="{LEFT + 6}" y="{y - 5:.1f}">{escape(mean_text)}</text>')
    legend_y = bottom + BOTTOM + 22
    x = LEFT
    keys = [("faster", "B faster, intervals apart"), ("slower", "B slower, intervals apart"),
            ("same", "intervals overlap")]
    for kind, text in keys:
        body.append(f'<circle cx="{x + 6}" cy="{legend_y}" r="4" fill="{RATIO_COLOURS[kind]}"/>'
                    f'<text x="{x + 16}" y="{legend_y + 4}">{escape(text)}</text>')
        x += text_width(text) + 40
    if past:
        body.append(f'<polygon class="past" points="{x + 2},{legend_y + 3} {x + 10},{legend_y + 3} '
                    f'{x + 6},{legend_y - 5}"/><text x="{x + 16}" y="{legend_y + 4}">'
                    f'{escape(f"the range runs past the axis ({past})")}</text>')
    height = legend_y + LEGEND_ROW
    return f'<div class="chartbox">{_svg(body, height, title, width, "wide")}</div>'


@dataclass
class Strip:
    """One case of a strip chart: every run's value, the figure (median)
    and its interval, its colour, hover text and marks."""
    name: str
    runs: List[float]
    figure: float
    low: Optional[float] = None
    high: Optional[float] = None
    colour: int = 0
    tip: str = ""
    mark: str = ""


STRIP_ROW = 24


def strip_chart(title: str, strips: Sequence[Strip], x_title: str,
                x_label: Callable[[float], str], shared: Sequence[float] = ()) -> str:
    """Each case's runs as dots on one row, its figure as a black bar across them
    and its interval as a light band: how the runs lie, and whether two
    cases' runs overlap, read at a glance. The value axis is logarithmic by
    the scale rule; shared: the values of the charts beside this one, which
    its axis also spans."""
    strips = [s for s in strips if s.runs]
    values = [v for s in strips for v in s.runs if v > 0] + [v for v in shared if v > 0] or [1.0]
    axis = y_axis(values, [v for s in strips for v in (s.low, s.high) if v])
    x_title += " (log scale)" if axis.log else " (linear scale)"
    body, top = _title(title, WIDTH)
    left = min(200.0, max(text_width(s.name) for s in strips) + 18) if strips else LEFT
    right = WIDTH - RIGHT - 8
    bottom = top + STRIP_ROW * max(len(strips), 1)
    body.append(f'<rect class="plot" x="{left:.1f}" y="{top}" width="{right - left:.1f}" '
                f'height="{bottom - top}"/>')
    for t in spaced(axis, left, right, x_label):
        x = axis.scale(t, left, right)
        body.append(f'<line class="grid" x1="{x:.1f}" x2="{x:.1f}" y1="{top}" y2="{bottom}"/>'
                    f'<text class="tick" x="{x:.1f}" y="{bottom + 16}" '
                    f'text-anchor="middle">{escape(x_label(t))}</text>')
    body.append(f'<text class="axis" x="{(left + right) / 2:.0f}" y="{bottom + 34}" '
                f'text-anchor="middle">{escape(x_title)}</text>')

    def px(v: float) -> float:
        return axis.scale(min(max(v, axis.low), axis.high), left, right)

    for i, s in enumerate(strips):
        y = top + STRIP_ROW * (i + 0.5)
        colour = COLOURS[s.colour % len(COLOURS)]
        body.append(f'<text x="{left - 6:.1f}" y="{y + 4:.1f}" text-anchor="end">'
                    f'<title>{escape(s.tip)}</title>{escape(s.name)}'
                    + (f' {escape(s.mark)}' if s.mark else "") + "</text>")
        g = [f'<g class="point"><title>{escape(s.tip)}</title>']
        if s.low is not None and s.high is not None:
            g.append(f'<rect x="{px(s.low):.1f}" y="{y - 7:.1f}" '
                     f'width="{max(px(s.high) - px(s.low), 1):.1f}" height="14" fill="{colour}" '
                     'fill-opacity="0.14"/>')
        for v in s.runs:
            g.append(f'<circle class="run" cx="{px(v):.1f}" cy="{y:.1f}" r="3.5" '
                     f'fill="{colour}"/>')
        g.append(f'<line class="median" x1="{px(s.figure):.1f}" x2="{px(s.figure):.1f}" '
                 f'y1="{y - 8:.1f}" y2="{y + 8:.1f}"/></g>')
        body += g
    height = bottom + BOTTOM + 8
    return _svg(body, height, title)


def spaced(axis: Axis, start: float, end: float, label: Callable[[float], str]) -> List[float]:
    """The ticks of a horizontal value axis whose labels do not run into
    one another: every second (third, ...) tick where they would."""
    ticks = axis.ticks
    for every in range(1, len(ticks) + 1):
        kept = ticks[::every]
        xs = [axis.scale(t, start, end) for t in kept]
        room = min((b - a for a, b in zip(xs, xs[1:])), default=end - start)
        if room >= max(text_width(label(t)) for t in kept) + 10:
            return kept
    return ticks[:1]


def stack(svgs: Sequence[str], columns: int = 2) -> str:
    """Charts drawn side by side, columns to a row, as one SVG: the small
    multiples of a file of its own."""
    sizes = []
    for svg in svgs:
        m = re.search(r'viewBox="0 0 ([0-9.]+) ([0-9.]+)"', svg)
        sizes.append((float(m.group(1)), float(m.group(2))))
    if len(svgs) == 1:
        return svgs[0]
    width = max(w for w, _ in sizes) * min(columns, len(svgs))
    out, y, label = [], 0.0, []
    for start in range(0, len(svgs), columns):
        row = list(zip(svgs[start:start + columns], sizes[start:start + columns]))
        x = 0.0
        for svg, (w, h) in row:
            # The inner chart keeps its own coordinates, placed at x, y.
            inner = re.sub(r'^<svg class="[^"]*" ', f'<svg x="{x:g}" y="{y:g}" ', svg)
            label.append(re.search(r'aria-label="([^"]*)"', svg).group(1))
            out.append(inner)
            x += w
        y += max(h for _, (w, h) in row)
    return (f'<svg class="chart" xmlns="http://www.w3.org/2000/svg" role="img" '
            f'aria-label="{"; ".join(label)}" viewBox="0 0 {width:g} {y:g}" width="{width:g}" '
            f'height="{y:g}">' + "".join(out) + "</svg>")


def standalone(svg: str) -> str:
    """A chart as a file of its own: its style inside it."""
    head, _, rest = svg.partition(">")
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n{head}><style>{STYLE}'
            f'svg.chart{{background:#fff}}</style>{rest}\n')
