"""The sentences of a comparison that more than one of its writers says:
compare.md, compare.html and the terminal's summary. Each reads the judged
comparison (judgement.comparison.Result and its cells) and returns plain
text; the writers set it in their own form."""
import math
import statistics
from collections import Counter
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.stats import rounds_for_p, runs_for_p, signed_rank_reach, smallest_p
from ..core.units import count_ratio_text, plural, ratio_text, rough_percent, spread_text
from ..judgement import rounds as rounds_mod
from ..judgement.comparison import CountComparison, Result, Tolerance
from ..judgement.differences import (cache_text, counts_configurations, library_changes,
                                     library_record, object_of, side_name)
from ..judgement.drift import Drift
from ..judgement.significance import Comparison, Family, median_could_show
from ..measurement import counts as counts_mod
from ..measurement import layouts as layouts_mod
from ..measurement import libraries as libraries_mod
from ..storage.results import lookup
from . import moves
from ..judgement import count_cells as cells_mod


# The ratios compare.html and compare.md show of a counts cell: the counters
# summed into the figures a reader weighs (every miss of a level, every
# mispredicted branch), then the estimated cycles.
SHOWN = (("instructions", ("instructions",)),
         ("mispredictions", ("conditional_mispredicts", "indirect_mispredicts")),
         ("L1 misses", ("l1i_misses", "l1d_misses")),
         ("LL misses", ("lli_misses", "lld_misses")),
         ("est. cycles", (counts_mod.CYCLES,)))


SHORT = counts_mod.SHORT_TITLES


def fmt(v: Optional[float], form: str) -> str:
    """v written in form (as format() takes it); empty for none."""
    return "" if v is None else format(v, form)


def drift_lines(drift: Drift) -> List[str]:
    """What compare says first of two separate runs: the drift it found
    (or that it found none), then why an interleaved run is the fair
    comparison."""
    said = "; ".join(drift.notes)
    if drift.found:
        head = (f"A and B are separate runs, and their cells moved together: the machine's "
                f"drift between them is {ratio_text(drift.factor)} (the median B/A of "
                f"{plural(drift.cells, 'cell')}, 95% interval {ratio_text(drift.low)} to "
                f"{ratio_text(drift.high)}; the middle 80% of the cells lie within "
                f"{ratio_text(drift.middle[0])} to {ratio_text(drift.middle[1])})"
                + (f"; {said}" if said else ""))
        tail = (f"a uniform shift of this size is what this machine does between minutes, so no "
                f"cell is called faster or slower unless it moved beyond the drift and the "
                f"scatter of the cells around it, below {ratio_text(drift.band[0])} or above "
                f"{ratio_text(drift.band[1])}; an interleaved run (two presets, two "
                "allocators or two revisions in one run: `run --rev`, `ab`) is the fair "
                "comparison")
    else:
        head = (f"A and B are separate runs; their cells did not move together (the median B/A "
                f"of {plural(drift.cells, 'cell')} is {ratio_text(drift.factor)}, 95% interval "
                f"{ratio_text(drift.low)} to {ratio_text(drift.high)}), so no drift is taken "
                "off" + (f"; {said}" if said else ""))
        tail = ("separate runs also differ by the machine's drift between minutes, often by "
                "several percent, so no cell is called faster or slower unless it moved beyond "
                f"the scatter of the cells, below {ratio_text(drift.band[0])} or above "
                f"{ratio_text(drift.band[1])}; an interleaved run (two presets, two allocators "
                "or two revisions in one run: `run --rev`, `ab`) is the fair comparison")
    return [head, tail]


def nothing_apart_text(comparisons: Sequence[Comparison]) -> Optional[str]:
    """How large a difference the cells not apart could have shown: "no
    difference larger than X% found", X being what nine in ten of those
    cells' runs could have shown apart; where the rounds are too few for any
    call, says so; None without such a cell."""
    quiet = [c for c in comparisons if not c.apart]
    shown = sorted(c.detectable for c in quiet if c.detectable is not None)
    whom = "" if len(quiet) == len(comparisons) else f"in the other {plural(len(quiet), 'cell')}, "
    if not shown:
        if not any(c.ratio_interval for c in quiet):
            return None
        return (f"{whom}no difference can be found: these rounds are too few for any cell to be "
                "called at the level the verdicts read (more rounds: --repeat, --precision)")
    nine = shown[min(len(shown) - 1, math.ceil(0.9 * len(shown)) - 1)]
    return (f"{whom}no difference larger than {100 * nine:.1f}% found ({100 * nine:.1f}% is "
            f"what the runs of nine in ten of them could have shown; the median cell could "
            f"show {100 * statistics.median(shown):.1f}%, the least certain "
            f"{100 * shown[-1]:.1f}%)")


def verdict_text(c: Comparison) -> str:
    """A cell's verdict, read alone: '59.0 ns ± 1.2 → 61.4 ns ± 1.5: 1.04×
    slower [1.02×, 1.06×]', each side its time per element with, after ±,
    the distance within which half of its runs lie; the bracket is the
    interval of the change from the runs (for a faster B, of A/B)."""
    def side(median: Optional[float], err: Optional[float]) -> str:
        if median is None or c.size <= 0:
            return "—"
        ns = median * 1000.0 / c.size
        return spread_text(ns, None if err is None else ns * err / 100.0)

    head = f"{side(c.median_a, c.err_a)} → {side(c.median_b, c.err_b)}: "
    interval = c.ratio_interval
    if c.ratio is None:
        return head + "no ratio"
    if interval is None:
        return head + f"{ratio_text(c.ratio)}, unknown: a side has fewer than 2 runs"
    low, high, _ = interval
    if c.verdict == "slower":
        return head + f"{ratio_text(c.ratio)} slower [{ratio_text(low)}, {ratio_text(high)}]"
    if c.verdict == "faster":
        return (head + f"{ratio_text(1 / c.ratio)} faster [{ratio_text(1 / high)}, "
                f"{ratio_text(1 / low)}]")
    text = head + f"not significant (B/A {ratio_text(c.ratio)} [{ratio_text(low)}, " \
        f"{ratio_text(high)}]"
    if c.within_drift:
        text += (f", not beyond the drift and scatter of the cells, {ratio_text(c.band[0])} to "
                 f"{ratio_text(c.band[1])}")
    if c.detectable is not None:
        text += f"; these runs could show {100 * c.detectable:.1f}%"
    elif not c.reaches:
        text += f"; {c.pairs} {'rounds' if c.paired else 'runs'} are too few to show any"
    return text + ")"


def verdict_counts(comparisons: Sequence[Comparison]) -> str:
    """'2 slower in B, 1 faster, 8 not significant', with the cells only
    the drift kept from being called, and those without a verdict."""
    slower = sum(1 for c in comparisons if c.verdict == "slower")
    faster = sum(1 for c in comparisons if c.verdict == "faster")
    quiet = sum(1 for c in comparisons if c.verdict == "not significant")
    drift = sum(1 for c in comparisons if c.within_drift)
    unknown = sum(1 for c in comparisons if c.verdict is None)
    return (f"{slower} slower in B, {faster} faster, {quiet} not significant"
            + (f" ({drift} of them beyond 1 but not beyond the drift and scatter)"
               if drift else "")
            + (f", {unknown} without a verdict (fewer than 2 runs)" if unknown else ""))


def method_text(comparisons: Sequence[Comparison], family: Optional[Family],
                separate: bool = True) -> str:
    """How the verdicts were reached, in a sentence: paired by round or
    not, the interval, the false discovery rate over how many cells and the
    level of the intervals it sets."""
    paired = sum(1 for c in comparisons if c.paired)
    rounds = Counter(c.pairs for c in comparisons if c.ratio_interval)
    common = rounds.most_common(1)[0][0] if rounds else 0
    if paired and paired == len(comparisons):
        how = (f"A and B took turns within each round, in the same code layout, so a cell's "
               f"B/A is read from the ratio within each of its rounds ({common} in most cells): "
               "the Hodges-Lehmann estimate over them with its signed-rank interval, which a "
               "round run at another speed leaves alone")
    elif separate:
        how = (f"A and B are separate runs, so a cell's B/A is read from its runs as two "
               f"unpaired samples ({common} in most cells): the Hodges-Lehmann shift of their "
               "logarithms with its interval, tested against the drift")
    else:
        how = (f"the runs of this run carry no round, so a cell's B/A is read from its runs as "
               f"two unpaired samples ({common} in most cells): the Hodges-Lehmann shift of "
               "their logarithms with its interval")
    if family is None or not family.cells:
        return how
    return (how + f"; the cells are called faster or slower together, by the Benjamini-Hochberg "
            f"procedure at a {100 * family.q:g}% false discovery rate over "
            f"{plural(family.cells, 'cell')} "
            f"(of the cells called, {100 * family.q:g}% or fewer are expected to be false; "
            f"where nothing differs, no cell is called in {100 * (1 - family.q):g}% of "
            f"comparisons or more); a first call needs p <= {family.needed_p:.2g}, which "
            + (f"{rounds_for_p(family.needed_p)} rounds" if paired else
               f"{runs_for_p(family.needed_p)} runs a side")
            + f" can reach, and every interval is at the level "
            f"{_level_text(family.confidence)} that goes with {plural(family.found, 'call')}")


def _level_text(level: float) -> str:
    """A confidence level with the digits that tell it from 100%: '95%',
    '99.986%'."""
    digits = max(0, min(5, -math.floor(math.log10(max(1e-9, 1 - level))) - 1))
    return f"{100 * level:.{digits}f}".rstrip("0").rstrip(".") + "%"


GEOMETRIC_RULE = ("the bracket is the 95% Student t interval of the mean over the cells: it "
                  "says how alike the cells moved, not how sure either run is")


def power_note(comparisons: List[Comparison], family: Optional[Family]) -> Optional[str]:
    """What the rounds allow: whether they can reach the p a first call
    needs over the cells, and how many would."""
    if family is None or not comparisons:
        return None
    paired = [c.pairs for c in comparisons if c.paired]
    if paired:
        n = Counter(paired).most_common(1)[0][0]
        floor = signed_rank_reach(n)
        need = rounds_for_p(family.needed_p)
        if floor > family.needed_p:
            return (f"**With {n} rounds no cell can be called** across "
                    f"{plural(family.cells, 'cell')}: "
                    f"the smallest p {n} paired rounds can give is {floor:.2g}, and a first "
                    f"call needs {family.needed_p:.2g}; {need} rounds can (`--repeat {need}`).")
        return (f"With {n} rounds the smallest p a cell can give is {floor:.2g}; a first call "
                f"needs {family.needed_p:.2g}.")
    sizes = Counter((len(c.a), len(c.b)) for c in comparisons if c.a and c.b)
    if not sizes:
        return None
    (n1, n2), _ = sizes.most_common(1)[0]
    floor = smallest_p(n1, n2)
    if floor > family.needed_p:
        same = runs_for_p(family.needed_p)
        return (f"**With {n1} and {n2} runs no cell can be called** across "
                f"{plural(family.cells, 'cell')} (the smallest p the test can give is {floor:.2g}, a first call needs "
                f"{family.needed_p:.2g}): {same} runs on each side would (`--repeat {same}`).")
    return (f"With {n1} and {n2} runs the smallest p the test can give is {floor:.2g}; a first "
            f"call needs {family.needed_p:.2g}.")


def overall_text(result: Result) -> str:
    """The cells' verdicts in a sentence, as compare.md and compare.html
    give them."""
    comparisons = result.comparisons
    apart = sum(1 for c in comparisons if c.apart)
    return (f"{apart} of {plural(len(comparisons), 'cell')} {'lies' if apart == 1 else 'lie'} "
            f"apart: {verdict_counts(comparisons)}.")


def answer_lines(result: Result) -> List[str]:
    """What a comparison says first: every case that moved, across its sizes
    and types, in time and in counts; that no other case moved and what
    the median cell could show; the rounds run again; and where one
    comparison has both measures, whether they agree."""
    drift = result.drift
    beyond = (f" in time beyond the machine's drift of {ratio_text(drift.factor)}"
              if drift and drift.found else "")
    # Counts of other libraries first: they say what the counts' moves below
    # can mean.
    libraries = libraries_text(result)
    lines = [libraries] if libraries else []
    lines += moves.head_lines(result.comparisons, result.counts, result.family, beyond)
    context = result.context_a if result.same_directory else result.context_b
    said = rounds_mod.rounds_text(context)
    if said:
        if rounds_mod.unsteady(context):
            shown = median_could_show(result.comparisons)
            said += (": these verdicts cannot see a difference below "
                     + (rough_percent(shown) if shown is not None else "any size"))
        lines.append(said)
    agreement = moves.agreement_line(result.comparisons, result.counts)
    if agreement:
        lines.append(agreement)
        lines += ["  " + x for x in moves.disagreement_lines(result.comparisons, result.counts)]
    return lines


def program_groups(comparisons: Sequence[Comparison]) -> List[Tuple[str, List[Comparison]]]:
    """The cells by program and type (and the variants they compare), in
    their order."""
    out: Dict[Tuple[str, ...], List[Comparison]] = {}
    for c in comparisons:
        out.setdefault(c.group, []).append(c)
    return [(f"{cells[0].program}-{cells[0].type_name} "
             f"({side_name(cells[0].preset_a, cells[0].allocator_a)} → "
             f"{side_name(cells[0].preset_b, cells[0].allocator_b)})", cells)
            for cells in out.values()]


def _percent(fraction: float) -> str:
    return "0%" if fraction == 0 else rough_percent(fraction)


def tolerance_text(t: Tolerance) -> str:
    """How far two runs of one build differ, as compare takes it: measured
    over the cells that ran more than once, or the fixed limits."""
    if not t.measured:
        return ("every cell ran once, so how far two runs of one build differ is not measured "
                f"here; taken as {_percent(cells_mod.limit('instructions'))} in instructions "
                f"and {_percent(cells_mod.AGREE_OTHER)} in any other counter "
                "(--repeat 2 measures it)")
    if not any(t.limits.values()):
        return (f"two runs of one build gave the same counts ({t.measured} "
                f"cell{'' if t.measured == 1 else 's'} ran more than once in A or B, every "
                "counter equal), so any B/A other than 1 is a difference")
    parts = [f"{SHORT[f]} {_percent(v)}" for f, v in t.limits.items() if v]
    return (f"two runs of one build differ by at most {', '.join(parts)}, every other counter "
            f"not at all (over the {t.measured} cell{'' if t.measured == 1 else 's'} that ran "
            "more than once in A or B)")


def beyond_text(c: CountComparison) -> str:
    return ", ".join(f"{SHORT[f]} {count_ratio_text(r)}" for f, r in c.beyond.items())


def counts_caveats(result: Result) -> List[str]:
    """What makes the counts of A and B count different things, first the
    libraries they ran against (other code at other addresses); then caches
    of another geometry, which change every miss and with them the
    estimated cycles."""
    out = []
    libraries = libraries_text(result)
    if libraries:
        out.append(libraries)
    if result.counts_with_frame:
        out.append("the records of one side predate counting each interval's own frame (the "
                   "marks and the two tick reads) apart, so both sides are compared as counted, "
                   "frame included")
    a = lookup(result.context_a, "run", "counts", "caches")
    b = lookup(result.context_b, "run", "counts", "caches")
    if not isinstance(a, dict) or not isinstance(b, dict) or a == b:
        return out
    levels = [name for name in sorted(set(a) | set(b)) if a.get(name) != b.get(name)]
    return out + ["A and B simulated other caches (" + "; ".join(
        f"{name} {cache_text(a.get(name))} / {cache_text(b.get(name))}" for name in levels)
        + "), so their misses and estimated cycles differ by that as well"]


def libraries_text(result: Result) -> Optional[str]:
    """The counts of A and B ran against other libraries or another loader
    cache, in words, with what it means for the placement counters; None
    when they ran against the same (or either side did not record them)."""
    found = library_changes(result)
    if found is None or not (found[0] or found[1]):
        return None
    by_variant, cache = found
    texts = list(dict.fromkeys(libraries_mod.changes_text(changes) for _, changes in by_variant))
    if len(texts) > 1:
        texts = [f"{label}: " + libraries_mod.changes_text(changes)
                 for label, changes in by_variant]
    what = []
    if texts:
        what.append("the two sides ran against other libraries: " + "; ".join(texts))
    if cache:
        what.append(("and " if texts else "the two sides ran with ")
                    + f"another loader cache {libraries_mod.LOADER_CACHE}, which can move "
                    "where the libraries are mapped")
    return ("; ".join(what) + ". The placement counters (mispredictions, cache misses, "
            "estimated cycles) move with where code and data lie, so on these cells they "
            "cannot tell a change of work; work is judged by instructions and branches alone"
            + (" (which the libraries' own code, such as qsort or memcpy, can move too)"
               if texts else ""))


def _counted_executables(result: Result) -> List[str]:
    return sorted({f"{c.program}-{c.type_name}" for c in result.counts})


def same_inputs_text(result: Result) -> Optional[str]:
    """'the executables and libraries of A and B are the same: their counts
    cannot differ' where every pair of counted variants ran byte-identical
    executables (their digests) against the same libraries and loader cache,
    under the same valgrind with the same caches; None otherwise."""
    found = library_changes(result)
    if found is None or found[0] or found[1]:
        return None
    a, b = result.context_a, result.context_b
    for path in (("run", "counts", "valgrind"), ("run", "counts", "caches"),
                 ("run", "counts", "options")):
        if lookup(a, *path) != lookup(b, *path):
            return None
    offsets_a = layouts_mod.planned(object_of(lookup(a, "run")))[0][
        :counts_mod.counted_layouts(object_of(lookup(a, "run")))]
    offsets_b = layouts_mod.planned(object_of(lookup(b, "run")))[0][
        :counts_mod.counted_layouts(object_of(lookup(b, "run")))]
    if offsets_a != offsets_b:
        return None
    record_a, record_b = library_record(a), library_record(b)
    shared = []
    for pa, aa, pb, ab in counts_configurations(result):
        label_a, label_b = (libraries_mod.variant_label(pa, aa),
                            libraries_mod.variant_label(pb, ab))
        if libraries_mod.objects_of(record_a, label_a) is None \
                or libraries_mod.objects_of(record_b, label_b) is None:
            return None
        for exe in _counted_executables(result):
            da = libraries_mod.counted_digests(object_of(lookup(a, "presets", pa)), exe, offsets_a)
            db = libraries_mod.counted_digests(object_of(lookup(b, "presets", pb)), exe, offsets_b)
            if da is None or da != db:
                return None
            taken = object_of(lookup(a, "run", "counts", "shared", exe))
            if result.same_directory and (taken.get(label_b) == label_a
                                          or taken.get(label_a) == label_b):
                shared.append(exe)
    moved = [c for c in result.counts if c.beyond]
    t = result.tolerance
    return ("the executables and libraries of A and B are the same: their counts cannot differ"
            # Where two runs of one build were seen to differ (a
            # misprediction in a hundred thousand), by no more than that.
            + (" beyond what two runs of one build differ by"
               if t is not None and t.measured and any(t.limits.values()) else "")
            + (" (the run counted them once, for both)" if shared else "")
            + (f"; yet {plural(len(moved), 'cell')} moved, by what else the runs differ in "
               "(the environment, which moves the stack)" if moved else ""))


def differing_parts(overall: Dict[str, object]) -> str:
    """How the cells that differ split: fewer or more estimated cycles in
    B, or other counters alone."""
    fewer, more = len(overall["fewer"]), len(overall["more"])
    rest = len(overall["differing"]) - fewer - more
    return (f"{fewer} with fewer estimated cycles in B, {more} with more"
            + (f", {rest} in other counters alone" if rest else ""))


def moved_text(overall: Dict[str, object]) -> Optional[str]:
    """The cells whose code moved but whose work is the same, or None."""
    moved = overall["moved"]
    if not moved:
        return None
    return (f"{len(moved)} more " + ("cells differ" if len(moved) > 1 else "cell differs")
            + " only in "
            "cache or predictor counts, with the same instructions and branches: placement "
            "(the simulated caches and predictor go by address), not a change of work; they "
            "are not counted above")


