"""report.html's times of one program and type: per variant the charts of
time per element against n, of each case over its baseline and over the
first variant, of every run at the largest n; then a table per variant."""
from html import escape
from typing import List, Optional, Sequence, Tuple

from ..core.names import english
from ..core.programs import PROGRAMS, case_by_name
from ..core.units import percent_text, ratio_text, size_text, time_text
from ..judgement.summary import Summary
from . import charts
from .page_parts import (MANY_VARIANTS, case_groups, cell_tip, chart_rows, flag_mark,
                         mean_series, multiples, per_element_point, series_of, variant_label)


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
        label = variant_label(v, found)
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
                       series_of(group, [v], per_element_point, cases=shown, named=False),
                       lambda t, s, shared: charts.line_chart(
                           t, s, x_title, "time per element", charts.time_tick, shared=shared),
                       what)

    out = multiples("time", time_charts)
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
                           series_of(group, [v], over_baseline, cases=shown, named=False),
                           lambda t, s, shared: charts.line_chart(
                               t, s, x_title, f"time over {over}", charts.ratio_tick,
                               reference=1.0, span=charts.RATIO_LOG_SPAN, shared=shared,
                               reference_text=reference),
                           what)

        out += multiples("baseline", baseline_charts)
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

        label = variant_label(first, found)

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
                               series_of(group, [v], over_first, cases=cases, named=False),
                               ratio, what)
            else:
                yield (f"{name}: each variant over {label}, geometric mean over the cases "
                       "(below 1 is faster)", mean_series(group, found, over_first), ratio, "")

        out += multiples("variants", variant_charts)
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
        label = variant_label(v, found)
        made.append((f"{name}{f' ({label})' if label else ''}: every run at n = {size_text(at)}; "
                     "black bar: the figure (median), band: its interval", strips))
    # One axis for the variants side by side.
    shared = [x for _, strips in made for st in strips for x in st.runs]
    return [charts.strip_chart(title, strips, "time per element", charts.time_tick, shared)
            for title, strips in made]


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
            text += flag_mark(s)
            if ratios:
                # Each ratio whole: a narrow column breaks between them only.
                text += ('<span class="r">' + ", ".join(f"<span>{escape(r)}</span>"
                                                       for r in ratios) + "</span>")
            row.append(f'<td title="{escape(cell_tip(s))}">{text}</td>')
        rows.append("".join(row) + "</tr>")
    rows.append("</tbody></table>")
    return rows


def time_section(name: str, group: List[Summary], found: Sequence[Tuple[str, str]]
                  ) -> List[str]:
    """The times of one program and type: its charts, then a table per
    variant."""
    program = PROGRAMS[group[0].program]
    body = chart_rows(program_charts(name, group, found))
    baseline = sorted({english(program.name, c.baseline) for c in program.cases if c.baseline})
    mine = [v for v in found if any((s.preset, s.allocator) == v for s in group)]
    first = mine[0] if mine else None
    placed = any(s.layout_p is not None for s in group)
    for v in mine:
        label = variant_label(v, mine)
        if label:
            body.append(f"<h3>{escape(name)}, {escape(label)}</h3>")
        body.append('<p class="small">Time per element, in grey ± its err% (half the runs lie '
                    "within it)" + (", ⇔ the layout spread" if placed else "")
                    + "; below it the ratio to "
                    + escape(" / ".join(baseline) or "the first case")
                    + (f" and to {escape(variant_label(first, mine))}"
                       if v != first else "") + ".</p>")
        body += ['<div class="scroll">'] + _table(group, v, first if v != first else None,
                                                  variant_label(first, mine) if first else "")
        body.append("</div>")
    return body
