"""The allocations of each counts case's timed intervals: the calls of
operator new, malloc and its kin, operator delete and free, and the bytes
asked for.

callgrind's call graph cannot say them: its call counts take in the calls
made while collection was off (a case's data being built), and it never
sees a size. So every counts run of a Linux program has a native run of the
same command beside it, with a counter preloaded (alloc_counter.c, built
here once per result directory and word size) that takes the programs' two
tick reads of each interval as its ends and writes one line per interval.
The native run is not timed and its output is dropped; it runs alongside
the counts run, on the same CPU, and is a hundredth of its cost.

A case's allocations are its intervals' sums, the intervals dealt out to
the cases in order by the number each case's record says it opened; where
the numbers do not match, or the log is missing or damaged, the run has no
allocations (never figures that might belong to another case).
"""
import os
import shutil
import subprocess
from typing import Dict, List, Optional, Sequence

from ..core.allocators import inspect as inspect_target
from ..core.allocators import AllocatorError
from ..storage import files
from . import counts as counts_mod

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alloc_counter.c")
# Where a result directory keeps the counters it built, by word size.
DIRECTORY = ".alloc-counter"
LOG = "allocations.log"
HEADER = "seqbench-alloc 1"

# The figures, in the counter's order, as a counts record and counts.csv
# name them: calls of operator new (every form), calls of the malloc family
# from other code than operator new, calls of operator delete, calls of free
# from other code than operator delete, and the bytes asked for.
FIGURES = counts_mod.ALLOCATIONS

_ARCH_FLAGS = {"amd64": [], "i386": ["-m32"]}


def counter_for(program_path: str, out_dir: str) -> Optional[str]:
    """The counter to preload into a program, built under out_dir for the
    program's word size (None where it cannot be: a program that is not a
    dynamically linked Linux program of a known word size, one that carries
    a sanitizer's own allocator, or no C compiler that builds for it)."""
    try:
        target = inspect_target(program_path)
    except AllocatorError:
        return None
    if target.arch not in _ARCH_FLAGS or not target.dynamic or target.sanitizer:
        return None
    path = os.path.join(os.path.abspath(out_dir), DIRECTORY, f"alloc-counter-{target.arch}.so")
    if ":" in path or ";" in path:
        return None         # LD_LIBRARY_PATH could not name its directory
    if os.path.exists(path):
        return path
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    files.make_dirs(os.path.dirname(path))
    partial = path + files.TEMP_SUFFIX
    command = [compiler, *_ARCH_FLAGS[target.arch], "-O2", "-shared", "-fPIC", "-fexceptions",
               "-o", partial, SOURCE, "-ldl"]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        files.remove(partial)
        return None
    if done.returncode != 0:
        files.remove(partial)
        return None
    os.replace(partial, path)
    return path


def environment(env: Dict[str, str], counter: str, log_path: str) -> Dict[str, str]:
    """The native run's environment: the counts run's, with the counter as
    the only preload (a preloaded allocator does not change what the
    program asks for) and the log it writes. LD_PRELOAD splits its list at
    spaces and colons, with no escape, so it names the counter by its file
    name alone and LD_LIBRARY_PATH (split at colons only) gives its
    directory, which may hold spaces."""
    out = dict(env)
    where, name = os.path.split(counter)
    out["LD_PRELOAD"] = name
    out["LD_LIBRARY_PATH"] = where + (":" + env["LD_LIBRARY_PATH"]
                                      if env.get("LD_LIBRARY_PATH") else "")
    out["SEQBENCH_ALLOC_LOG"] = log_path
    return out


def log_path(record_dir: str) -> str:
    return os.path.join(record_dir, LOG)


def read_log(path: str) -> Optional[List[List[int]]]:
    """The figures of every interval a native run wrote, in order; None
    where the log is missing or not whole."""
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError):
        return None
    if not lines or lines[0] != HEADER or lines[-1] != "":
        return None
    out = []
    for line in lines[1:-1]:
        parts = line.split(" ")
        if len(parts) != len(FIGURES) or not all(p.isdigit() for p in parts):
            return None
        out.append([int(p) for p in parts])
    return out


def by_case(intervals: Optional[Sequence[Sequence[int]]],
            records: Sequence[Dict[str, int]]) -> Optional[List[Dict[str, int]]]:
    """Each case's allocations, its intervals' sums, the intervals dealt out
    in order by the number each record says its case opened; None where a
    record does not say it or the numbers do not add up to the log's."""
    if intervals is None:
        return None
    wanted = [r.get(counts_mod.INTERVALS) for r in records]
    if any(k is None for k in wanted) or sum(wanted) != len(intervals):
        return None
    out, at = [], 0
    for k in wanted:
        sums = [sum(column) for column in zip(*intervals[at:at + k])] or [0] * len(FIGURES)
        out.append(dict(zip(FIGURES, sums)))
        at += k
    return out


def with_allocations(records: Sequence[Dict[str, int]],
                     allocations: Optional[Sequence[Dict[str, int]]]) -> List[Dict[str, int]]:
    """The records, each with its case's allocations where they are known."""
    if allocations is None:
        return [dict(r) for r in records]
    return [{**r, **a} for r, a in zip(records, allocations)]

