"""The parts every page of the tool is made of: the one style, the page
around a body, a line of report.md set as HTML, folded parts and rows of
charts; and what the charts of times and of counts share: a cell's hover
text and mark, the cases one chart draws, a series per case and variant,
small multiples sharing an axis, the geometric mean per variant."""
import math
import re
from html import escape
from typing import Dict, List, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.names import english
from ..core.programs import PROGRAMS
from ..core.units import percent_text, plural, ratio_text, time_text, us_text
from ..judgement.summary import FLAGS, Summary
from . import charts
from .verdict import variant_name


STYLE = """
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;
 margin:0 auto;max-width:940px;padding:16px 20px 60px;color:#1b1b1b;background:#fff;
 overflow-wrap:break-word}
h1{font-size:1.6em;margin:.3em 0}h2{font-size:1.25em;margin:1.6em 0 .3em;
 border-bottom:1px solid #ddd;padding-bottom:.2em}h3{font-size:1.05em;margin:1em 0 .3em}
.state{font-weight:600}.state.incomplete{color:#b00020}
.facts{margin:.4em 0;padding-left:1.2em}.facts li{margin:.1em 0}
.warning{background:#fff4e5;border-left:4px solid #f0a030;padding:.4em .7em;margin:.5em 0}
table{border-collapse:collapse;margin:.4em 0 1em;font-variant-numeric:tabular-nums;font-size:.94em;
 display:block;overflow-x:auto;max-width:100%}
th,td{padding:.18em .55em;border-bottom:1px solid #eee;text-align:right;white-space:nowrap}
th:first-child,td:first-child,td.name,th.name{text-align:left}thead th{border-bottom:2px solid #ccc}
td .e{color:#666;font-size:.86em}
td .r{display:block;white-space:normal;color:#666;font-size:.82em;line-height:1.25}
.mark{color:#b00020;font-weight:700;margin-left:.25em;cursor:help}
.rank{display:table}.rank td{white-space:normal;text-align:left}
.rank td:nth-child(-n+2){white-space:nowrap}.small{color:#555;font-size:.9em}
h4{font-size:1em;margin:.9em 0 .3em}
.scroll{overflow-x:auto;max-width:100%;margin:.4em 0 1em}.scroll table{margin:0;display:table}
table.counts thead th{white-space:normal;vertical-align:bottom;min-width:4.5em}
table.counts thead th:first-child{min-width:0}
table.counts tr.n th{text-align:left;background:#f4f4f4;font-weight:600;padding-top:.35em}
.scroll td:first-child,.scroll th:first-child{position:sticky;left:0;background:#fff;z-index:1}
table.counts tr.n th:first-child{background:#f4f4f4}
.charts{display:flex;flex-wrap:wrap;gap:0 20px;align-items:flex-start}
.chartbox{overflow-x:auto;max-width:100%}.charts .chartbox{flex:0 1 400px}
@media (max-width:700px){
 body{padding:10px 10px 40px}
 .chartbox svg.chart.wide{width:880px;max-width:none}
 .rank,.rank tbody,.rank tr,.rank td{display:block}.rank tr{border-bottom:1px solid #eee}
 .rank td{border:0;padding:.1em .3em}.rank td:nth-child(-n+2){display:inline-block}
 table{font-size:.86em}th,td{padding:.15em .35em}
 td,th{white-space:normal}td .e,td .r span{white-space:nowrap}
 .scroll td,.scroll th{white-space:nowrap}.scroll td .r{white-space:normal}
 .scroll td:first-child{white-space:normal;min-width:7em}
 table.counts td:first-child,table.counts tr.n th:first-child{white-space:normal;min-width:8em}
}
details{margin:.5em 0;border:1px solid #ddd;border-radius:4px;padding:.1em .7em}
details>summary{cursor:pointer;font-weight:600;padding:.35em 0}
details[open]>summary{border-bottom:1px solid #eee;margin-bottom:.3em}
.run a{white-space:nowrap}
"""


MANY_VARIANTS = 2      # presets and allocators drawn a line per case each, at most


MAX_SERIES = 8         # lines one chart draws at most: more are a tangle no legend unties


def doc(title: str, body: List[str]) -> str:
    """A whole page: its title, the style, and body in it."""
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
            # Nothing may load from elsewhere: this page stands alone.
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; img-src data:\">"
            f"<title>{escape(title)}</title><style>{STYLE}{charts.STYLE}</style></head><body>\n"
            + "\n".join(body) + "\n</body></html>\n")


def inline(text: str) -> str:
    """**bold** and `code` of a line of report.md, escaped."""
    out = escape(text)
    out = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", out)
    return re.sub(r"`(.+?)`", r"<code>\1</code>", out)


def fold(summary: str, body: Sequence[str], anchor: str = "") -> str:
    """A part of the page shown by its one-line summary until the reader
    opens it (a <details> element: no script needed)."""
    where = f' id="{anchor}"' if anchor else ""
    return f"<details{where}><summary>{summary}</summary>" + "".join(body) + "</details>"


def _chart_box(svg: str) -> str:
    """A chart in a box of its own, which a narrow page scrolls sideways
    rather than shrink the chart's text past reading."""
    return f'<div class="chartbox">{svg}</div>'


def chart_rows(made: Sequence[Tuple[str, str]]) -> List[str]:
    """Charts of each kind together, in a grid that puts two side by side
    where the page is wide enough and one under the other on a phone."""
    body, kinds = [], []
    for kind, _ in made:
        if kind not in kinds:
            kinds.append(kind)
    for kind in kinds:
        body.append('<div class="charts">' + "".join(
            _chart_box(svg) for k, svg in made if k == kind) + "</div>")
    return body


def cell_tip(s: Summary) -> str:
    """Everything about a cell, for its hover text."""
    label = s.case.rstrip(" ")
    lines = [f"{english(s.program, s.case)} · {label}" if english(s.program, s.case) != label
             else label,
             f"{s.program}-{s.type_name}, {s.preset}"
             + (f", {s.allocator}" if s.allocator != DEFAULT_ALLOCATOR else "")
             + f", n = {s.size}, {plural(s.count, 'sort')} per run"]
    if s.median is None:
        lines.append("no time")
    else:
        lines.append(f"{time_text(s.ns_per_element)} per element, {us_text(s.median)} per sort "
                     f"(median of {s.n_runs} runs, {percent_text(s.err)})")
        if s.ci_low is not None:
            lines.append(f"interval of the median: {time_text(s.per_element(s.ci_low))} to "
                         f"{time_text(s.per_element(s.ci_high))} per element "
                         f"({100 * s.ci_level:.1f}%)")
    spread = getattr(s, "layout_spread", None)
    if spread is not None:
        lines.append(f"layouts: their medians lie {spread:.1f}% apart")
    for f in FLAGS:
        if s.flags.get(f.column):
            lines.append(f"{f.mark} {f.meaning}")
    lines += s.notes
    return "\n".join(lines)


def flag_mark(s: Summary) -> str:
    """A flagged cell's marks, with their reasons as the hover text."""
    if not s.flagged:
        return ""
    return f'<span class="mark" title="{escape("; ".join(s.notes) or s.marks)}">{s.marks}</span>'


def variant_label(v: Tuple[str, str], found: Sequence[Tuple[str, str]]) -> str:
    """A variant named by what the run has several of (preset, allocator)."""
    return variant_name(v, len({p for p, _ in found}) > 1, len({a for _, a in found}) > 1)


def case_groups(program, type_name: str) -> List[Tuple[str, list]]:
    """The cases of a program drawn in one chart each, as (what they are,
    cases): all of them where they are few enough, else seqbench1's
    quadratic sorts apart from the others (a decade slower, measured only up
    to the quadratic limit), else runs of MAX_SERIES."""
    cases = program.cases_for(type_name)
    if len(cases) <= MAX_SERIES:
        return [("", list(cases))]
    quadratic = [c for c in cases if c.quadratic]
    others = [c for c in cases if not c.quadratic]
    if quadratic and others and len(others) <= MAX_SERIES:
        return [("the quadratic sorts", quadratic), ("the other sorts", others)]
    return [(f"cases {i + 1} to {min(i + MAX_SERIES, len(cases))}", list(cases[i:i + MAX_SERIES]))
            for i in range(0, len(cases), MAX_SERIES)]


def series_of(group: Sequence[Summary], found: Sequence[Tuple[str, str]],
               value, tip=cell_tip, cases=None, named: bool = True) -> List[charts.Series]:
    """One series per case (and variant when several), points by value(s)
    -> (y, low, high) or None, each with tip(s) as its hover text. cases:
    those drawn (by default all); a case keeps its colour whichever chart
    draws it. named: the variant in each series' name (where a chart draws
    several)."""
    program = PROGRAMS[group[0].program]
    every = program.cases_for(group[0].type_name)
    out = []
    for vi, v in enumerate(found):
        label = variant_label(v, found) if named else ""
        for ci, case in enumerate(every):
            if cases is not None and case not in cases:
                continue
            points = []
            for s in sorted((s for s in group if s.case == case.name
                             and (s.preset, s.allocator) == v), key=lambda s: s.size):
                got = value(s)
                if got is None:
                    continue
                y, low, high = got
                points.append(charts.Point(s.size, y, low, high, tip(s), s.marks))
            if points:
                name = english(program.name, case.name) + (f" ({label})" if label else "")
                out.append(charts.Series(name, points, ci, vi, case.name))
    return out


def per_element_point(s: Summary):
    """(time per element, interval) of a cell for series_of; None without one."""
    y = s.ns_per_element
    if y is None or y <= 0:
        return None
    low, high = s.per_element(s.ci_low), s.per_element(s.ci_high)
    return (y, low, high) if low and high and low > 0 else (y, None, None)


def multiples(kind: str, charts_of) -> List[Tuple[str, str]]:
    """Small multiples of one kind: charts_of() -> [(title, series, draw)]
    where draw(title, series, shared) makes the SVG; every chart of a row
    of them shares its y axis with the others drawn for the same cases
    (shared: the series of them all)."""
    made = [c for c in charts_of() if c[1]]
    by_cases: Dict[str, List[charts.Series]] = {}
    for _, series, _, cases_key in made:
        by_cases.setdefault(cases_key, []).extend(series)
    return [(kind, draw(title, series, by_cases[cases_key]))
            for title, series, draw, cases_key in made]


def mean_series(group: Sequence[Summary], found: Sequence[Tuple[str, str]],
                 value) -> List[charts.Series]:
    """One series per variant: the geometric mean of value(s)[0] over the
    cases at each n; the hover text names the cases' range."""
    out = []
    for vi, v in enumerate(found):
        by_size: Dict[int, List[float]] = {}
        for s in group:
            if (s.preset, s.allocator) != v:
                continue
            got = value(s)
            if got is not None and got[0] > 0:
                by_size.setdefault(s.size, []).append(got[0])
        points = []
        for n, ratios in sorted(by_size.items()):
            mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
            points.append(charts.Point(
                n, mean, tip=f"{variant_label(v, found)}, n = {n}: geometric mean "
                f"{ratio_text(mean)} over {len(ratios)} cases, {ratio_text(min(ratios))} to "
                f"{ratio_text(max(ratios))}"))
        if points:
            out.append(charts.Series(variant_label(v, found), points, vi, vi % len(charts.DASHES)))
    return out
