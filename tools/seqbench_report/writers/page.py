"""report.html: one self-contained page, opened from disk with nothing
fetched (no script, style, font or image from anywhere: the style is
inline, the charts are SVG in the page, there is no script).

A line of what ran, a ranking per program, then per program a chart of
time per element against n, a chart of each case over the program's
baseline, a chart of each preset or allocator over the first, and the
tables; how the run was made, its noise and the advice last, folded.
"""
import re
from html import escape
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.units import clock, size_text
from ..judgement.summary import FLAGS, Summary
from ..measurement import context as context_mod
from ..measurement import layouts
from ..storage import files
from . import charts
from .page_counts import (count_ranking, count_ranking_text, count_section, counts_agreement,
                          counts_facts, counts_legend)
from .page_parts import doc, fold, inline, variant_label
from .page_times import time_section
from .report import allocator_text, compiler_text, noise_headline, runtime_text
from .verdict import (groups, noise, noise_text, ranking, ranking_text, variant_changes,
                      variants)
from . import counts_text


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
        text = (f"Toolchain {name}: {compiler_text(tc)}, "
                f"{tc.get('standard_library') or '?'} {tc.get('standard_library_version') or ''}"
                .rstrip() + runtime_text(tc) + f", build type {tc.get('build_type') or '?'}")
        flags = tc.get("compile_flags") or tc.get("cxx_flags")
        if flags:
            text += f", flags {flags}"
        if tc.get("runs_under"):
            text += f"; run under {tc['runs_under'].get('wine_version') or 'Wine'}"
        items.append(text)
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    items.append("Allocators: " + "; ".join(allocator_text(a, context, run.get("presets") or [])
                                           for a in allocators))
    # A counts-only run's sweep is told with its counts (see counts_facts).
    if run.get("pairs") and not counts_only:
        items.append("Sweep: n × sorts per run " + ", ".join(f"{n}×{c}" for n, c in run["pairs"])
                     + f"; {run.get('repeat')} runs of each executable, interleaved, after "
                     f"{run.get('warmup', 0)} warm-up run"
                     f"{'' if run.get('warmup', 0) == 1 else 's'}")
    seconds = (context.get("state") or {}).get("seconds")
    if isinstance(seconds, (int, float)):
        state = context.get("state") or {}
        items.append(f"Wall time: {clock(seconds)} for {state.get('jobs_done', '?')} of "
                     f"{state.get('jobs_planned', '?')} runs")
    placement = layouts.describe(context)
    if placement:
        items.append(placement)
    return items


def _steadying(cells: Sequence[Summary], context: Dict[str, object]) -> List[str]:
    """What report.md's head says would steady the figures, for the page's."""
    run, machine = context.get("run") or {}, context.get("machine") or {}
    if not cells or "repeat" not in run or "elements" not in run:
        return []
    lines = noise_headline(cells, {**context, "run": run, "machine": machine})
    return [line for line in lines if line.startswith("To steady the figures")]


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
            out.append("<table><thead><tr>" + "".join(f"<th>{inline(c)}</th>" for c in head)
                       + "</tr></thead><tbody>"
                       + "".join("<tr>" + "".join(f"<td>{inline(c)}</td>" for c in r) + "</tr>"
                                 for r in body) + "</tbody></table>")
            continue
        if line.startswith("- "):
            items = []
            while i < len(lines) and lines[i].startswith("- "):
                items.append(f"<li>{inline(lines[i][2:])}</li>")
                i += 1
            out.append("<ul>" + "".join(items) + "</ul>")
            continue
        if line.startswith("#"):
            level = min(len(line) - len(line.lstrip("#")), 3)
            out.append(f"<h{level}>{inline(line.lstrip('#').strip())}</h{level}>")
        elif line.strip():
            out.append(f"<p>{inline(line)}</p>")
        i += 1
    return out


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
        found = noise(cells)
        parts.append("Noise unknown" if found is None else
                     f"Noise: the run was {found[0]}, {found[1]} of {len(cells)} cells noisy")
    if count_cells:
        parts.append("whether the counts repeat" if parts else
                     "Counts: whether their runs agree")
    return "; ".join(parts)


def report_page(cells: Sequence[Summary], context: Dict[str, object], state: str,
                complete: bool, notes: Sequence[str] = (), extra: Sequence[str] = (),
                count_cells: Sequence = (), functions: Optional[Dict[Tuple, List]] = None
                ) -> str:
    """report.html of a run, its results first: the title, a line of what
    ran, the fastest case per program, then each program's charts and
    tables. How the run was made (machine, toolchains, sweep, layouts, cost
    model, warnings, notes), its noise and what would steady it follow them,
    each folded under a one-line summary. extra: HTML sections other parts
    of the tool add (runs at once and their neighbours, counts against
    time), shown after the programs; what comes before their first heading
    (the builds, the variants left out) tells of the set-up and is folded
    with it. count_cells: the counts of a run that measured them; without
    times they take the times' place, with times they follow them.
    functions: the counts cells' functions by cell key, from the records
    the run kept (writers.functions_text.load): each program's flame
    graphs; none without them."""
    found = variants(cells, context)
    grouped = groups(cells)
    count_found = variants(count_cells, context)
    count_grouped = groups(count_cells)
    counts_only = bool(count_cells) and not cells
    facts = _facts(context, counts_only)
    if count_cells:
        facts += counts_facts(context, counts_only)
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
        label = variant_label(first, found)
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
        label = variant_label(first, count_found)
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
        legend.append(counts_legend(any(c.allocations for c in count_cells)))
    body.append(fold("How to read the figures and their marks", legend))
    names = list(grouped) + [n for n in count_grouped if n not in grouped]
    for name in names:
        body.append(f'<h2 id="{name}">{name}</h2>')
        group = grouped.get(name)
        if group:
            body += time_section(name, group, found)
        if name in count_grouped:
            heading = f'<h3 id="{name}-counts">{escape(name)}: counts</h3>' if cells else None
            body += count_section(name, count_grouped[name], count_found, heading,
                                  functions)
    body += sections
    body.append("<h2>About this run</h2>")
    said = ([f"{len(warnings)} warning{'' if len(warnings) == 1 else 's'}"] if warnings else [])
    body.append(fold(
        escape("Set-up: " + ", ".join(_fact_names(facts)) + (" · " + said[0] if said else "")),
        ['<ul class="facts">' + "".join(f"<li>{inline(t)}</li>" for t in facts) + "</ul>"]
        + [f'<p class="warning">Warning: {escape(w)}</p>' for w in warnings]
        + setup_extra + [f'<p class="small">Note: {escape(note)}</p>' for note in notes],
        "setup"))
    body.append(fold(escape(_noise_summary(cells, count_cells)),
                      ['<ul class="facts">' + "".join(f"<li>{inline(t)}</li>"
                                                      for t in noise_lines) + "</ul>"], "noise"))
    if advice:
        body.append(fold("To steady the figures", [
            '<ul class="facts">' + "".join(f"<li>{inline(a)}</li>" for a in advice) + "</ul>"],
            "advice"))
    return doc("seqbench report", body)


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


def write(path: str, text: str) -> None:
    """Writes a page whole or not at all: a reader never opens half a page."""
    files.write_text(path, text)
