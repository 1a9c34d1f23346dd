"""How much the runs on other cores move the figures of a parallel sweep,
measured in the same sweep.

Beside its parallel rounds the sweep runs a sample of the same cells alone,
with every other core idle: for each program and size class (element count
n) one run of that single pair per pass, so that a pass covers every program
and size class once. Neighbours share the last-level cache and the memory
bus, and what they take grows with the working set: the largest class is
sampled at the heavy element types (string, smpclass), the others at int
and double, whose runs cost a tenth as much, so that the sample stays a
small part of a parallel sweep's time. The types, executables and
presets/allocators take turns across the classes and passes. A cell's
ratio is the median of its parallel runs over its alone value; an alone
run's ratio the geometric mean of its cells' ratios; a size class's ratio
the geometric mean of its alone runs' ratios with the Student t interval of
their logarithms, and the overall ratio the same over every alone run.
"""
import math
import statistics
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

from .layouts import parse_label
from ..core.programs import split_executable
from .revisions import split as split_revision
from ..core.stats import geometric_mean_interval
from .jobs import program_args

# A size class whose parallel/alone ratio lies outside these bounds has
# figures that the neighbours moved by more than the suite's tolerance.
LOW, HIGH = 0.97, 1.03
DEFAULT_PASSES = 2
CONFIDENCE = 0.95
# Every stretch of alone runs in the middle of the sweep idles the other
# cores while the runs in flight end: one such stretch, and one after the
# last round, where the sweep ends anyway.
MAX_SLOTS = 2


class ClassKey(NamedTuple):
    program: str
    size: int


@dataclass
class CellRatio:
    key: tuple                   # the cell's key (program, type, preset, case, n, reps, allocator)
    parallel: float              # median of the parallel runs, µs
    alone: float                 # median of the alone runs, µs
    parallel_runs: int
    alone_runs: int

    @property
    def ratio(self) -> float:
        return self.parallel / self.alone

    @property
    def class_key(self) -> ClassKey:
        return ClassKey(self.key[0], self.key[4])


@dataclass
class ClassRatio:
    key: ClassKey
    ratio: float
    low: Optional[float]
    high: Optional[float]
    runs: int                    # alone runs
    # The interval at the level that holds for every class of the run at
    # once (95% over them all): a run tests some twenty classes, and one of
    # them lies wholly outside its own 95% interval about every other run.
    sure_low: Optional[float] = None
    sure_high: Optional[float] = None

    @property
    def outside(self) -> bool:
        """The ratio lies outside LOW..HIGH: the class's cells are marked."""
        return not (LOW <= round(self.ratio, 6) <= HIGH)

    @property
    def surely_outside(self) -> bool:
        """The whole interval that holds for every class at once lies
        outside LOW..HIGH: the neighbours moved the class beyond doubt, so
        it should run with fewer of them."""
        return self.sure_low is not None and (self.sure_low > HIGH or self.sure_high < LOW)

    @property
    def surely_slower(self) -> bool:
        """Surely outside, and slower at once than alone: the one case where
        fewer neighbours can help."""
        return self.surely_outside and self.sure_low > HIGH


@dataclass
class Calibration:
    cells: List[CellRatio] = field(default_factory=list)
    classes: List[ClassRatio] = field(default_factory=list)
    overall: Optional[Tuple[float, Optional[float], Optional[float]]] = None

    def by_class(self) -> Dict[ClassKey, ClassRatio]:
        return {c.key: c for c in self.classes}


def _median(values: Sequence[Optional[float]]) -> Optional[float]:
    finite = [v for v in values if v is not None and math.isfinite(v) and v > 0]
    return statistics.median(finite) if finite else None


def _cell_key(m) -> tuple:
    return (m.program, m.type_name, m.preset, m.case, m.size, m.count, m.allocator)


def _offset(m) -> Optional[int]:
    """The code offset of a measurement's run (None: not known)."""
    parsed = parse_label(getattr(m, "layout", "") or "")
    return parsed[0] if parsed else None


def _geometric_mean(values: Sequence[float]) -> float:
    return math.exp(statistics.fmean(math.log(v) for v in values))


def compute(parallel: Sequence, alone: Sequence) -> Calibration:
    """The ratios (Measurement records of the parallel runs and of the
    alone runs) of every cell that has both; of each alone run, the
    geometric mean of its cells' ratios (each cell's parallel median over
    its value in that run); of each size class, the geometric mean of its
    alone runs' ratios with their t interval; overall, the same over every
    alone run. Cells within one run move together (a slower moment slows
    them all), so the intervals count runs, not cells."""
    parallel_values: Dict[tuple, List] = {}
    for m in parallel:
        parallel_values.setdefault(_cell_key(m), []).append(m.us)
        parallel_values.setdefault((_cell_key(m), _offset(m)), []).append(m.us)
    medians = {k: _median(v) for k, v in parallel_values.items()}
    runs: Dict[int, List[Tuple[tuple, float]]] = {}
    alone_values: Dict[tuple, List] = {}
    for m in alone:
        key = _cell_key(m)
        if medians.get(key) is None or _median([m.us]) is None:
            continue
        # Against the parallel runs of the same code layout where there are:
        # the layout alone can move a figure by more than the neighbours.
        reference = medians.get((key, _offset(m))) or medians[key]
        runs.setdefault(m.seq, []).append((key, reference / m.us))
        alone_values.setdefault(key, []).append(m.us)
    result = Calibration()
    for key, values in alone_values.items():
        result.cells.append(CellRatio(key, medians[key], _median(values),
                                      len(parallel_values[key]), len(values)))
    by_class: Dict[ClassKey, List[float]] = {}
    every: List[float] = []
    for seq in sorted(runs):
        cells = runs[seq]
        ratio = _geometric_mean([r for _, r in cells])
        by_class.setdefault(ClassKey(cells[0][0][0], cells[0][0][4]), []).append(ratio)
        every.append(ratio)
    tested = sum(1 for v in by_class.values() if len(v) > 1)
    family = 1.0 - (1.0 - CONFIDENCE) / max(1, tested)
    for key in sorted(by_class):
        mean, low, high = geometric_mean_interval(by_class[key], CONFIDENCE)
        _, sure_low, sure_high = geometric_mean_interval(by_class[key], family)
        result.classes.append(ClassRatio(key, mean, low, high, len(by_class[key]),
                                         sure_low, sure_high))
    if every:
        result.overall = geometric_mean_interval(every)
    return result


def narrowed_widths(calibration: Calibration, jobs: int,
                    current: Dict[str, int]) -> Dict[str, int]:
    """The width (most runs at once) each program's runs get from now on:
    half the present one for a program with a size class whose whole
    interval lies above the bounds, never wider than before."""
    widths = dict(current)
    for c in calibration.classes:
        # Only a class the neighbours surely slow down: one whose runs at
        # once were faster than alone gains nothing from fewer of them.
        if c.surely_slower:
            now = widths.get(c.key.program, jobs)
            widths[c.key.program] = max(1, now // 2)
    return widths


def slot_rounds(repeat: int, slots: int = MAX_SLOTS) -> List[int]:
    """The rounds after which the calibration runs go: spread evenly over
    the sweep, the last after the last round."""
    n = max(1, min(slots, repeat))
    return sorted({max(1, round(i * repeat / n)) for i in range(1, n + 1)})


def plan_alone(measured: Sequence, sizes: Sequence[int], elements: int, quadratic_limit: int,
               passes: int, repeat: int, make_job) -> List:
    """The calibration runs of a sweep whose measured runs are `measured`:
    passes x (every program and size class of the plan) runs, each of one
    pair, largest class first: the largest at the program's heavy types,
    the others at its light ones (where it has both), the executables and
    the presets/allocators taking turns over the classes and passes.
    make_job(job, args, alone_run, after_round) builds a calibration run
    from a measured one. The runs are dealt to the slots of slot_rounds()."""
    variants: Dict[str, List] = {}          # program -> first-round runs, one per exe/variant
    for job in measured:
        if job.repetition != 1:
            continue
        program = split_executable(job.exe)[0].name
        seen = variants.setdefault(program, [])
        if not any((j.exe, j.preset, j.allocator) == (job.exe, job.preset, job.allocator)
                   for j in seen):
            seen.append(job)
    rounds = slot_rounds(repeat)
    wanted = []
    classes = sorted(sizes, reverse=True)
    for p in range(passes):
        for program in variants:
            heavy, light = _turns(variants[program])
            for i, n in enumerate(classes):
                if i == 0:
                    base = heavy[p % len(heavy)]
                else:
                    base = light[(p + i - 1) % len(light)]
                wanted.append((p, i, base, n))
    # Largest classes first in every slot, the slots taking turns.
    wanted.sort(key=lambda w: (w[0], w[1]))
    alone = []
    for k, (p, _, base, n) in enumerate(wanted):
        args = program_args(base.exe, [n], elements, quadratic_limit)[0]
        alone.append(make_job(base, args, p + 1, rounds[k % len(rounds)]))
    return alone


LIGHT_TYPES = ("int", "double")


def _turns(jobs: Sequence) -> Tuple[List, List]:
    """A program's executables and variants in the order they take turns,
    those of the heavy element types and those of the light ones (each all
    of them where the program has only one kind): each element type in
    turn, the heaviest first, and the variants of each type after one
    another across the turns."""
    order = {"smpclass": 0, "string": 1, "double": 2, "int": 3}
    by_type: Dict[str, List] = {}
    for j in jobs:
        by_type.setdefault(split_executable(j.exe)[1], []).append(j)

    def turns(types: List[str]) -> List:
        types = sorted(types, key=lambda t: order.get(t, 9))
        out = []
        for k in range(max(len(by_type[t]) for t in types)):
            for t in types:
                out.append(by_type[t][k % len(by_type[t])])
        return out
    heavy = [t for t in by_type if t not in LIGHT_TYPES] or list(by_type)
    light = [t for t in by_type if t in LIGHT_TYPES] or list(by_type)
    return turns(heavy), turns(light)


# The mark of the cells of a size class outside the bounds, and what it
# says, for a report's legend (summary.csv's flag "interference").
MARK = "≈"
MEANING = ("the neighbours on other cores moved this program's size class by more than 3% "
           "(its parallel/alone ratio lies outside 0.97 to 1.03)")


def _ratio_text(ratio: float, low: Optional[float], high: Optional[float]) -> str:
    return f"{ratio:.3f}" + (f" [{low:.3f}, {high:.3f}]" if low is not None else "")


def mark(cells: Sequence, calibration: Calibration) -> None:
    """Sets the interference flag, with its reason, on the cells (Summary
    records) of every size class whose ratio lies outside the bounds."""
    outside = {c.key: c for c in calibration.classes if c.outside}
    for s in cells:
        c = outside.get(ClassKey(s.program, s.size))
        s.flags["interference"] = c is not None
        if c is not None:
            s.notes.append(f"{s.program} at n={s.size}: parallel/alone "
                           f"{_ratio_text(c.ratio, c.low, c.high)} over {c.runs} alone "
                           f"run{'s' if c.runs != 1 else ''}")


CSV_COLUMNS = ["level", "program", "type", "preset", "allocator", "case", "n", "reps", "ratio",
               "low", "high", "parallel_us", "alone_us", "parallel_runs", "alone_runs",
               "outside"]


def rows(calibration: Calibration) -> List[List[object]]:
    """calibration.csv: the overall ratio, each size class's, each cell's."""
    out: List[List[object]] = []

    def number(v):
        return "" if v is None else f"{v:.6g}"

    if calibration.overall:
        r, lo, hi = calibration.overall
        out.append(["overall", "", "", "", "", "", "", "", number(r), number(lo), number(hi),
                    "", "", "", sum(c.runs for c in calibration.classes),
                    "true" if not LOW <= round(r, 6) <= HIGH else "false"])
    for c in calibration.classes:
        out.append(["class", c.key.program, "", "", "", "", c.key.size, "", number(c.ratio),
                    number(c.low), number(c.high), "", "", "", c.runs,
                    "true" if c.outside else "false"])
    for c in sorted(calibration.cells, key=lambda c: (c.key[0], c.key[4], c.key[1], c.key[2],
                                                      c.key[6], c.key[3])):
        program, type_name, preset, case, n, reps, allocator = c.key
        out.append(["cell", program, type_name, preset, allocator, case, n, reps,
                    number(c.ratio), "", "", number(c.parallel), number(c.alone),
                    c.parallel_runs, c.alone_runs, ""])
    return out


def report_lines(calibration: Optional[Calibration], context: Dict[str, object]) -> List[str]:
    """report.md's account of a run with several runs at once: the cores,
    the builds, the pairs left out, and what the neighbours cost."""
    run = context.get("run") or {}
    state = context.get("state") or {}
    sessions = state.get("sessions") or []
    last = sessions[-1] if sessions else {}
    lines: List[str] = []
    jobs = last.get("jobs") or 1
    if jobs > 1 or run.get("calibration"):
        lines += ["## Runs at once and their neighbours", ""]
        if last.get("run_cpus"):
            cpus = ",".join(str(c) for c in last["run_cpus"])
            tool = last.get("tool_cpu")
            lines.append(f"- {jobs} run{'s' if jobs != 1 else ''} at once, each pinned to a "
                         f"physical core of its own (CPUs {cpus}; the tool on "
                         + (f"CPU {tool}" if tool is not None else "the same core") + ").")
        # The slots lie between the planned rounds, not those added after them.
        slots = sorted({r for r in slot_rounds(run.get("planned_repeat") or run.get("repeat")
                                               or 1)})
        if run.get("calibration"):
            lines.append(f"- {run['calibration']} calibration pass"
                         f"{'es' if run['calibration'] != 1 else ''}: every program at every "
                         "size run alone (the largest at its string or smpclass type where "
                         "it has one, the others at int or double), with the other cores "
                         "idle, after rounds "
                         + ", ".join(map(str, slots)) + ".")
        if calibration is None or calibration.overall is None:
            lines += ["- No calibration run is done yet, so the neighbours' effect is not "
                      "known.", ""]
        else:
            r, lo, hi = calibration.overall
            verdict = ("within" if LOW <= round(r, 6) <= HIGH else "outside")
            lines += [f"- **Parallel/alone overall: {_ratio_text(r, lo, hi)}**, {verdict} "
                      f"{LOW:g} to {HIGH:g} (geometric mean over "
                      f"{sum(c.runs for c in calibration.classes)} alone runs of the ratio of "
                      "each cell's parallel median to its alone figure; above 1: the runs at "
                      "once were slower).", ""]
            lines += ["| program | n | parallel/alone | interval | alone runs | |",
                      "|---|---:|---:|---|---:|---|"]
            for c in calibration.classes:
                interval = f"[{c.low:.3f}, {c.high:.3f}]" if c.low is not None else \
                    "one run: none"
                lines.append(f"| {c.key.program} | {c.key.size} | {c.ratio:.3f} | {interval} "
                             f"| {c.runs} | {MARK if c.outside else ''} |")
            lines += ["", f"{MARK}: {MEANING}; the cells of those classes carry the mark. "
                      "calibration.csv has every cell's ratio.", ""]
        for e in state.get("narrowed") or []:
            why = "; ".join(f"n={c['n']}: {c['ratio']:.3f} [{c['low']:.3f}, {c['high']:.3f}]"
                            for c in e.get("classes", []))
            lines += [f"Narrowed: {e['program']} ran with at most {e['width']} runs at once "
                      f"after round {e['after_round']} ({why}).", ""]
    if run.get("build_seconds") is not None:
        seconds = int(round(run["build_seconds"]))
        # gcc@abc and gcc@def are one preset at two revisions.
        built = len(dict.fromkeys(split_revision(n)[0] for n in run.get("presets") or []))
        revisions = len(run.get("revisions") or [])
        lines += [f"Builds: {built} preset{'' if built == 1 else 's'}"
                  + (f" at {revisions} revisions" if revisions > 1 else "")
                  + f" in {seconds // 60}:{seconds % 60:02d}, apart from the runs' wall time.",
                  ""]
    if run.get("skipped"):
        lines += ["Left out (they cannot run here):", ""]
        lines += [f"- {s['preset']}/{s['allocator']}: {s['reason']}" for s in run["skipped"]]
        lines.append("")
    return lines


def summary_lines(calibration: Optional[Calibration], context: Dict[str, object]) -> List[str]:
    """The line of the summary printed at the end of a run with calibration
    runs: the overall ratio and the size classes outside the bounds."""
    if calibration is None or calibration.overall is None:
        return []
    r, lo, hi = calibration.overall
    outside = [c for c in calibration.classes if c.outside]
    narrowed = sorted({e["program"] for e in (context.get("state") or {}).get("narrowed") or []})
    return [f"Neighbours: parallel/alone {_ratio_text(r, lo, hi)} over "
            f"{sum(c.runs for c in calibration.classes)} alone runs; "
            + (f"{len(outside)} of {len(calibration.classes)} size classes outside "
               f"{LOW:g}-{HIGH:g} ({MARK})" if outside else
               f"every size class within {LOW:g}-{HIGH:g}")
            + (f"; narrowed {', '.join(narrowed)}" if narrowed else "")]
