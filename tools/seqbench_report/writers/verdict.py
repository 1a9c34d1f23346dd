"""What a reader wants first from a run or a comparison, in a few lines:
per program the fastest case at the largest n and how much slower the
others are, how noisy the run was, whether a preset or an allocator changed
the verdict, and where the page is. The terminal prints these lines at the
end of run (compare_text has those of compare); report.html opens with the
same ranking."""
import math
import statistics
from collections import Counter
import textwrap
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from ..judgement import agreement
from ..judgement import significance as judgement
from ..judgement import rounds as rounds_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.names import english
from ..core.programs import PROGRAMS
from ..judgement.summary import FLAGS, NOISE_LIMIT, Summary, saturated
from ..core.stats import rounds_for_p
from ..core.units import percent_text, plural, ratio_text, significant, size_text, time_text
from ..judgement import count_cells as cells_mod
from . import counts_text

LINE_WIDTH = 136            # a terminal line's budget before the list of cases is cut
NOISY_SHARE = (0.02, 0.10)  # up to these shares of noisy cells a run is quiet, somewhat noisy


@dataclass
class Ranked:
    cell: Summary
    name: str                    # English
    ratio: float                 # time over the fastest case's time
    spread: Optional[float]      # percent: the err% of the two medians combined
    tie: bool = False            # its interval overlaps the fastest case's: not told apart


def overlaps(a: Summary, b: Summary) -> bool:
    """Whether the intervals of two cells' medians overlap (cells without
    an interval are told by their medians alone)."""
    if None in (a.ci_low, a.ci_high, b.ci_low, b.ci_high):
        return False
    return a.ci_low <= b.ci_high and b.ci_low <= a.ci_high


def variants(cells: Sequence[Summary], context: Dict[str, object]) -> List[Tuple[str, str]]:
    """(preset, allocator) of the run in its order, those with cells only."""
    run = context.get("run") or {}
    presets = run.get("presets") or sorted({c.preset for c in cells})
    allocators = run.get("allocators") or sorted({c.allocator for c in cells}) or \
        [DEFAULT_ALLOCATOR]
    have = {(c.preset, c.allocator) for c in cells}
    return [(p, a) for p in presets for a in allocators if (p, a) in have]


def variant_name(variant: Tuple[str, str], several_presets: bool = True,
                 several_allocators: bool = True) -> str:
    parts = ([variant[0]] if several_presets else []) + ([variant[1]] if several_allocators
                                                          else [])
    return "/".join(parts)


def first_variant(found: Sequence[Tuple[str, str]]) -> Tuple[Tuple[str, str], str]:
    """The variant a summary ranks (the run's first) and its name, naming
    only what the run has several of."""
    first = found[0]
    return first, variant_name(first, len({p for p, _ in found}) > 1,
                               len({a for _, a in found}) > 1)


def ranking(group: Sequence[Summary], variant: Tuple[str, str]) -> Tuple[Optional[int],
                                                                         List[Ranked]]:
    """The cases of one program and type under one variant at the largest n
    where at least two have a time, fastest first."""
    mine = [s for s in group if (s.preset, s.allocator) == variant and s.median]
    for n in sorted({s.size for s in mine}, reverse=True):
        at = sorted((s for s in mine if s.size == n), key=lambda s: s.median)
        if len(at) < 2 and n != min(s.size for s in mine):
            continue
        best = at[0]
        out = []
        for s in at:
            spread = None
            if s.err is not None and best.err is not None:
                spread = math.hypot(s.err, best.err) if s is not best else s.err
            out.append(Ranked(s, english(s.program, s.case), s.median / best.median, spread,
                              s is not best and overlaps(s, best)))
        return n, out
    return None, []


def ranking_parts(ranked: Sequence[Ranked]) -> List[str]:
    """The parts of a ranking: 'tie:' before the fastest case where cases
    lie within its interval, those cases, then the others after 'then'."""
    if not ranked:
        return ["no time"]
    best = ranked[0]
    tied = [r for r in ranked[1:] if r.tie]
    rest = [r for r in ranked[1:] if not r.tie]

    def part(r: Ranked) -> str:
        return f"{r.name} {ratio_text(r.ratio)} {percent_text(r.spread)}"

    head = f"{best.name} {time_text(best.cell.ns_per_element)}"
    if not tied:
        parts = [head + (";" if rest else "")]
    else:
        parts = [f"tie (the intervals overlap): {head},"]
        parts += [part(r) + ("," if k + 1 < len(tied) else (";" if rest else ""))
                  for k, r in enumerate(tied)]
    if rest:
        parts += [("then " if tied else "") + part(rest[0]) + ("," if len(rest) > 1 else "")]
        parts += [part(r) + ("," if k + 2 < len(rest) else "") for k, r in enumerate(rest[1:])]
    return parts


def ranking_text(ranked: Sequence[Ranked], width: int = LINE_WIDTH) -> str:
    """'list::sort 12.3 ns; sort pointers to list 1.21× ±2.0%, list quick
    sort 3.10× ±1.0%', every case, 'tie (the intervals overlap): ...' first
    where the fastest cannot be told from others."""
    return " ".join(ranking_parts(ranked))


def _kept(ranked: Sequence[Ranked]) -> List[bool]:
    """Which cases a cut ranking must still name: the fastest, those tied
    with it, the program's baselines (std::sort and the like, which a reader
    looks for) and the slowest."""
    program = PROGRAMS.get(ranked[0].cell.program) if ranked else None
    baselines = {c.baseline for c in program.cases if c.baseline} if program else set()
    return [k == 0 or r.tie or r.cell.case in baselines or k == len(ranked) - 1
            for k, r in enumerate(ranked)]


def ranking_lines(head: str, ranked: Sequence[Ranked], width: int = LINE_WIDTH) -> List[str]:
    """head and the ranking in one line of at most width: where every case
    does not fit, the cases after the last that fits are left out ("…")
    but for the tied, the baselines and the slowest ("… slowest qsort
    2.15×"); where even those do not fit, wrapped under the first case."""
    full = head + ranking_text(ranked)
    if len(full) <= width or len(ranked) < 3:
        return _wrapped_ranking(head, ranking_parts(ranked), width)
    keep = _kept(ranked)
    shown = list(keep)
    for k in range(len(ranked)):
        if keep[k]:
            continue
        shown[k] = True
        if len(head + _cut_text(ranked, shown)) > width:
            shown[k] = False
            break
    text = head + _cut_text(ranked, shown)
    if len(text) <= width:
        return [text]
    return _wrapped_ranking(head, ranking_parts(ranked), width)


def _cut_text(ranked: Sequence[Ranked], shown: Sequence[bool]) -> str:
    """The ranking with the cases not shown left out, each gap as "…", the
    slowest said so where a gap lies before it."""
    parts = ranking_parts(ranked)
    # ranking_parts gives one part per case, the fastest first.
    out, gap = [], False
    for k, part in enumerate(parts):
        if not shown[k]:
            gap = True
            continue
        if gap:
            out.append("…" + (" slowest" if k == len(parts) - 1 else ""))
            gap = False
        out.append(part)
    text = " ".join(out)
    # Cut parts end in "," or ";": mend what a gap left at the end.
    return text.rstrip(",;")


def _wrapped_ranking(head: str, parts: Sequence[str], width: int) -> List[str]:
    lines, line = [], head + parts[0]
    for part in parts[1:]:
        if len(line) + 1 + len(part) > width:
            lines.append(line)
            line = " " * len(head) + part
        else:
            line += " " + part
    return lines + [line]


def noise(cells: Sequence[Summary]) -> Optional[Tuple[str, int, float]]:
    """(verdict, noisy cells, typical err%) of a run; None when no cell has
    a spread."""
    known = [s for s in cells if s.err is not None]
    if not known:
        return None
    noisy = sum(1 for s in cells if s.flags.get("noisy"))
    share = noisy / len(cells)
    verdict = ("quiet" if share <= NOISY_SHARE[0] else
               "somewhat noisy" if share <= NOISY_SHARE[1] else "noisy")
    return verdict, noisy, statistics.median(s.err for s in known)


def noise_cause(cells: Sequence[Summary], context: Optional[Dict[str, object]] = None
                ) -> Optional[str]:
    """What the tool found behind a noisy run: a round in which the machine
    changed speed (most outlier runs are one run number of their cells),
    the load, the governor; None when it found nothing."""
    causes = []
    by_run: Dict[int, int] = {}
    for s in cells:
        for r in s.outlier_runs:
            by_run[r] = by_run.get(r, 0) + 1
    total = sum(by_run.values())
    if total >= 10:
        run_no, count = max(by_run.items(), key=lambda kv: kv[1])
        if count * 2 > total:
            causes.append(f"{count} of the {total} outlier runs are run {run_no} of their "
                          "cells: the machine changed speed for a while, not the code")
    machine = (context or {}).get("machine") or {}
    cpus = machine.get("logical_cpus")
    start = (machine.get("load_avg") or [None])[0]
    end = (((context or {}).get("state") or {}).get("load_avg_at_end") or [None])[0]
    busy = [x for x in (start, end) if isinstance(x, (int, float))]
    if busy and cpus and max(busy) >= cpus / 2:
        causes.append(f"the machine was busy (load {'?' if start is None else f'{start:.1f}'} at "
                      f"the start, {'?' if end is None else f'{end:.1f}'} at the end, on "
                      f"{cpus} CPUs)")
    governors = machine.get("frequency_governors")
    if isinstance(governors, list) and governors and "performance" not in governors:
        causes.append(f"the CPU governor is {', '.join(map(str, governors))}, not performance")
    return "; ".join(causes) or None


def saturation_text(cells: Sequence[Summary], context: Optional[Dict[str, object]] = None
                    ) -> Optional[str]:
    """Said once for a run where most cells carry a machine's mark: which
    marks, the cause found and the remedy; the cells go unmarked for them."""
    flags = saturated(cells)
    if not flags:
        return None
    marks = ", ".join(f"{sum(1 for s in cells if s.flags.get(f))} {FLAG_MARKS[f]} "
                      f"{MARK_WORDS[f]}" for f in flags)
    cause = noise_cause(cells, context)
    return (f"most cells carry the same mark ({marks} of {len(cells)}), so no cell is marked "
            "for it: the run as a whole was unsteady"
            + (f" ({cause})" if cause else "")
            + "; to steady it, run when the machine is idle, pin the run to idle cores "
            "(taskset -c 2,3), set the governor to performance and raise --repeat")


def noise_text(cells: Sequence[Summary], context: Optional[Dict[str, object]] = None) -> str:
    found = noise(cells)
    if found is None:
        planned = ((context or {}).get("run") or {}).get("repeat")
        if isinstance(planned, int) and planned >= 2:
            # The plan had the runs: they printed no time or did not end.
            return (f"noise unknown: no cell has two runs with a time, of the {planned} runs "
                    "each planned (see the failures and faults)")
        return "noise unknown: no cell has two runs with a time (run with --repeat 5)"
    verdict, noisy, typical = found
    text = (f"the run was {verdict}: {noisy} of {len(cells)} cells noisy (err% over "
            f"{NOISE_LIMIT:g}%), typical err% {typical:.1f}%" + marks_text(cells))
    said = saturation_text(cells, context)
    return text + (f"; {said}" if said else "")


# What each mark says in a word or two, for a count of the cells it marks.
MARK_WORDS = {"noisy": "noisy", "outlier": "with outliers", "unknown_spread": "without spread",
              "low_resolution": "too short for the ticks", "tick_cost": "costly tick readings",
              "fault": "with faults", "no_time": "without a time", "short": "short of runs",
              "layout_spread": "spread over layouts", "interference": "moved by neighbours"}
FLAG_MARKS = {f.column: f.mark for f in FLAGS}


def marks_text(cells: Sequence[Summary]) -> str:
    """'; marked: 137 † noisy, 128 ° with outliers' for the marks that occur
    (each count every cell with the flag, as report.md counts them)."""
    # A mark most cells carry is said once, by saturation_text, not counted here.
    left_out = set(saturated(cells))
    counts = [(f, sum(1 for s in cells if s.flags.get(f.column))) for f in FLAGS
              if f.column not in left_out]
    shown = [f"{n} {f.mark} {MARK_WORDS.get(f.column, f.column.replace('_', ' '))}"
             for f, n in counts if n]
    return "; marked: " + ", ".join(shown) if shown else "; nothing marked"


def groups(cells: Sequence) -> Dict[str, List]:
    """The cells (time or counts) by program and type, in the programs'
    order."""
    out: Dict[str, List] = {}
    for p in PROGRAMS.values():
        for t in p.types:
            found = [s for s in cells if s.program == p.name and s.type_name == t]
            if found:
                out[f"{p.name}-{t}"] = found
    return out


def variant_changes(cells: Sequence[Summary], context: Dict[str, object]) -> List[str]:
    """Per variant after the first: the geometric mean of its medians over
    the first's, and the programs whose fastest case it changes."""
    found = variants(cells, context)
    if len(found) < 2:
        return []
    several_p = len({p for p, _ in found}) > 1
    several_a = len({a for _, a in found}) > 1
    first = found[0]
    by_key = {(s.program, s.type_name, s.case, s.size, s.count, s.preset, s.allocator): s
              for s in cells}
    lines = []
    grouped = groups(cells)
    mine = {v: [s for s in cells if (s.preset, s.allocator) == v] for v in found}
    for v in found[1:]:
        ratios = []
        for s in cells:
            if (s.preset, s.allocator) != v or not s.median:
                continue
            other = by_key.get((s.program, s.type_name, s.case, s.size, s.count) + first)
            if other is not None and other.median:
                ratios.append(s.median / other.median)
        # The verdicts compare gives the two variants: paired by round, the
        # cells judged together.
        judged = judgement.from_cells(mine[first], mine[v])
        family = judgement.judge_times(judged)
        faster = sum(1 for c in judged if c.verdict == "faster")
        slower = sum(1 for c in judged if c.verdict == "slower")
        if judgement.median_could_show(judged) is None and not faster + slower and judged:
            rounds = Counter(c.pairs for c in judged).most_common(1)[0][0]
            verdicts = (f"{rounds} rounds are too few for any call over "
                        f"{plural(family.cells, 'cell')} ({rounds_for_p(family.needed_p)} can)")
        else:
            verdicts = (f"{faster} faster and {slower} slower (paired by round, at a "
                        f"{100 * family.q:g}% false discovery rate over "
                        f"{plural(family.cells, 'cell')})")
        changed = []
        for name, group in grouped.items():
            _, a = ranking(group, first)
            _, b = ranking(group, v)
            # A new fastest case within the old one's tie (or the old within
            # the new one's) changes nothing that the runs can tell.
            tied_a = {r.cell.case for r in a if r is a[0] or r.tie} if a else set()
            tied_b = {r.cell.case for r in b if r is b[0] or r.tie} if b else set()
            if a and b and a[0].cell.case not in tied_b and b[0].cell.case not in tied_a:
                changed.append(f"{name} ({b[0].name})")
        mean = math.exp(statistics.fmean(math.log(r) for r in ratios)) if ratios else None
        line = (f"{variant_name(v, several_p, several_a)} against "
                f"{variant_name(first, several_p, several_a)}: geometric mean "
                f"{ratio_text(mean)} over {len(ratios)} cells; {verdicts}; ")
        line += ("the fastest case changes in " + ", ".join(changed)) if changed else \
            "the fastest case is the same in every program"
        lines.append(line)
    return lines


def run_lines(cells: Sequence[Summary], context: Dict[str, object], state: str,
              page: Optional[str], extra: Sequence[str] = (),
              count_cells: Sequence = ()) -> List[str]:
    """The summary printed at the end of run (and export): at most about
    25 lines. extra: lines of other marks (layout, interference) to add."""
    found = variants(cells, context)
    lines = [f"seqbench-report: {state}"]
    grouped = groups(cells)
    if found and grouped:
        first, label = first_variant(found)
        ranked = {name: ranking(group, first) for name, group in grouped.items()}
        largest = max((n for n, _ in ranked.values() if n), default=None)
        lines.append(f"Fastest case at n={size_text(largest) if largest else '?'} (unless said), "
                     "time per element; the others as multiples of it"
                     + (f" ({label})" if label else "") + ":")
        width = max(len(n) for n in grouped)
        for name, (n, cases) in ranked.items():
            head = f"  {name:<{width}} " + (f"n={size_text(n)} " if n and n != largest else "")
            lines += ranking_lines(head, cases)
        lines += variant_changes(cells, context)
    said = rounds_mod.rounds_text(context)
    if said:
        lines.append("Rounds: " + said)
    if cells or not count_cells:
        lines.append("Noise: " + noise_text(cells, context))
    lines += count_lines(count_cells, context)
    lines += agreement.lines(cells, count_cells)
    lines += list(extra)
    if page:
        lines.append(f"Report: {page}")
    return lines


def print_lines(out, lines: Sequence[str]) -> None:
    """Writes the summary; a write that fails raises, as any lost output must."""
    out.write("\n".join(lines) + "\n")
    out.flush()


def count_ranking(group: Sequence, variant: Tuple[str, str]) -> Tuple[Optional[int], List]:
    """The counts cells of one program and type under one variant at the
    largest n, cheapest in estimated cycles first."""
    mine = [c for c in group if (c.preset, c.allocator) == variant and c.cycles]
    if not mine:
        return None, []
    n = max(c.size for c in mine)
    return n, sorted((c for c in mine if c.size == n), key=lambda c: c.cycles)


def _count_part(c, best=None) -> str:
    pe = c.per_element
    allocated = counts_text.allocation_brief(c, " ")
    figures = (f"[{significant(pe['instructions'])} i, "
               f"{significant(pe['conditional_mispredicts'] + pe['indirect_mispredicts'])} m"
               + (f", {allocated}" if allocated else "") + "]")
    name = english(c.program, c.case)
    if best is None:
        return f"{name} {significant(c.cycles)} cycles {figures}"
    return f"{name} {ratio_text(c.cycles / best.cycles)} {figures}"


def count_ranking_lines(head: str, ranked: Sequence, width: int = LINE_WIDTH) -> List[str]:
    """head, then 'std::sort 410 cycles [112 i, 8.10 m]; qsort 2.10× [300 i,
    12.0 m], ...': every case, wrapped at width under the first case."""
    if not ranked:
        return [head + "no counts"]
    parts = [_count_part(ranked[0]) + (";" if len(ranked) > 1 else "")]
    parts += [_count_part(c, ranked[0]) + ("," if k < len(ranked) - 2 else "")
              for k, c in enumerate(ranked[1:])]
    return _wrapped_ranking(head, parts, width)


def agreement_text(count_cells: Sequence) -> str:
    """Whether the cells that ran more than once gave the same counts."""
    twice = [c for c in count_cells if c.runs_per_layout > 1]
    if not twice:
        layouts = max((c.n_runs for c in count_cells), default=1)
        return (f"{len(count_cells)} cells, one run each" + (f" in each of {layouts} code layouts"
                                                             if layouts > 1 else "")
                + " (counts repeat exactly: --repeat 2 shows it)")
    apart = [c for c in twice if c.disagree]
    spreads = cells_mod.largest_spreads(twice)
    largest = (f"instructions {100 * spreads.get('instructions', 0):.4g}%, any other counter "
               f"{100 * max(v for k, v in spreads.items() if k != 'instructions'):.3g}%")
    if not apart:
        return (f"{len(twice)} cells ran {min(c.runs_per_layout for c in twice)} times or more "
                + ("in each layout " if any(c.n_runs > c.runs_per_layout for c in twice) else "")
                + "and agree; "
                f"largest difference: {largest}")
    return (f"{len(apart)} of {len(twice)} cells that ran more than once differ beyond "
            f"{100 * cells_mod.limit('instructions'):g}% in instructions or "
            f"{100 * cells_mod.AGREE_OTHER:g}% in another counter "
            f"({cells_mod.DISAGREE_MARK}); largest difference: {largest}")


def count_lines(count_cells: Sequence, context: Dict[str, object]) -> List[str]:
    """The counts part of run's summary: per program the cheapest case in
    estimated cycles at the largest n, with every case's instructions and
    mispredicted branches per element, then whether the runs agree."""
    found = variants(count_cells, context)
    grouped = groups(count_cells)
    if not found or not grouped:
        return []
    first, label = first_variant(found)
    ranked = {name: count_ranking(group, first) for name, group in grouped.items()}
    largest = max((n for n, _ in ranked.values() if n), default=None)
    lines = [f"Counts at n={size_text(largest) if largest else '?'} (unless said), per element "
             f"sorted: the cheapest case in estimated cycles ({counts_text.cost_text()}), the "
             "others as multiples of it, each with its [i]nstructions and [m]ispredicted "
             "branches, conditional and indirect"
             + (", and where it allocates its [a]llocating calls with the [B]ytes they ask for"
                if counts_text.any_allocations(count_cells) else "")
             + (f" ({label})" if label else "") + ":"]
    width = max(len(n) for n in grouped)
    for name, (n, cases) in ranked.items():
        head = f"  {name:<{width}} " + (f"n={size_text(n)} " if n and n != largest else "")
        lines += count_ranking_lines(head, cases)
    lines.append("Counts: " + agreement_text(count_cells))
    frame = counts_text.frame_text(count_cells)
    if frame:
        lines += textwrap.wrap("Frame: " + frame, LINE_WIDTH, subsequent_indent="  ",
                               break_on_hyphens=False)
    return lines
