"""The rounds of a timed run beyond its plan, and what the plan can show.

A round runs every executable of every variant once. A round in which the
machine changed speed is off in most cells at once: it is run once more,
at the end, with the same code layouts, and the round that ran again takes
its place in every figure (runs.csv keeps both). --precision adds rounds
one at a time until the median cell could show a difference of the size
asked. A comparison of two variants judges all the cells of a variant
together, so the rounds must be enough for the smallest p-value a first
call takes at the false discovery rate: the default repeat of a run of
several variants follows from its cells.
"""
import math
import statistics
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from .significance import FDR, variant_precision
from ..core.defaults import DEFAULT_REPEAT
from ..core.programs import split_executable
from ..core.stats import median_interval, rounds_for_p, walsh_interval
from .summary import Summary
from ..storage.rounds_record import planned_repeat, total_rounds
from ..core.units import plural

# A round is slow where it is an outlier run in more than this share of the
# cells that could show one...
SLOW_SHARE = 0.5
# ...or in this share or more and STANDOUT times as many as any other round:
# a machine slowed for a while slows the long timed intervals more than the
# short ones, which a time slice may hold whole (a busy neighbour on the
# run's CPU slowed half of a round's cells by 1.3 to 1.9 times, the int
# sorts of n <= 1000 not at all), while a steady round is off in a few.
SLOW_SHARE_APART = 0.25
STANDOUT = 3.0
# stats.outliers finds none among fewer runs.
OUTLIER_RUNS = 3
# The level of a median's interval that the precision of a run of one
# variant reads (summary's intervals aim at it).
INTERVAL_LEVEL = 0.95


def plan_cells(exes: Sequence[str], sizes: Sequence[int], quadratic_limit: int) -> int:
    """The timed cells of one variant of a plan: every case of every
    executable at every size, but seqbench1's quadratic sorts above the
    quadratic limit (it leaves them out there)."""
    total = 0
    for exe in exes:
        program, type_name = split_executable(exe)
        for case in program.cases_for(type_name):
            total += sum(1 for n in sizes if not (case.quadratic and n > quadratic_limit))
    return total


def run_cells(run: Dict[str, object]) -> int:
    """plan_cells of a run's plan (context.json's run)."""
    return plan_cells(run["executables"], run["sizes"], run["quadratic_limit"])


def needed_p(cells: int, q: float = FDR) -> float:
    """The p-value the first call of a comparison of `cells` cells takes
    (Benjamini-Hochberg at false discovery rate q: q / m)."""
    return q / max(cells, 1)


def comparison_repeat(cells: int) -> int:
    """The default repeat of a run of several variants: the default, or the
    fewest rounds whose paired test can reach the p-value the first call
    of a comparison of `cells` cells takes, if more."""
    return max(DEFAULT_REPEAT, rounds_for_p(needed_p(cells)))


@dataclass
class RoundShare:
    round: int
    cells: int          # cells in which the round's run is an outlier
    of: int             # cells with a run of the round that could show one
    executables: int    # executables among those cells

    @property
    def share(self) -> float:
        return self.cells / self.of if self.of else 0.0

    def record(self) -> Dict[str, object]:
        return {"round": self.round, "share": round(self.share, 4), "cells": self.cells,
                "of": self.of}


def round_shares(cells: Sequence[Summary]) -> Dict[int, RoundShare]:
    """In how many cells each round's run is an outlier (summary's rule,
    Summary.outlier_runs), of the cells with at least OUTLIER_RUNS timed
    runs, one of them the round's."""
    found: Dict[int, List[int]] = {}
    exes: Dict[int, set] = {}
    for s in cells:
        timed = [r for v, r in zip(s.values, s.runs) if v is not None and math.isfinite(v)]
        if len(timed) < OUTLIER_RUNS:
            continue
        for r in set(timed):
            counts = found.setdefault(r, [0, 0])
            counts[1] += 1
            if r in s.outlier_runs:
                counts[0] += 1
                exes.setdefault(r, set()).add((s.program, s.type_name))
    return {r: RoundShare(r, hit, of, len(exes.get(r, ()))) for r, (hit, of) in found.items()}


def slow_rounds(cells: Sequence[Summary], layouts: int = 1,
                among: Optional[Sequence[int]] = None) -> List[RoundShare]:
    """The rounds (of `among`, default every round) that are off in more
    than SLOW_SHARE of the cells that could show it, or in SLOW_SHARE_APART
    of them, in the runs of more than one executable, and STANDOUT times the
    share of every other round. With several code
    layouts a round off in the cells of one executable alone may be that
    executable's layout in that round (the layouts rotate over the
    executables from round to round), not the machine: such a round is
    not taken as slow."""
    shares = round_shares(cells)
    wanted = sorted(shares) if among is None else [r for r in among if r in shares]

    def stands_out(r: int) -> bool:
        others = [s.share for k, s in shares.items() if k != r]
        # A while of another speed spans the runs of several executables;
        # the cells of one run alone may be that run's own bad luck.
        return shares[r].share >= SLOW_SHARE_APART and shares[r].executables > 1 and \
            shares[r].share >= STANDOUT * max(others, default=0.0)

    return [shares[r] for r in wanted
            if (shares[r].share > SLOW_SHARE or stands_out(r))
            and (layouts < 2 or shares[r].executables > 1)]


def judge_planned(run: Dict[str, object], cells: Sequence[Summary], layouts: int = 1
                  ) -> List[int]:
    """Judges the planned rounds once (cells: the summary of their runs):
    records the slow ones in run["slow_rounds"] and, unless more than half
    of the rounds are slow (then the machine gave no steady stretch to run
    them in again), gives each the next round number in
    run["replaced_rounds"]; returns the rounds to run."""
    planned = planned_repeat(run)
    slow = slow_rounds(cells, layouts, range(1, planned + 1))
    chase = len(slow) * 2 <= planned
    replaced = {str(k): v for k, v in (run.get("replaced_rounds") or {}).items()}
    added = []
    records = []
    for s in slow:
        record = s.record()
        record["replaced_by"] = None
        if chase:
            record["replaced_by"] = total_rounds({**run, "replaced_rounds": replaced}) + 1
            replaced[str(s.round)] = record["replaced_by"]
            added.append(record["replaced_by"])
        records.append(record)
    run["slow_rounds"] = records
    run["replaced_rounds"] = replaced
    return added


def judge_repeats(run: Dict[str, object], cells: Sequence[Summary], layouts: int = 1) -> None:
    """Judges each round that ran in place of a slow one, once it ran (cells:
    the summary of the rounds kept): records under "replacement" of its
    slow round how far it was off, and whether it was slow too. A round
    that ran again is not run again."""
    shares = round_shares(cells)
    slow = {s.round for s in slow_rounds(cells, layouts)}
    for record in run.get("slow_rounds") or []:
        again = record.get("replaced_by")
        if again is None or "replacement" in record:
            continue
        share = shares.get(again, RoundShare(again, 0, 0, 0))
        record["replacement"] = {"share": round(share.share, 4), "cells": share.cells,
                                 "of": share.of, "slow": again in slow}


def precision(cells: Sequence[Summary], variants: Sequence[Tuple[str, str]]
              ) -> Optional[float]:
    """What the run can show so far, as a fraction: with several variants
    the median difference the cells of a comparison could show
    (judgement.variant_precision); with one, the median over its cells of
    the half-width of the median's interval relative to the median, of the
    cells whose interval reaches its 95% (below six runs none does: the
    range of three runs is a 75% interval, and narrower than the 95% one of
    six). None where no cell can show one yet."""
    if len(variants) >= 2:
        return variant_precision(cells, variants)[0]
    widths = [(s.ci_high - s.ci_low) / 2.0 / s.median for s in cells
              if s.ci_low is not None and s.ci_high is not None and s.median
              and (s.ci_level or 0) >= INTERVAL_LEVEL - 1e-9]
    return statistics.median(widths) if widths else None


# The most rounds an estimate of the rounds needed looks at.
ESTIMATE_LIMIT = 1000


def typical_width(n: int, confidence: float, paired: bool = True) -> Optional[float]:
    """The width of the interval n values of a standard normal spread give
    at the level asked, from values at its quantiles (i - 3/8) / (n + 1/4):
    the signed-rank interval of their centre (paired), or the
    order-statistic interval of their median. None where n values cannot
    reach the level."""
    normal = statistics.NormalDist()
    values = [normal.inv_cdf((i - 0.375) / (n + 0.25)) for i in range(1, n + 1)]
    found = walsh_interval(values, confidence) if paired else median_interval(values,
                                                                               confidence)
    if found is None or found[-1] < confidence - 1e-12:
        return None
    return found[-2] - found[-3]


def rounds_needed(now: float, rounds: int, asked: float, confidence: Optional[float] = None,
                  paired: bool = True) -> int:
    """Roughly how many rounds make `now` (after `rounds` rounds) `asked`:
    an interval at the level asked narrows as that of values of a normal
    spread does, faster than 1/sqrt(rounds) where the rounds are only just
    enough for the level (its ranks move inwards as rounds are added);
    without a level, as 1/sqrt(rounds)."""
    if now <= asked:
        return rounds
    base = typical_width(rounds, confidence, paired) if confidence is not None else None
    if not base:
        return int(math.ceil(rounds * (now / asked) ** 2))
    for n in range(rounds + 1, ESTIMATE_LIMIT + 1):
        width = typical_width(n, confidence, paired)
        if width is not None and now * width / base <= asked:
            return n
    return ESTIMATE_LIMIT


def percent(fraction: Optional[float]) -> str:
    """A could-show with the digits that tell it from the precision asked:
    '2.04%' is not 2%."""
    if fraction is None:
        return "?"
    value = 100.0 * fraction
    return f"{value:.3g}%" if value < 10 else f"{value:.0f}%"


def plan_lines(run: Dict[str, object], variants: int, asked: Optional[float],
               max_repeat: Optional[int], raised: bool = False) -> List[str]:
    """What the plan of a timed run can show, said before its runs: with
    several variants, how many cells a comparison judges, the p-value its
    first call takes and the fewest rounds that reach it; with --precision,
    how rounds are added."""
    lines = []
    repeat = int(run["repeat"])
    if variants >= 2:
        cells = run_cells(run)
        fewest = rounds_for_p(needed_p(cells))
        which = "the two variants" if variants == 2 else f"two of the {variants} variants"
        text = (f"a comparison of {which} judges {cells} cells: a first "
                f"call at a {FDR:.0%} false discovery rate needs p <= {needed_p(cells):.2g}, "
                f"which {fewest} rounds can reach at the fewest")
        if raised:
            text += f"; so {repeat} rounds, not {DEFAULT_REPEAT}, without --repeat"
        elif repeat < fewest:
            text += f"; with {repeat} rounds no cell can be called (--repeat {fewest} or more)"
        lines.append(text)
    if asked is not None:
        lines.append(f"--precision {percent(asked)}: after the {repeat} planned rounds, rounds "
                     f"are added one at a time until the median cell could show {percent(asked)} "
                     f"or less, up to {max_repeat} rounds")
    return lines


def estimate_line(now: Optional[float], rounds: int, asked: float, max_repeat: int,
                  confidence: Optional[float] = None, paired: bool = True) -> str:
    """What the first rounds showed, and how many rounds the precision asked
    needs by them (at the level the verdicts read)."""
    if now is None:
        return (f"after {plural(rounds, 'round')} no cell could show a difference yet; rounds "
                f"are added up to {max_repeat}")
    if now <= asked:
        return f"after {plural(rounds, 'round')} the median cell could show {percent(now)}"
    need = rounds_needed(now, rounds, asked, confidence, paired)
    return (f"after {plural(rounds, 'round')} the median cell could show {percent(now)}: "
            f"{percent(asked)} needs about {need} rounds"
            + (f", more than --max-repeat {max_repeat}" if need > max_repeat else ""))


def end_line(record: Dict[str, object], wall: str) -> str:
    """Whether the precision asked was reached, with how many rounds, and
    the runs' wall time."""
    asked, reached, rounds = record["asked"], record.get("reached"), record["rounds"]
    if record.get("met"):
        return (f"--precision {percent(asked)}: reached, the median cell could show "
                f"{percent(reached)} with {rounds} rounds ({wall} of runs)")
    return (f"--precision {percent(asked)}: not reached: the median cell could show "
            f"{percent(reached) if reached is not None else 'nothing yet'} after {rounds} "
            f"rounds, --max-repeat {record['max_repeat']} ({wall} of runs)")


def _rounds_list(rounds: Sequence[int]) -> str:
    names = [str(r) for r in rounds]
    if len(names) == 1:
        return f"round {names[0]}"
    return f"rounds {', '.join(names[:-1])} and {names[-1]}"


def rounds_text(context: Optional[Dict[str, object]]) -> Optional[str]:
    """What the summaries say of the rounds in which the machine changed
    speed: each round run again and what it was off in; or, where no steady
    round could be had (more than half of the rounds slow, or a round that
    ran again slow too), in how many rounds of all the machine changed
    speed. None where no round was slow."""
    run = (context or {}).get("run") if isinstance(context, dict) else None
    slow = (run or {}).get("slow_rounds")
    if not isinstance(slow, list):
        return None
    records = [r for r in slow if isinstance(r, dict) and isinstance(r.get("round"), int)]
    if not records:
        return None
    steady, unsteady = [], []
    for r in records:
        again = r.get("replaced_by")
        if again is None:
            unsteady.append((r["round"], None))
        elif (r.get("replacement") or {}).get("slow"):
            unsteady.append((r["round"], again))
        else:
            steady.append(r)
    parts = [f"round {r['round']} was run again as round {r['replaced_by']}: the machine "
             f"changed speed in it (its runs were off in {r.get('cells')} of {r.get('of')} "
             "cells)" for r in steady]
    if unsteady:
        try:
            rounds = total_rounds(run)
        except (KeyError, TypeError, ValueError):
            rounds = None
        count = len(records) + sum(1 for _, again in unsteady if again is not None)
        text = f"the machine changed speed in {count} of {rounds} rounds"
        lone = [r for r, again in unsteady if again is None]
        twice = [(r, again) for r, again in unsteady if again is not None]
        said = []
        if lone:
            said.append(f"{_rounds_list(lone)}, too many to run again")
        said += [f"round {r} and round {again}, which ran it again" for r, again in twice]
        parts.append(f"{text} ({'; '.join(said)}): no steady round could be had")
    return "; ".join(parts)


def unsteady(context: Optional[Dict[str, object]]) -> bool:
    """Whether the run could not have a steady round in place of every slow
    one: too many slow rounds to run again, or a round run again slow too."""
    run = (context or {}).get("run") if isinstance(context, dict) else None
    slow = (run or {}).get("slow_rounds")
    return isinstance(slow, list) and any(
        isinstance(r, dict) and (r.get("replaced_by") is None
                                 or (r.get("replacement") or {}).get("slow"))
        for r in slow)
