"""compare.html, one self-contained page as report.html is: what moved
first, for two separate runs the drift; the timed cells' verdicts overall
and per program and type (its geometric mean with its interval, the cells
apart, every cell's verdict); the counts cells in a section of their own.
And the page of a run that only timed compared with one that only
counted."""
import re
from html import escape
from typing import List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.names import english
from ..core.stats import geometric_mean_interval
from ..core.units import (MISSING, count_ratio_text, per_element_text, percent_text, plural,
                          ratio_text, significant, size_text, us_text)
from ..judgement.comparison import counts_overall
from ..judgement.differences import side_name
from ..measurement.counts import CYCLES, FIGURES
from .counts_text import cost_text
from . import charts, flame_diff
from .page import sections_html
from .page_parts import doc, inline
from .texts import (GEOMETRIC_RULE, SHORT, SHOWN, answer_lines, beyond_text, counts_caveats,
                    differing_parts, drift_lines, method_text, moved_text, nothing_apart_text,
                    overall_text, program_groups, tolerance_text, verdict_counts, verdict_text)


def _ratio_interval(c) -> Tuple[Optional[float], Optional[float]]:
    """The 95% interval of a cell's B/A from its runs (significance.Comparison
    ratio_interval)."""
    interval = c.ratio_interval
    return (None, None) if interval is None else interval[:2]


def compare_tip(c) -> str:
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
    text = escape(verdict_text(c))
    for word in ("slower", "faster", "not significant"):
        if c.verdict == word:
            return text.replace(escape(word), f"<strong>{escape(word)}</strong>", 1)
    return text


def compare_page(result, dir_a: str, dir_b: str, differences: Sequence[Tuple[str, str, str]],
                 geo: Optional[Tuple[float, Optional[float], Optional[float]]]) -> str:
    """compare.html of a comparison (comparison.Result): for two separate runs
    the drift first; the timed cells' verdicts overall and per program and
    type (its geometric mean with its interval, the cells apart, every
    cell's verdict); the counts cells in a section of their own."""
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
        body.append(f'<p class="warning"><strong>{inline(head)}.</strong> '
                    f"{inline(tail[0].upper() + tail[1:])}.</p>")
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
    return doc("seqbench compare", body)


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
    lines = [f"{c.program}-{c.type_name} {english(c.program, c.case)} · {c.case.rstrip(' ')}, "
             f"n = {c.size}, {plural(c.count, 'sort')} per run"]
    for side, cell in (("A", c.a), ("B", c.b)):
        lines.append(f"{side} ({side_name(cell.preset, cell.allocator)}): "
                     f"{_count_figure(cell.cycles)} estimated cycles per element, "
                     f"{cell.n_runs} run{'' if cell.n_runs == 1 else 's'}")
    for figure in FIGURES:
        lines.append(f"{SHORT[figure]}: {_count_figure(c.a.per_element.get(figure))} → "
                     f"{_count_figure(c.b.per_element.get(figure))} per element, B/A "
                     f"{count_ratio_text(c.ratio(figure))}"
                     + (" (beyond the tolerance)" if figure in c.beyond else ""))
    return "\n".join(lines)


def _count_figure(value: Optional[float]) -> str:
    return "—" if value is None else significant(value)


DIFFERS_MARK = "Δ"


def _counts_compare_table(counted) -> List[str]:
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
    geometric mean per program, where the records show the instructions
    changed (a differential flame graph per changed case), the cells beyond
    the tolerance and every paired cell, sorted by B/A of the estimated
    cycles."""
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
    body += flame_diff.section(result.function_changes)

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
    return doc(title, sections_html(lines))
