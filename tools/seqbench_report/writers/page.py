"""report.html and compare.html: one self-contained page each, opened from
disk with nothing fetched (no script, style, font or image from anywhere:
the style is inline, the charts are SVG in the page, there is no script).

report.html: a line of what ran, a ranking per program, then per program
a chart of time per element against n, a chart of each case over the
program's baseline, a chart of each preset or allocator over the first, and
the tables; how the run was made, its noise and the advice last, folded. compare.html: B/A of every paired cell, sorted, with the
geometric mean, the cells whose intervals lie apart and what differs.
"""
import math
import re
from html import escape
from typing import Dict, List, Optional, Sequence, Tuple

from . import charts
from ..storage import files
from ..measurement import layouts
from ..measurement import context as context_mod
from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from . import counts_text
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.names import english
from ..core.programs import PROGRAMS, case_by_name
from ..judgement.summary import FLAGS, Summary
from ..core.units import (MISSING, per_element_text, percent_text, plural, ratio_text, significant,
                    size_text, time_text, us_text)
from .verdict import (groups, noise_text, ranking, ranking_text, variant_changes,
                      variant_name, variants)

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


def _doc(title: str, body: List[str]) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
            # Nothing may load from elsewhere: this page stands alone.
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; img-src data:\">"
            f"<title>{escape(title)}</title><style>{STYLE}{charts.STYLE}</style></head><body>\n"
            + "\n".join(body) + "\n</body></html>\n")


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


def _mark(s: Summary) -> str:
    if not s.flagged:
        return ""
    return f'<span class="mark" title="{escape("; ".join(s.notes) or s.marks)}">{s.marks}</span>'


def _variant_label(v: Tuple[str, str], found: Sequence[Tuple[str, str]]) -> str:
    return variant_name(v, len({p for p, _ in found}) > 1, len({a for _, a in found}) > 1)


MAX_SERIES = 8         # lines one chart draws at most: more are a tangle no legend unties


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


def _series_of(group: Sequence[Summary], found: Sequence[Tuple[str, str]],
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
        label = _variant_label(v, found) if named else ""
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


def _per_element(s: Summary):
    y = s.ns_per_element
    if y is None or y <= 0:
        return None
    low, high = s.per_element(s.ci_low), s.per_element(s.ci_high)
    return (y, low, high) if low and high and low > 0 else (y, None, None)


def _multiples(kind: str, charts_of) -> List[Tuple[str, str]]:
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


def program_charts(name: str, group: List[Summary], found: Sequence[Tuple[str, str]]
                   ) -> List[Tuple[str, str]]:
    """The charts of one program and type, as (kind, SVG): "time" per
    element against n, each case over its "baseline", each case over the
    first of several "variants" (presets, allocators), and the "runs" of
    every case at the largest n. A chart draws one variant and at most
    MAX_SERIES cases: small multiples, a chart per variant and group of
    cases, side by side with a shared axis."""
    program = PROGRAMS[group[0].program]
    counts = sorted({s.n_runs for s in group})
    runs = f"{counts[0]}" if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
    # Beyond two presets or allocators a chart per case group and variant
    # is a wall of charts: the first variant's, and each other one summed up.
    drawn = list(found) if len(found) <= MANY_VARIANTS else list(found[:1])
    split = case_groups(program, group[0].type_name)
    x_title = "n (elements per sort)"

    def heading(v, what: str) -> str:
        label = _variant_label(v, found)
        return name + (f" ({label})" if label else "") + (f", {what}" if what else "")

    def time_charts():
        for what, cases in split:
            shown = list(cases)
            # The quadratic sorts beside the baseline they are measured against.
            for c in program.cases_for(group[0].type_name):
                if c.name in {x.baseline for x in cases} and c not in shown:
                    shown.append(c)
            for v in drawn:
                yield (f"{heading(v, what)}: time per element, median of {runs} runs; band: "
                       "interval of the median",
                       _series_of(group, [v], _per_element, cases=shown, named=False),
                       lambda t, s, shared: charts.line_chart(
                           t, s, x_title, "time per element", charts.time_tick, shared=shared),
                       what)

    out = _multiples("time", time_charts)
    by_key = {(s.case, s.size, s.preset, s.allocator): s for s in group}

    def over_baseline(s: Summary):
        case = case_by_name(program, s.case)
        base = by_key.get((case.baseline, s.size, s.preset, s.allocator)) if case else None
        if base is None or not base.median or not s.median:
            return None
        low = s.ci_low / base.median if s.ci_low else None
        high = s.ci_high / base.median if s.ci_high else None
        return s.median / base.median, low, high

    baselines = sorted({english(program.name, c.baseline) for c in program.cases
                        if c.baseline})
    if baselines:
        over = " / ".join(baselines)
        reference = (f"1×: {over}" if len(baselines) == 1 else
                     f"1×: each case's own baseline ({over})")

        def baseline_charts():
            for what, cases in split:
                # A baseline over itself is the line at 1×, drawn once for all.
                shown = [c for c in cases if c.baseline and c.baseline != c.name]
                for v in drawn:
                    yield (f"{heading(v, what)}: each case over {over} at the same n "
                           "(below 1 is faster)",
                           _series_of(group, [v], over_baseline, cases=shown, named=False),
                           lambda t, s, shared: charts.line_chart(
                               t, s, x_title, f"time over {over}", charts.ratio_tick,
                               reference=1.0, span=charts.RATIO_LOG_SPAN, shared=shared,
                               reference_text=reference),
                           what)

        out += _multiples("baseline", baseline_charts)
    if len(found) > 1:
        first = found[0]

        def over_first(s: Summary):
            if (s.preset, s.allocator) == first:
                return None
            other = by_key.get((s.case, s.size) + first)
            if other is None or not other.median or not s.median:
                return None
            low = s.ci_low / other.median if s.ci_low else None
            high = s.ci_high / other.median if s.ci_high else None
            return s.median / other.median, low, high

        label = _variant_label(first, found)

        def ratio(t, s, shared):
            return charts.line_chart(t, s, x_title, f"time over {label}", charts.ratio_tick,
                                     reference=1.0, span=charts.RATIO_LOG_SPAN, shared=shared,
                                     reference_text=f"1×: {label}")

        def variant_charts():
            if len(drawn) == len(found):
                for what, cases in split:
                    for v in found[1:]:
                        yield (f"{heading(v, what)}: each case over its time under {label} "
                               "(below 1 is faster)",
                               _series_of(group, [v], over_first, cases=cases, named=False),
                               ratio, what)
            else:
                yield (f"{name}: each variant over {label}, geometric mean over the cases "
                       "(below 1 is faster)", _mean_series(group, found, over_first), ratio, "")

        out += _multiples("variants", variant_charts)
    out += [("runs", svg) for svg in runs_charts(name, group, found, drawn)]
    return out


def runs_charts(name: str, group: List[Summary], found: Sequence[Tuple[str, str]],
                drawn: Sequence[Tuple[str, str]]) -> List[str]:
    """Per variant drawn: every run of each case at the largest n where two
    cases or more have a time, fastest first, so that a reader sees how the
    runs lie and which cases their runs cannot tell apart."""
    program = PROGRAMS[group[0].program]
    colours = {c.name: i for i, c in enumerate(program.cases_for(group[0].type_name))}
    made = []
    for v in drawn:
        mine = [s for s in group if (s.preset, s.allocator) == v and s.median]
        sizes = sorted({s.size for s in mine}, reverse=True)
        at = next((n for n in sizes if sum(1 for s in mine if s.size == n) >= 2), None)
        if at is None:
            continue
        cells = sorted((s for s in mine if s.size == at), key=lambda s: s.median)
        strips = [charts.Strip(
            english(program.name, s.case), [s.per_element(x) for x in s.values if x is not None],
            s.ns_per_element, s.per_element(s.ci_low), s.per_element(s.ci_high),
            colours.get(s.case, 0), cell_tip(s), s.marks) for s in cells]
        label = _variant_label(v, found)
        made.append((f"{name}{f' ({label})' if label else ''}: every run at n = {size_text(at)}; "
                     "black bar: the figure (median), band: its interval", strips))
    # One axis for the variants side by side.
    shared = [x for _, strips in made for st in strips for x in st.runs]
    return [charts.strip_chart(title, strips, "time per element", charts.time_tick, shared)
            for title, strips in made]


def _mean_series(group: Sequence[Summary], found: Sequence[Tuple[str, str]],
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
                n, mean, tip=f"{_variant_label(v, found)}, n = {n}: geometric mean "
                f"{ratio_text(mean)} over {len(ratios)} cases, {ratio_text(min(ratios))} to "
                f"{ratio_text(max(ratios))}"))
        if points:
            out.append(charts.Series(_variant_label(v, found), points, vi, vi % len(charts.DASHES)))
    return out


def spread_html(s: Summary) -> str:
    """A figure's spread in grey beside it, seen without hovering: its err%
    and, where the plan can tell placement from noise (two layouts or more
    with two runs each), the layout spread after ⇔."""
    if s.median is None:
        return ""
    text = percent_text(s.err) if s.n_runs > 1 else "±?"
    if s.layout_p is not None and s.layout_spread is not None:
        text += f" ⇔{s.layout_spread:.1f}%"
    return f' <span class="e">{escape(text)}</span>'


def _table(group: List[Summary], variant: Tuple[str, str],
           first: Optional[Tuple[str, str]], first_label: str) -> List[str]:
    program = PROGRAMS[group[0].program]
    sizes = sorted({s.size for s in group})
    by_key = {(s.case, s.size, s.preset, s.allocator): s for s in group}
    rows = ["<table><thead><tr><th>case</th>"
            + "".join(f"<th>n = {size_text(n)}</th>" for n in sizes) + "</tr></thead><tbody>"]
    for case in program.cases_for(group[0].type_name):
        cells = [by_key.get((case.name, n) + variant) for n in sizes]
        if not any(cells):
            continue
        row = [f'<tr><td title="{escape(case.name)}">{escape(english(program.name, case.name))}'
               "</td>"]
        for n, s in zip(sizes, cells):
            if s is None:
                row.append("<td></td>")
                continue
            text = escape(time_text(s.ns_per_element)) + spread_html(s)
            ratios = []
            base = by_key.get((case.baseline, n) + variant) if case.baseline else None
            if base is not None and base.median and s.median and base is not s:
                ratios.append(ratio_text(s.median / base.median))
            if first is not None:
                other = by_key.get((case.name, n) + first)
                if other is not None and other.median and s.median:
                    ratios.append(f"{ratio_text(s.median / other.median)} {first_label}")
            text += _mark(s)
            if ratios:
                # Each ratio whole: a narrow column breaks between them only.
                text += ('<span class="r">' + ", ".join(f"<span>{escape(r)}</span>"
                                                       for r in ratios) + "</span>")
            row.append(f'<td title="{escape(cell_tip(s))}">{text}</td>')
        rows.append("".join(row) + "</tr>")
    rows.append("</tbody></table>")
    return rows


def _facts(context: Dict[str, object], counts_only: bool = False) -> List[str]:
    machine = context.get("machine") or {}
    run = context.get("run") or {}
    items = []
    date = machine.get("date") or "?"
    finished = f" to {context['finished']}" if context.get("finished") else ""
    items.append(f"Date: {date}{finished}; source revision {context.get('revision') or '?'}")
    items.append(f"Machine: {machine.get('host_name') or '?'}: {machine.get('cpu_model') or '?'}, "
                 f"{machine.get('logical_cpus') or '?'} logical CPUs, "
                 f"{context_mod.cpus_text(context)}; {machine.get('kernel') or '?'}")
    for name in run.get("presets") or []:
        tc = (context.get("presets") or {}).get(name) or {}
        text = (f"Toolchain {name}: {tc.get('compiler_version') or tc.get('compiler') or '?'}, "
                f"{tc.get('standard_library') or '?'} {tc.get('standard_library_version') or ''}"
                .rstrip() + f", build type {tc.get('build_type') or '?'}")
        flags = tc.get("compile_flags") or tc.get("cxx_flags")
        if flags:
            text += f", flags {flags}"
        if tc.get("runs_under"):
            text += f"; run under {tc['runs_under'].get('wine_version') or 'Wine'}"
        items.append(text)
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    from .report import allocator_text
    items.append("Allocators: " + "; ".join(allocator_text(a, context, run.get("presets") or [])
                                           for a in allocators))
    # A counts-only run's sweep is told with its counts (see _counts_facts).
    if run.get("pairs") and not counts_only:
        items.append("Sweep: n × sorts per run " + ", ".join(f"{n}×{c}" for n, c in run["pairs"])
                     + f"; {run.get('repeat')} runs of each executable, interleaved, after "
                     f"{run.get('warmup', 0)} warm-up run"
                     f"{'' if run.get('warmup', 0) == 1 else 's'}")
    seconds = (context.get("state") or {}).get("seconds")
    if isinstance(seconds, (int, float)):
        from ..core.units import clock
        state = context.get("state") or {}
        items.append(f"Wall time: {clock(seconds)} for {state.get('jobs_done', '?')} of "
                     f"{state.get('jobs_planned', '?')} runs")
    placement = layouts.describe(context)
    if placement:
        items.append(placement)
    return items


def _steadying(cells: Sequence[Summary], context: Dict[str, object]) -> List[str]:
    """What report.md's head says would steady the figures, for the page's."""
    from .report import noise_headline
    run, machine = context.get("run") or {}, context.get("machine") or {}
    if not cells or "repeat" not in run or "elements" not in run:
        return []
    lines = noise_headline(cells, {**context, "run": run, "machine": machine})
    return [line for line in lines if line.startswith("To steady the figures")]


def _inline(text: str) -> str:
    """**bold** and `code` of a line of report.md, escaped."""
    out = escape(text)
    out = re.sub(r"\*\*(.+?)\*\*", r"<strong>\1</strong>", out)
    return re.sub(r"`(.+?)`", r"<code>\1</code>", out)


def sections_html(lines: Sequence[str]) -> List[str]:
    """Sections other parts of the tool write for report.md (headings,
    paragraphs, bullets, tables), as the page shows them."""
    out: List[str] = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(set(c) <= set("-:") for c in cells):
                    rows.append(cells)
                i += 1
            head, *body = rows or [[]]
            out.append("<table><thead><tr>" + "".join(f"<th>{_inline(c)}</th>" for c in head)
                       + "</tr></thead><tbody>"
                       + "".join("<tr>" + "".join(f"<td>{_inline(c)}</td>" for c in r) + "</tr>"
                                 for r in body) + "</tbody></table>")
            continue
        if line.startswith("- "):
            items = []
            while i < len(lines) and lines[i].startswith("- "):
                items.append(f"<li>{_inline(lines[i][2:])}</li>")
                i += 1
            out.append("<ul>" + "".join(items) + "</ul>")
            continue
        if line.startswith("#"):
            level = min(len(line) - len(line.lstrip("#")), 3)
            out.append(f"<h{level}>{_inline(line.lstrip('#').strip())}</h{level}>")
        elif line.strip():
            out.append(f"<p>{_inline(line)}</p>")
        i += 1
    return out


# -- Counts -------------------------------------------------------------------

# The columns of a counts table, each the sum of these figures per element
# sorted: misses and branches read as a whole there, and the hover text of
# a row splits them into instruction and data, conditional and indirect.
COUNT_COLUMNS = (
    ("instructions", ("instructions",)),
    ("L1 misses (I+D)", ("l1i_misses", "l1d_misses")),
    ("LL misses (I+D)", ("lli_misses", "lld_misses")),
    ("branches", ("branches", "indirect_branches")),
    ("mispredicted branches", ("conditional_mispredicts", "indirect_mispredicts")),
    ("estimated cycles", (counts_mod.CYCLES,)),
)
MISPREDICTED = ("conditional_mispredicts", "indirect_mispredicts")


def count_text(value: Optional[float]) -> str:
    """A count per element: three significant digits, two below 0.01
    (503, 0.0714, 0.000060); an em dash for none."""
    if value is None or not math.isfinite(value):
        return MISSING
    return significant(value, 3 if value == 0 or abs(value) >= 0.01 else 2)


def _summed(c, names: Sequence[str]) -> Optional[float]:
    values = [c.per_element.get(f) for f in names]
    return None if any(v is None for v in values) else sum(values)


def _spread_text(spread: float) -> str:
    return "∞" if not math.isfinite(spread) else f"{100 * spread:.3g}%"


def count_reasons(c) -> List[str]:
    """Why a counts cell is marked, one line per mark."""
    out = []
    if c.disagree:
        out.append(f"{cells_mod.DISAGREE_MARK} its {c.n_runs} runs differ: " + ", ".join(
            f"{counts_mod.TITLES[f]} by {_spread_text(d)}" for f, d in c.disagree.items())
            + " (the counts of one build should repeat exactly)")
    if c.planned is not None and c.n_runs < c.planned:
        out.append(f"{cells_mod.SHORT_MARK} {c.n_runs} of {c.planned} planned runs")
    return out


def count_tip(c) -> str:
    """Everything about a counts cell, for its hover text."""
    label = c.case.rstrip(" ")
    name = english(c.program, c.case)
    lines = [f"{name} · {label}" if name != label else label,
             f"{c.program}-{c.type_name}, {c.preset}"
             + (f", {c.allocator}" if c.allocator != DEFAULT_ALLOCATOR else "")
             + f", n = {c.size}, {c.count} sort{'' if c.count == 1 else 's'} per run",
             "per element sorted" + (f", median of {c.n_runs} runs" if c.n_runs > 1 else "")
             + ":"]
    for f in (counts_mod.CYCLES,) + tuple(x for x in counts_mod.FIGURES
                                         if x != counts_mod.CYCLES):
        lines.append(f"  {count_text(c.per_element.get(f))} {counts_mod.TITLES[f]}")
    return "\n".join(lines + count_reasons(c))


def _count_mark(c) -> str:
    if not c.marks:
        return ""
    return (f'<span class="mark" title="{escape("; ".join(count_reasons(c)))}">'
            f"{escape(c.marks)}</span>")


def _count_value(names: Sequence[str]):
    """value(c) for _series_of: the sum of the figures per element."""
    def value(c):
        v = _summed(c, names)
        return None if v is None or v < 0 else (v, None, None)
    return value


def count_charts(name: str, group: List, found: Sequence[Tuple[str, str]]
                 ) -> List[Tuple[str, str]]:
    """The charts of one program and type from its counts, as (kind, SVG):
    estimated "cycles" per element against n, each case's estimated cycles
    over its baseline ("cycles-baseline"), "mispredicts" per element, and
    each case over the first of several variants ("cycles-variants").
    Counts repeat exactly, so no point has a band."""
    program = PROGRAMS[group[0].program]
    drawn = list(found) if len(found) <= MANY_VARIANTS else list(found[:1])
    split = case_groups(program, group[0].type_name)
    x_title = "n (elements per sort)"

    def heading(v, what: str) -> str:
        label = _variant_label(v, found)
        return name + (f" ({label})" if label else "") + (f", {what}" if what else "")

    def per_variant(title: str, value, y_title: str, with_baselines: bool = False, **draw):
        """Small multiples of one figure: a chart per variant and group of
        cases, as the times have them."""
        def made():
            for what, cases in split:
                shown = list(cases)
                if with_baselines:
                    for c in program.cases_for(group[0].type_name):
                        if c.name in {x.baseline for x in cases} and c not in shown:
                            shown.append(c)
                for v in drawn:
                    yield (f"{heading(v, what)}: {title}",
                           _series_of(group, [v], value, count_tip, cases=shown, named=False),
                           lambda t, series, shared: charts.line_chart(
                               t, series, x_title, y_title, shared=shared, **draw),
                           what)
        return made

    out = _multiples("cycles", per_variant(
        "estimated cycles per element, from callgrind's counts",
        _count_value((counts_mod.CYCLES,)), "estimated cycles per element", True,
        y_label=charts.count_tick, zero=True))
    by_key = {(c.case, c.size, c.preset, c.allocator): c for c in group}

    def over_baseline(c):
        case = case_by_name(program, c.case)
        base = by_key.get((case.baseline, c.size, c.preset, c.allocator)) if case else None
        if base is None or not base.cycles or not c.cycles:
            return None
        return c.cycles / base.cycles, None, None

    baselines = " / ".join(sorted({english(program.name, c.baseline) for c in program.cases
                                   if c.baseline}))
    if baselines:
        out += _multiples("cycles-baseline", per_variant(
            f"each case's estimated cycles over {baselines} at the same n (below 1 is "
            "cheaper)", over_baseline, f"estimated cycles over {baselines}",
            y_label=charts.ratio_tick, reference=1.0, span=charts.RATIO_LOG_SPAN))
    out += _multiples("mispredicts", per_variant(
        "mispredicted branches per element, conditional and indirect",
        _count_value(MISPREDICTED), "mispredicted branches per element",
        y_label=charts.count_tick, zero=True))
    if len(found) > 1:
        first = found[0]

        def over_first(c):
            if (c.preset, c.allocator) == first:
                return None
            other = by_key.get((c.case, c.size) + first)
            if other is None or not other.cycles or not c.cycles:
                return None
            return c.cycles / other.cycles, None, None

        label = _variant_label(first, found)
        if len(drawn) == len(found):
            series = _series_of(group, found, over_first, count_tip)
            title = f"{name}: each case's estimated cycles over {label} (below 1 is cheaper)"
        else:
            series = _mean_series(group, found, over_first)
            title = (f"{name}: each variant's estimated cycles over {label}, geometric mean "
                     "over the cases (below 1 is cheaper)")
        if series:
            out.append(("cycles-variants", charts.line_chart(
                title, series, x_title, f"estimated cycles over {label}", charts.ratio_tick,
                reference=1.0, span=charts.RATIO_LOG_SPAN)))
    return out


def _count_table(group: List, variant: Tuple[str, str], first: Optional[Tuple[str, str]],
                 first_label: str) -> List[str]:
    """One table of a program's counts under one variant: a block of rows
    per n, a row per case, a column per figure; beside the estimated
    cycles in grey their ratio to the baseline (and to the first variant).
    It scrolls within its own box where the page is narrower."""
    program = PROGRAMS[group[0].program]
    by_key = {(c.case, c.size, c.preset, c.allocator): c for c in group}
    sizes = sorted({c.size for c in group if (c.preset, c.allocator) == variant})
    rows = ['<div class="scroll"><table class="counts"><thead><tr><th>case</th>'
            + "".join(f"<th>{escape(h)}</th>" for h, _ in COUNT_COLUMNS) + "</tr></thead>"]
    for n in sizes:
        found = [(case, by_key.get((case.name, n) + variant))
                 for case in program.cases_for(group[0].type_name)]
        found = [(case, c) for case, c in found if c is not None]
        if not found:
            continue
        reps = sorted({c.count for _, c in found})
        per_run = "/".join(str(r) for r in reps)
        rows.append(f'<tbody><tr class="n"><th>n = {size_text(n)}, {per_run} '
                    f'sort{"" if reps == [1] else "s"} per run</th>'
                    f'<th colspan="{len(COUNT_COLUMNS)}"></th></tr>')
        for case, c in found:
            row = [f'<tr title="{escape(count_tip(c))}"><td>'
                   f"{escape(english(program.name, case.name))}</td>"]
            for _, names in COUNT_COLUMNS:
                text = escape(count_text(_summed(c, names)))
                if names == (counts_mod.CYCLES,):
                    ratios = []
                    base = by_key.get((case.baseline, n) + variant) if case.baseline else None
                    if base is not None and base is not c and base.cycles and c.cycles:
                        ratios.append(ratio_text(c.cycles / base.cycles))
                    other = by_key.get((case.name, n) + first) if first else None
                    if other is not None and other.cycles and c.cycles:
                        ratios.append(f"{ratio_text(c.cycles / other.cycles)} {first_label}")
                    if ratios:
                        text += f'<span class="r">{escape(", ".join(ratios))}</span>'
                    text += _count_mark(c)
                row.append(f"<td>{text}</td>")
            rows.append("".join(row) + "</tr>")
        rows.append("</tbody>")
    rows.append("</table></div>")
    return rows


def count_ranking(group: Sequence, variant: Tuple[str, str]) -> Tuple[Optional[int], List]:
    """The counts cells of one program and type under one variant at the
    largest n where at least two cases have counts, cheapest in estimated
    cycles first."""
    mine = [c for c in group if (c.preset, c.allocator) == variant and c.cycles]
    for n in sorted({c.size for c in mine}, reverse=True):
        at = sorted((c for c in mine if c.size == n), key=lambda c: c.cycles)
        if len(at) >= 2 or n == min(c.size for c in mine):
            return n, at
    return None, []


def count_ranking_text(ranked: Sequence) -> str:
    """'std::sort 410 estimated cycles; quick sort 1.07×, qsort 2.10×':
    without a ± since counts do not vary from run to run."""
    if not ranked:
        return "no counts"
    best = ranked[0]
    head = f"{english(best.program, best.case)} {count_text(best.cycles)} estimated cycles"
    parts = [f"{english(c.program, c.case)} {ratio_text(c.cycles / best.cycles)}"
             for c in ranked[1:]]
    return head + ("; " + ", ".join(parts) if parts else "")


def counts_agreement(count_cells: Sequence, counts_only: bool) -> str:
    """Whether the counts cells that ran more than once agree: in place of
    a time's noise, since counts repeat exactly."""
    # Runs in two layouts are not two runs of one program: agreement is
    # judged within a layout.
    twice = [c for c in count_cells if c.runs_per_layout > 1]
    layouts = max((c.n_runs // max(c.runs_per_layout, 1) for c in count_cells), default=1)
    where = f" in each of its {layouts} code layouts" if layouts > 1 else ""
    if not twice:
        text = ("counts repeat exactly, unlike times: a second run of one build counts the "
                f"same, so each of the {len(count_cells)} cells ran once{where}")
        if counts_only:
            text += " (`--repeat 2` runs each twice and marks any cell whose runs differ)"
    else:
        fewest = min(c.runs_per_layout for c in twice)
        times = ("twice" if fewest == 2 else f"{fewest} times") + where
        more = "" if fewest == max(c.runs_per_layout for c in twice) else " or more"
        apart = [c for c in twice if c.disagree]
        spreads = cells_mod.largest_spreads(twice)
        others = [v for k, v in spreads.items() if k != "instructions"]
        largest = (f"largest difference: instructions "
                   f"{_spread_text(spreads.get('instructions', 0.0))}, any other counter "
                   f"{_spread_text(max(others, default=0.0))}")
        if not apart:
            text = (f"counts repeat exactly: {len(twice)} of {len(count_cells)} cells ran "
                    f"{times}{more} and agree" + ("" if not any(spreads.values())
                                                   else f" ({largest})"))
        else:
            text = (f"{len(apart)} of {len(twice)} cells that ran {times}{more} differ beyond "
                    f"{100 * cells_mod.limit('instructions'):g}% in instructions or "
                    f"{100 * cells_mod.AGREE_OTHER:g}% in another counter, marked "
                    f"{cells_mod.DISAGREE_MARK} ({largest}); the counts of one build should "
                    "repeat exactly, so those cells depend on more than the build")
    short = sum(1 for c in count_cells if c.planned is not None and c.n_runs < c.planned)
    if short:
        text += f"; {short} cells {cells_mod.SHORT_MARK} short of runs"
    return text


def _bytes_text(size: int) -> str:
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} bytes"


def _model_text(model: Dict[str, float]) -> str:
    """A cost model's weights in words: '0.25 per instruction + 2.5 per L1
    miss + 50 per LL miss + 20 per mispredicted branch'."""
    return (f"{model.get('instruction', 1):g} per instruction + {model.get('l1_miss', 0):g} "
            f"per L1 miss + {model.get('ll_miss', 0):g} per LL miss + "
            f"{model.get('mispredict', 0):g} per mispredicted branch")


def _counts_facts(context: Dict[str, object], counts_only: bool) -> List[str]:
    """What the head says of the counts: how they were made (valgrind's
    version, the simulated caches, the sweep) and the cost model in words."""
    record = (context.get("run") or {}).get("counts") or {}
    caches = record.get("caches") or {}
    geometry = ", ".join(f"{name} {_bytes_text(g['bytes'])} {g['ways']}-way"
                         for name, g in caches.items() if g.get("bytes") and g.get("ways"))
    lines = sorted({g["line_bytes"] for g in caches.values() if g.get("line_bytes")})
    if lines:
        geometry += f", {'/'.join(map(str, lines))}-byte lines"
    text = ("Measured: counts, not times" if counts_only else
            "Measured: times, and counts in runs of their own")
    text += (f": every program ran under callgrind (valgrind {record.get('valgrind') or '?'}), "
             "which counted each cell's timed interval only, in simulated caches ("
             + (geometry or "?") + ") and a simulated branch predictor, the same on any machine")
    if record.get("pairs"):
        repeat = record.get("repeat")
        text += ("; n × sorts per run " + ", ".join(f"{n}×{c}" for n, c in record["pairs"])
                 + (f"; {repeat} run{'' if repeat == 1 else 's'} of each executable"
                    if repeat else ""))
    model = (f"Cost model: estimated cycles = {_model_text(counts_mod.COST)} (conditional "
             "or indirect), from the simulated events; an LL miss is also an L1 miss and "
             "pays both prices")
    recorded = record.get("cost_model") or {}
    if recorded and any(recorded.get(k) != v for k, v in counts_mod.COST.items()):
        model += (f" (the run recorded another model, {_model_text(recorded)}; the figures "
                  "here are reckoned anew from the counts)")
    return [text, model]


def counts_legend() -> str:
    """The paragraph that says how to read a counts figure and its marks."""
    return ('<p class="small">Every counts figure is per element sorted: what callgrind '
            "counted over a cell's timed interval, over n and the sorts per run. L1 and LL "
            "misses count instruction and data misses together, branches and mispredicted "
            "branches the conditional and indirect ones; hover over a point or a row for each "
            f"counter. Marks: {cells_mod.DISAGREE_MARK} the runs of the cell differ beyond "
            f"{100 * cells_mod.limit('instructions'):g}% in instructions or "
            f"{100 * cells_mod.AGREE_OTHER:g}% in another counter; {cells_mod.SHORT_MARK} "
            "fewer runs than planned. Each y axis is logarithmic when its values span more "
            f"than a factor of {charts.LOG_SPAN:g} (a ratio's more than "
            f"{charts.RATIO_LOG_SPAN:g}), linear "
            "otherwise; the axis says which.</p>")


def _count_section(name: str, group: List, found: Sequence[Tuple[str, str]],
                   heading: Optional[str]) -> List[str]:
    """The counts of one program and type: its charts, then a table per
    variant. heading: an h3 over them (in a run that also timed)."""
    program = PROGRAMS[group[0].program]
    body = [heading] if heading else []
    body += _chart_rows(count_charts(name, group, found))
    baseline = " / ".join(sorted({english(program.name, c.baseline) for c in program.cases
                                  if c.baseline})) or "the first case"
    mine = [v for v in found if any((c.preset, c.allocator) == v for c in group)]
    first = mine[0] if mine else None
    for v in mine:
        label = _variant_label(v, mine)
        if label:
            body.append(f"<h4>{escape(name)} counts, {escape(label)}</h4>")
        body.append('<p class="small">Per element sorted; in grey the estimated cycles over '
                    + escape(baseline)
                    + (f" and over {escape(_variant_label(first, mine))}" if v != first else "")
                    + ".</p>")
        body += _count_table(group, v, first if v != first else None,
                             _variant_label(first, mine) if first else "")
    return body


def _ranked_text(found, text) -> Tuple[Optional[int], str]:
    """(n, the ranking's line) from ranking() or count_ranking()."""
    n, ranked = found
    return n, text(ranked)


def _rank_table(rows: Dict[str, Tuple[Optional[int], str, int, str]], marked_what: str
                ) -> List[str]:
    """The fastest-case table: per program (n, its ranking's line, how many
    of its cells are marked, the anchor of its section)."""
    out = ['<table class="rank"><tbody>']
    for name, (n, line, marked, anchor) in rows.items():
        out.append(f'<tr><td><a href="#{anchor}">{name}</a></td>'
                   f"<td>n = {size_text(n) if n else '?'}</td>"
                   f"<td>{escape(line)}"
                   + (f' <span class="mark" title="{marked_what}; hover over a mark for its '
                      f'reason">{marked} marked</span>' if marked else "") + "</td></tr>")
    out.append("</tbody></table>")
    return out


def _run_line(cells: Sequence[Summary], count_cells: Sequence, context: Dict[str, object],
              state: str, complete: bool) -> str:
    """The page's first line: the run's state (in red when it is
    incomplete), then what ran, under what and at which n, in a line short
    enough that the results follow it on a phone's first screen."""
    names = list(groups(cells)) + [n for n in groups(count_cells) if n not in groups(cells)]
    if len(names) <= 3:
        what = ("" if not names else names[0] if len(names) == 1 else
                ", ".join(names[:-1]) + " and " + names[-1])
    else:
        programs = list(dict.fromkeys(n.split("-")[0] for n in names))
        what = f"{len(names)} executables of " + ", ".join(programs)
    found = list(dict.fromkeys(variants(cells, context) + variants(count_cells, context)))
    presets = list(dict.fromkeys(p for p, _ in found))
    allocators = list(dict.fromkeys(a for _, a in found))
    sizes = sorted({s.size for s in cells} | {c.size for c in count_cells})
    parts = [what] if what else []
    if presets:
        parts.append(", ".join(presets) + " with " + ", ".join(allocators))
    if sizes:
        parts.append(f"n = {size_text(sizes[0])}" if len(sizes) == 1 else
                     f"n = {size_text(sizes[0])} to {size_text(sizes[-1])}")
    if count_cells:
        parts.append("counts only" if not cells else "times and counts")
    return (f'<p class="run"><span class="state{"" if complete else " incomplete"}">'
            f"{escape(state[0].upper() + state[1:])}</span>"
            + (" — " + escape(", ".join(parts)) + "." if parts else "")
            + ' <a class="small" href="#setup">How it ran ↓</a></p>')


def _fold(summary: str, body: Sequence[str], anchor: str = "") -> str:
    """A part of the page shown by its one-line summary until the reader
    opens it (a <details> element: no script needed)."""
    where = f' id="{anchor}"' if anchor else ""
    return f"<details{where}><summary>{summary}</summary>" + "".join(body) + "</details>"


# Lines of other parts of the tool that end in what to do about them: the
# governor's warning ("...; for steadier figures set it to 'performance' and
# pin the run ...") and the noise of a run most of whose cells carry one
# mark ("...; to steady it, run when ..., pin ..., set ... and raise
# --repeat"). The page keeps each fact where it is and says the remedy
# once, among the other advice.
REMEDIES = ("; for steadier figures ", "; to steady it, ")
STEADY = "To steady the figures: "
# What a piece of advice is about, by the words that name it: a second
# piece on what is advised already is left out.
ADVICE_TOPICS = (("pin", ("taskset", "pin the run")), ("governor", ("governor",)),
                 ("repeat", ("--repeat",)), ("elements", ("--elements",)),
                 ("idle", ("run when",)))


def _remedy(text: str) -> Tuple[str, List[str]]:
    """(the fact, each thing it advises) of a line; (text, []) for a line
    that advises nothing."""
    for mark in REMEDIES:
        fact, found, remedy = text.partition(mark)
        if found:
            clauses = [c.strip() for c in re.split(r", (?!e\.g\.)| and ", remedy.rstrip("."))]
            # "set it to 'performance'": "it" is the governor its fact names.
            return fact, [re.sub(r"^set it to\b", "set the CPU frequency governor to", c)
                          for c in clauses if c]
    return text, []


def _topics(text: str) -> set:
    return {key for key, words in ADVICE_TOPICS if any(w in text for w in words)}


def _advice(steadying: Sequence[str], remedies: Sequence[str]) -> List[str]:
    """The advice of a run, each piece once: what report.md's head says
    would steady the figures, then the remedies other lines ended in that
    it does not already give."""
    items: List[str] = []
    for line in steadying:
        text = line[len(STEADY):] if line.startswith(STEADY) else line
        items += [part for part in text.rstrip(".").split("; ") if part]
    covered = set().union(*map(_topics, items))
    for clause in remedies:
        topics = _topics(clause)
        if clause in items or (topics and topics <= covered):
            continue
        items.append(clause)
        covered |= topics
    return [item[0].upper() + item[1:] for item in items]


def _noise_summary(cells: Sequence[Summary], count_cells: Sequence) -> str:
    """The noise details' summary: the run's verdict on its noise, seen
    without opening them."""
    parts = []
    if cells or not count_cells:
        from .verdict import noise
        found = noise(cells)
        parts.append("Noise unknown" if found is None else
                     f"Noise: the run was {found[0]}, {found[1]} of {len(cells)} cells noisy")
    if count_cells:
        parts.append("whether the counts repeat" if parts else
                     "Counts: whether their runs agree")
    return "; ".join(parts)


def report_page(cells: Sequence[Summary], context: Dict[str, object], state: str,
                complete: bool, notes: Sequence[str] = (), extra: Sequence[str] = (),
                count_cells: Sequence = ()) -> str:
    """report.html of a run, its results first: the title, a line of what
    ran, the fastest case per program, then each program's charts and
    tables. How the run was made (machine, toolchains, sweep, layouts, cost
    model, warnings, notes), its noise and what would steady it follow them,
    each folded under a one-line summary. extra: HTML sections other parts
    of the tool add (runs at once and their neighbours, counts against
    time), shown after the programs; what comes before their first heading
    (the builds, the variants left out) tells of the set-up and is folded
    with it. count_cells: the counts of a run that measured them; without
    times they take the times' place, with times they follow them."""
    found = variants(cells, context)
    grouped = groups(cells)
    count_found = variants(count_cells, context)
    count_grouped = groups(count_cells)
    counts_only = bool(count_cells) and not cells
    facts = _facts(context, counts_only)
    if count_cells:
        facts += _counts_facts(context, counts_only)
        frame = counts_text.frame_text(count_cells)
        if frame:
            facts.append("Frame: " + frame)
    remedies: List[str] = []
    warnings = []
    for w in context.get("warnings") or []:
        fact, said = _remedy(w)
        warnings.append(fact)
        remedies += said
    # A run without times has no noise to tell: its counts repeat exactly.
    noise_lines = []
    if cells or not count_cells:
        fact, said = _remedy(noise_text(cells, context))
        noise_lines.append(f"Noise: {fact}")
        remedies = said + remedies
    if count_cells:
        noise_lines.append(f"Counts: {counts_agreement(count_cells, counts_only)}")
    advice = _advice(_steadying(cells, context) if cells else [], remedies)
    headed = next((i for i, h in enumerate(extra) if re.match(r"<h[1-3]\b", h)), len(extra))
    setup_extra, sections = list(extra[:headed]), list(extra[headed:])

    body = ["<h1>seqbench report</h1>", _run_line(cells, count_cells, context, state, complete)]
    if (found and grouped) or (count_found and count_grouped):
        body.append("<h2>Fastest case per program</h2>")
    if found and grouped:
        first = found[0]
        label = _variant_label(first, found)
        where = ", " + escape(label) if label else ""
        if count_cells:
            body.append("<h3>By time</h3>")
        body += _rank_table(
            {name: (*_ranked_text(ranking(group, first), lambda r: ranking_text(r, 10_000)),
                    sum(1 for s in group if s.flagged), name)
             for name, group in grouped.items()},
            "cells marked as not to be trusted")
        # The ranking first, how to read it after.
        body.append(f"<p class=\"small\">At the largest n measured{where}: "
                    "the fastest case with its time per element, then the others as multiples "
                    "of it. ± is the two figures' err% combined, the distance from a median "
                    "within which half of its runs lie: a spread, not an interval. Cases whose "
                    "intervals overlap the fastest's are a tie.</p>")
        for line in variant_changes(cells, context):
            body.append(f"<p>{escape(line)}.</p>")
    if count_found and count_grouped:
        first = count_found[0]
        label = _variant_label(first, count_found)
        where = ", " + escape(label) if label else ""
        if cells:
            body.append("<h3>By counts: estimated cycles</h3>")
        body += _rank_table(
            {name: (*_ranked_text(count_ranking(group, first), count_ranking_text),
                    sum(1 for c in group if c.marks), f"{name}-counts" if cells else name)
             for name, group in count_grouped.items()},
            "cells whose runs disagree or fell short")
        body.append(f'<p class="small">By estimated cycles at the largest n counted{where}: '
                    "the cheapest case with its estimated cycles per element, then the others "
                    "as multiples of it; counts do not vary from run to run, so no ± goes with "
                    "them.</p>")
    # How to read the charts and tables, folded just above them.
    legend = []
    if cells or not count_cells:
        legend.append('<p class="small">Every figure is the median time per element (the time of '
                      "one sort over n) of the runs; hover over a point or a cell for the time "
                      "per sort, the interval of the median, the run count and the program's own "
                      "label. Marks: " + escape("; ".join(f"{f.mark} {f.meaning}" for f in FLAGS))
                      + ". Each y axis is logarithmic when its values span more than a factor of "
                      f"{charts.LOG_SPAN:g} (a ratio's more than {charts.RATIO_LOG_SPAN:g}), "
                      "linear otherwise; the axis says which. A ringed point is marked; the "
                      "tables say how.</p>")
    if count_cells:
        legend.append(counts_legend())
    body.append(_fold("How to read the figures and their marks", legend))
    names = list(grouped) + [n for n in count_grouped if n not in grouped]
    for name in names:
        body.append(f'<h2 id="{name}">{name}</h2>')
        group = grouped.get(name)
        if group:
            body += _time_section(name, group, found)
        if name in count_grouped:
            heading = f'<h3 id="{name}-counts">{escape(name)}: counts</h3>' if cells else None
            body += _count_section(name, count_grouped[name], count_found, heading)
    body += sections
    body.append("<h2>About this run</h2>")
    said = ([f"{len(warnings)} warning{'' if len(warnings) == 1 else 's'}"] if warnings else [])
    body.append(_fold(
        escape("Set-up: " + ", ".join(_fact_names(facts)) + (" · " + said[0] if said else "")),
        ['<ul class="facts">' + "".join(f"<li>{_inline(t)}</li>" for t in facts) + "</ul>"]
        + [f'<p class="warning">Warning: {escape(w)}</p>' for w in warnings]
        + setup_extra + [f'<p class="small">Note: {escape(note)}</p>' for note in notes],
        "setup"))
    body.append(_fold(escape(_noise_summary(cells, count_cells)),
                      ['<ul class="facts">' + "".join(f"<li>{_inline(t)}</li>"
                                                      for t in noise_lines) + "</ul>"], "noise"))
    if advice:
        body.append(_fold("To steady the figures", [
            '<ul class="facts">' + "".join(f"<li>{_inline(a)}</li>" for a in advice) + "</ul>"],
            "advice"))
    return _doc("seqbench report", body)


def _fact_names(facts: Sequence[str]) -> List[str]:
    """What the lines of the run's facts tell, by the word each begins
    with ("Date: ...", "Toolchain gcc: ..."), for the summary over them."""
    out: List[str] = []
    for fact in facts:
        name = fact.split(":", 1)[0].lower()
        name = "toolchain" if name.startswith("toolchain ") else name
        name = {"measured": "what was measured"}.get(name, name)
        if name not in out:
            out.append(name)
    return out


def _chart_box(svg: str) -> str:
    """A chart in a box of its own, which a narrow page scrolls sideways
    rather than shrink the chart's text past reading."""
    return f'<div class="chartbox">{svg}</div>'


def _chart_rows(made: Sequence[Tuple[str, str]]) -> List[str]:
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


def _time_section(name: str, group: List[Summary], found: Sequence[Tuple[str, str]]
                  ) -> List[str]:
    """The times of one program and type: its charts, then a table per
    variant."""
    program = PROGRAMS[group[0].program]
    body = _chart_rows(program_charts(name, group, found))
    baseline = sorted({english(program.name, c.baseline) for c in program.cases if c.baseline})
    mine = [v for v in found if any((s.preset, s.allocator) == v for s in group)]
    first = mine[0] if mine else None
    placed = any(s.layout_p is not None for s in group)
    for v in mine:
        label = _variant_label(v, mine)
        if label:
            body.append(f"<h3>{escape(name)}, {escape(label)}</h3>")
        body.append('<p class="small">Time per element, in grey ± its err% (half the runs lie '
                    "within it)" + (", ⇔ the layout spread" if placed else "")
                    + "; below it the ratio to "
                    + escape(" / ".join(baseline) or "the first case")
                    + (f" and to {escape(_variant_label(first, mine))}"
                       if v != first else "") + ".</p>")
        body += ['<div class="scroll">'] + _table(group, v, first if v != first else None,
                                                  _variant_label(first, mine) if first else "")
        body.append("</div>")
    return body


def _ratio_interval(c) -> Tuple[Optional[float], Optional[float]]:
    """The 95% interval of a cell's B/A from its runs (compare.Comparison
    ratio_interval)."""
    interval = c.ratio_interval
    return (None, None) if interval is None else interval[:2]


def compare_tip(c) -> str:
    from ..commands.compare import verdict_text
    label = c.case.rstrip(" ")
    low, high = _ratio_interval(c)
    side_a = c.preset_a + ("" if c.allocator_a == DEFAULT_ALLOCATOR else f"/{c.allocator_a}")
    side_b = c.preset_b + ("" if c.allocator_b == DEFAULT_ALLOCATOR else f"/{c.allocator_b}")
    lines = [f"{c.program}-{c.type_name} {english(c.program, c.case)} · {label}, n = {c.size}",
             verdict_text(c),
             f"A ({side_a}): {per_element_text(c.median_a, c.size)} per element "
             f"{percent_text(c.err_a)}, {us_text(c.median_a)} per sort, {len(c.a)} runs",
             f"B ({side_b}): {per_element_text(c.median_b, c.size)} per element "
             f"{percent_text(c.err_b)}, {us_text(c.median_b)} per sort, {len(c.b)} runs"]
    if c.p is not None:
        lines.append(f"p = {c.p:.3g} (Mann-Whitney U)")
    return "\n".join(lines)


def _anchor(title: str) -> str:
    return "cmp-" + re.sub(r"[^A-Za-z0-9]+", "-", title).strip("-")


def _verdict_html(c) -> str:
    """A cell's verdict line, its word in bold."""
    from ..commands.compare import verdict_text
    text = escape(verdict_text(c))
    for word in ("slower", "faster", "not significant"):
        if c.verdict == word:
            return text.replace(escape(word), f"<strong>{escape(word)}</strong>", 1)
    return text


def compare_page(result, dir_a: str, dir_b: str, differences: Sequence[Tuple[str, str, str]],
                 geo: Optional[Tuple[float, Optional[float], Optional[float]]]) -> str:
    """compare.html of a comparison (compare.Result): for two separate runs
    the drift first; the timed cells' verdicts overall and per program and
    type (its geometric mean with its interval, the cells apart, every
    cell's verdict); the counts cells in a section of their own."""
    from ..commands.compare import (GEOMETRIC_RULE, answer_lines, drift_lines, method_text,
                          nothing_apart_text, overall_text, program_groups, verdict_counts)
    from ..core.stats import geometric_mean_interval
    comparisons = [c for c in result.comparisons if c.ratio]
    counted = result.counts
    timed = bool(result.comparisons) or not counted
    bars = []
    for c in comparisons:
        low, high = _ratio_interval(c)
        kind = "same" if not c.apart else "faster" if c.ratio < 1 else "slower"
        bars.append(charts.Bar(c.ratio, low, high, kind, compare_tip(c)))
    body = ["<h1>seqbench compare: B/A</h1>",
            f"<p>A = <code>{escape(dir_a)}</code><br>B = <code>{escape(dir_b)}</code></p>",
            # The answer first: each case that moved, then what the rest
            # could have shown.
            "<h2>What moved</h2>", '<ul class="moves">'
            + "".join(f"<li>{escape(line.strip())}</li>" for line in answer_lines(result))
            + "</ul>"]
    if timed and result.drift:
        head, tail = drift_lines(result.drift)
        body.append(f'<p class="warning"><strong>{_inline(head)}.</strong> '
                    f"{_inline(tail[0].upper() + tail[1:])}.</p>")
    mean_text = ""
    groups_ = program_groups(comparisons)
    if timed and geo is not None:
        mean, low, high = geo
        mean_text = f"geometric mean {ratio_text(mean)}" + (
            f" [{ratio_text(low)}, {ratio_text(high)}]" if low is not None else "")
        body.append(f"<p class=\"state\">{escape(overall_text(result))}</p>")
        nothing = nothing_apart_text(comparisons)
        if nothing:
            body.append(f"<p>{escape(nothing[0].upper() + nothing[1:])}.</p>")
        # The suite-wide mean after the verdicts: it says how alike the cells
        # moved, which is no answer to which of them did.
        body.append(f"<p>Over {len(comparisons)} paired cells the suite-wide {mean_text}; "
                    f"below 1 means B is faster; {escape(GEOMETRIC_RULE)}.</p>")
        body.append('<p class="small">'
                    f"{escape(method_text(comparisons, result.family, not result.same_directory))}"
                    ".</p>")
    only_a, only_b = result.unpaired.total
    if timed and (only_a or only_b):
        body.append(f"<p>Unpaired and left out: {only_a} cells only in A, {only_b} only in B.</p>")
    if timed and groups_:
        body.append('<table><thead><tr><th>program</th><th>cells</th><th>B/A (geometric mean, '
                    "95% interval)</th><th>slower</th><th>faster</th><th>not significant</th>"
                    "</tr></thead><tbody>")
        for title, cells in groups_:
            g = geometric_mean_interval([c.ratio for c in cells])
            body.append(f'<tr><td><a href="#{_anchor(title)}">{escape(title)}</a></td>'
                        f"<td>{len(cells)}</td><td>{escape(_geo_text(g))}</td>"
                        + "".join(f"<td>{sum(1 for c in cells if c.verdict == v)}</td>"
                                  for v in ("slower", "faster", "not significant"))
                        + "</tr>")
        body.append("</tbody></table>")
    if counted:
        body += _counts_compare_head(result)
    body.append("<h2>What differs between A and B</h2>")
    if differences:
        body.append("<table><thead><tr><th></th><th>A</th><th>B</th></tr></thead><tbody>"
                    + "".join(f"<tr><td>{escape(w)}</td><td>{escape(a)}</td><td>{escape(b)}</td>"
                              "</tr>" for w, a, b in differences) + "</tbody></table>")
    else:
        body.append("<p>Nothing recorded differs.</p>")
    if timed:
        def heading(text: str, tag: str = "h2", anchor: str = "") -> str:
            # Beside the counts, the headings of the times say they are.
            shown = 'Times: ' + text[0].lower() + text[1:] if counted and tag == "h2" else text
            where = f' id="{anchor}"' if anchor else ""
            return f"<{tag}{where}>{escape(shown)}</{tag}>"
        body.append(heading("Every paired cell"))
        body.append(charts.ratio_row_chart("B/A of each paired cell's median, sorted; bar: the "
                                           "95% interval of B/A from the cell's runs", bars,
                                           "B/A", geo[0] if geo else None, mean_text))
        body.append('<p class="small">Each verdict: the time per element of A → B, each ± the '
                    "distance within which half of its runs lie, then B/A (A/B where B is "
                    "faster) with its 95% interval from the runs; \"could show\": the smallest "
                    "change the cell's runs could have shown apart.</p>")
        for title, cells in groups_:
            g = geometric_mean_interval([c.ratio for c in cells])
            body.append(heading(title, "h2" if not counted else "h3", _anchor(title)))
            body.append(f"<p>Geometric mean of B/A {escape(_geo_text(g))} over "
                        f"{len(cells)} cells; {escape(verdict_counts(cells))}.</p>")
            apart = sorted((c for c in cells if c.apart), key=lambda c: c.ratio)
            if apart:
                body.append("<p>Apart:</p><ul>" + "".join(
                    f"<li>{escape(english(c.program, c.case))}, n = {size_text(c.size)}: "
                    f"{_verdict_html(c)}</li>" for c in apart) + "</ul>")
            body += _compare_table(cells)
    if counted:
        body += _counts_compare_section(result)
    return _doc("seqbench compare", body)


def _geo_text(g) -> str:
    if g is None:
        return MISSING
    mean, low, high = g
    return ratio_text(mean) + (f" [{ratio_text(low)}, {ratio_text(high)}]" if low is not None
                               else "")


def _compare_table(comparisons) -> List[str]:
    rows = ["<table><thead><tr><th>case</th><th>n</th><th>verdict</th><th>p</th>"
            '<th title="the smallest difference these runs could have shown apart">could show'
            "</th></tr></thead><tbody>"]
    for c in comparisons:
        rows.append(f'<tr title="{escape(compare_tip(c))}">'
                    f'<td class="name" title="{escape(c.case)}">'
                    f"{escape(english(c.program, c.case))}</td>"
                    f"<td>{size_text(c.size)}</td>"
                    f'<td class="name" style="white-space:normal">{_verdict_html(c)}</td>'
                    f"<td>{'' if c.p is None else f'{c.p:.2g}'}</td>"
                    f"<td>{'' if c.detectable is None else f'{100 * c.detectable:.1f}%'}</td>"
                    "</tr>")
    rows.append("</tbody></table>")
    return rows


def _counts_compare_head(result) -> List[str]:
    """The counts' summary at the head of compare.html: the geometric mean
    of B/A of the estimated cycles and the cells beyond the tolerance."""
    from ..commands.compare import count_ratio_text, counts_overall, differing_parts, moved_text
    overall = counts_overall(result)
    n = len(result.counts)
    body = [f"<p class=\"state\">Counts: over {n} paired cells the geometric mean of B/A of the "
            f"estimated cycles per element is {escape(count_ratio_text(overall['mean']))}; below "
            f"1 means B does less. {len(overall['differing'])} cells differ beyond what two runs "
            f"of one build show ({escape(differing_parts(overall))}).</p>"]
    moved = moved_text(overall)
    if moved:
        body.append(f"<p>{escape(moved[0].upper() + moved[1:])}.</p>")
    only_a, only_b = result.counts_unpaired.total
    if only_a or only_b:
        body.append(f"<p>Unpaired counts cells, left out: {only_a} only in A, {only_b} only "
                    "in B.</p>")
    return body


def counts_compare_tip(c) -> str:
    """The hover text of a paired counts cell: both sides' estimated cycles
    and every counter's B/A, those beyond the tolerance said so."""
    from ..commands.compare import SHORT, _side, count_ratio_text
    from ..measurement.counts import FIGURES
    lines = [f"{c.program}-{c.type_name} {english(c.program, c.case)} · {c.case.rstrip(' ')}, "
             f"n = {c.size}, {plural(c.count, 'sort')} per run"]
    for side, cell in (("A", c.a), ("B", c.b)):
        lines.append(f"{side} ({_side(cell.preset, cell.allocator)}): "
                     f"{_count_figure(cell.cycles)} estimated cycles per element, "
                     f"{cell.n_runs} run{'' if cell.n_runs == 1 else 's'}")
    for figure in FIGURES:
        lines.append(f"{SHORT[figure]}: {_count_figure(c.a.per_element.get(figure))} → "
                     f"{_count_figure(c.b.per_element.get(figure))} per element, B/A "
                     f"{count_ratio_text(c.ratio(figure))}"
                     + (" (beyond the tolerance)" if figure in c.beyond else ""))
    return "\n".join(lines)


def _count_figure(value: Optional[float]) -> str:
    from ..core.units import significant
    return "—" if value is None else significant(value)


DIFFERS_MARK = "Δ"


def _counts_compare_table(counted) -> List[str]:
    from ..commands.compare import SHOWN, beyond_text, count_ratio_text
    from ..measurement.counts import CYCLES
    # Ten columns: the table is set smaller to fit the page's width.
    rows = ['<table style="font-size:.8em"><thead><tr><th rowspan="2">program</th>'
            '<th rowspan="2" class="name">case</th>'
            '<th rowspan="2">n</th><th colspan="2">cycles per element</th>'
            f'<th colspan="{len(SHOWN)}">B/A</th></tr><tr><th>A</th><th>B</th>'
            + "".join(f"<th>{escape(title)}</th>" for title, _ in SHOWN)
            + "</tr></thead><tbody>"]
    for c in counted:
        ratios = []
        for _, figures in SHOWN:
            text = escape(count_ratio_text(c.ratio(*figures)))
            # A shown ratio that sums a counter beyond the tolerance stands out.
            ratios.append(f"<td><b>{text}</b></td>" if set(figures) & set(c.beyond)
                          else f"<td>{text}</td>")
        mark = (f'<span class="mark" title="beyond the tolerance: {escape(beyond_text(c))}">'
                f"{DIFFERS_MARK}</span>" if c.differs else "")
        rows.append(f'<tr title="{escape(counts_compare_tip(c))}"><td>{c.program}-{c.type_name}'
                    f'</td><td class="name">{escape(english(c.program, c.case))}{mark}</td>'
                    f"<td>{size_text(c.size)}</td>"
                    f"<td>{_count_figure(c.a.per_element.get(CYCLES))}</td>"
                    f"<td>{_count_figure(c.b.per_element.get(CYCLES))}</td>{''.join(ratios)}"
                    "</tr>")
    rows.append("</tbody></table>")
    return rows


def _counts_compare_section(result) -> List[str]:
    """compare.html's counts: how far two runs of one build differ, the
    geometric mean per program, the cells beyond that and every paired cell,
    sorted by B/A of the estimated cycles."""
    from ..commands.compare import count_ratio_text, counts_caveats, tolerance_text
    from .counts_text import cost_text
    tolerance = tolerance_text(result.tolerance)
    body = ["<h2>Counts: B/A per counter</h2>",
            "<p>B/A of each counter per element sorted, from the runs under callgrind; the "
            "estimated cycles of both are reckoned with one cost model, "
            f"{escape(cost_text())}. Counts repeat: {escape(tolerance)}. {DIFFERS_MARK} marks a "
            "cell beyond that, and a ratio in bold holds a counter beyond it; hover over a row "
            "for every counter.</p>",
            *(f'<p class="warning">{escape(caveat)}.</p>' for caveat in counts_caveats(result)),
            "<h3>Per program</h3>",
            "<table><thead><tr><th>program</th><th>cells</th><th>B/A est. cycles (geometric "
            "mean)</th><th>cells beyond the tolerance</th></tr></thead><tbody>"]
    for name, (mean, cells) in result.counts_by_program().items():
        body.append(f"<tr><td>{escape(name)}</td><td>{len(cells)}</td>"
                    f"<td>{escape(count_ratio_text(mean))}</td>"
                    f"<td>{sum(1 for c in cells if c.differs)}</td></tr>")
    body.append("</tbody></table>")

    def by_cycles(c):
        r = c.cycles_ratio
        return (r is None, r if r is not None else 0.0)

    differing = [c for c in result.counts if c.differs]
    if differing and len(differing) < len(result.counts):
        body.append("<h3>Cells beyond the tolerance</h3>")
        body += _counts_compare_table(sorted(differing, key=by_cycles))
    body.append("<h3>All paired counts cells, sorted by B/A of the estimated cycles</h3>")
    body += _counts_compare_table(sorted(result.counts, key=by_cycles))
    return body


def sections_page(title: str, lines: Sequence[str]) -> str:
    """A page of report.md-like lines alone (headings, paragraphs, bullets,
    tables)."""
    return _doc(title, sections_html(lines))


def write(path: str, text: str) -> None:
    """Writes a page whole or not at all: a reader never opens half a page."""
    files.write_text(path, text)
