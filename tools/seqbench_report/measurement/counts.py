"""Counts: what the processor is asked to do in each timed interval, counted
under callgrind instead of timed.

A counts run starts every program under `valgrind --tool=callgrind` with
collection off; the programs switch it on and off at the two ends of every
timed interval and write one record per case ("case N", N its place in the
run) when the case ends (common/timed_interval.hpp). This module builds that
command line with a fixed cache geometry, reads callgrind's records back,
pairs them with the cells of the program's output, and turns a record's
events into its figures: instructions, cache misses, branches and their
mispredictions, and an estimated cycle count from a fixed cost model. The
cells' figures per element sorted, and where their runs agree, are judged in
judgement.count_cells; their text is writers.counts_text.

Counts repeat: two runs of one executable give the same instruction count,
whatever the machine does meanwhile, so a counts run needs one run per cell,
runs on every core at once and no calibration.
"""
import csv
import functools
import io
import os
import re
import shutil
import subprocess
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple

from . import layouts as layouts_mod
from . import presets as presets_mod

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
    short: str         # what a comparison's lists call it
    events: Tuple[str, ...]   # callgrind events summed into it


COUNTERS = (
    Counter("instructions", "instructions", "instructions", ("Ir",)),
    Counter("l1i_misses", "L1 instruction misses", "L1i misses", ("I1mr",)),
    Counter("l1d_misses", "L1 data misses", "L1d misses", ("D1mr", "D1mw")),
    Counter("lli_misses", "LL instruction misses", "LLi misses", ("ILmr",)),
    Counter("lld_misses", "LL data misses", "LLd misses", ("DLmr", "DLmw")),
    Counter("branches", "conditional branches", "branches", ("Bc",)),
    Counter("conditional_mispredicts", "mispredicted conditional branches",
            "conditional mispredicts", ("Bcm",)),
    Counter("indirect_branches", "indirect branches", "indirect branches", ("Bi",)),
    Counter("indirect_mispredicts", "mispredicted indirect branches", "indirect mispredicts",
            ("Bim",)),
)
COUNTER_BY_COLUMN = {c.column: c for c in COUNTERS}
CYCLES = "est_cycles"
# Every figure a counts cell has, per element sorted: the counters, then
# the estimated cycles.
FIGURES = tuple(c.column for c in COUNTERS) + (CYCLES,)
TITLES = {**{c.column: c.title for c in COUNTERS}, CYCLES: "estimated cycles"}
SHORT_TITLES = {**{c.column: c.short for c in COUNTERS}, CYCLES: "est. cycles"}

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
    messages in a log there; each cost line with its source line, so that
    a build with debug information gives every function its file:line."""
    caches = [f"--{name}={size},{ways},{line}" for name, (size, ways, line) in GEOMETRY.items()]
    # valgrind expands %p, %q{VAR} and %% in these names: a % of the
    # directory itself must stay one.
    where = record_dir.replace("%", "%%")
    return ["--tool=callgrind", "-q", "--collect-atstart=no", "--cache-sim=yes",
            "--branch-sim=yes", *caches, "--dump-line=yes", "--compress-strings=no",
            f"--callgrind-out-file={where}/callgrind.out.%p",
            f"--log-file={where}/valgrind.%p.log"]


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


# The allocations of a case's intervals, counted beside its record
# (measurement.allocations): calls of operator new, of the malloc family
# from other code, of operator delete, of free from other code, and the
# bytes asked for. A record holds all of them or none.
ALLOCATIONS = ("new_calls", "malloc_calls", "delete_calls", "free_calls", "bytes_asked")

RECORD_COLUMNS = ("case", INTERVALS) + EVENTS + tuple(FRAME + e for e in EVENTS) + ALLOCATIONS
# The columns of records made before allocations were counted, and before
# the programs counted their frame.
FRAMED_COLUMNS = RECORD_COLUMNS[:-len(ALLOCATIONS)]
UNFRAMED_COLUMNS = ("case",) + EVENTS


def records_text(records: Sequence[Dict[str, int]]) -> str:
    """The records as the CSV kept beside a counts run's raw output; a
    record without its frame leaves the interval and frame columns empty,
    one without allocations their columns."""
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(RECORD_COLUMNS)
    for k, r in enumerate(records, 1):
        writer.writerow([k, r.get(INTERVALS, ""), *(r[e] for e in EVENTS),
                         *(r.get(FRAME + e, "") for e in EVENTS),
                         *(r.get(a, "") for a in ALLOCATIONS)])
    return buffer.getvalue()


def parse_records_text(text: str) -> List[Dict[str, int]]:
    rows = list(csv.reader(io.StringIO(text)))
    if not rows or tuple(rows[0]) not in (RECORD_COLUMNS, FRAMED_COLUMNS, UNFRAMED_COLUMNS):
        raise CountsError("not a counts file of this tool")
    columns = tuple(rows[0])
    records = []
    for k, row in enumerate(rows[1:], 1):
        if len(row) != len(columns) or row[0] != str(k):
            raise CountsError(f"row {k} does not fit")
        values = dict(zip(columns[1:], row[1:]))
        for group, what in (([c for c in columns[1:] if c not in EVENTS + ALLOCATIONS],
                             "part of a frame"),
                            ([c for c in columns[1:] if c in ALLOCATIONS],
                             "part of its allocations")):
            if any(values[c] == "" for c in group) and any(values[c] != "" for c in group):
                raise CountsError(f"row {k} holds {what}")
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


# -- The plan ------------------------------------------------------------------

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


# -- What cannot be counted ----------------------------------------------------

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
