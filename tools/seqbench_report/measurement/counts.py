"""Counts: what the processor is asked to do in each timed interval, counted
under callgrind instead of timed.

A counts run starts every program under `valgrind --tool=callgrind` with
collection off; the programs switch it on and off at the two ends of every
timed interval and write one record per case ("case N", N its place in the
run) when the case ends (common/timed_interval.hpp). This module builds that
command line with a fixed cache geometry, reads callgrind's records back,
pairs them with the cells of the program's output, and turns them into
figures per element sorted: instructions, cache misses, branches and their
mispredictions, and an estimated cycle count from a fixed cost model.

Counts repeat: two runs of one executable give the same instruction count,
whatever the machine does meanwhile, so a counts run needs one run per cell,
runs on every core at once and no calibration.
"""
import csv
import functools
import io
import math
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import layouts as layouts_mod
from . import presets as presets_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import case_key
from ..core.units import significant

# The events callgrind writes with --cache-sim=yes --branch-sim=yes, in its
# order: instruction reads; data reads and writes; L1 misses of instruction
# reads, data reads and data writes; the same at the last level; conditional
# branches and their mispredictions; indirect branches and theirs.
EVENTS = ("Ir", "Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw",
          "Bc", "Bcm", "Bi", "Bim")

# The simulated caches: fixed, not taken from the host, so that counts from
# two machines compare. (size in bytes, ways, line bytes) The last level
# stands for the share of a last-level cache one core of today meets; with
# 1 MiB in its place the list and string sorts at n = 10^5 miss in it four
# to fifteen times per element, which this machine's caches mostly hold, and
# the cost model misorders twice as many pairs of cases.
GEOMETRY = {"I1": (32768, 8, 64), "D1": (32768, 8, 64), "LL": (8388608, 16, 64)}

# The cost model of the estimated cycles: a price in cycles per instruction
# executed, per L1 miss, per last-level miss (also an L1 miss, so it pays
# both) and per mispredicted branch, conditional or indirect. A core of today
# retires about four instructions a cycle where nothing stalls it, a
# mispredicted branch throws away some twenty cycles of work, and out-of-
# order execution and prefetching hide much of a miss's latency in a sort's
# streams. Against the times of a default run on a 2.6 GHz machine these
# weights order the cells as the times do (rank correlation 0.975 over the
# cells at n >= 1000, against 0.92 for instructions alone and 0.956 for
# 1 per instruction + 10 per L1 miss + 100 per LL miss + 15 per
# misprediction), and their cycles at 2.6 GHz come within 4% of the median
# cell's time.
COST = {"instruction": 0.25, "l1_miss": 2.5, "ll_miss": 50, "mispredict": 20}


class Counter(NamedTuple):
    column: str        # its name in counts.csv (with _per_element) and results.json
    title: str         # what a page or a table calls it
    events: Tuple[str, ...]   # callgrind events summed into it


COUNTERS = (
    Counter("instructions", "instructions", ("Ir",)),
    Counter("l1i_misses", "L1 instruction misses", ("I1mr",)),
    Counter("l1d_misses", "L1 data misses", ("D1mr", "D1mw")),
    Counter("lli_misses", "LL instruction misses", ("ILmr",)),
    Counter("lld_misses", "LL data misses", ("DLmr", "DLmw")),
    Counter("branches", "conditional branches", ("Bc",)),
    Counter("conditional_mispredicts", "mispredicted conditional branches", ("Bcm",)),
    Counter("indirect_branches", "indirect branches", ("Bi",)),
    Counter("indirect_mispredicts", "mispredicted indirect branches", ("Bim",)),
)
COUNTER_BY_COLUMN = {c.column: c for c in COUNTERS}
CYCLES = "est_cycles"
# Every figure a counts cell has, per element sorted: the counters, then
# the estimated cycles.
FIGURES = tuple(c.column for c in COUNTERS) + (CYCLES,)
TITLES = {**{c.column: c.title for c in COUNTERS}, CYCLES: "estimated cycles"}

# The figures whose change is a change of the work itself: the instructions
# executed and the branches taken. Every other counter (the caches, the
# predictor) and the estimated cycles they feed also move with where code and
# data lie, so that a cell whose work figures are the same is placement.
WORK = ("instructions", "branches", "indirect_branches")
# Counters so rare in a cell that a difference of this many events in all
# of a cell's run is no change: one or two misses more or fewer.
RARE_FLOOR = 2

# How far two runs of one build may differ before the cell is marked: the
# instructions exactly or within 0.01%, every other counter within 0.1%.
AGREE = {"instructions": 0.0001}
AGREE_OTHER = 0.001

PACKAGE = "valgrind"


class CountsError(Exception):
    """Counts that cannot be had or do not fit the program's output."""


def estimated_cycles(events: Dict[str, float]) -> float:
    """The cost model: COST's price per instruction, L1 miss, LL miss and
    mispredicted branch. An LL miss is also an L1 miss, so it costs both
    prices: the model charges a miss by how far it had to go."""
    l1 = events["I1mr"] + events["D1mr"] + events["D1mw"]
    ll = events["ILmr"] + events["DLmr"] + events["DLmw"]
    return (COST["instruction"] * events["Ir"] + COST["l1_miss"] * l1 + COST["ll_miss"] * ll
            + COST["mispredict"] * (events["Bcm"] + events["Bim"]))


def cost_text() -> str:
    """The cost model in words: '0.25 per instruction + 2.5 per L1 miss +
    50 per LL miss + 20 per mispredicted branch'."""
    return (f"{COST['instruction']:g} per instruction + {COST['l1_miss']:g} per L1 miss + "
            f"{COST['ll_miss']:g} per LL miss + {COST['mispredict']:g} per mispredicted branch")


def figures(events: Dict[str, float]) -> Dict[str, float]:
    """The counters and the estimated cycles of a case's record, net of its
    intervals' own frame where the record carries it (net_events)."""
    return gross_figures(net_events(events))


def gross_figures(events: Dict[str, float]) -> Dict[str, float]:
    """The counters and the estimated cycles of a set of events as counted,
    the frame of every interval included."""
    out = {c.column: float(sum(events[e] for e in c.events)) for c in COUNTERS}
    out[CYCLES] = float(estimated_cycles(events))
    return out


# A case's record also carries how many intervals the case opened and the
# events of as many empty intervals (the marks, the two tick reads, the call
# of the work), counted in the same process right after it.
INTERVALS = "intervals"
FRAME = "frame_"


def has_frame(events: Dict[str, float]) -> bool:
    """Whether a record carries its frame (records made before the programs
    counted it do not)."""
    return FRAME + EVENTS[0] in events


def net_events(events: Dict[str, float]) -> Dict[str, float]:
    """A record's events less its frame's, each at least 0 (a rare counter
    of the frame, a miss, can exceed what the work's own intervals met);
    the events as counted for a record without its frame."""
    if not has_frame(events):
        return {e: events[e] for e in EVENTS}
    return {e: max(0, events[e] - events[FRAME + e]) for e in EVENTS}


def frame_events(events: Dict[str, float]) -> Optional[Dict[str, float]]:
    """The frame of one interval of a record: its empty intervals' events
    over their number (None without a frame or an interval)."""
    if not has_frame(events) or not events.get(INTERVALS):
        return None
    return {e: events[FRAME + e] / events[INTERVALS] for e in EVENTS}


# -- The command and the machine --------------------------------------------

@functools.lru_cache(maxsize=None)
def valgrind_version() -> Optional[str]:
    """valgrind's version ("3.19.0"), or None when it is not installed."""
    path = shutil.which("valgrind")
    if path is None:
        return None
    try:
        text = subprocess.run([path, "--version"], capture_output=True, text=True,
                              timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    m = re.search(r"(\d+\.\d+(?:\.\d+)?)", text)
    return m.group(1) if m else None


def marked(binary_dir: str) -> bool:
    """Whether the programs of a build mark their timed intervals for
    callgrind (it found valgrind's client-request headers)."""
    return presets_mod.read_cache(binary_dir).get("SEQBENCH_COUNTS_MARKED", "") == "ON"


def geometry_context() -> Dict[str, Dict[str, int]]:
    return {name: {"bytes": size, "ways": ways, "line_bytes": line}
            for name, (size, ways, line) in GEOMETRY.items()}


def context_record() -> Dict[str, object]:
    """What context.json records of how the counts were made."""
    return {"tool": "callgrind", "valgrind": valgrind_version(), "caches": geometry_context(),
            "cost_model": dict(COST),
            "options": list(valgrind_options("DIR"))}


def valgrind_options(record_dir: str) -> List[str]:
    """callgrind's options: collection off until the programs switch it on,
    the caches and the branch predictor simulated with the fixed geometry,
    one record file per process and dump in record_dir, valgrind's own
    messages in a log there."""
    caches = [f"--{name}={size},{ways},{line}" for name, (size, ways, line) in GEOMETRY.items()]
    return ["--tool=callgrind", "-q", "--collect-atstart=no", "--cache-sim=yes",
            "--branch-sim=yes", *caches, "--dump-line=no", "--compress-strings=no",
            f"--callgrind-out-file={record_dir}/callgrind.out.%p",
            f"--log-file={record_dir}/valgrind.%p.log"]


def command(program: Sequence[str], record_dir: str) -> List[str]:
    """The command line that runs program under callgrind."""
    return [shutil.which("valgrind") or "valgrind", *valgrind_options(record_dir), *program]


# -- callgrind's records ------------------------------------------------------

_DUMP = re.compile(r"desc: Trigger: Client Request: (case|frame) (\d+)(?: intervals (\d+))?\s*$",
                   re.M)


class Dump(NamedTuple):
    """One record callgrind wrote at a program's request: a case's ("case")
    or the empty intervals that follow it ("frame"), with the case's place
    in the run and the number of intervals (None in records of programs
    that did not say it)."""
    kind: str
    number: int
    intervals: Optional[int]
    events: Dict[str, int]


def parse_dump(text: str) -> Optional[Dump]:
    """The record of one callgrind output file; None for a file that is not
    one the programs asked for (a process that ended, with nothing collected
    since its last record). Raises CountsError on a file that is not
    callgrind's."""
    if not text.startswith("# callgrind format"):
        raise CountsError("not a callgrind output file")
    events_m = re.search(r"^events: (.+)$", text, re.M)
    summary_m = re.search(r"^summary: (.+)$", text, re.M)
    if events_m is None or summary_m is None:
        raise CountsError("a callgrind output file without events or summary")
    dump_m = _DUMP.search(text)
    if dump_m is None:
        return None
    names = events_m.group(1).split()
    values = [int(v) for v in summary_m.group(1).split()]
    values += [0] * (len(names) - len(values))     # trailing zeros are left out
    events = dict(zip(names, values))
    missing = [e for e in EVENTS if e not in events]
    if missing:
        raise CountsError(f"callgrind counted no {', '.join(missing)} (cache and branch "
                          "simulation off?)")
    intervals = dump_m.group(3)
    return Dump(dump_m.group(1), int(dump_m.group(2)),
                None if intervals is None else int(intervals), {e: events[e] for e in EVENTS})


def read_records(record_dir: str) -> List[Dict[str, int]]:
    """The record of every case of a run, in the order the cases ran (by
    their numbers, whatever the files' names), from the callgrind files in
    record_dir: its events, and where the programs counted it the number of
    its intervals and their frame (INTERVALS, FRAME + event)."""
    dumps: Dict[str, Dict[int, Dump]] = {"case": {}, "frame": {}}
    for name in os.listdir(record_dir):
        if not name.startswith("callgrind.out."):
            continue
        with open(os.path.join(record_dir, name), encoding="utf-8", errors="replace") as f:
            dump = parse_dump(f.read())
        if dump is None:
            continue
        if dump.number in dumps[dump.kind]:
            raise CountsError(f"two records of {dump.kind} {dump.number}")
        dumps[dump.kind][dump.number] = dump
    cases, frames = dumps["case"], dumps["frame"]
    if sorted(cases) != list(range(1, len(cases) + 1)):
        raise CountsError(f"the records of cases {sorted(cases)} are not 1 to {len(cases)}")
    if frames and sorted(frames) != sorted(cases):
        raise CountsError(f"the frames of cases {sorted(frames)} are not those of cases 1 to "
                          f"{len(cases)}")
    records = []
    for number in sorted(cases):
        case = cases[number]
        record: Dict[str, int] = dict(case.events)
        if number in frames:
            frame = frames[number]
            if case.intervals is None or frame.intervals != case.intervals:
                raise CountsError(f"case {number}'s frame holds {frame.intervals} intervals, "
                                  f"the case {case.intervals}")
            record[INTERVALS] = case.intervals
            record.update({FRAME + e: v for e, v in frame.events.items()})
        records.append(record)
    return records


# Lines valgrind writes to its log that say nothing about the run: it takes
# the fixed geometry in place of the host's caches, and says so.
_QUIET = re.compile(r"Using source line as position|cache found, using its data|"
                    r"specified LL cache|simulated LL cache|^\S+ *$")


def log_lines(record_dir: str) -> List[str]:
    """What valgrind said in record_dir's logs beyond its notes on the
    caches."""
    lines = []
    for name in sorted(os.listdir(record_dir)):
        if name.startswith("valgrind.") and name.endswith(".log"):
            with open(os.path.join(record_dir, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    text = re.sub(r"^[=-]{2}\d+[=-]{2} ?", "", line.rstrip("\n"))
                    if text.strip() and not _QUIET.search(text):
                        lines.append(text)
    return lines


RECORD_COLUMNS = ("case", INTERVALS) + EVENTS + tuple(FRAME + e for e in EVENTS)
# The columns of records made before the programs counted their frame.
UNFRAMED_COLUMNS = ("case",) + EVENTS


def records_text(records: Sequence[Dict[str, int]]) -> str:
    """The records as the CSV kept beside a counts run's raw output; a
    record without its frame leaves the interval and frame columns empty."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(RECORD_COLUMNS)
    for k, r in enumerate(records, 1):
        writer.writerow([k, r.get(INTERVALS, ""), *(r[e] for e in EVENTS),
                         *(r.get(FRAME + e, "") for e in EVENTS)])
    return buffer.getvalue()


def parse_records_text(text: str) -> List[Dict[str, int]]:
    rows = list(csv.reader(io.StringIO(text)))
    if not rows or tuple(rows[0]) not in (RECORD_COLUMNS, UNFRAMED_COLUMNS):
        raise CountsError("not a counts file of this tool")
    columns = tuple(rows[0])
    records = []
    for k, row in enumerate(rows[1:], 1):
        if len(row) != len(columns) or row[0] != str(k):
            raise CountsError(f"row {k} does not fit")
        values = dict(zip(columns[1:], row[1:]))
        framed = [c for c in columns[1:] if c not in EVENTS]
        if any(values[c] == "" for c in framed) and any(values[c] != "" for c in framed):
            raise CountsError(f"row {k} holds part of a frame")
        try:
            records.append({c: int(v) for c, v in values.items() if v != "" or c in EVENTS})
        except ValueError:
            raise CountsError(f"row {k} holds a count that is not an integer") from None
    return records


def counts_path(raw_path: str) -> str:
    """Where the records of the run whose raw output is raw_path are kept."""
    return raw_path[:-4] + ".counts.csv"


def case_order(parsed) -> List[Tuple[int, int]]:
    """The (row, entry) of each case of a parsed output, in the order the
    program ran them: entry by entry, and within an entry the rows in the
    order printed; a row left out of an entry ("-na") did not run."""
    order = []
    for e in range(len(parsed.entries)):
        for r, row in enumerate(parsed.rows):
            if not row.cells[e].skipped:
                order.append((r, e))
    return order


def pair(parsed, records: Sequence[Dict[str, int]]) -> Dict[Tuple[int, int], Dict[str, int]]:
    """The records of a run by (row, entry); CountsError when their number
    is not the number of cases the output shows."""
    order = case_order(parsed)
    if len(order) != len(records):
        raise CountsError(f"callgrind recorded {len(records)} cases, the output shows "
                          f"{len(order)}")
    return dict(zip(order, records))


# -- Cells --------------------------------------------------------------------

@dataclass
class CountCell:
    """One cell of a counts run: its runs' events and its figures per
    element sorted (each figure the median over the runs)."""
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    allocator: str = DEFAULT_ALLOCATOR
    runs: List[int] = field(default_factory=list)               # repetitions
    events: List[Dict[str, int]] = field(default_factory=list)  # per run, whole interval
    layouts: List[str] = field(default_factory=list)            # per run, its layout label
    per_element: Dict[str, float] = field(default_factory=dict)   # net of the frame
    gross_per_element: Dict[str, float] = field(default_factory=dict)  # the frame included
    planned: Optional[int] = None
    # Figures whose runs differ by more than AGREE allows: figure -> the
    # relative difference (largest over smallest, less 1).
    disagree: Dict[str, float] = field(default_factory=dict)
    spread: Dict[str, float] = field(default_factory=dict)     # the same for every figure

    @property
    def key(self):
        from ..judgement.summary import CellKey
        return CellKey(self.program, self.type_name, self.preset, self.case, self.size,
                       self.count, self.allocator)

    @property
    def case_key(self) -> str:
        return case_key(self.program, self.case)

    @property
    def n_runs(self) -> int:
        return len(self.events)

    @property
    def runs_per_layout(self) -> int:
        """The fewest runs of the cell in any one of its layouts."""
        counted: Dict[str, int] = {}
        for label in self.layouts or [""] * len(self.events):
            counted[label] = counted.get(label, 0) + 1
        return min(counted.values()) if counted else 0

    @property
    def cycles(self) -> Optional[float]:
        return self.per_element.get(CYCLES)

    @property
    def framed(self) -> bool:
        """Whether every run's record carries its frame, so that the
        figures are the work's own."""
        return bool(self.events) and all(has_frame(e) for e in self.events)

    def frame(self) -> Optional[Dict[str, float]]:
        """The figures of one interval's frame: the median over the runs."""
        per = [frame_events(e) for e in self.events]
        per = [f for f in per if f is not None]
        if not per:
            return None
        events = {e: _median([f[e] for f in per]) for e in EVENTS}
        return gross_figures(events)

    @property
    def marks(self) -> str:
        return (DISAGREE_MARK if self.disagree else "") + \
            (SHORT_MARK if self.planned is not None and self.n_runs < self.planned else "")


DISAGREE_MARK = "≠"
SHORT_MARK = "#"


def planned_runs(run: Dict[str, object]) -> Optional[int]:
    """Runs of every counts cell in a run's plan: its rounds in each layout."""
    plan = run.get("counts") or {}
    if not plan.get("repeat"):
        return None
    return plan["repeat"] * counted_layouts(run)


def counted_layouts(run: Dict[str, object]) -> int:
    """How many code layouts a run's counts take: the first alone unless
    the plan asked for more (all of the run's in a plan recorded before
    counts took one)."""
    offsets = layouts_mod.planned(run)[0]
    return min(len(offsets), (run.get("counts") or {}).get("layouts") or len(offsets))


def per_element(total: float, size: int, count: int) -> Optional[float]:
    """A count over the whole timed work of a cell, per element sorted: over
    n times the repetitions, as a time per sort is over n."""
    if size <= 0 or count <= 0:
        return None
    return total / (size * count)


def _median(values: Sequence[float]) -> float:
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def limit(figure: str) -> float:
    return AGREE.get(figure, AGREE_OTHER)


def summarize(measurements: Sequence, planned_runs: Optional[int] = None) -> List[CountCell]:
    """One CountCell per cell of the counts measurements, in the order the
    cells were first measured."""
    cells: Dict[Tuple, CountCell] = {}
    for m in measurements:
        key = (m.program, m.type_name, m.preset, m.case, m.size, m.count, m.allocator)
        if key not in cells:
            cells[key] = CountCell(m.program, m.type_name, m.preset, m.case, m.size, m.count,
                                   m.allocator, planned=planned_runs)
        cells[key].runs.append(m.repetition)
        cells[key].events.append(dict(m.counts))
        cells[key].layouts.append(m.layout)
    for c in cells.values():
        judge(c)
    return list(cells.values())


def judge(c: CountCell) -> None:
    """The cell's figures per element and where its runs disagree. Runs in
    several code layouts (where the code lies moves the simulated caches'
    and predictor's figures as it moves times) weigh each layout the same:
    a figure is the mean over the layouts of its median in each, and runs
    agree or not within a layout."""
    c.per_element, c.gross_per_element, c.spread, c.disagree = {}, {}, {}, {}
    if not c.events:
        return
    groups: Dict[str, List[Dict[str, float]]] = {}
    gross: Dict[str, List[Dict[str, float]]] = {}
    for events, label in zip(c.events, c.layouts or [""] * len(c.events)):
        parsed = layouts_mod.parse_label(label)
        place = str(parsed[0]) if parsed else ""
        groups.setdefault(place, []).append(figures(events))
        gross.setdefault(place, []).append(gross_figures(events))
    for name in FIGURES:
        for kept, by_layout in ((c.per_element, groups), (c.gross_per_element, gross)):
            medians = [_median([r[name] for r in runs]) for runs in by_layout.values()]
            pe = per_element(sum(medians) / len(medians), c.size, c.count)
            if pe is not None:
                kept[name] = pe
        spread = 0.0
        for runs in groups.values():
            low, high = min(r[name] for r in runs), max(r[name] for r in runs)
            if high != low:
                spread = max(spread, math.inf if low == 0 else high / low - 1.0)
        c.spread[name] = spread
        if spread > limit(name):
            c.disagree[name] = spread


def largest_spreads(cells: Sequence[CountCell]) -> Dict[str, float]:
    """The largest relative difference between two runs of one cell in one
    layout, per figure, over the cells with more than one run in a layout."""
    out: Dict[str, float] = {}
    for c in cells:
        if c.runs_per_layout < 2:
            continue
        for name, s in c.spread.items():
            out[name] = max(out.get(name, 0.0), s)
    return out


def preset_refusal(preset) -> Optional[str]:
    """Why the programs of a preset cannot be counted (None: they can),
    from what the preset itself sets, before it is built."""
    variables = preset.cache_variables or {}
    if preset.toolchain_file or variables.get("CMAKE_SYSTEM_NAME") == "Windows":
        return ("its programs are Windows executables run through Wine; callgrind counts only "
                "this machine's own Linux programs")
    if any("-fsanitize" in str(v) for v in variables.values()):
        return ("its programs are built with a sanitizer, whose runtime and shadow memory do "
                "not run under valgrind (and would be counted with the sorts)")
    return None


def build_refusal(binary_dir: str) -> Optional[str]:
    """Why the programs of a build cannot be counted, from its CMake cache
    (for --bin-dir, whose preset is only a name)."""
    cache = presets_mod.read_cache(binary_dir)
    if cache.get("SEQBENCH_EMULATOR") or cache.get("CMAKE_SYSTEM_NAME") == "Windows":
        return ("its programs are Windows executables run through Wine; callgrind counts only "
                "this machine's own Linux programs")
    if any("-fsanitize" in v for k, v in cache.items() if k.startswith("CMAKE_CXX_FLAGS")):
        return ("its programs are built with a sanitizer, whose runtime and shadow memory do "
                "not run under valgrind (and would be counted with the sorts)")
    return None


def missing_tool() -> Optional[str]:
    """The line that refuses a counts run on a machine without valgrind."""
    if valgrind_version() is None:
        return (f"--measure counts needs valgrind's callgrind, which is not installed "
                f"(Debian package {PACKAGE})")
    return None


def unmarked_build(preset: str, binary_dir: str, revision: Optional[str] = None) -> str:
    """The line that refuses a counts run of a build without the marks: a
    revision whose build never asked for them predates counts; any other
    build lacked valgrind's headers when it was configured."""
    if revision and "SEQBENCH_COUNTS_MARKED" not in presets_mod.read_cache(binary_dir):
        return (f"--measure counts: {revision} predates counts: its programs do not mark "
                "their timed intervals, so callgrind cannot count them; time it instead "
                "(--measure time), or count revisions from the one that added counts on")
    return (f"--measure counts: preset {preset} ({binary_dir}) was built without valgrind's client-request "
            f"headers (valgrind/callgrind.h, Debian package {PACKAGE}), so its programs do not "
            f"mark their timed intervals; install the package, then configure it again "
            f"(`cmake --preset {preset}`)")


CSV_COLUMNS = ("program", "type", "preset", "allocator", "case", "case_key", "n", "reps", "runs",
               "planned", *(f"{f}_per_element" for f in FIGURES), "runs_agree", "disagreeing",
               "net_of_frame", *(f"gross_{f}_per_element" for f in FIGURES))


def csv_rows(cells: Sequence[CountCell]) -> List[List[object]]:
    """counts.csv: one row per cell, each figure per element sorted."""
    rows = []
    for c in cells:
        rows.append([c.program, c.type_name, c.preset, c.allocator, c.case, c.case_key, c.size,
                     c.count, c.n_runs, "" if c.planned is None else c.planned,
                     *(_number(c.per_element.get(f)) for f in FIGURES),
                     "" if c.n_runs < 2 else ("false" if c.disagree else "true"),
                     " ".join(f"{f} {100 * d:.3g}%" for f, d in c.disagree.items()),
                     "true" if c.framed else "false",
                     *(_number(c.gross_per_element.get(f)) for f in FIGURES)])
    return rows


def _number(v: Optional[float]) -> str:
    return "" if v is None else f"{v:.6g}"


def _cache_text(name: str, record: Dict[str, int]) -> str:
    size = record["bytes"]
    shown = f"{size // 1048576} MiB" if size % 1048576 == 0 else f"{size // 1024} KiB"
    return f"{name} {shown} {record['ways']}-way"


def describe(context: Dict[str, object]) -> str:
    """One line of what a run's counts are: the simulator, the caches, the
    cost model and the plan."""
    record = (context.get("run") or {}).get("counts") or {}
    caches = record.get("caches") or geometry_context()
    line = next(iter(caches.values()))["line_bytes"]
    pairs = ", ".join(f"{n}×{c}" for n, c in record.get("pairs") or [])
    return (f"Counts: callgrind of valgrind {record.get('valgrind') or '?'}, counting the timed "
            "intervals only, with simulated caches "
            + ", ".join(_cache_text(k, v) for k, v in caches.items())
            + f" ({line}-byte lines) and branch predictor; estimated cycles = "
            + cost_text() + (f"; n×repetitions {pairs}" if pairs else "")
            + (f", each cell run {record['repeat']} time{'s' if record['repeat'] != 1 else ''}"
               if record.get("repeat") else ""))


def frame_costs(cells: Sequence[CountCell]) -> Dict[str, Dict[str, float]]:
    """One interval's frame per program (seqbench3): the median over its
    cells of their frames' figures."""
    by_program: Dict[str, List[Dict[str, float]]] = {}
    for c in cells:
        frame = c.frame()
        if frame is not None:
            by_program.setdefault(c.program, []).append(frame)
    return {p: {f: _median([x[f] for x in frames]) for f in FIGURES}
            for p, frames in sorted(by_program.items())}


def _frame_figures(frame: Dict[str, float]) -> str:
    mispredicts = frame["conditional_mispredicts"] + frame["indirect_mispredicts"]
    instructions = frame["instructions"]
    return (f"{instructions:.0f}" if float(instructions).is_integer()
            else significant(instructions)) + " instructions, " + (
        f"{significant(mispredicts)} mispredicted branches, "
        f"{significant(frame[CYCLES])} estimated cycles")


def frame_text(cells: Sequence[CountCell]) -> Optional[str]:
    """What the frame of an interval costs and that it was taken off, once
    per program (once for all where they are alike); None without counts."""
    if not cells:
        return None
    unframed = sum(1 for c in cells if not c.framed)
    if unframed == len(cells):
        return ("the figures include each timed interval's own frame (the marks and the two "
                "tick reads): these programs predate counting it apart")
    costs = frame_costs(cells)
    texts = {p: _frame_figures(f) for p, f in costs.items()}
    if len(set(texts.values())) == 1:
        where = f"{next(iter(texts.values()))} per interval in " + \
            ("every program" if len(texts) > 1 else next(iter(texts)))
    else:
        where = "per interval " + "; ".join(f"{p} {t}" for p, t in texts.items())
    text = ("each timed interval's own marks, tick reads and call of its work, counted as "
            "an empty interval in the case's own process, are taken off its figures (counts.csv "
            f"keeps them gross): {where}")
    if unframed:
        text += f"; {unframed} cells whose records predate it keep it"
    return text
