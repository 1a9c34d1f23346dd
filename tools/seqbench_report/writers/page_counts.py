"""report.html's counts: per program and type the charts of estimated
cycles and mispredicted branches per element, a table per variant, the
cheapest case by estimated cycles, whether the counts repeat, and how they
were made (valgrind, the simulated caches, the cost model)."""
import math
from html import escape
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.names import english
from ..core.programs import PROGRAMS, case_by_name
from ..core.units import MISSING, ratio_text, significant, size_text
from ..measurement import counts as counts_mod
from ..judgement import functions as functions_mod
from . import charts
from . import counts_text
from . import flame
from .page_parts import (MANY_VARIANTS, case_groups, chart_rows, mean_series, multiples,
                         series_of, variant_label)
from ..judgement import count_cells as cells_mod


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
    for a in counts_mod.ALLOCATIONS if c.allocations else ():
        lines.append(f"  {count_text(c.allocations[a])} {ALLOCATION_TITLES[a]}")
    return "\n".join(lines + count_reasons(c))


# What a counts cell's hover calls each of its allocation figures.
ALLOCATION_TITLES = {"new_calls": "calls of operator new", "malloc_calls": "calls of malloc "
                     "(and calloc, realloc) from other code", "delete_calls": "calls of operator "
                     "delete", "free_calls": "calls of free from other code",
                     "bytes_asked": "bytes asked for"}
# The two columns of a counts table that has allocations.
ALLOCATION_COLUMNS = ("allocating calls", "bytes allocated")


def _count_mark(c) -> str:
    if not c.marks:
        return ""
    return (f'<span class="mark" title="{escape("; ".join(count_reasons(c)))}">'
            f"{escape(c.marks)}</span>")


def _count_value(names: Sequence[str]):
    """value(c) for series_of: the sum of the figures per element."""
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
        label = variant_label(v, found)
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
                           series_of(group, [v], value, count_tip, cases=shown, named=False),
                           lambda t, series, shared: charts.line_chart(
                               t, series, x_title, y_title, shared=shared, **draw),
                           what)
        return made

    out = multiples("cycles", per_variant(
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
        out += multiples("cycles-baseline", per_variant(
            f"each case's estimated cycles over {baselines} at the same n (below 1 is "
            "cheaper)", over_baseline, f"estimated cycles over {baselines}",
            y_label=charts.ratio_tick, reference=1.0, span=charts.RATIO_LOG_SPAN))
    out += multiples("mispredicts", per_variant(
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

        label = variant_label(first, found)
        if len(drawn) == len(found):
            series = series_of(group, found, over_first, count_tip)
            title = f"{name}: each case's estimated cycles over {label} (below 1 is cheaper)"
        else:
            series = mean_series(group, found, over_first)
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
    allocated = counts_text.any_allocations(
        [c for c in group if (c.preset, c.allocator) == variant])
    headers = [h for h, _ in COUNT_COLUMNS] + (list(ALLOCATION_COLUMNS) if allocated else [])
    rows = ['<div class="scroll"><table class="counts"><thead><tr><th>case</th>'
            + "".join(f"<th>{escape(h)}</th>" for h in headers) + "</tr></thead>"]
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
                    f'<th colspan="{len(headers)}"></th></tr>')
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
            if allocated:
                row.append(f"<td>{escape(count_text(counts_text.allocation_calls(c)))}</td>")
                row.append("<td>" + escape(count_text(c.allocations.get(counts_text.BYTES)))
                           + "</td>")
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


def counts_facts(context: Dict[str, object], counts_only: bool) -> List[str]:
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


def counts_legend(allocations: bool = False) -> str:
    """The paragraph that says how to read a counts figure and its marks."""
    return ('<p class="small">Every counts figure is per element sorted: what callgrind '
            "counted over a cell's timed interval, over n and the sorts per run. L1 and LL "
            "misses count instruction and data misses together, branches and mispredicted "
            "branches the conditional and indirect ones; "
            + ("allocating calls are the calls of operator new and of malloc from other code, "
               "with the bytes they ask for, counted in a native run of the same program beside "
               "the counts run; " if allocations else "")
            + "hover over a point or a row for each "
            f"counter. Marks: {cells_mod.DISAGREE_MARK} the runs of the cell differ beyond "
            f"{100 * cells_mod.limit('instructions'):g}% in instructions or "
            f"{100 * cells_mod.AGREE_OTHER:g}% in another counter; {cells_mod.SHORT_MARK} "
            "fewer runs than planned. Each y axis is logarithmic when its values span more "
            f"than a factor of {charts.LOG_SPAN:g} (a ratio's more than "
            f"{charts.RATIO_LOG_SPAN:g}), linear "
            "otherwise; the axis says which.</p>")


LEADING = 5     # the functions a flame graph's table names
# A flame graph's box: as the counts tables, it scrolls sideways within
# itself where the page is narrower than the graph. (In the element's own
# style, so that a page without flame graphs keeps its style sheet.)
FLAME_BOX = "overflow-x:auto;max-width:100%;margin:.2em 0 .4em"


def _leading_table(cell, functions: Sequence) -> List[str]:
    """The few functions whose own code carries most of a cell's estimated
    cycles: their self estimated cycles per element and share of the cell."""
    found = functions_mod.leading(cell, functions, LEADING)
    if not found:
        return []
    rows = ['<div class="scroll"><table class="leading"><thead><tr><th>function '
            "(own code)</th><th>self est. cycles</th><th>share</th></tr></thead><tbody>"]
    for f, part in found:
        where = f" ({f.source})" if f.source else ""
        rows.append(f'<tr title="{escape(f.name + where)}"><td>{escape(flame.label(f.name))}'
                    f"</td><td>{escape(count_text(f.self_per_element[counts_mod.CYCLES]))}"
                    f"</td><td>{'<0.1' if part < 0.001 else f'{100 * part:.1f}'}%</td></tr>")
    rows.append("</tbody></table></div>")
    return rows


def _files_table(functions) -> List[str]:
    """The few source files whose code, inlined code under its own file,
    carries most of a cell's estimated cycles: a shared_ptr's counting
    under shared_ptr_base.h, though no function of its own is called."""
    files = getattr(functions, "files", None) or {}
    total = sum(v[counts_mod.CYCLES] for v in files.values())
    named = [(f, v) for f, v in files.items() if f != "???"]
    if total <= 0 or not named:
        return []
    named.sort(key=lambda item: (-item[1][counts_mod.CYCLES], item[0]))
    rows = ['<div class="scroll"><table class="leading files"><thead><tr><th title="code inlined '
            'into another function counted under its own file">source file</th>'
            "<th>est. cycles</th><th>share</th></tr></thead><tbody>"]
    for f, v in named[:LEADING]:
        part = v[counts_mod.CYCLES] / total
        rows.append(f"<tr><td>{escape(f)}</td><td>{escape(count_text(v[counts_mod.CYCLES]))}"
                    f"</td><td>{'<0.1' if part < 0.001 else f'{100 * part:.1f}'}%</td></tr>")
    rows.append("</tbody></table></div>")
    return rows


def flame_graphs(name: str, group: List, variant: Tuple[str, str], label: str,
                 functions: Dict[Tuple, List]) -> List[str]:
    """Under one variant, at the largest n whose cells have functions, each
    case's flame graph and the functions that carry most of it."""
    mine = [c for c in group if (c.preset, c.allocator) == variant and functions.get(c.key)]
    if not mine:
        return []
    program = PROGRAMS[group[0].program]
    n = max(c.size for c in mine)
    by_case = {c.case: c for c in mine if c.size == n}
    out = [f"<h4>{escape(name)}{escape(f' ({label})' if label else '')}: where each case's "
           f"estimated cycles go at n = {size_text(n)}</h4>",
           '<p class="small">An icicle of each case\'s interval, from callgrind\'s records '
           "of its calls: the top row is the whole interval, net of its frame; under it each "
           "function sits under its caller, as wide as its inclusive estimated cycles "
           "(instructions where a case has none). Functions under "
           f"{100 * flame.MIN_SHARE:g}% of the interval are merged into a grey dashed box "
           "or left out (the hover text of their caller says so); hover over a box for its "
           "share and counts per element. The tables name the functions whose own code "
           "carries most of the case, and the source files whose code does, code inlined "
           "into another function counted under its own file: their estimated cycles per "
           "element and share.</p>"]
    for case in program.cases_for(group[0].type_name):
        c = by_case.get(case.name)
        if c is None:
            continue
        title = f"{name}, {english(program.name, case.name)}, n = {size_text(n)}"
        drawn = flame.svg(c, functions[c.key], title)
        if not drawn:
            continue
        out.append(f'<div class="flamecase"><p class="flamehead">'
                   f"{escape(english(program.name, case.name))}: "
                   f"{escape(count_text(c.per_element.get(counts_mod.CYCLES)))} estimated "
                   f'cycles per element</p><div class="flamebox" style="{FLAME_BOX}">{drawn}</div>')
        out += _leading_table(c, functions[c.key])
        out += _files_table(functions[c.key])
        out.append("</div>")
    return out


def count_section(name: str, group: List, found: Sequence[Tuple[str, str]],
                  heading: Optional[str], functions: Optional[Dict[Tuple, List]] = None
                  ) -> List[str]:
    """The counts of one program and type: its charts, then a table per
    variant and, where the run kept its records, the flame graphs of its
    cases at the largest n. heading: an h3 over them (in a run that also
    timed)."""
    program = PROGRAMS[group[0].program]
    body = [heading] if heading else []
    body += chart_rows(count_charts(name, group, found))
    baseline = " / ".join(sorted({english(program.name, c.baseline) for c in program.cases
                                  if c.baseline})) or "the first case"
    mine = [v for v in found if any((c.preset, c.allocator) == v for c in group)]
    first = mine[0] if mine else None
    for v in mine:
        label = variant_label(v, mine)
        if label:
            body.append(f"<h4>{escape(name)} counts, {escape(label)}</h4>")
        body.append('<p class="small">Per element sorted; in grey the estimated cycles over '
                    + escape(baseline)
                    + (f" and over {escape(variant_label(first, mine))}" if v != first else "")
                    + ".</p>")
        body += _count_table(group, v, first if v != first else None,
                             variant_label(first, mine) if first else "")
        if functions:
            body += flame_graphs(name, group, v, label, functions)
    return body
