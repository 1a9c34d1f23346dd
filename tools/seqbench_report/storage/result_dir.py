"""The result directory of a new run: whether a run may write into it,
the lock that keeps a second seqbench-report out while one writes, and
the removal of what an earlier run wrote there (--force)."""
import fcntl
import os
import shutil
from typing import List, Sequence

from ..core.errors import BadInput
from . import files
from . import run_context


def check_out_dir(path: str, force: bool) -> None:
    """Refuses a result directory that is not one a new run may write into:
    a file, a directory another seqbench-report is writing, or, without
    --force, a directory with anything in it but the build logs of a run
    that never started. A directory that holds an unfinished run is
    pointed to --resume."""
    if not os.path.exists(path):
        return
    if not os.path.isdir(path):
        raise BadInput(f"--out {path}: exists and is not a directory")
    if _locked(path):
        raise BadInput(f"--out {path}: another seqbench-report is writing into it")
    entries = [n for n in os.listdir(path) if not files.is_temporary(n)]
    if force or not entries or entries == ["logs"]:
        return
    if "context.json" in entries:
        try:
            state = run_context.read(path).get("state") or {}
        except run_context.ContextError:
            state = {"complete": True}
        if not state.get("complete"):
            message = state.get("message") or "its state is unknown"
            raise BadInput(f"--out {path}: holds an unfinished run ({message}); "
                           f"`tools/seqbench-report run --resume {path}` finishes it, --force "
                           "starts it anew")
    raise BadInput(f"--out {path}: exists and is not empty (use --force to write into it)")


def _locked(path: str) -> bool:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def lock(path: str) -> int:
    """Holds path for this process (until the descriptor returned is
    closed, or the process ends however it ends), so that no second
    seqbench-report writes into it meanwhile."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError as e:
        raise BadInput(f"{path}: cannot be opened: {e.strerror}")
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise BadInput(f"{path}: another seqbench-report is writing into it")
    return fd


def empty_owned(path: str, owned: Sequence[str], prefixes: Sequence[str]) -> List[str]:
    """Removes from path what a run of this tool writes there (the names
    owned, and those that start with one of prefixes); returns what was
    removed. Anything else in path stays."""
    removed = []
    if not os.path.isdir(path):
        return removed
    for name in sorted(os.listdir(path)):
        if (name in owned or any(name.startswith(p) for p in prefixes)
                or files.is_temporary(name)):
            full = os.path.join(path, name)
            if os.path.isdir(full) and not os.path.islink(full):
                shutil.rmtree(full)
            else:
                os.remove(full)
            removed.append(name)
    return removed
