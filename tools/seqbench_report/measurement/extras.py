"""Debian packages that a run needs beyond what building and running the
programs needs (tools/suite installs only that): the library of each
allocator it preloads and, for the Windows presets, the cross compiler and
Wine. The run installs them when it asks for them, through tools/bootstrap,
which installs only what is missing and says what it installs and why.
"""
import os
import subprocess
import sys
from typing import List, Sequence, TextIO

from ..core import allocators as allocators_mod

WINDOWS_PRESETS = ("mingw64", "mingw32", "clang-mingw64", "clang-mingw32")


class ExtrasError(Exception):
    pass


def purposes(presets: Sequence[str], allocators: Sequence[str],
             built_here: bool = True) -> List[str]:
    """tools/bootstrap's purposes for a run: each allocator but the C
    library's own, and each Windows preset that the run builds (programs
    given with --bin-dir come as they are)."""
    needed = [a for a in allocators if a != allocators_mod.DEFAULT]
    if built_here:
        needed += [p for p in presets if p in WINDOWS_PRESETS]
    return needed


def run_bootstrap(command: List[str], err: TextIO) -> int:
    """Runs tools/bootstrap, its messages and apt-get's progress on err as
    they come when err is this process's stderr; its exit status."""
    try:
        if err is sys.stderr:
            err.flush()
            return subprocess.call(command, stdin=subprocess.DEVNULL, stdout=sys.stderr.fileno())
        r = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        err.write(r.stdout.decode("utf-8", "replace"))
        return r.returncode
    except OSError as e:
        err.write(f"seqbench-report: cannot run {command[0]}: {e.strerror}\n")
        return 127


def install(source_dir: str, presets: Sequence[str], allocators: Sequence[str], err: TextIO,
            built_here: bool = True) -> None:
    """Installs what the run's allocators and Windows presets need, when it
    is missing; ExtrasError when it could not be installed."""
    needed = purposes(presets, allocators, built_here)
    if not needed:
        return
    command = [os.path.join(source_dir, "tools", "bootstrap"), *needed]
    status = run_bootstrap(command, err)
    if status != 0:
        what = ", ".join(f"--allocator {n}" if n in allocators_mod.ALLOCATORS else f"--preset {n}"
                         for n in needed)
        raise ExtrasError(f"{what}: the Debian packages needed could not be installed "
                          f"('tools/bootstrap {' '.join(needed)}' ended with status {status})")
