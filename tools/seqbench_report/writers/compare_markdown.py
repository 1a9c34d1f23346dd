"""compare.md: what moved first, how the verdicts were reached and what
differs between A and B; then the timed cells per program and type, and
the counts cells in a section of their own."""
from typing import List, Optional, Sequence, Tuple

from ..core.names import english
from ..core.stats import geometric_mean_interval, significance_mark
from ..core.units import count_ratio_text, plural, ratio_text, significant
from ..judgement.comparison import Result, Unpaired, counts_overall
from ..judgement.differences import side_name
from .texts import (GEOMETRIC_RULE, SHORT, SHOWN, answer_lines, beyond_text, counts_caveats,
                    differing_parts, drift_lines, fmt, method_text, moved_text,
                    nothing_apart_text, overall_text, power_note, program_groups,
                    same_inputs_text, tolerance_text, verdict_counts, verdict_text)
from . import counts_text, functions_text


def markdown(result: Result, dir_a: str, dir_b: str) -> str:
    comparisons = result.comparisons
    timed = bool(comparisons) or not result.counts
    if timed:
        lines = ["# seqbench compare: B/A", "",
                 f"A = `{dir_a}`, B = `{dir_b}`; below 1 means B is faster.", ""]
    else:
        lines = ["# seqbench compare: B/A of the counts", "",
                 f"A = `{dir_a}`, B = `{dir_b}`. Both runs counted under callgrind.", ""]
    lines += ["## What moved", ""] + [f"- {x}" for x in answer_lines(result)] + [""]
    changed = functions_text.change_lines(result.function_changes,
                                           not result.counts_with_frame)
    if changed:
        lines += [changed[0], ""] + [f"- {x}" for x in changed[1:]] + [""]
    if timed:
        lines += [f"B/A of a timed cell: "
                  f"{method_text(result.comparisons, result.family, not result.same_directory)}. "
                  "Cells pair when program, type, case, n and repetition count all match. "
                  "\"could show\": the smallest change the cell's runs could have shown apart."
                  + (" The counts follow in a section of their own." if result.counts else ""),
                  ""]
    lines += ["## What differs between A and B", "", "| | A | B |", "|---|---|---|"]
    lines += [f"| {w} | {va} | {vb} |" for w, va, vb in result.differences()]
    lines.append("")
    if timed:
        lines += _time_markdown(result)
    if result.counts:
        lines += counts_markdown(result)
    return "\n".join(lines).rstrip("\n") + "\n"


def _unpaired_markdown(unpaired: Unpaired, what: str = "cells") -> List[str]:
    only_a, only_b = unpaired.total
    if not (only_a or only_b):
        return []
    lines = [f"**Unpaired: {only_a} {what} only in A, {only_b} only in B** "
             "(left out of every figure):", ""]
    for name in sorted(set(unpaired.only_a) | set(unpaired.only_b)):
        text = (f"- {name}: {unpaired.only_a[name]} only in A, "
                f"{unpaired.only_b[name]} only in B")
        if name in unpaired.reps_differ:
            sa, sb = unpaired.reps_differ[name]
            text += ("; the repetition counts differ (n×reps "
                     + ", ".join(f"{n}×{c}" for n, c in sorted(sa)) + " in A, "
                     + ", ".join(f"{n}×{c}" for n, c in sorted(sb)) + " in B)")
        lines.append(text)
    return lines + [""]


def _time_markdown(result: Result) -> List[str]:
    comparisons = result.comparisons
    lines: List[str] = []
    if result.drift:
        head, tail = drift_lines(result.drift)
        lines += [f"**{head}.** {tail[0].upper() + tail[1:]}.", ""]
    ratios = [c.ratio for c in comparisons if c.ratio]
    lines += [f"**Overall: the geometric mean of B/A over {plural(len(ratios), 'cell')} is "
              f"{_geo(ratios)}** ({GEOMETRIC_RULE}). " + overall_text(result), ""]
    nothing = nothing_apart_text(comparisons)
    if nothing:
        lines += [f"**{nothing[0].upper() + nothing[1:]}.**", ""]
    note = power_note(comparisons, result.family)
    if note:
        lines += [note, ""]
    lines += _unpaired_markdown(result.unpaired)
    lines += ["Each verdict: the time per element of A → B, each ± the distance within which "
              "half of its runs lie, then B/A (or A/B where B is faster) with its interval, at "
              "the level the false discovery rate sets.", ""]
    for title, group in program_groups(comparisons):
        lines += [f"## {title}", "",
                  f"Geometric mean of the ratios: {_geo([x.ratio for x in group if x.ratio])}; "
                  f"{verdict_counts(group)}.",
                  "", "| case | n | verdict | p | | could show |",
                  "|---|---:|---|---:|---|---:|"]
        for c in group:
            lines.append(f"| {english(c.program, c.case)} | {c.size} | {verdict_text(c)} | "
                         f"{fmt(c.p, '.3g')} | {significance_mark(c.p)} | "
                         f"{'' if c.detectable is None else f'{100 * c.detectable:.1f}%'} |")
        lines.append("")
    return lines


def counts_markdown(result: Result) -> List[str]:
    overall = counts_overall(result)
    same = same_inputs_text(result)
    lines = ["## Counts: B/A", "",
             # What the two sides ran against comes first: it says what the
             # counters below can tell.
             *(f"**Caution: {caveat}.**\n" for caveat in counts_caveats(result)),
             *([same[0].upper() + same[1:] + ".", ""] if same else []),
             "B/A of each counter per element sorted, from the runs under callgrind; below 1 "
             "means B does less; the estimated cycles of both are reckoned with one cost model, "
             f"{counts_text.cost_text()}. Counts repeat: " + tolerance_text(result.tolerance)
             + ". \"differs\" names the counters whose B/A lies beyond that.", "",
             f"**Overall: the geometric mean of B/A of the estimated cycles over "
             f"{len(result.counts)} cells is {count_ratio_text(overall['mean'])}**; "
             f"{len(overall['differing'])} of {len(result.counts)} cells differ "
             f"({differing_parts(overall)})"
             + ("; by counter: " + ", ".join(f"{SHORT[f]} {k}" for f, k in overall["by_figure"])
                if overall["by_figure"] else "") + ".", ""]
    if moved_text(overall):
        lines += [moved_text(overall)[0].upper() + moved_text(overall)[1:] + ".", ""]
    lines += _unpaired_markdown(result.counts_unpaired, "counts cells")
    by_program = result.counts_by_program()
    lines += ["| program | cells | B/A est. cycles | cells that differ |", "|---|---:|---:|---:|"]
    lines += [f"| {name} | {len(cells)} | {count_ratio_text(mean)} | "
              f"{sum(1 for c in cells if c.differs)} |"
              for name, (mean, cells) in by_program.items()]
    lines.append("")
    current = None
    for i, c in enumerate(result.counts):
        if c.group != current:
            current = c.group
            lines += [f"### {c.program}-{c.type_name} ({side_name(c.preset_a, c.allocator_a)} → "
                      f"{side_name(c.preset_b, c.allocator_b)})", "",
                      "| case | n | A est. cycles per element | B est. cycles per element | "
                      + " | ".join(title for title, _ in SHOWN) + " | differs |",
                      "|---|---:|---:|---:|" + "---:|" * len(SHOWN) + "---|"]
        lines.append(f"| {english(c.program, c.case)} | {c.size} | "
                     f"{_cycles_text(c.a)} | {_cycles_text(c.b)} | "
                     + " | ".join(count_ratio_text(c.ratio(*fs)) for _, fs in SHOWN)
                     + f" | {beyond_text(c)} |")
        if i + 1 == len(result.counts) or result.counts[i + 1].group != current:
            lines.append("")
    return lines


def _cycles_text(cell) -> str:
    v = cell.cycles
    return "—" if v is None else significant(v)


def geo_text(g: Optional[Tuple[float, Optional[float], Optional[float]]]) -> str:
    if g is None:
        return "none"
    mean, low, high = g
    return ratio_text(mean) + (f" [{ratio_text(low)}, {ratio_text(high)}]" if low is not None
                               else "")


def _geo(ratios: List[float]) -> str:
    return geo_text(geometric_mean_interval(ratios))




def against_counts_lines(timed: str, counted: str, section: Sequence[str]) -> List[str]:
    """compare.md of a run that only timed against one that only counted:
    which is which, then the section on how far the counts predict the
    times."""
    return [f"# Times of {timed} against counts of {counted}", ""] + list(section)
