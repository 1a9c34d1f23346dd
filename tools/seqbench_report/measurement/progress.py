"""The progress of a sweep on standard error: on a terminal one line that
is rewritten in place, elsewhere (a log, a pipe, CI) one line per run.
Either says which run of how many, the time elapsed and the time left.

The time left comes from the runs' own durations: the warm-up runs time
every executable once before the first measured run, so the estimate is
right from then on; before that, the relative costs below stand in."""
import shutil
import sys
import time
from typing import Dict, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.units import clock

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


def variant(job) -> str:
    """The preset, and the allocator unless it is the default, as messages name them."""
    return job.preset if job.allocator == DEFAULT_ALLOCATOR else f"{job.preset}/{job.allocator}"


# How many times longer a counts run under the simulator takes than the same
# work timed, for the time left before any counts run has ended.
SIMULATED = 50.0


class Messages:
    """The stream other messages of a sweep go to while a progress line is
    shown: each message clears the line first and the line comes back
    after it, so that neither is cut into the other."""

    def __init__(self, progress: "Progress"):
        self.progress = progress

    def write(self, text: str) -> int:
        self.progress.clear()
        n = self.progress.stream.write(text)
        self.progress.redraw()
        return n

    def flush(self) -> None:
        self.progress.stream.flush()


class Progress:
    def __init__(self, jobs: Sequence, stream=sys.stderr, total: Optional[int] = None,
                 terminal: Optional[bool] = None, width: int = 1):
        self.jobs, self.stream = list(jobs), stream
        self.total = len(self.jobs) if total is None else total
        self.width = width              # runs at once: the time left is shared by as many
        self.started = 0
        if terminal is None:
            isatty = getattr(stream, "isatty", None)
            terminal = bool(isatty and isatty())
        self.terminal = terminal
        self.start = time.monotonic()
        self.durations: Dict[Tuple[str, ...], float] = {}
        self.by_exe: Dict[Tuple[str, ...], Dict[str, float]] = {}
        self.parts: Dict[Tuple[str, ...], int] = {}
        for job in self.jobs:
            part = self._part(job)
            if job.repetition == self.jobs[0].repetition:   # the parts of one round
                self.parts[part] = self.parts.get(part, 0) + 1
        self.line = ""
        self.messages = Messages(self) if terminal else stream

    @staticmethod
    def _part(job) -> Tuple[str, ...]:
        # A counts run under the simulator takes some fifty times a timed
        # run's time: neither tells the other's.
        return job.preset, job.allocator, job.exe, getattr(job, "measure", "time")

    @staticmethod
    def _key(job) -> Tuple[str, ...]:
        return (job.preset, job.allocator, job.exe, getattr(job, "measure", "time"),
                " ".join(job.args))

    def _weight(self, job) -> float:
        return RELATIVE_COST.get(job.exe, 1.0) / self.parts.get(self._part(job), 1)

    def _guess(self, job, per_weight: float) -> float:
        """A run not timed yet: like the other parts of its executable when
        one has run (the parts sort the same number of elements), else by
        its relative cost."""
        known = self.by_exe.get(self._part(job))
        if known:
            return sum(known.values()) / len(known)
        return self._weight(job) * per_weight

    def estimate_left(self, index: int) -> Optional[float]:
        """Seconds the runs from jobs[index] on will take (jobs in the order
        they start), width of them at once. Timed runs and counts runs are
        reckoned apart; counts runs before any has ended take SIMULATED
        times the timed runs' cost."""
        if not self.durations:
            return None
        per_weight = {}
        for measure in ("time", "counts"):
            ran = {self._key(j): j for j in self.jobs if self._key(j) in self.durations
                   and getattr(j, "measure", "time") == measure}
            weights = sum(self._weight(j) for j in ran.values())
            if weights:
                per_weight[measure] = sum(self.durations[k] for k in ran) / weights
        if "counts" not in per_weight and "time" in per_weight:
            per_weight["counts"] = SIMULATED * per_weight["time"]
        if "time" not in per_weight:
            per_weight["time"] = per_weight.get("counts", 0.0) / SIMULATED
        return sum(self.durations.get(self._key(j))
                   or self._guess(j, per_weight[getattr(j, "measure", "time")])
                   for j in self.jobs[index:]) / self.width

    def _show(self, text: str) -> None:
        if self.terminal:
            width = shutil.get_terminal_size((100, 24)).columns - 1
            self.clear()
            self.line = text if len(text) <= width else text[:width - 1] + "…"
            self.stream.write(self.line)
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def clear(self) -> None:
        if self.terminal and self.line:
            self.stream.write("\r\x1b[K")

    def redraw(self) -> None:
        if self.terminal and self.line:
            self.stream.write(self.line)
            self.stream.flush()

    def before(self, index: int, job) -> None:
        """A run starts; index counts the runs of the plan started before it,
        in this session and earlier ones. One at a time a run is numbered by
        its place in the plan, several at once by the order they start."""
        left = self.estimate_left(self.started)
        self.started += 1
        text = "?" if left is None else "~" + clock(left)
        number = job.seq or index + 1 if self.width == 1 else index + 1
        what = (f"alone, calibration run {job.repetition}" if getattr(job, "alone_after", 0)
                else f"repetition {job.repetition}")
        if getattr(job, "layouts", 1) > 1:
            what += f", layout {job.layout} of {job.layouts}"
        self._show(f"[{number}/{self.total}] elapsed "
                   f"{clock(time.monotonic() - self.start)}, left {text}: {job.preset}/{job.allocator} "
                   f"{job.exe} {' '.join(job.args)} ({what})")

    def duration(self, job) -> Optional[float]:
        """How long the last run of the same command took, if one has run."""
        return self.durations.get(self._key(job))

    def after(self, job, seconds: float) -> None:
        self.durations[self._key(job)] = seconds
        self.by_exe.setdefault(self._part(job), {})[" ".join(job.args)] = seconds

    def warm_up(self, index: int, total: int, job) -> None:
        # The line names the allocator too: runs under two allocators look
        # alike otherwise.
        self._show(f"[warm-up {index + 1}/{total}] {job.preset}/{job.allocator} {job.exe} "
                   f"{' '.join(job.args)}")

    def warmed_up(self, job, seconds: float) -> None:
        """A warm-up run's duration: the measured runs of the same command
        take about as long."""
        if self._key(job) not in self.durations:
            self.after(job, seconds)

    def finish(self) -> None:
        """Takes the progress line away, leaving the terminal as it was."""
        self.clear()
        self.line = ""
        self.stream.flush()
