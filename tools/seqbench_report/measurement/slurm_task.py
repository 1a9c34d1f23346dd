"""One task of a Slurm job array, run on a node: the entry of the array's
manifest that SLURM_ARRAY_TASK_ID names (measurement.slurm writes both).

    python3 -m seqbench_report.measurement.slurm_task MANIFEST INDEX

The task's program runs with its argv, environment and working directory,
its standard output and error going to hidden files beside their
destinations, renamed over them when it ends. Then a done-marker is
written, atomically, with the program's exit status (negative: killed by
that signal): the marker is what says the task ran. A task that Slurm
cancels (SIGTERM, before the SIGKILL) ends its program and leaves no
marker, nor any output, so that a later submit runs it again.

Only the standard library, and nothing else of the package: the nodes run
it with whatever Python they have."""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from typing import Dict, List, Optional

MARKER_DIR = "done"
# Exit status of a task whose program could not be started at all.
NOT_STARTED = 127
_PLAIN_ID = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}")


def task_digest(entry: Dict[str, object]) -> str:
    """What a task runs, as a digest: a marker counts for a task only while
    its command line, environment, files and directory stay the same."""
    keys = ("argv", "env", "stdout", "stderr", "cwd", "dirs")
    text = json.dumps({k: entry.get(k) for k in keys}, sort_keys=True)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def marker_path(state_dir: str, task_id: str) -> str:
    """The done-marker of a task: named by its id when that is a plain
    file name, else by a digest of the id."""
    name = task_id if _PLAIN_ID.fullmatch(task_id) else \
        "id-" + hashlib.sha256(task_id.encode("utf-8")).hexdigest()
    return os.path.join(state_dir, MARKER_DIR, name + ".json")


def read_marker(path: str) -> Optional[Dict[str, object]]:
    """A marker's content; None where there is none (or one that a killed
    writer could not have left: it is renamed into place whole)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    return data if isinstance(data, dict) and isinstance(data.get("status"), int) else None


def _hidden(path: str) -> str:
    head, tail = os.path.split(path)
    return os.path.join(head, f".{tail}.{socket.gethostname()}-{os.getpid()}.partial")


def _write_atomically(path: str, text: str) -> None:
    tmp = _hidden(path)
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


class _Cancel(Exception):
    pass


def run(entry: Dict[str, object], state_dir: str) -> int:
    """Runs one task and writes its marker; returns the program's status.
    Raises _Cancel when a signal ends it first (no marker then)."""
    child: List[subprocess.Popen] = []

    def cancelled(signum, frame):
        for proc in child:
            if proc.poll() is None:
                proc.send_signal(signum)
        raise _Cancel(signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, cancelled)
    out_path, err_path = str(entry["stdout"]), str(entry["stderr"])
    for d in entry.get("dirs") or ():
        # A fresh directory the program writes into (callgrind's records).
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    for p in (out_path, err_path):
        os.makedirs(os.path.dirname(os.path.abspath(p)), exist_ok=True)
    out_tmp, err_tmp = _hidden(out_path), _hidden(err_path)
    started = time.time()
    t0 = time.monotonic()
    error = ""
    try:
        with open(out_tmp, "wb") as out, open(err_tmp, "wb") as err:
            try:
                child.append(subprocess.Popen(
                    [str(a) for a in entry["argv"]], stdin=subprocess.DEVNULL, stdout=out,
                    stderr=err, cwd=entry.get("cwd") or None, env=entry.get("env")))
                status = child[0].wait()
            except OSError as e:
                status, error = NOT_STARTED, f"cannot be started: {e}"
            seconds = time.monotonic() - t0
            for f in (out, err):
                f.flush()
                os.fsync(f.fileno())
        # A signal from here on is too late to cancel: the task has run.
        for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        os.replace(out_tmp, out_path)
        os.replace(err_tmp, err_path)
    except _Cancel:
        for proc in child:
            proc.wait()
        for tmp in (out_tmp, err_tmp):
            try:
                os.remove(tmp)
            except OSError:
                pass
        raise
    marker = {"id": entry["id"], "status": status, "digest": task_digest(entry),
              "host": socket.gethostname(), "started": started,
              "seconds": round(seconds, 6), "job": os.environ.get("SLURM_ARRAY_JOB_ID", ""),
              "error": error}
    path = marker_path(state_dir, str(entry["id"]))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    _write_atomically(path, json.dumps(marker) + "\n")
    return status


def main(argv: List[str]) -> int:
    if len(argv) != 2:
        sys.stderr.write("usage: python3 -m seqbench_report.measurement.slurm_task "
                         "MANIFEST INDEX\n")
        return 2
    with open(argv[0], encoding="utf-8") as f:
        manifest = json.load(f)
    entry = manifest["tasks"][int(argv[1])]
    try:
        status = run(entry, manifest["state_dir"])
    except _Cancel as e:
        return 128 + e.args[0]
    # The job's own status says whether the program failed; the marker
    # holds the exact one.
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
