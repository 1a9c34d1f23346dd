"""Independent runs as a Slurm job array, on storage that every node sees:
submit() writes a manifest of the tasks and one batch script, and submits
them with sbatch as an array, one array task per run; wait() follows the
array in squeue until none of it is pending or running, then reads each
task's done-marker; cancel() ends the array with scancel.

The markers (measurement.slurm_task writes them when a task ends) are what
says a task ran, and with which status: Slurm's accounting is not needed,
and a task that was cancelled or never ran simply has none. A submit of the
same tasks again leaves out those whose marker says they ended with status
0, so that an array cut short resumes where it stopped.

The clients are the sbatch, squeue and scancel on PATH (SLURM_CONF, when
set, picks the cluster); Settings carries the partition, time limit and
further sbatch options, from the arguments or from the environment."""
import os
import shlex
import subprocess
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from ..storage import files
from .slurm_task import marker_path, read_marker, task_digest

# The environment variables Settings.from_environment reads.
ENV_PARTITION = "SEQBENCH_SLURM_PARTITION"
ENV_TIME = "SEQBENCH_SLURM_TIME"
ENV_OPTIONS = "SEQBENCH_SLURM_OPTIONS"

# The tool's package directory (tools/): a node imports slurm_task from it.
TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The batch script: Python, so that no shell sees a value of a task. Its
# arguments are the tools directory and the manifest; Slurm gives the index.
BATCH_SCRIPT = """#!/usr/bin/env python3
# A seqbench job array: each array task runs the manifest's task numbered
# SLURM_ARRAY_TASK_ID (seqbench_report.measurement.slurm_task).
import os
import sys

sys.path.insert(0, sys.argv[1])
from seqbench_report.measurement import slurm_task  # noqa: E402

sys.exit(slurm_task.main([sys.argv[2], os.environ["SLURM_ARRAY_TASK_ID"]]))
"""

# What squeue and scancel say of a job the controller no longer knows.
_GONE = ("Invalid job id", "Invalid job ID")
_CLIENT_TIMEOUT = 60.0      # seconds an sbatch, squeue or scancel may take
_RETRIES = 3                # tries of a query that the controller did not answer


class SlurmError(Exception):
    """A client of Slurm failed, or is not there."""


@dataclass(frozen=True)
class Task:
    """One independent run: its id (unique in the array), command line,
    environment (None: the job's, which sbatch takes from the submitter),
    the files its standard output and error go to, its working directory
    (None: the job's), and directories made afresh before it runs (a counts
    run's records)."""
    id: str
    argv: Tuple[str, ...]
    env: Optional[Mapping[str, str]]
    stdout: str
    stderr: str
    cwd: Optional[str] = None
    dirs: Tuple[str, ...] = ()

    def entry(self) -> Dict[str, object]:
        """Its manifest entry: every path absolute, since the job runs
        elsewhere."""
        def absolute(p):
            return None if p is None else os.path.abspath(p)
        return {"id": self.id, "argv": list(self.argv),
                "env": None if self.env is None else dict(self.env),
                "stdout": absolute(self.stdout), "stderr": absolute(self.stderr),
                "cwd": absolute(self.cwd), "dirs": [absolute(d) for d in self.dirs]}


TaskLike = Union[Task, Sequence[object]]


def as_task(task: TaskLike) -> Task:
    """A Task, or a tuple (id, argv, env, stdout, stderr, cwd[, dirs])."""
    if isinstance(task, Task):
        return task
    task_id, argv, env, stdout, stderr, *rest = task
    cwd = rest[0] if rest else None
    dirs = tuple(rest[1]) if len(rest) > 1 else ()
    return Task(str(task_id), tuple(str(a) for a in argv), None if env is None else dict(env),
                str(stdout), str(stderr), None if cwd is None else str(cwd), dirs)


@dataclass(frozen=True)
class Settings:
    """Where and how the array runs: the partition (None: the cluster's
    default), the time limit of each task (sbatch's --time form, such as
    "10:00"), further sbatch options (argv items, such as "--exclusive" or
    "--account=bench"), and the clients' names or paths."""
    partition: Optional[str] = None
    time_limit: Optional[str] = None
    options: Tuple[str, ...] = ()
    sbatch: str = "sbatch"
    squeue: str = "squeue"
    scancel: str = "scancel"

    @classmethod
    def from_environment(cls, environ: Optional[Mapping[str, str]] = None, **given
                         ) -> "Settings":
        """The settings of the environment (SEQBENCH_SLURM_PARTITION,
        SEQBENCH_SLURM_TIME, and SEQBENCH_SLURM_OPTIONS split as a shell
        would split words, but never run by one), those given overriding
        them."""
        environ = os.environ if environ is None else environ
        found: Dict[str, object] = {}
        if environ.get(ENV_PARTITION):
            found["partition"] = environ[ENV_PARTITION]
        if environ.get(ENV_TIME):
            found["time_limit"] = environ[ENV_TIME]
        if environ.get(ENV_OPTIONS):
            try:
                found["options"] = tuple(shlex.split(environ[ENV_OPTIONS]))
            except ValueError as e:
                raise SlurmError(f"{ENV_OPTIONS} cannot be read: {e}") from None
        found.update({k: (tuple(v) if k == "options" else v) for k, v in given.items()
                      if v is not None})
        return cls(**found)


@dataclass(frozen=True)
class Outcome:
    """What became of a task: "done" (its program ended with status 0),
    "failed" (with another status; negative: killed by that signal) or
    "missing" (no marker: cancelled, or it never ran)."""
    state: str
    status: Optional[int] = None
    seconds: Optional[float] = None
    host: str = ""
    error: str = ""


def state_dir(work_dir: str) -> str:
    """The array's own files under work_dir: manifests, the batch script,
    the markers and Slurm's log of each array task."""
    return os.path.join(os.path.abspath(work_dir), "slurm")


def outcome(task: TaskLike, work_dir: str) -> Outcome:
    """What a task's marker says, if it is the marker of this very task
    (the same command, environment and files)."""
    task = as_task(task)
    marker = read_marker(marker_path(state_dir(work_dir), task.id))
    if marker is None or marker.get("digest") != task_digest(task.entry()):
        return Outcome("missing")
    status = int(marker["status"])
    return Outcome("done" if status == 0 else "failed", status, marker.get("seconds"),
                   str(marker.get("host", "")), str(marker.get("error", "")))


def pending(tasks: Sequence[TaskLike], work_dir: str) -> List[Task]:
    """The tasks that have not ended with status 0."""
    return [t for t in map(as_task, tasks) if outcome(t, work_dir).state != "done"]


def submit(tasks: Sequence[TaskLike], work_dir: str, settings: Optional[Settings] = None,
           max_running: Optional[int] = None, job_name: str = "seqbench") -> Optional[str]:
    """Submits the tasks not done yet as one job array (at most max_running
    of them at a time, when given) and returns its job id; None when every
    task is done already. work_dir must be on storage that every node sees,
    as must the tasks' programs and files. Raises SlurmError when sbatch
    fails, files.WriteError when a file cannot be written."""
    settings = settings or Settings.from_environment()
    tasks = [as_task(t) for t in tasks]
    ids = [t.id for t in tasks]
    if len(set(ids)) != len(ids):
        raise ValueError("the ids of the tasks are not unique")
    todo = pending(tasks, work_dir)
    if not todo:
        return None
    if max_running is not None and max_running < 1:
        raise ValueError("max_running must be at least 1")
    state = state_dir(work_dir)
    files.make_dirs(os.path.join(state, "logs"))
    for t in todo:
        # The marker of an earlier failed or changed run would otherwise
        # speak for this one, should it be cancelled.
        files.remove(marker_path(state, t.id))
    # A manifest of its own for each submit: the array tasks of an earlier
    # submit that still run read theirs.
    manifest = os.path.join(state, f"manifest-{time.time_ns()}-{os.getpid()}.json")
    files.write_json(manifest, {"state_dir": state, "tasks": [t.entry() for t in todo]})
    script = os.path.join(state, "batch.py")
    files.write_text(script, BATCH_SCRIPT)
    array = f"0-{len(todo) - 1}" + (f"%{max_running}" if max_running else "")
    # Slurm expands %-patterns in --output; a % of the directory stays one.
    log = os.path.join(state, "logs").replace("%", "%%") + "/%A_%a.log"
    argv = [settings.sbatch, "--parsable", f"--array={array}", f"--job-name={job_name}",
            f"--output={log}", f"--chdir={state}", "--ntasks=1"]
    if settings.partition:
        argv.append(f"--partition={settings.partition}")
    if settings.time_limit:
        argv.append(f"--time={settings.time_limit}")
    argv += [*settings.options, script, TOOLS_DIR, manifest]
    done = _client(argv)
    if done.returncode != 0:
        raise SlurmError(f"sbatch failed (status {done.returncode}): "
                         f"{done.stderr.strip() or done.stdout.strip()}")
    job_id = done.stdout.strip().split(";")[0]
    if not job_id.isdigit():
        raise SlurmError(f"sbatch printed no job id: {done.stdout.strip()!r}")
    return job_id


def active(job_id: str, settings: Optional[Settings] = None) -> Dict[str, str]:
    """The array's tasks that are still in the queue (pending, running,
    completing...): squeue's id of each (JOB_INDEX, or JOB_[RANGE] for
    those not started) -> its state. Empty once the whole array has left
    the queue."""
    settings = settings or Settings.from_environment()
    argv = [settings.squeue, "--noheader", "--array", f"--jobs={job_id}", "--format=%i %T"]
    for attempt in range(_RETRIES):
        done = _client(argv)
        if done.returncode == 0:
            out = {}
            for line in done.stdout.splitlines():
                parts = line.split()
                if len(parts) == 2:
                    out[parts[0]] = parts[1]
            return out
        if any(text in done.stderr for text in _GONE):
            return {}           # purged from the controller's memory: ended long ago
        time.sleep(1.0 + attempt)
    raise SlurmError(f"squeue failed (status {done.returncode}): {done.stderr.strip()}")


def wait(job_id: Optional[str], tasks: Sequence[TaskLike], work_dir: str,
         settings: Optional[Settings] = None, poll: float = 1.0,
         timeout: Optional[float] = None, settle: float = 1.0,
         on_poll: Optional[Callable[[Dict[str, str]], None]] = None) -> Dict[str, Outcome]:
    """Waits until no task of the array job_id is pending or running (None:
    nothing was submitted), looking every poll seconds, then returns each
    task's Outcome by its id. on_poll(active states) is called at each look.
    A task without a marker is looked at once more after settle seconds: a
    shared file system may show a file written on another node a moment
    later. Raises SlurmError when squeue fails or after timeout seconds."""
    settings = settings or Settings.from_environment()
    t0 = time.monotonic()
    while job_id is not None:
        states = active(job_id, settings)
        if on_poll is not None:
            on_poll(states)
        if not states:
            break
        if timeout is not None and time.monotonic() - t0 > timeout:
            raise SlurmError(f"job {job_id} still has {len(states)} tasks in the queue "
                             f"after {timeout:.0f} s")
        time.sleep(poll)
    tasks = [as_task(t) for t in tasks]
    out = {t.id: outcome(t, work_dir) for t in tasks}
    if settle > 0 and any(o.state == "missing" for o in out.values()):
        time.sleep(settle)
        out = {t.id: outcome(t, work_dir) for t in tasks}
    return out


def cancel(job_id: str, settings: Optional[Settings] = None) -> None:
    """Cancels every task of the array that has not ended: Slurm sends
    the running ones SIGTERM (and SIGKILL KillWait seconds later), which
    ends them without a marker. An array that has ended already is no
    error."""
    settings = settings or Settings.from_environment()
    done = _client([settings.scancel, str(job_id)])
    if done.returncode != 0 and not any(text in done.stderr for text in _GONE):
        raise SlurmError(f"scancel failed (status {done.returncode}): {done.stderr.strip()}")


def _client(argv: List[str]) -> subprocess.CompletedProcess:
    try:
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=_CLIENT_TIMEOUT)
    except FileNotFoundError:
        raise SlurmError(f"{argv[0]} is not on PATH: install Slurm's clients "
                         "(Debian: slurm-client), or name them in Settings") from None
    except (OSError, subprocess.TimeoutExpired) as e:
        raise SlurmError(f"{argv[0]} failed: {e}") from None

