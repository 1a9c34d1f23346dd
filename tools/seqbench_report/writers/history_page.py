"""history.html, a page that stands alone as report.html does: the list of
steps first, then per executable a chart of each case's estimated cycles
per element at its largest n against the commits in order (the short
commit on the axis, its subject on hover), each step marked by a line at
its commit."""
import math
from html import escape
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.names import english
from ..core.units import significant, size_text
from ..judgement import steps as steps_mod
from . import charts
from . import history_text
from .page_parts import doc

WIDTH, HEIGHT = 880, 300
LEFT, RIGHT, TOP, BOTTOM = 64, 16, 16, 70
# Wider charts where there are many commits, so that each keeps room.
PER_COMMIT = 26


def _scale(values: Sequence[float]) -> Tuple[float, float, bool]:
    """(low, high, logarithmic) of a chart's y axis."""
    low, high = min(values), max(values)
    log = low > 0 and high / low > 8
    if log:
        return math.log10(low) - 0.05, math.log10(high) + 0.05, True
    pad = (high - low) * 0.08 or abs(high) * 0.1 or 1.0
    return max(0.0, low - pad), high + pad, False


def chart(exe: str, n: int, cases: Dict[str, List[Optional[float]]],
          commits: Sequence, steps: Sequence[steps_mod.Step]) -> str:
    """The SVG of one executable's cases over the commits."""
    count = len(commits)
    width = max(WIDTH, LEFT + RIGHT + PER_COMMIT * count)
    plot_w, plot_h = width - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    values = [v for series in cases.values() for v in series if v is not None and v > 0]
    if not values:
        return ""
    low, high, log = _scale(values)

    def x(k: int) -> float:
        return LEFT + (plot_w * (k + 0.5) / count)

    def y(v: float) -> float:
        t = (math.log10(v) if log else v)
        return TOP + plot_h * (1 - (t - low) / ((high - low) or 1.0))

    program = exe.split("-")[0]
    out = [f'<svg class="history" xmlns="http://www.w3.org/2000/svg" role="img" '
           f'width="{width}" height="{HEIGHT}" viewBox="0 0 {width} {HEIGHT}" '
           f'aria-label="{escape(exe)}: estimated cycles per element at n = {size_text(n)}, '
           f'commit by commit">',
           f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="#fff" '
           'stroke="#ccc"/>']
    for t in range(5):
        level = low + (high - low) * t / 4
        value = 10 ** level if log else level
        ty = TOP + plot_h * (1 - t / 4)
        out.append(f'<line x1="{LEFT}" x2="{LEFT + plot_w}" y1="{ty:.1f}" y2="{ty:.1f}" '
                   'stroke="#eee"/>')
        out.append(f'<text x="{LEFT - 6}" y="{ty + 4:.1f}" text-anchor="end" '
                   f'font-size="11">{escape(significant(value))}</text>')
    index = {c.commit: k for k, c in enumerate(commits)}
    for step in steps:
        k = index.get(step.commit.commit)
        if k is None or not any(f"{c.program}-{c.type_name}" == exe
                                for c in steps_mod.step_cells(step)):
            continue
        sx = x(k) - plot_w / count / 2
        out.append(f'<line class="step" x1="{sx:.1f}" x2="{sx:.1f}" y1="{TOP}" '
                   f'y2="{TOP + plot_h}" stroke="#c00" stroke-dasharray="4 3">'
                   f"<title>step at {escape(step.commit.short)} {escape(step.commit.subject)}"
                   "</title></line>")
    for k, c in enumerate(commits):
        lx, ly = x(k), TOP + plot_h + 8
        out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" font-size="10" font-family="monospace" '
                   f'transform="rotate(60 {lx:.1f} {ly:.1f})"><title>{escape(c.subject)}</title>'
                   f"{escape(c.short)}</text>")
    for s, (case, series) in enumerate(sorted(cases.items())):
        colour = charts.COLOURS[s % len(charts.COLOURS)]
        name = english(program, case)
        points = [(k, v) for k, v in enumerate(series) if v is not None and v > 0]
        path = " ".join(f"{'M' if j == 0 else 'L'}{x(k):.1f},{y(v):.1f}"
                        for j, (k, v) in enumerate(points))
        out.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="1.5"/>')
        for k, v in points:
            c = commits[k]
            out.append(f'<circle cx="{x(k):.1f}" cy="{y(v):.1f}" r="3" fill="{colour}">'
                       f"<title>{escape(name)} at {escape(c.short)} {escape(c.subject)}: "
                       f"{escape(significant(v))} estimated cycles per element</title></circle>")
    out.append("</svg>")
    legend = "".join(f'<span class="key"><span class="sw" style="background:'
                     f'{charts.COLOURS[s % len(charts.COLOURS)]}"></span>'
                     f"{escape(english(program, case))}</span> "
                     for s, case in enumerate(sorted(cases)))
    return (f'<div class="chartbox">{"".join(out)}</div>'
            f'<p class="small legend">{legend}</p>')


STYLE = ("svg.history{display:block}.key{white-space:nowrap;margin-right:.8em}"
         ".sw{display:inline-block;width:.9em;height:.9em;margin-right:.3em;"
         "vertical-align:-.1em}ol.steps li{margin:.3em 0}")


def page(history: steps_mod.History, chart_series) -> str:
    """The whole of history.html; chart_series: steps.series of it."""
    body = [f"<style>{STYLE}</style>", "<h1>seqbench history</h1>",
            f"<p>{len(history.commits)} commits, oldest first; a commit that changed no program "
            "code shares the run of the commit before it, and can make no step.</p>",
            f"<h2>Steps ({len(history.steps)})</h2>"]
    if history.steps:
        body.append('<ol class="steps">')
        for step in history.steps:
            lines = history_text.step_lines(step)
            body.append(f"<li><strong>{escape(lines[0].strip())}</strong><br>"
                        + "<br>".join(escape(t.strip()) for t in lines[1:]) + "</li>")
        body.append("</ol>")
    else:
        body.append("<p>No commit moved a cell.</p>")
    failed = [c for c in history.commits if c.commit in history.failed]
    if failed:
        body.append("<h2>Not run</h2><ul>" + "".join(
            f"<li><code>{escape(c.short)}</code> {escape(c.subject)}: "
            f"{escape(history.failed[c.commit])}</li>" for c in failed) + "</ul>")
    for exe, (n, cases) in chart_series.items():
        drawn = chart(exe, n, cases, history.commits, history.steps)
        if drawn:
            body.append(f'<h2 id="{escape(exe)}">{escape(exe)}, n = {size_text(n)}</h2>')
            body.append('<p class="small">Estimated cycles per element sorted, commit by commit; '
                        "a dashed red line marks a step. Hover over a point or a commit for "
                        "its subject.</p>")
            body.append(drawn)
    return doc("seqbench history", body)
