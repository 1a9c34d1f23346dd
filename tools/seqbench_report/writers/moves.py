"""What a comparison of A and B says first: one line per case that moved,
across its sizes and types, in time and in counts; then that no other case
moved and what the median cell could have shown; and, where a comparison
has both measures, the cells in which counts and time disagree beyond what
each can show. Reads the judged cells (significance.Comparison and
comparison.CountComparison) and returns plain text."""
import math
import statistics
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..judgement import count_cells as cells_mod
from ..core.names import english
from ..core.programs import PROGRAMS
from ..core.stats import rounds_for_p, runs_for_p
from ..core.units import count_ratio_text, plural, ratio_text, rough_percent, size_text

def _case_order(program: str, case: str) -> Tuple:
    p = PROGRAMS.get(program)
    names = list(PROGRAMS)
    cases = [c.name for c in p.cases] if p else []
    return (names.index(program) if program in names else len(names),
            cases.index(case) if case in cases else len(cases), case)


def _sizes_text(sizes: Sequence[int], every: Sequence[int]) -> str:
    """'n = 1000', 'n >= 100' (up to the largest the case has), 'n <= 1000'
    (from its smallest), 'n = 100 to 10k'."""
    sizes = sorted(sizes)
    if len(sizes) == 1:
        return f"n = {size_text(sizes[0])}"
    if sizes[-1] == max(every) and sizes[0] != min(every):
        return f"n >= {size_text(sizes[0])}"
    if sizes[0] == min(every) and sizes[-1] != max(every):
        return f"n <= {size_text(sizes[-1])}"
    if sizes[0] == min(every) and sizes[-1] == max(every):
        return "every n"
    return f"n = {size_text(sizes[0])} to {size_text(sizes[-1])}"


def _range_text(ratios: Sequence[float], text=ratio_text) -> str:
    low, high = min(ratios), max(ratios)
    if text(low) == text(high):
        return text(low)
    return f"{text(low)[:-1]}-{text(high)}"


def segments(by_size: Dict[int, List[float]], every: Sequence[int], unit: str = "",
             text=ratio_text) -> str:
    """The ratios of a case by n, in runs of consecutive sizes that moved
    the same way: '0.63-0.69× instructions at n >= 100, 1.14× at n = 10'
    (text: how a ratio reads; counts show as many digits as tell it from 1)."""
    sizes = sorted(by_size)
    runs: List[List[int]] = []
    for n in sizes:
        up = statistics.median(by_size[n]) > 1
        if runs and (statistics.median(by_size[runs[-1][-1]]) > 1) == up \
                and sorted(every).index(n) == sorted(every).index(runs[-1][-1]) + 1:
            runs[-1].append(n)
        else:
            runs.append([n])
    # The largest move first.
    runs.sort(key=lambda r: -max(abs(math.log(x)) for n in r for x in by_size[n]))
    return ", ".join(f"{_range_text([x for n in r for x in by_size[n]], text)}"
                     f"{unit if k == 0 else ''}"
                     f" at {_sizes_text(r, every)}" for k, r in enumerate(runs))


@dataclass
class CaseMove:
    """One case of a program (all its types, sizes and pairs of variants):
    its timed and its counts cells."""
    program: str
    case: str
    timed: List = field(default_factory=list)
    counted: List = field(default_factory=list)

    @property
    def name(self) -> str:
        return f"{self.program} {english(self.program, self.case)}"

    @property
    def sizes(self) -> List[int]:
        return sorted({c.size for c in [*self.timed, *self.counted]})

    @property
    def time_moved(self) -> List:
        return [c for c in self.timed if c.apart]

    @property
    def work_moved(self) -> List:
        return [c for c in self.counted if work_changed(c)]

    @property
    def moved(self) -> bool:
        return bool(self.time_moved or self.work_moved)


def work_changed(c) -> bool:
    """Whether a counts cell's work changed: its instructions or branches
    lie beyond the tolerance."""
    return any(f in c.beyond for f in cells_mod.WORK)


def cases(comparisons: Sequence, counted: Sequence) -> List[CaseMove]:
    """The cases of a comparison in the programs' order."""
    found: Dict[Tuple[str, str], CaseMove] = {}
    for c in comparisons:
        found.setdefault((c.program, c.case), CaseMove(c.program, c.case)).timed.append(c)
    for c in counted:
        found.setdefault((c.program, c.case), CaseMove(c.program, c.case)).counted.append(c)
    return [found[k] for k in sorted(found, key=lambda k: _case_order(*k))]


def could_show_text(cells: Sequence) -> str:
    shown = [c.detectable for c in cells if c.detectable is not None]
    if not shown:
        return "too few rounds to show any"
    return f"could show {rough_percent(statistics.median(shown))}"


def case_line(move: CaseMove) -> str:
    """'seqbench1 insertion sort: 0.63-0.69× instructions at n >= 100, 1.14×
    at n = 10; time: 0.72× at n = 1000, not seen at n = 100 (could show
    22%)'."""
    every = move.sizes
    parts = []
    work = move.work_moved
    if work:
        by_size: Dict[int, List[float]] = {}
        for c in work:
            figure = "instructions" if "instructions" in c.beyond else "branches"
            by_size.setdefault(c.size, []).append(c.ratio(figure))
        unit = " instructions" if all("instructions" in c.beyond for c in work) else \
            " instructions or branches"
        parts.append(segments(by_size, every, unit, count_ratio_text))
    timed = move.time_moved
    time_parts = []
    if timed:
        by_size = {}
        for c in timed:
            by_size.setdefault(c.size, []).append(c.ratio)
        time_parts.append(segments(by_size, every))
    # Where the counts saw the work change, say what time could see of it.
    unseen = [c for c in move.timed if not c.apart and c.apart is not None
              and c.size in {w.size for w in work}]
    if unseen:
        time_parts.append(f"not seen at {_sizes_text(sorted({c.size for c in unseen}), every)} "
                          f"({could_show_text(unseen)})")
    if time_parts:
        parts.append(("time: " if work else "time ") + ", ".join(time_parts))
    elif work and move.timed:
        parts.append("time: not measured at those sizes")
    return f"{move.name}: " + "; ".join(parts)


def median_could_show(comparisons: Sequence) -> Optional[float]:
    shown = [c.detectable for c in comparisons if not c.apart and c.detectable is not None]
    return statistics.median(shown) if shown else None


def head_lines(comparisons: Sequence, counted: Sequence, family=None, beyond: str = ""
               ) -> List[str]:
    """One line per case that moved, then what the rest could have shown:
    'no other case moved (the median cell could show 3.1%)', or, where no
    case moved, 'no difference: ...'. beyond: what a move is measured
    against where it is not A itself (the drift between separate runs)."""
    moves = cases(comparisons, counted)
    moved = [m for m in moves if m.moved]
    lines = [case_line(m) for m in moved]
    median = median_could_show(comparisons)
    measures = " in time or counts" if comparisons and counted else \
        (" in counts" if counted else "")
    blind = bool(comparisons) and median is None and not any(c.apart for c in comparisons)
    if blind:
        paired = all(c.paired for c in comparisons)
        need = (f": a first call over {plural(family.cells, 'cell')} needs p <= "
                f"{family.needed_p:.2g}, which "
                + (f"{rounds_for_p(family.needed_p)} rounds" if paired
                   else f"{runs_for_p(family.needed_p)} runs a side") + " can reach"
                if family else "")
        shown = f" (too few rounds for any time cell to be called{need})"
    elif comparisons:
        shown = f" (the median cell could show {rough_percent(median)} in time)"
    else:
        shown = ""
    if not moved and blind:
        lines.append(("no case moved in counts; " if counted else "")
                     + "time cannot tell: too few rounds for any cell to be called" + need)
    elif not moved:
        lines.append(f"no difference: no case moved{measures}{beyond}{shown}")
    else:
        rest = len(moves) - len(moved)
        lines.append(f"no other case moved{beyond}{shown}" if rest else "every case moved")
    return lines


@dataclass
class Disagreement:
    """A cell whose counts and time moved differently beyond what each can
    show: the estimated cycles' B/A outside the time's interval of B/A,
    where either measure saw a change."""
    time: object
    counts: object

    @property
    def cycles(self) -> float:
        return self.counts.cycles_ratio


def _key(c) -> Tuple:
    return (c.program, c.type_name, c.case, c.size, c.preset_a, c.preset_b, c.allocator_a,
            c.allocator_b)


def disagreements(comparisons: Sequence, counted: Sequence) -> List[Disagreement]:
    """The cells, timed and counted on both sides, in which the two measures
    disagree: the counts' B/A of the estimated cycles lies outside the
    time's interval of B/A at the level the verdicts read, and the counts
    moved beyond their tolerance or the time was called."""
    by_key = {_key(c): c for c in counted}
    out = []
    for t in comparisons:
        c = by_key.get(_key(t))
        interval = t.ratio_interval
        if c is None or interval is None or not t.reaches or c.cycles_ratio is None \
                or not math.isfinite(c.cycles_ratio):
            continue
        counts_moved = "est_cycles" in c.beyond
        if not (counts_moved or t.apart):
            continue
        if interval[0] <= c.cycles_ratio <= interval[1]:
            continue
        out.append(Disagreement(t, c))
    return out


def disagreement_lines(comparisons: Sequence, counted: Sequence) -> List[str]:
    """Per case, where counts and time disagree: 'seqbench4 sort shared_ptr
    (int, double at n >= 1000): counts 0.68-0.85× estimated cycles, time
    0.98-1.02× [0.97×, 1.03×]: the simulated machine and this processor
    disagree on this change'."""
    found = disagreements(comparisons, counted)
    by_case: Dict[Tuple[str, str], List[Disagreement]] = {}
    for d in found:
        by_case.setdefault((d.time.program, d.time.case), []).append(d)
    lines = []
    for (program, case) in sorted(by_case, key=lambda k: _case_order(*k)):
        ds = by_case[(program, case)]
        every = sorted({t.size for t in comparisons if (t.program, t.case) == (program, case)})
        types = ", ".join(dict.fromkeys(d.time.type_name for d in ds))
        lows = [d.time.ratio_interval[0] for d in ds]
        highs = [d.time.ratio_interval[1] for d in ds]
        lines.append(
            f"{program} {english(program, case)} ({types} at "
            f"{_sizes_text(sorted({d.time.size for d in ds}), every)}): counts "
            f"{_range_text([d.cycles for d in ds])} estimated cycles, time "
            f"{_range_text([d.time.ratio for d in ds])} [{ratio_text(min(lows))}, "
            f"{ratio_text(max(highs))}]: the simulated machine and this processor disagree on "
            "this change")
    return lines


def agreement_line(comparisons: Sequence, counted: Sequence) -> Optional[str]:
    """Whether the cases that moved in both measures moved the same way;
    None where a comparison lacks one of them."""
    if not comparisons or not counted:
        return None
    both = [m for m in cases(comparisons, counted) if m.time_moved and m.work_moved]
    found = disagreements(comparisons, counted)
    if not found:
        return (f"counts against time: no cell in which they disagree beyond what each can show"
                + (f"; {plural(len(both), 'case')} moved in both, the same way" if both else ""))
    return (f"counts against time: {plural(len(found), 'cell')} in which they disagree beyond "
            "what each can show:")
