"""Plans a sweep, runs the executables interleaved and collects every cell."""
import csv
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .parse import OutputError, parse_output
from .programs import split_executable


@dataclass
class Job:
    preset: str
    exe: str
    args: List[str]
    repetition: int          # 1-based
    raw_name: str            # file name under raw/<preset>/
    allocator: str = DEFAULT_ALLOCATOR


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
class RunFailure(Exception):
    message: str

    def __str__(self) -> str:
        return self.message


@dataclass
class Results:
    measurements: List[Measurement] = field(default_factory=list)
    faults: List[FaultRecord] = field(default_factory=list)
    sizeof: Dict[Tuple[str, str], int] = field(default_factory=dict)  # (preset, exe) -> bytes
    notes: List[str] = field(default_factory=list)
    failure: Optional[str] = None
    jobs_done: int = 0
    jobs_planned: int = 0
    seconds: float = 0.0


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
         allocators: Sequence[str] = (DEFAULT_ALLOCATOR,)) -> List[Job]:
    """Every run of the sweep. Round r runs every executable once before
    round r+1 starts, so slow drifts of the machine spread over all cells
    instead of landing on one program; within a round the presets, and
    under each preset the allocators, take turns on each executable, in an
    order that rotates from round to round, so the runs that a comparison
    of two presets or two allocators pairs lie seconds apart. With more
    than the default allocator, raw outputs go to raw/<preset>/<allocator>/."""
    variants = [(p, a) for p in presets for a in allocators]
    subdir = list(allocators) != [DEFAULT_ALLOCATOR]
    jobs = []
    for rep in range(1, repeat + 1):
        shift = (rep - 1) % len(variants)
        turn = variants[shift:] + variants[:shift]
        for exe in exes:
            arg_lists = program_args(exe, sizes, elements, quadratic_limit)
            for args in arg_lists:
                suffix = f"-n{args[0]}" if len(arg_lists) > 1 else ""
                for preset, allocator in turn:
                    name = f"{exe}{suffix}-r{rep}.out"
                    jobs.append(Job(preset, exe, args, rep,
                                    f"{allocator}/{name}" if subdir else name, allocator))
    return jobs


def _clock(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


# Relative cost of one run of each executable over a sweep, as measured on
# a development machine: until an executable has run once, its time is
# guessed from these and the runs done so far (string and SmpClass runs
# cost ten times as much as int runs).
RELATIVE_COST = {
    "seqbench1-int": 0.55, "seqbench1-double": 0.6,
    "seqbench2-int": 0.3, "seqbench2-double": 0.4, "seqbench2-string": 6.0,
    "seqbench3-int": 0.6, "seqbench3-double": 0.7, "seqbench3-string": 3.6,
    "seqbench3-smpclass": 6.2,
    "seqbench4-int": 0.65, "seqbench4-double": 0.55, "seqbench4-string": 2.4,
    "seqbench4-smpclass": 6.8,
}


class Progress:
    """One line per run on standard error: which run of how many, the time
    elapsed and an estimate of the time left from the runs done so far."""

    def __init__(self, jobs: Sequence[Job], stream=sys.stderr):
        self.jobs, self.stream = jobs, stream
        self.start = time.monotonic()
        self.durations: Dict[Tuple[str, str, str, str], float] = {}
        self.parts: Dict[Tuple[str, str, str], int] = {}
        for job in jobs:
            if job.repetition == 1:
                part = (job.preset, job.allocator, job.exe)
                self.parts[part] = self.parts.get(part, 0) + 1

    @staticmethod
    def _key(job: Job) -> Tuple[str, str, str, str]:
        return job.preset, job.allocator, job.exe, " ".join(job.args)

    def _weight(self, job: Job) -> float:
        part = (job.preset, job.allocator, job.exe)
        return RELATIVE_COST.get(job.exe, 1.0) / self.parts.get(part, 1)

    def estimate_left(self, index: int) -> Optional[float]:
        if not self.durations:
            return None
        seen = {self._key(j): j for j in self.jobs if self._key(j) in self.durations}
        per_weight = sum(self.durations.values()) / sum(self._weight(j) for j in seen.values())
        return sum(self.durations.get(self._key(j), self._weight(j) * per_weight)
                   for j in self.jobs[index:])

    def before(self, index: int, job: Job) -> None:
        left = self.estimate_left(index)
        text = "?" if left is None else "~" + _clock(left)
        self.stream.write(
            f"[{index + 1}/{len(self.jobs)}] elapsed {_clock(time.monotonic() - self.start)}, "
            f"left {text}: {_variant(job)} {job.exe} {' '.join(job.args)} "
            f"(repetition {job.repetition})\n")
        self.stream.flush()

    def after(self, job: Job, seconds: float) -> None:
        self.durations[self._key(job)] = seconds


def _describe_status(status: int) -> str:
    if status < 0:
        try:
            return f"was killed by signal {signal.Signals(-status).name}"
        except ValueError:
            return f"was killed by signal {-status}"
    return f"exited with status {status}"


def _variant(job: Job) -> str:
    """The preset, and the allocator unless it is the default, as messages name them."""
    return job.preset if job.allocator == DEFAULT_ALLOCATOR else f"{job.preset}/{job.allocator}"


def execute(jobs: Sequence[Job], bin_dirs: Dict[str, str], out_dir: str,
            results: Results, stream=sys.stderr,
            environments: Optional[Dict[Tuple[str, str], Dict[str, str]]] = None) -> None:
    """Runs the jobs in order, writing each raw output under out_dir/raw and
    adding its cells to results. Stops at the first run that fails (status
    not 0, or an output that does not parse) and records why; fault lines
    are recorded and the sweep goes on. environments maps (preset,
    allocator) to the environment of its programs (default: this one)."""
    progress = Progress(jobs, stream)
    results.jobs_planned = len(jobs)
    index_path = os.path.join(out_dir, "raw", "index.csv")
    os.makedirs(os.path.dirname(index_path), exist_ok=True)
    with open(index_path, "w", newline="", encoding="utf-8") as index_file:
        index = csv.writer(index_file)
        index.writerow(["file", "preset", "executable", "arguments", "repetition",
                        "status", "seconds", "allocator"])
        for i, job in enumerate(jobs):
            progress.before(i, job)
            path = os.path.join(bin_dirs[job.preset], job.exe)
            command = f"{job.exe} {' '.join(job.args)}"
            raw_path = os.path.join(out_dir, "raw", job.preset, job.raw_name)
            os.makedirs(os.path.dirname(raw_path), exist_ok=True)
            env = (environments or {}).get((job.preset, job.allocator))
            t0 = time.monotonic()
            try:
                r = subprocess.run([path, *job.args], stdin=subprocess.DEVNULL,
                                   capture_output=True, env=env)
            except OSError as e:
                results.failure = f"{_variant(job)} {command}: cannot be started: {e}"
                return
            seconds = time.monotonic() - t0
            progress.after(job, seconds)
            with open(raw_path, "wb") as f:
                f.write(r.stdout)
            if r.stderr:
                with open(raw_path[:-4] + ".err", "wb") as f:
                    f.write(r.stderr)
            index.writerow([os.path.relpath(raw_path, out_dir), job.preset, job.exe,
                            " ".join(job.args), job.repetition, r.returncode, f"{seconds:.3f}",
                            job.allocator])
            index_file.flush()
            if r.returncode != 0:
                err = r.stderr.decode("utf-8", "replace").strip()
                out = r.stdout.decode("cp932", "replace").strip().splitlines()
                detail = err or (out[-1] if out else "no output")
                results.failure = (f"{_variant(job)} {command} {_describe_status(r.returncode)}: "
                                   f"{detail[-2000:]} (raw output {os.path.relpath(raw_path, out_dir)})")
                return
            try:
                parsed = parse_output(job.exe, job.args, r.stdout)
            except OutputError as e:
                results.failure = (f"{_variant(job)} {command}: the output does not fit: {e} "
                                   f"(raw output {os.path.relpath(raw_path, out_dir)})")
                return
            if r.stderr:
                results.notes.append(f"{_variant(job)} {command} wrote to standard error "
                                     f"(kept in {os.path.relpath(raw_path[:-4], out_dir)}.err)")
            _collect(job, parsed, results, stream)
            results.jobs_done += 1
    results.seconds = time.monotonic() - progress.start


def _collect(job: Job, parsed, results: Results, stream) -> None:
    if parsed.sizeof is not None:
        results.sizeof[(job.preset, job.exe)] = parsed.sizeof
    for row in parsed.rows:
        for entry, cell in zip(parsed.entries, row.cells):
            if cell.skipped:
                continue
            results.measurements.append(Measurement(
                parsed.program, parsed.type_name, job.preset, row.case, entry.size, entry.count,
                job.repetition, cell.value, job.allocator))
    for fault in parsed.faults:
        line = fault.line.decode("cp932", "backslashreplace")
        record = FaultRecord(job.preset, job.exe, " ".join(job.args), job.repetition,
                             parsed.entries[fault.entry].size, fault.kind, fault.index, line,
                             job.allocator)
        results.faults.append(record)
        stream.write(f"FAULT: {_variant(job)} {job.exe} {record.args}: entry of "
                     f"{record.size} elements printed {line!r}\n")
