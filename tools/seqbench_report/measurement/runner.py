"""Plans a sweep, runs the executables interleaved and collects every cell."""
import csv
import dataclasses
import datetime
import hashlib
import io
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from . import counts as counts_mod
from ..storage import files
from . import launch
from . import layouts as layouts_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.errors import BadInput
from .parse import OutputError, parse_output
from ..core.programs import split_executable
from .progress import RELATIVE_COST, Progress, variant as _variant


@dataclass
class Job:
    preset: str
    exe: str
    args: List[str]
    repetition: int          # 1-based
    raw_name: str            # file name under raw/<preset>/
    allocator: str = DEFAULT_ALLOCATOR
    seq: int = 0             # 1-based position in the plan
    layouts: int = 1         # layouts of the run
    layout: int = 1          # this run's, 1-based
    offset: int = 0          # its code offset in bytes
    env_pad: int = 0         # bytes of environment padding it runs with
    # A calibration run, which runs alone with every other core idle after
    # the round it names (0: a measured run).
    alone_after: int = 0
    warmup: bool = False     # an unrecorded run before the measured rounds
    measure: str = "time"    # "counts": the run goes under callgrind

    @property
    def layout_label(self) -> str:
        return layouts_mod.label(self.offset, self.env_pad)

    def bin_dir(self, bin_dir: str) -> str:
        """Where this run's executable is, under its preset's bin_dir."""
        return layouts_mod.Layout(self.layout, self.offset).bin_dir(bin_dir, self.layouts)

    @property
    def identity(self) -> Tuple[str, str, str, str, int, bool, str, int]:
        """What names a run of the plan, in raw/index.csv as here. The
        counts runs of one round take every layout, so their code offset
        tells them apart (a timed run's layout follows from its round)."""
        return (self.preset, self.allocator, self.exe, " ".join(self.args), self.repetition,
                bool(self.alone_after), self.measure,
                self.offset if self.measure == "counts" else 0)


@dataclass
class Measurement:
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    repetition: int
    us: Optional[float]      # microseconds per sort; None where the program printed "---"
    allocator: str = DEFAULT_ALLOCATOR
    fault: bool = False      # the run printed fault lines for this entry
    seq: int = 0             # the run's position in the plan
    started: str = ""        # when the run started (ISO 8601, UTC)
    layout: str = ""         # the run's code offset and environment padding (o16-e320)
    # A counts run's callgrind events over the cell's timed work (its us is
    # then the time under the simulator, which means nothing).
    counts: Optional[Dict[str, int]] = None


@dataclass
class FaultRecord:
    preset: str
    exe: str
    args: str
    repetition: int
    size: int                # element count of the entry whose cases printed it
    kind: str
    index: int
    line: str
    allocator: str = DEFAULT_ALLOCATOR


@dataclass
class Results:
    measurements: List[Measurement] = field(default_factory=list)
    faults: List[FaultRecord] = field(default_factory=list)
    sizeof: Dict[Tuple[str, str], int] = field(default_factory=dict)  # (preset, exe) -> bytes
    notes: List[str] = field(default_factory=list)
    failures: List[str] = field(default_factory=list)
    stopped_by_failure: bool = False
    interrupted: Optional[str] = None       # the signal's name
    jobs_done: int = 0
    jobs_planned: int = 0
    seconds: float = 0.0                    # wall time of the runs, over every session
    alone: List[Measurement] = field(default_factory=list)   # the calibration runs' cells
    counts: List[Measurement] = field(default_factory=list)  # the counts runs' cells
    # Runs recorded as done whose files could not be read back (gone,
    # changed since written, not fitting), and index rows naming no run.
    unreadable: List[str] = field(default_factory=list)
    # Where each run of this session ran: seq, CPU, start and length in
    # seconds from the session's first run, and the seqs of the runs that
    # overlapped it (negative: warm-up runs).
    placements: List[Dict[str, object]] = field(default_factory=list)

    @property
    def complete(self) -> bool:
        return self.jobs_done == self.jobs_planned and not self.failures


def repetition_count(size: int, elements: int) -> int:
    """How many sorts of size elements make about `elements` elements in all."""
    return max(1, round(elements / size))


def program_args(exe: str, sizes: Sequence[int], elements: int,
                 quadratic_limit: int) -> List[List[str]]:
    """Argument lists of one sweep of exe: one list for the programs that take
    many pairs, one per size for seqbench2. seqbench1 gets "-na" before the
    first size above quadratic_limit."""
    program, _ = split_executable(exe)
    pairs = [(n, repetition_count(n, elements)) for n in sorted(sizes)]
    if program.one_pair:
        return [[str(n), str(c)] for n, c in pairs]
    args: List[str] = []
    na = False
    for n, c in pairs:
        if program.name == "seqbench1" and not na and n > quadratic_limit:
            args.append("-na")
            na = True
        args += [str(n), str(c)]
    return [args]


def plan(presets: Sequence[str], exes: Sequence[str], sizes: Sequence[int], repeat: int,
         elements: int, quadratic_limit: int,
         allocators: Sequence[str] = (DEFAULT_ALLOCATOR,),
         offsets: Sequence[int] = (0,), layout_seed: int = 0,
         variants: Optional[Sequence[Tuple[str, str]]] = None,
         rounds: Optional[Sequence[int]] = None, first_seq: int = 1) -> List[Job]:
    """Every run of the sweep. Round r runs every executable once before
    round r+1 starts, so slow drifts of the machine spread over all cells
    instead of landing on one program; within a round the presets, and
    under each preset the allocators, take turns on each executable, in an
    order that rotates from round to round, so the runs that a comparison
    of two presets or two allocators pairs lie seconds apart. With more
    than the default allocator, raw outputs go to raw/<preset>/<allocator>/.
    The runs of each executable take the layouts (code offsets) in turn
    (layouts.layout_of_run), each run with an environment padding of its
    own drawn from layout_seed. variants, where given, are the (preset,
    allocator) pairs to run, in place of every preset with every
    allocator. rounds, where given, are the round numbers to plan in place
    of 1 to repeat (rounds added to a run after its plan), their runs
    numbered from first_seq."""
    if variants is None:
        variants = [(p, a) for p in presets for a in allocators]
    variants = list(variants)
    subdir = any(a != DEFAULT_ALLOCATOR for _, a in variants)
    jobs: List[Job] = []
    for rep in (range(1, repeat + 1) if rounds is None else rounds):
        shift = (rep - 1) % len(variants)
        turn = variants[shift:] + variants[:shift]
        for exe_index, exe in enumerate(exes):
            layout = layouts_mod.layout_of_run(exe_index, rep, len(offsets))
            arg_lists = program_args(exe, sizes, elements, quadratic_limit)
            for args in arg_lists:
                suffix = f"-n{args[0]}" if len(arg_lists) > 1 else ""
                for preset, allocator in turn:
                    name = f"{exe}{suffix}-r{rep}.out"
                    seq = first_seq + len(jobs)
                    jobs.append(Job(preset, exe, args, rep,
                                    f"{allocator}/{name}" if subdir else name, allocator,
                                    seq, len(offsets), layout, offsets[layout - 1],
                                    layouts_mod.environment_bytes(layout_seed, seq,
                                                                  len(offsets))))
    return jobs


def repeat_round(jobs: Sequence[Job], round_no: int, again: int, first_seq: int) -> List[Job]:
    """The measured runs of round round_no once more, as round `again`,
    numbered from first_seq: the same executables, arguments and variants
    in the same order, each with the code layout and environment padding it
    had, so that the round that takes the place of another meets what that
    one met."""
    out: List[Job] = []
    for job in jobs:
        if job.repetition != round_no or job.alone_after or job.measure != "time":
            continue
        name = re.sub(r"-r[0-9]+\.out$", f"-r{again}.out", job.raw_name)
        out.append(dataclasses.replace(job, repetition=again, raw_name=name,
                                       seq=first_seq + len(out)))
    return out


def plan_counts(exes: Sequence[str], sizes: Sequence[int], repeat: int, elements: int,
                quadratic_limit: int, variants: Sequence[Tuple[str, str]],
                offsets: Sequence[int], first_seq: int) -> List[Job]:
    """The counts runs of a plan, numbered from first_seq: one run per size
    of every executable (counts need no interleaving, and many short runs
    spread better over the cores than one long one per executable) and per
    code layout, in repeat rounds, each preset and allocator in turn. A
    counts run has no environment padding: the runs of a cell in one layout
    meet the same addresses and count the same."""
    subdir = any(a != DEFAULT_ALLOCATOR for _, a in variants)
    jobs: List[Job] = []
    for rep in range(1, repeat + 1):
        for exe in exes:
            for n in sorted(sizes):
                args = program_args(exe, [n], elements, quadratic_limit)[0]
                for layout, offset in enumerate(offsets, 1):
                    for preset, allocator in variants:
                        name = (f"{exe}-n{n}" + (f"-o{offset}" if len(offsets) > 1 else "")
                                + f"-r{rep}.out")
                        jobs.append(Job(preset, exe, args, rep,
                                        f"{allocator}/{name}" if subdir else name, allocator,
                                        first_seq + len(jobs), len(offsets), layout, offset, 0,
                                        measure="counts"))
    return jobs


_PR_SET_PDEATHSIG = 1


def end_with(tool: int) -> None:
    """In a program just forked from the tool (before its exec): the
    program is killed when the tool ends, however it ends (SIGKILL
    included); the programs run in sessions of their own, which a signal to
    the tool's does not reach. A tool already gone by now ends it at once."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        return                           # not Linux: the stop ends the programs
    if os.getppid() != tool:
        os.kill(os.getpid(), signal.SIGKILL)


def _describe_status(status: int) -> str:
    if status < 0:
        try:
            return f"was killed by signal {signal.Signals(-status).name}"
        except ValueError:
            return f"was killed by signal {-status}"
    return f"exited with status {status}"


class Stopper:
    """While active, the first SIGINT or SIGTERM asks the sweep to stop:
    every running program (each in a session of its own, so that a Ctrl-C
    at the terminal does not reach it) is ended with SIGTERM, and no further
    run starts. A second signal, or a program still running a second after
    the first, is ended with SIGKILL."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM)
    POLL = 0.1              # seconds between looks at a stop request
    KILL_AFTER = 1.0        # seconds a program may take to end after SIGTERM

    def __init__(self):
        self.signal_name: Optional[str] = None
        self.current: Optional[subprocess.Popen] = None
        self.running: Dict[int, subprocess.Popen] = {}
        self._previous = {}
        self._asked: Optional[float] = None

    def __enter__(self):
        for s in self.SIGNALS:
            self._previous[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        return False

    def _handle(self, signum, frame):
        again = self.signal_name is not None
        if not again:
            self.signal_name = signal.Signals(signum).name
            self._asked = time.monotonic()
        for proc in [self.current, *self.running.values()]:
            if proc is not None:
                self._end(proc, signal.SIGKILL if again else signal.SIGTERM)

    @property
    def requested(self) -> bool:
        return self.signal_name is not None

    def start(self, command: List[str], env: Optional[Dict[str, str]], cpu: Optional[int],
              stdout, stderr) -> subprocess.Popen:
        """Starts a program that writes into the files stdout and stderr,
        pinned to cpu (None: where this process may run), without waiting
        for it; wait_any() returns it when it has ended."""
        tool = os.getpid()

        def prepare():
            end_with(tool)
            if cpu is not None:
                os.sched_setaffinity(0, {cpu})
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                start_new_session=True, env=env, preexec_fn=prepare)
        self.running[proc.pid] = proc
        if self.requested:
            self._end(proc, signal.SIGTERM)
        return proc

    def wait_any(self) -> subprocess.Popen:
        """Blocks until one of the started programs has ended and returns it
        (reaped). After a stop request a program that outlives it by
        KILL_AFTER seconds is ended with SIGKILL."""
        if not self.running:
            raise RuntimeError("no program is running")
        fds = {}
        try:
            while True:
                for proc in self.running.values():
                    if proc.poll() is not None:
                        return self.running.pop(proc.pid)
                    if proc.pid not in fds:
                        try:
                            fds[proc.pid] = os.pidfd_open(proc.pid)
                        except (AttributeError, OSError):
                            fds[proc.pid] = None
                if self.requested and time.monotonic() - self._asked >= self.KILL_AFTER:
                    for proc in self.running.values():
                        self._end(proc, signal.SIGKILL)
                watch = [fd for fd in fds.values() if fd is not None]
                if len(watch) == len(self.running):
                    # Sleeps until a program ends, looking at a stop request now
                    # and then.
                    select.select(watch, [], [], self.POLL)
                else:
                    time.sleep(0.005)
        finally:
            for fd in fds.values():
                if fd is not None:
                    os.close(fd)

    def end_all(self) -> None:
        """Ends every program still running, at once (SIGKILL), and reaps
        it: a sweep that stops on a failure leaves nothing running."""
        for proc in list(self.running.values()):
            self._end(proc, signal.SIGKILL)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self.running.pop(proc.pid, None)

    @staticmethod
    def _end(proc: subprocess.Popen, signum: int) -> None:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signum)
            except (ProcessLookupError, PermissionError):
                pass


INDEX_COLUMNS = ["seq", "file", "preset", "executable", "arguments", "repetition", "status",
                 "seconds", "allocator", "started", "layout", "cpu", "alone", "measure",
                 "digest", "counts_digest"]


def digest(data: bytes) -> str:
    """The digest raw/index.csv records of a file written by a run, so that
    a raw output changed later is noticed where it is read back."""
    return "sha256:" + hashlib.sha256(data).hexdigest()


class Index:
    """raw/index.csv: a header and one row per run recorded, in the order
    the runs ended. The file is rewritten whole after every row, so that a
    killed tool leaves every row it recorded and no cut one. Rows of an
    earlier session stay as they are."""

    def __init__(self, path: str):
        self.path = path
        try:
            with open(path, newline="", encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
        except (OSError, UnicodeDecodeError) as e:
            raise files.WriteError(path, f"cannot read it back: {e}") from None
        if text and not text.endswith("\n"):
            text = text[:text.rfind("\n") + 1]    # a row cut by an older version
        header = _csv_line(INDEX_COLUMNS)
        first = text[:text.find("\n") + 1]
        if not text:
            text = header
        elif first != header and header.startswith(first.rstrip("\r\n") + ","):
            # The index of an earlier version, whose columns this one extends:
            # its rows read with the new columns empty.
            text = header + text[len(first):]
        self.text = text

    def add(self, row: Sequence[object]) -> None:
        self.text += _csv_line(row)
        files.write_text(self.path, self.text)


def _csv_line(row: Sequence[object]) -> str:
    buffer = io.StringIO()
    csv.writer(buffer).writerow(row)
    return buffer.getvalue()


def _now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")


def command_for(job: Job, bin_dirs: Dict[str, str], record_dir: Optional[str] = None
                ) -> List[str]:
    """The command line of one run: the executable and its arguments, through
    Wine for a Windows build; a counts run under callgrind, its records
    going to record_dir."""
    program = launch.command(job.bin_dir(bin_dirs[job.preset]), job.exe, job.args)
    if job.measure == "counts":
        return counts_mod.command(program, record_dir)
    return program


def warm_up_jobs(jobs: Sequence[Job], times: int) -> List[Job]:
    """times runs of each executable of each preset and allocator, with its
    first arguments."""
    first: Dict[Tuple[str, str, str], Job] = {}
    for job in jobs:
        first.setdefault((job.preset, job.allocator, job.exe), job)
    return [job for _ in range(times) for job in first.values()]


def unreadable_text(directory: str, problems: Sequence[str], shown: int = 10) -> str:
    """A run directory's runs that cannot be read back, one per line."""
    lines = [f"{directory}: {len(problems)} run{'s' if len(problems) > 1 else ''} recorded "
             f"there cannot be read back:"]
    lines += [f"  {p}" for p in problems[:shown]]
    if len(problems) > shown:
        lines.append(f"  and {len(problems) - shown} more")
    return "\n".join(lines)


def _changed(command: str, repetition, row: Dict[str, str], data: bytes,
             records_data: Optional[bytes]) -> Optional[str]:
    """What says that a run's files are not those it wrote (their digests in
    the index row differ), or None."""
    changed = [name for name, recorded, content in (
        ("raw output", row.get("digest"), data),
        ("counts file", row.get("counts_digest"), records_data))
        if recorded and content is not None and digest(content) != recorded]
    if not changed:
        return None
    return (f"{command}: its {' and '.join(changed)} changed after the run wrote "
            f"{'them' if len(changed) > 1 else 'it'} (the digest in raw/index.csv differs; "
            f"repetition {repetition}, raw output {row.get('file')})")


def check_digests(out_dir: str) -> List[str]:
    """The runs of a result directory whose raw outputs (or counts files)
    are gone or changed since the run wrote them, by the digests in
    raw/index.csv; rows without a digest (earlier versions) pass."""
    path = os.path.join(out_dir, "raw", "index.csv")
    try:
        with open(path, newline="", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    except UnicodeDecodeError as e:
        raise BadInput(f"{path}: not UTF-8 text (byte {e.start})") from None
    last: Dict[str, Dict[str, str]] = {}
    for row in csv.DictReader(io.StringIO(text, newline="")):
        if row.get("file"):
            last[row["file"]] = row            # a later try of a run supersedes
    problems = []
    for name, row in last.items():
        if row.get("status") != "0" or not row.get("digest"):
            continue
        command = f"{row.get('preset')} {row.get('executable')} {row.get('arguments')}"
        try:
            with open(os.path.join(out_dir, name), "rb") as f:
                data = f.read()
            records_data = None
            if row.get("counts_digest"):
                with open(counts_mod.counts_path(os.path.join(out_dir, name)), "rb") as f:
                    records_data = f.read()
        except OSError as e:
            problems.append(f"{command}: raw output {name} cannot be read: {e.strerror or e}")
            continue
        problem = _changed(command, row.get("repetition"), row, data, records_data)
        if problem:
            problems.append(problem)
    return problems


def read_back(jobs: Sequence[Job], out_dir: str, results: Results, stream) -> set:
    """Reads the runs recorded in raw/index.csv back from their raw outputs
    into results, in plan order; returns the seq numbers of the jobs that
    are done. A line supersedes an earlier one of the same job (a run that
    failed and ran again). Runs that failed, or whose output is gone, does
    not fit or has changed since it was written (its digest), are not done:
    their failures go to results, and those of runs that had succeeded to
    results.unreadable as well, as do rows of the index that name no run of
    the plan. Index files of earlier versions (without seq, allocator or
    digests) are read too."""
    path = os.path.join(out_dir, "raw", "index.csv")
    by_identity = {j.identity: j for j in jobs}
    by_seq = {j.seq: j for j in jobs}
    rows: Dict[int, Dict[str, str]] = {}
    try:
        with open(path, newline="", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return set()
    except UnicodeDecodeError as e:
        raise BadInput(f"{path}: not UTF-8 text (byte {e.start}); it cannot say which runs "
                       "were done") from None
    reader = csv.DictReader(io.StringIO(text, newline=""))
    for number, row in enumerate(reader, start=2):
        try:
            measure = row.get("measure") or "time"
            offset = (layouts_mod.parse_label(row.get("layout") or "") or (0, 0))[0]
            identity = (row["preset"], row.get("allocator") or DEFAULT_ALLOCATOR,
                        row["executable"], row["arguments"], int(row["repetition"]),
                        row.get("alone") == "true", measure,
                        offset if measure == "counts" else 0)
            job = by_identity.get(identity)
        except (KeyError, ValueError, TypeError, AttributeError):
            job = None
        if job is None:
            results.unreadable.append(f"line {number} of raw/index.csv names no run of the "
                                      "plan")
            continue
        rows[job.seq] = row
    done = set()
    for seq in sorted(rows):
        row = rows[seq]
        job = by_seq[seq]
        command = f"{_variant(job)} {job.exe} {' '.join(job.args)}"
        try:
            results.seconds += float(row.get("seconds") or 0)
        except ValueError:
            pass
        if row.get("status") != "0":
            results.failures.append(f"{command} exited with status {row.get('status')} "
                                    f"(repetition {job.repetition}, raw output {row['file']})")
            continue
        problem = None
        try:
            with open(os.path.join(out_dir, row["file"]), "rb") as f:
                data = f.read()
            records_data = None
            if job.measure == "counts":
                with open(counts_mod.counts_path(os.path.join(out_dir, row["file"])),
                          "rb") as f:
                    records_data = f.read()
            problem = _changed(command, job.repetition, row, data, records_data)
            if problem is None:
                parsed = parse_output(job.exe, job.args, data)
                records = None
                if records_data is not None:
                    records = counts_mod.pair(
                        parsed, counts_mod.parse_records_text(records_data.decode("utf-8")))
        except OSError as e:
            problem = f"{command}: raw output {row['file']} cannot be read: {e}"
        except OutputError as e:
            problem = (f"{command}: the output does not fit: {e} "
                       f"(repetition {job.repetition}, raw output {row['file']})")
        except (counts_mod.CountsError, UnicodeDecodeError) as e:
            problem = (f"{command}: the counts do not fit: {e} "
                       f"(repetition {job.repetition}, raw output {row['file']})")
        if problem is not None:
            results.failures.append(problem)
            results.unreadable.append(problem)
            continue
        if os.path.exists(os.path.join(out_dir, row["file"])[:-4] + ".err"):
            results.notes.append(f"{command} wrote to standard error (kept in "
                                 f"{row['file'][:-4]}.err)")
        _collect(job, parsed, results, stream, row.get("started") or "", quiet=True,
                 records=records)
        results.jobs_done += 1
        done.add(seq)
    return done


def execute(jobs: Sequence[Job], bin_dirs: Dict[str, str], out_dir: str,
            results: Results, stream=sys.stderr, keep_going: bool = False, warmup: int = 0,
            done: frozenset = frozenset(), stopper: Optional[Stopper] = None,
            environments: Optional[Dict[Tuple[str, str], Dict[str, str]]] = None,
            after_run: Optional[Callable[[Results], None]] = None,
            run_cpus: Sequence[Optional[int]] = (None,),
            width: Optional[Callable[[Job], Optional[int]]] = None,
            after_slot: Optional[Callable[[Results, int], None]] = None,
            later: frozenset = frozenset()) -> None:
    """Runs the jobs (but those whose seq is in done, and those in later,
    which a later call runs), writing each raw
    output under out_dir/raw and adding its cells to results. A run that
    fails (status not 0, or an output that does not fit) is recorded; the
    sweep stops there unless keep_going (the runs in flight end first).
    Fault lines are recorded and the sweep goes on. warmup runs of every
    executable come first, their outputs dropped. A signal caught by stopper
    ends every running program and the sweep; results.interrupted then names
    it. environments maps (preset, allocator) to the environment of its
    programs (default: this one). after_run(results) is called after each
    run is recorded. A file that cannot be written raises files.WriteError.

    run_cpus are the CPUs the runs take, one run on each at a time (None:
    unpinned). With one, the runs go in plan order; with more, in the
    order of schedule.launch_order, the calibration runs alone, and width
    (job -> most runs at once beside it) limits the runs beside a job.
    after_slot(results, round) is called when the calibration runs that
    follow a round are done."""
    from . import schedule

    stopper = stopper or Stopper()
    environments = environments or {}
    todo = [j for j in jobs if j.seq not in done and j.seq not in later]
    measured = [j for j in todo if not j.alone_after]
    warm = [dataclasses.replace(j, warmup=True, seq=-(k + 1))
            for k, j in enumerate(warm_up_jobs(measured, warmup))]
    parallel = len(run_cpus) > 1
    order = (schedule.launch_order(warm + todo, lambda j: RELATIVE_COST.get(j.exe, 1.0))
             if parallel else warm + todo)
    progress = Progress([j for j in order if not j.warmup], stream,
                        total=len(jobs) - len(later),
                        width=len(run_cpus))
    stream = progress.messages
    results.jobs_planned = len(jobs)
    index_path = os.path.join(out_dir, "raw", "index.csv")
    files.make_dirs(os.path.dirname(index_path))
    index = Index(index_path)
    slots: Dict[int, int] = {}
    for j in todo:
        if j.alone_after:
            slots[j.alone_after] = slots.get(j.alone_after, 0) + 1
    running: Dict[int, _Run] = {}
    counts = {"warm": 0, "started": len(jobs) - len(later) - len(todo)}
    t0_all = time.monotonic()

    def start(job: Job, cpu: Optional[int]):
        if stopper.requested:
            return None
        env = layouts_mod.environment(environments.get((job.preset, job.allocator)),
                                      job.env_pad)
        if job.warmup:
            progress.warm_up(counts["warm"], len(warm), job)
            counts["warm"] += 1
            try:
                proc = stopper.start(command_for(job, bin_dirs), env, cpu, subprocess.DEVNULL,
                                     subprocess.DEVNULL)
            except OSError:
                return None             # the measured run reports it
            running[proc.pid] = _Run(job, cpu, None, None, time.monotonic(), _now())
            return proc.pid
        progress.before(counts["started"], job)
        counts["started"] += 1
        run = _Run(job, cpu, *_raw_paths(job, out_dir), time.monotonic(), _now())
        if job.measure == "counts":
            run.records = _record_dir(run.out.path)
        try:
            proc = stopper.start(command_for(job, bin_dirs, run.records), env, cpu,
                                 run.out.file, run.err.file)
        except OSError as e:
            run.discard()
            results.failures.append(f"{_command(job)}: cannot be started: {e}")
            _record(index, job, run, "not started", "0")
            return None
        running[proc.pid] = run
        return proc.pid

    def finished(placement, pid) -> bool:
        job = placement.job
        if pid is None:
            if job.warmup or stopper.requested:
                return not stopper.requested
            return _failed(results, keep_going)
        run = running.pop(pid)
        if job.warmup:
            progress.warmed_up(job, placement.ended - placement.started)
            return not stopper.requested
        ok = _finish(job, run, run.status, placement.ended - placement.started, out_dir,
                     results, index, stream, stopper, progress)
        if ok is None:
            return False                # ended by the stop
        results.placements.append({
            "seq": job.seq, "cpu": run.cpu,
            "start_s": round(placement.started - t0_all, 3),
            "seconds": round(placement.ended - placement.started, 3),
            "overlapped": sorted(placement.overlaps)})
        if after_run is not None:
            after_run(results)
        if job.alone_after:
            slots[job.alone_after] -= 1
            if slots[job.alone_after] == 0 and after_slot is not None:
                after_slot(results, job.alone_after)
        return True if ok else _failed(results, keep_going)

    def wait() -> int:
        proc = stopper.wait_any()
        running[proc.pid].status = proc.returncode
        return proc.pid

    engine = schedule.Engine(list(run_cpus), time.monotonic, width, progress.duration)
    try:
        engine.run(order, start, wait, finished, lambda: stopper.requested)
    finally:
        # Whatever ended the sweep early (a file that cannot be written, say)
        # ends the runs in flight with it.
        stopper.end_all()
        progress.finish()
        for run in running.values():
            run.discard()
        results.seconds += time.monotonic() - t0_all
        # A signal after the last run has stopped nothing.
        if results.jobs_done < len(jobs):
            results.interrupted = stopper.signal_name


def _failed(results: Results, keep_going: bool) -> bool:
    if not keep_going:
        results.stopped_by_failure = True
    return keep_going


@dataclass
class _Run:
    """A run in flight: its job, CPU, the hidden files its output goes to
    and when it started."""
    job: Job
    cpu: Optional[int]
    out: Optional[files.Pending]
    err: Optional[files.Pending]
    t0: float
    started: str
    status: Optional[int] = None
    records: Optional[str] = None   # a counts run's directory of callgrind records

    def discard(self) -> None:
        for f in (self.out, self.err):
            if f is not None:
                f.discard()
        if self.records is not None:
            shutil.rmtree(self.records, ignore_errors=True)


def _record_dir(raw_path: str) -> str:
    """A fresh hidden directory beside a counts run's raw output for
    callgrind's files, removed once they are read (and, when the tool was
    killed, by the next run's removal of temporary files)."""
    head, tail = os.path.split(raw_path)
    path = os.path.join(head, f".{tail}.callgrind{files.TEMP_SUFFIX}")
    shutil.rmtree(path, ignore_errors=True)
    try:
        os.makedirs(path)
    except OSError as e:
        raise files.WriteError(path, e.strerror or str(e)) from None
    return path


def _raw_path(job: Job, out_dir: str) -> str:
    sub = "alone" if job.alone_after else "counts" if job.measure == "counts" else ""
    return os.path.join(out_dir, "raw", job.preset, sub, job.raw_name)


def _raw_paths(job: Job, out_dir: str) -> Tuple[files.Pending, files.Pending]:
    raw_path = _raw_path(job, out_dir)
    files.make_dirs(os.path.dirname(raw_path))
    return files.Pending(raw_path), files.Pending(raw_path[:-4] + ".err")


def _command(job: Job) -> str:
    return f"{_variant(job)} {job.exe} {' '.join(job.args)}"


def _record(index: Index, job: Job, run: _Run, status, seconds, out_digest: str = "",
            counts_digest: str = "") -> None:
    raw_rel = os.path.relpath(run.out.path, os.path.dirname(os.path.dirname(index.path)))
    index.add([job.seq, raw_rel, job.preset, job.exe, " ".join(job.args), job.repetition,
               status, seconds, job.allocator, run.started, job.layout_label,
               "" if run.cpu is None else run.cpu, "true" if job.alone_after else "false",
               job.measure, out_digest, counts_digest])


def _finish(job: Job, run: _Run, status: int, seconds: float, out_dir: str, results: Results,
            index: Index, stream, stopper: Stopper, progress: Progress) -> Optional[bool]:
    """Records a run that ended: True when it succeeded, False when it
    failed, None when the stop ended it (neither a result nor a failure:
    its output is dropped)."""
    command = _command(job)
    if stopper.requested and status != 0:
        run.discard()
        return None
    progress.after(job, seconds)
    out, err = run.out.read(), run.err.read()
    raw_rel = os.path.relpath(run.out.path, out_dir)
    run.out.commit()
    if err:
        run.err.commit()
    else:
        run.err.discard()
        files.remove(run.err.path)        # left by an earlier try of this run
    seconds_text = f"{seconds:.3f}"
    if status != 0:
        _record(index, job, run, status, seconds_text, digest(out))
        text = err.decode("utf-8", "replace").strip()
        lines = out.decode("cp932", "replace").strip().splitlines()
        detail = text or (lines[-1] if lines else "no output")
        results.failures.append(f"{command} {_describe_status(status)}: {detail[-2000:]} "
                                f"(repetition {job.repetition}, raw output {raw_rel})")
        return False
    try:
        parsed = parse_output(job.exe, job.args, out)
    except OutputError as e:
        _record(index, job, run, status, seconds_text, digest(out))
        results.failures.append(f"{command}: the output does not fit: {e} "
                                f"(repetition {job.repetition}, raw output {raw_rel})")
        return False
    if err:
        results.notes.append(f"{command} wrote to standard error (kept in {raw_rel[:-4]}.err)")
    records = None
    counts_digest = ""
    if job.measure == "counts":
        try:
            found = counts_mod.read_records(run.records)
            records = counts_mod.pair(parsed, found)
        except (OSError, counts_mod.CountsError) as e:
            _record(index, job, run, status, seconds_text, digest(out))
            results.failures.append(f"{command}: the counts do not fit: {e} "
                                    f"(repetition {job.repetition}, raw output {raw_rel})")
            return False
        finally:
            said = counts_mod.log_lines(run.records) if os.path.isdir(run.records) else []
            shutil.rmtree(run.records, ignore_errors=True)
        counts_text = counts_mod.records_text(found)
        files.write_text(counts_mod.counts_path(run.out.path), counts_text)
        counts_digest = digest(counts_text.encode("utf-8"))
    # Recorded once every file of the run is written: a row of the index
    # names a run whose files are all there.
    _record(index, job, run, status, seconds_text, digest(out), counts_digest)
    if job.measure == "counts":
        if said:
            results.notes.append(f"{command}: valgrind said: {' / '.join(said[:3])}")
    _collect(job, parsed, results, stream, run.started, records=records)
    results.jobs_done += 1
    return True


def _collect(job: Job, parsed, results: Results, stream, started: str = "",
             quiet: bool = False, records=None) -> None:
    if parsed.sizeof is not None:
        results.sizeof[(job.preset, job.exe)] = parsed.sizeof
    faulty = {parsed.entries[f.entry].size for f in parsed.faults}
    into = (results.counts if job.measure == "counts" else
            results.alone if job.alone_after else results.measurements)
    for r, row in enumerate(parsed.rows):
        for e, (entry, cell) in enumerate(zip(parsed.entries, row.cells)):
            if cell.skipped:
                continue
            into.append(Measurement(
                parsed.program, parsed.type_name, job.preset, row.case, entry.size, entry.count,
                job.repetition, cell.value, job.allocator, entry.size in faulty, job.seq,
                started, job.layout_label,
                None if records is None else records[(r, e)]))
    for fault in parsed.faults:
        line = fault.line.decode("cp932", "backslashreplace")
        record = FaultRecord(job.preset, job.exe, " ".join(job.args), job.repetition,
                             parsed.entries[fault.entry].size, fault.kind, fault.index, line,
                             job.allocator)
        results.faults.append(record)
        if not quiet:
            stream.write(f"FAULT: {_variant(job)} {job.exe} {record.args}: entry of "
                         f"{record.size} elements printed {line!r}\n")
