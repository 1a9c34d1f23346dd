"""The summary compare prints on the terminal: what moved (and, where both
counts runs kept their records, the functions whose instructions changed
in each case that moved), then the timed cells' verdicts (the drift first
for two separate runs, the geometric mean of B/A, the per-program means,
the cells that moved most), the counts when both runs counted, what
differs and where the page is."""
import textwrap
from collections import Counter
from typing import List, Optional, Sequence

from ..core.names import english
from ..core.stats import geometric_mean_interval
from ..core.units import count_ratio_text, plural, ratio_text, significant, size_text
from ..judgement.comparison import CountComparison, Result, counts_overall
from ..judgement.differences import side_name
from .texts import (GEOMETRIC_RULE, SHORT, answer_lines, counts_caveats, differing_parts,
                    drift_lines, moved_text, nothing_apart_text, power_note, program_groups,
                    same_inputs_text, tolerance_text, verdict_counts, verdict_text)
from .verdict import LINE_WIDTH
from . import counts_text
from . import functions_text


def compare_lines(result, page: Optional[str], most: int = 3) -> List[str]:
    """The summary printed at the end of compare (a comparison.Result): the
    geometric mean of B/A, the cells apart, the per-program means, the
    cells that moved most; then the same of the counts when both runs
    counted; what differs and where the page is."""
    lines: List[str] = ["seqbench-report compare: what moved, B against A:"]
    for line in answer_lines(result):
        lines += _wrap(line.lstrip(), "    " if line.startswith("  ") else "  ",
                       "      " if line.startswith("  ") else "    ")
    changed = functions_text.change_lines(result.function_changes,
                                           not result.counts_with_frame)
    if changed:
        lines += _wrap(changed[0], "  ", "    ")
        for line in changed[1:]:
            lines += _wrap(line, "    ", "        ")
    if result.comparisons or not result.counts:
        lines += _time_compare_lines(result, most)
    if result.counts:
        lines += counts_summary_lines(result, most)
    differences = result.differences()
    if differences:
        shown = [f"{w} {a} / {b}" for w, a, b in differences[:4]]
        text = "What differs (A / B): " + "; ".join(shown)
        lines.append(text if len(text) <= 2 * LINE_WIDTH else text[:2 * LINE_WIDTH - 1] + "…")
        if len(differences) > 4:
            lines[-1] += f"; {len(differences) - 4} more in compare.html"
    if page:
        lines.append(f"Report: {page}")
    return lines


def _wrap(text: str, first: str = "  ", rest: str = "    ") -> List[str]:
    return textwrap.wrap(text, LINE_WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_on_hyphens=False)


def _time_compare_lines(result, most: int) -> List[str]:
    comparisons = [c for c in result.comparisons if c.ratio]
    lines: List[str] = []
    if result.drift:
        # Two separate runs: the machine's drift comes before any verdict.
        head, tail = drift_lines(result.drift)
        lines += _wrap("seqbench-report compare: " + head, "", "    ")
        lines += _wrap(tail[0].upper() + tail[1:])
    family = result.family
    paired = bool(comparisons) and all(c.paired for c in comparisons)
    rounds = Counter(c.pairs for c in comparisons if c.ratio_interval).most_common(1)
    how = ((f"paired by round ({rounds[0][0] if rounds else 0} rounds in most cells)"
            if paired else "from two separate runs, unpaired" if not result.same_directory
            else "unpaired (the runs carry no round)")
           + (f", called at a {100 * family.q:g}% false discovery rate over {family.cells} cells"
              if family else ""))
    lines += _wrap(f"Time: {len(comparisons)} paired cells, verdicts {how}: "
                   f"{verdict_counts(comparisons)}", "", "    ")
    note = power_note(comparisons, family)
    if note and note.startswith("**"):
        lines += _wrap(note.replace("**", ""))
    nothing = nothing_apart_text(comparisons)
    if nothing:
        lines += _wrap(nothing)
    geo = result.geometric_mean()
    lines += _wrap("suite-wide geometric mean of B/A "
                   + (ratio_text(geo[0]) + (f" [{ratio_text(geo[1])}, {ratio_text(geo[2])}]"
                                            if geo[1] is not None else "") if geo else "none")
                   + " (below 1: B is faster; " + GEOMETRIC_RULE + ")")
    parts = []
    grouped = program_groups(comparisons)
    # A program compared under several pairs of variants (two allocators
    # each side, say) is named with its pair.
    programs = [title.split(" (")[0] for title, _ in grouped]
    several = {p for p in programs if programs.count(p) > 1}
    for title, cells in grouped:
        g = geometric_mean_interval([c.ratio for c in cells])
        name = title if title.split(" (")[0] in several else title.split(" (")[0]
        parts.append(f"{name} {ratio_text(g[0])}"
                     + (f" [{ratio_text(g[1])}, {ratio_text(g[2])}]" if g[1] is not None else ""))
    lines += _wrap("per program: " + ", ".join(parts))

    def cell(c) -> str:
        pair = (f" ({side_name(c.preset_a, c.allocator_a)} → "
                f"{side_name(c.preset_b, c.allocator_b)})"
                if f"{c.program}-{c.type_name}" in several else "")
        return (f"{c.program}-{c.type_name}{pair} {english(c.program, c.case)} "
                f"n={size_text(c.size)}: "
                f"{verdict_text(c)}")

    ordered = sorted((c for c in comparisons if c.apart), key=lambda c: c.ratio)
    faster = [c for c in ordered if c.ratio < 1][:most]
    slower = [c for c in reversed(ordered) if c.ratio > 1][:most]
    for what, cells in (("faster", faster), ("slower", slower)):
        if cells:
            lines.append(f"  most {what} in B:")
            lines += [f"    {cell(c)}" for c in cells]
    only_a, only_b = result.unpaired.total
    if only_a or only_b:
        lines.append(f"  unpaired, left out: {only_a} cells only in A, {only_b} only in B")
    return lines


def _wrapped(head: str, parts: Sequence[str], width: int, separator: str = ",") -> List[str]:
    """head and the parts after it, each but the last followed by
    separator, wrapped at width and indented under head."""
    lines, line = [], head
    for k, part in enumerate(parts):
        part += separator if k + 1 < len(parts) else ""
        if line != head and len(line) + 1 + len(part) > width:
            lines.append(line)
            line = "   "
        line += " " + part
    return lines + [line]


def counts_summary_lines(result: Result, most: int = 3) -> List[str]:
    """The terminal summary of the counts comparison: the geometric mean of
    B/A of the estimated cycles, how far two runs of one build differ, the
    cells beyond that, the mean per program, the cells whose estimated
    cycles moved most."""
    width = LINE_WIDTH
    overall = counts_overall(result)
    n = len(result.counts)
    lines = [f"seqbench-report compare: counts, B/A over {n} paired cells: estimated cycles per "
             f"element, geometric mean {count_ratio_text(overall['mean'])} "
             "(below 1: B does less)"]
    for caveat in counts_caveats(result):
        lines += textwrap.wrap("caution: " + caveat, width, initial_indent="  ",
                               subsequent_indent="    ", break_on_hyphens=False)
    same = same_inputs_text(result)
    if same:
        lines += textwrap.wrap(same, width, initial_indent="  ", subsequent_indent="    ")
    lines += textwrap.wrap("counts repeat: " + tolerance_text(result.tolerance), width,
                           initial_indent="  ", subsequent_indent="    ")
    head = (f"  {len(overall['differing'])} of {n} cells differ beyond it "
            f"({differing_parts(overall)})")
    if overall["by_figure"]:
        lines += _wrapped(head + "; by counter:",
                          [f"{SHORT[f]} {k}" for f, k in overall["by_figure"]], width)
    else:
        lines.append(head)
    moved = moved_text(overall)
    if moved:
        lines += textwrap.wrap(moved, width, initial_indent="  ", subsequent_indent="    ")
    lines += _wrapped("  per program:", [f"{name} {count_ratio_text(mean)}" for name, (mean, _)
                                         in result.counts_by_program().items()], width)

    def cell(c: CountComparison) -> str:
        return (f"{c.program}-{c.type_name} {english(c.program, c.case)} n={size_text(c.size)} "
                f"{count_ratio_text(c.cycles_ratio)}")

    for what, cells in (("fewer", overall["fewer"]), ("more", overall["more"])):
        if cells:
            lines += _wrapped(f"  most {what} cycles in B:", [cell(c) for c in cells[:most]],
                              width, ";")
    allocated = [c for c in result.counts if c.allocations_differ]
    if allocated:
        lines += _wrapped(f"  {plural(len(allocated), 'cell')} allocate{'s' if len(allocated) == 1 else ''} "
                          "differently (calls "
                          "that allocate, bytes asked for, A → B per element):",
                          [_allocation_change(c) for c in allocated[:most]]
                          + ([f"{len(allocated) - most} more in compare.csv"]
                             if len(allocated) > most else []), width, ";")
    only_a, only_b = result.counts_unpaired.total
    if only_a or only_b:
        lines.append(f"  unpaired counts cells, left out: {only_a} only in A, {only_b} only in B")
    return lines


def _allocation_change(c: CountComparison) -> str:
    calls = [sum(cell.allocations[a] for a in counts_text.ALLOCATING) for cell in (c.a, c.b)]
    size = [cell.allocations[counts_text.BYTES] for cell in (c.a, c.b)]
    return (f"{c.program}-{c.type_name} {english(c.program, c.case)} n={size_text(c.size)} "
            f"{significant(calls[0])} → {significant(calls[1])} a, "
            f"{significant(size[0])} → {significant(size[1])} B")


