"""Runs a sweep's jobs, interleaved or side by side on the cores, writing
each raw output and its row of raw/index.csv and collecting every cell.

The commands plan, run and read a sweep back through this module: it also
holds the names of the jobs, the records, the stopper and the reading back
that they take from here (__all__)."""
import csv
import dataclasses
import datetime
import io
import os
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from . import allocations as allocations_mod
from . import counts as counts_mod
from . import profiles as profiles_mod
from ..storage import files
from . import launch
from . import layouts as layouts_mod
from . import schedule
from . import slurm
from .jobs import (Job, plan, plan_counts, raw_path, repeat_round, repetition_count,
                   warm_up_jobs)
from .parse import OutputError, parse_output
from .progress import RELATIVE_COST, Progress, variant as _variant
from .readback import check_digests, collect, digest, read_back, unreadable_text
from .records import Results
from .stopper import Stopper

# The names the commands take from here: this module's own, and those of the
# plan, the records, the stopper and the reading back they run a sweep with.
__all__ = ["INDEX_COLUMNS", "Index", "Job", "Results", "Stopper", "check_digests",
           "command_for", "digest", "execute", "plan", "plan_counts", "read_back",
           "repeat_round", "repetition_count", "unreadable_text"]


INDEX_COLUMNS = ["seq", "file", "preset", "executable", "arguments", "repetition", "status",
                 "seconds", "allocator", "started", "layout", "cpu", "alone", "measure",
                 "digest", "counts_digest"]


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


# The working directory of every counts run, wherever the tool was started:
# under callgrind the directory a program starts in moves a count by an
# event now and then (a mispredicted branch in seqbench1-double's bubble
# sort at n = 10, from /tmp against /work/main), and a cluster's node
# starts its tasks elsewhere again.
COUNTS_CWD = "/"


def command_for(job: Job, bin_dirs: Dict[str, str], record_dir: Optional[str] = None
                ) -> List[str]:
    """The command line of one run: the executable and its arguments, through
    Wine for a Windows build; a counts run under callgrind, its records
    going to record_dir (the paths of a counts run absolute: it starts in
    COUNTS_CWD)."""
    if job.measure == "counts":
        program = launch.command(os.path.abspath(job.bin_dir(bin_dirs[job.preset])), job.exe,
                                 job.args)
        return counts_mod.command(program, os.path.abspath(record_dir or "."))
    return launch.command(job.bin_dir(bin_dirs[job.preset]), job.exe, job.args)


def execute(jobs: Sequence[Job], bin_dirs: Dict[str, str], out_dir: str,
            results: Results, stream=sys.stderr, keep_going: bool = False, warmup: int = 0,
            done: frozenset = frozenset(), stopper: Optional[Stopper] = None,
            environments: Optional[Dict[Tuple[str, str], Dict[str, str]]] = None,
            after_run: Optional[Callable[[Results], None]] = None,
            run_cpus: Sequence[Optional[int]] = (None,),
            width: Optional[Callable[[Job], Optional[int]]] = None,
            after_slot: Optional[Callable[[Results, int], None]] = None,
            later: frozenset = frozenset(),
            alloc_counters: Optional[Dict[str, str]] = None) -> None:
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
    follow a round are done. alloc_counters maps a preset to the counter
    that a native run beside each of its counts runs preloads, to count the
    allocations of their intervals (measurement.allocations)."""
    stopper = stopper or Stopper()
    alloc_counters = alloc_counters or {}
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
            where = {"cwd": COUNTS_CWD} if job.measure == "counts" else {}
            proc = stopper.start(command_for(job, bin_dirs, run.records), env, cpu,
                                 run.out.file, run.err.file, **where)
        except OSError as e:
            run.discard()
            results.failures.append(f"{_command(job)}: cannot be started: {e}")
            _record(index, job, run, "not started", "0")
            return None
        running[proc.pid] = run
        counter = alloc_counters.get(job.preset)
        if run.records is not None and counter is not None:
            # Beside it, on its CPU, the same command natively with the
            # counter of allocations preloaded; a small fraction of its cost.
            # One that cannot start leaves the run without allocations.
            try:
                run.native = stopper.start(
                    command_for(dataclasses.replace(job, measure="time"), bin_dirs),
                    allocations_mod.environment(env or os.environ, counter,
                                                allocations_mod.log_path(run.records)),
                    cpu, subprocess.DEVNULL, subprocess.DEVNULL, tracked=False)
            except OSError:
                run.native = None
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


def execute_on_slurm(jobs: Sequence[Job], bin_dirs: Dict[str, str], out_dir: str,
                     results: Results, stream=sys.stderr, done: frozenset = frozenset(),
                     environments: Optional[Dict[Tuple[str, str], Dict[str, str]]] = None,
                     alloc_counters: Optional[Dict[str, str]] = None,
                     settings: Optional[slurm.Settings] = None,
                     later: frozenset = frozenset()) -> None:
    """Runs the counts jobs (but those in done or later) as one Slurm job
    array, each run a task of its own with its native run of allocations
    beside it as another, then reads every task that ended back as execute
    reads a run that ended: the same files, the same records. The tasks'
    files lie under out_dir (which every node must see); a task that ran
    to its end before, in an array that was cancelled or a tool that was
    stopped, is not run again. A task that failed or never ran (cancelled)
    is a failure, which a --resume runs again."""
    environments = environments or {}
    alloc_counters = alloc_counters or {}
    todo = [j for j in jobs if j.seq not in done and j.seq not in later and not j.warmup]
    work = os.path.join(out_dir, "raw", ".slurm")
    tasks, files_of = [], {}
    for job in todo:
        raw = raw_path(job, out_dir)
        head, tail = os.path.split(raw)
        files.make_dirs(head)
        mine = {"out": raw + ".slurm-out", "err": raw + ".slurm-err",
                "records": os.path.join(head, f".{tail}.callgrind.slurm"),
                "alloc": os.path.join(head, f".{tail}.alloc.slurm"),
                "alloc_out": os.path.join(head, f".{tail}.alloc.slurm-out")}
        files_of[job.seq] = mine
        env = layouts_mod.environment(environments.get((job.preset, job.allocator)),
                                      job.env_pad)
        tasks.append(slurm.Task(str(job.seq), tuple(command_for(job, bin_dirs, mine["records"])),
                                env, mine["out"], mine["err"], COUNTS_CWD,
                                dirs=(mine["records"],)))
        counter = alloc_counters.get(job.preset)
        if counter is not None:
            tasks.append(slurm.Task(
                f"{job.seq}-alloc",
                tuple(command_for(dataclasses.replace(job, measure="time"), bin_dirs)),
                allocations_mod.environment(env or os.environ, counter, mine["alloc"]),
                mine["alloc_out"], mine["alloc_out"] + "-err"))
    if not tasks:
        return
    results.jobs_planned = len(jobs)
    index = Index(os.path.join(out_dir, "raw", "index.csv"))
    t0 = time.monotonic()
    try:
        job_id = slurm.submit(tasks, work, settings)
        stream.write(f"seqbench-report: slurm: {len(todo)} counts runs as job "
                     f"{job_id or '(none: every task had ended)'}, waiting\n")
        seen = [None]

        def on_poll(states):
            text = f"{len(states)} tasks queued or running"
            if text != seen[0]:
                seen[0] = text
                stream.write(f"seqbench-report: slurm: job {job_id}: {text}\n")
        outcomes = slurm.wait(job_id, tasks, work, settings, on_poll=on_poll)
    except slurm.SlurmError as e:
        results.failures.append(f"the Slurm job array: {e}")
        results.stopped_by_failure = True
        return
    progress = Progress(todo, stream, total=len(todo))
    for job in todo:
        mine = files_of[job.seq]
        result = outcomes[str(job.seq)]
        command = _command(job)
        if result.state != "done":
            results.failures.append(
                f"{command}: its Slurm task " + ("did not run (cancelled, or the job ended "
                                                 "first)" if result.state == "missing" else
                                                 f"exited with status {result.status} on "
                                                 f"{result.host or '?'}")
                + f" (repetition {job.repetition}); a --resume runs it again")
            continue
        run = _Run(job, None, *_raw_paths(job, out_dir), t0, _now())
        run.records = mine["records"]
        if outcomes.get(f"{job.seq}-alloc", slurm.Outcome("missing")).state == "done":
            run.alloc_log = mine["alloc"]
        for source, pending in ((mine["out"], run.out), (mine["err"], run.err)):
            with open(source, "rb") as f:
                pending.file.write(f.read())
        _finish(job, run, 0, float(result.seconds or 0.0), out_dir, results, index, stream,
                Stopper(), progress)
        for path in (mine["out"], mine["err"], mine["alloc"], mine["alloc_out"],
                     mine["alloc_out"] + "-err"):
            files.remove(path)
    progress.finish()
    results.seconds += time.monotonic() - t0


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
    native: Optional[subprocess.Popen] = None   # its native run counting allocations
    # The log of a native run that ran elsewhere (a Slurm task) and ended
    # well; None where there is none.
    alloc_log: Optional[str] = None

    def native_done(self) -> bool:
        """Waits for the native run beside a counts run; whether it ran to
        its end."""
        if self.native is None:
            return self.alloc_log is not None
        status = self.native.wait()
        self.native = None
        return status == 0

    def discard_native(self) -> None:
        if self.native is not None:
            if self.native.poll() is None:
                self.native.kill()
            self.native.wait()
            self.native = None

    def discard(self) -> None:
        self.discard_native()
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


def _raw_paths(job: Job, out_dir: str) -> Tuple[files.Pending, files.Pending]:
    path = raw_path(job, out_dir)
    files.make_dirs(os.path.dirname(path))
    return files.Pending(path), files.Pending(path[:-4] + ".err")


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
    # The native run beside a counts run ends long before it; one that has
    # not is not waited for past the counts run's own failure.
    if status != 0:
        run.discard_native()
    native_ok = run.native_done()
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
    kept = None
    counts_digest = ""
    if job.measure == "counts":
        try:
            found = counts_mod.read_records(run.records)
            if native_ok:
                found = allocations_mod.with_allocations(found, allocations_mod.by_case(
                    allocations_mod.read_log(run.alloc_log or
                                             allocations_mod.log_path(run.records)), found))
            records = counts_mod.pair(parsed, found)
            # Each case's records, kept whole for a reader and for the
            # figures of its functions (measurement.profiles).
            kept = profiles_mod.run_paths(job, parsed)
            profiles_mod.keep(run.records, out_dir,
                              [kept[at] for at in counts_mod.case_order(parsed)])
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
    collect(job, parsed, results, stream, run.started, records=records, profiles=kept)
    results.jobs_done += 1
    return True


def _describe_status(status: int) -> str:
    if status < 0:
        try:
            return f"was killed by signal {signal.Signals(-status).name}"
        except ValueError:
            return f"was killed by signal {-status}"
    return f"exited with status {status}"
