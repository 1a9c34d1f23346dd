"""The order in which a sweep's runs start and the CPU each one gets, when
several run at once.

Rounds keep their meaning: no run of round r+1 starts before every run of
round r has started, so a drift of the machine still spreads over all
cells. Within a round the longest runs start first (so that the end of the
sweep, and of every stretch before runs that must run alone, is not one long
run beside idle cores), with costs jittered differently in each round so
that a cell does not meet the same neighbours in every round. A run that
must run alone (a calibration run) starts when nothing else runs, and
nothing starts beside it. A run may also carry a width: the most runs,
itself included, that may go on while it runs."""
import random
from collections import deque
from dataclasses import dataclass, field
from typing import Callable, Deque, Dict, Iterable, List, Optional, Sequence, Set

# How far the cost of a run is jittered when a round's runs are ordered
# (a factor between 1/JITTER and JITTER).
JITTER = 1.5
# A run fills an idle CPU before calibration runs only when it is expected to
# end well before the runs in flight: its estimate times this.
BACKFILL_MARGIN = 1.5


def round_of(job) -> int:
    """The round a run belongs to: its repetition (0 for a warm-up run)."""
    return job.repetition if not getattr(job, "warmup", False) else 0


def launch_order(jobs: Sequence, cost: Callable[[object], float], seed: int = 0) -> List:
    """jobs (warm-up runs, measured runs and calibration runs, each of the
    last with `alone_after` set to the round it follows) in the order they
    start: round by round, the longest first within each, after round r the
    calibration runs that follow it."""
    rounds: Dict[int, List] = {}
    after: Dict[int, List] = {}
    for job in jobs:
        if getattr(job, "alone_after", 0):
            after.setdefault(job.alone_after, []).append(job)
        else:
            rounds.setdefault(round_of(job), []).append(job)
    order: List = []
    for r in sorted(set(rounds) | set(after)):
        rng = random.Random(seed * 1_000_003 + r)
        members = rounds.get(r, [])
        weights = [cost(j) * JITTER ** rng.uniform(-1.0, 1.0) for j in members]
        order += [j for _, _, j in sorted(zip(weights, range(len(members)), members),
                                          key=lambda t: (-t[0], t[1]))]
        order += after.get(r, [])
    return order


@dataclass
class Placement:
    """Where and when one run went: its CPU, its start and end on the
    tool's clock, and the seq numbers of every run that was in flight at
    some moment of it."""
    job: object
    cpu: int
    started: float
    ended: Optional[float] = None
    overlaps: Set[int] = field(default_factory=set)
    outcome: object = None


class Engine:
    """Starts runs on free CPUs as the rules above allow and waits for them.

    start(job, cpu) starts a run and returns a token (None when it could not
    be started: its CPU is free again at once); wait() blocks until a
    started run ends and returns its token; finished(placement, token)
    handles a run that ended and returns False to start nothing more.
    stop() says whether to start nothing more (a signal). width(job) is the
    most runs that may go on while job runs (None: no limit but the CPUs).
    """

    def __init__(self, cpus: Sequence[int], clock: Callable[[], float],
                 width: Optional[Callable[[object], Optional[int]]] = None,
                 estimate: Optional[Callable[[object], Optional[float]]] = None):
        self.cpus = list(cpus)
        self.clock = clock
        self.width = width or (lambda job: None)
        self.estimate = estimate or (lambda job: None)
        self.placements: List[Placement] = []

    def _limit(self, job) -> int:
        if getattr(job, "alone_after", 0):
            return 1
        w = self.width(job)
        return len(self.cpus) if w is None else max(1, min(w, len(self.cpus)))

    def _pick(self, queue: Deque, running: Dict[object, Placement]) -> Optional[int]:
        """Index in queue of the run to start now, or None. Only runs of the
        round at the head of the queue are candidates, and none beyond a run
        that must run alone."""
        if not queue or len(running) >= len(self.cpus):
            return None
        room = min([self._limit(p.job) for p in running.values()] + [len(self.cpus)])
        head = queue[0]
        if getattr(head, "alone_after", 0):
            return 0 if not running else self._backfill(queue, running, room)
        for i, job in enumerate(queue):
            if getattr(job, "alone_after", 0) or round_of(job) != round_of(head):
                break
            if len(running) < min(room, self._limit(job)):
                return i
        return None

    def _backfill(self, queue: Deque, running: Dict[object, Placement], room: int
                  ) -> Optional[int]:
        """While the runs in flight end before calibration runs that must run
        alone, a CPU that is free would idle: it takes a run of the next round
        that is expected (estimate) to end before the last run in flight
        does, with a margin, so that the alone runs start no later. Without
        an estimate for every run concerned, nothing is started."""
        ends = []
        for p in running.values():
            e = self.estimate(p.job)
            if e is None:
                return None
            ends.append(p.started + e)
        left = max(ends) - self.clock()
        i = 0
        while i < len(queue) and getattr(queue[i], "alone_after", 0):
            i += 1
        if i == len(queue) or len(running) >= room:
            return None
        first = round_of(queue[i])
        for k in range(i, len(queue)):
            job = queue[k]
            if getattr(job, "alone_after", 0) or round_of(job) != first:
                break
            e = self.estimate(job)
            if e is not None and e * BACKFILL_MARGIN <= left and \
                    len(running) < self._limit(job):
                return k
        return None

    def run(self, order: Iterable, start: Callable, wait: Callable, finished: Callable,
            stop: Callable[[], bool]) -> List[Placement]:
        queue: Deque = deque(order)
        free: Deque[int] = deque(self.cpus)
        running: Dict[object, Placement] = {}
        go_on = True
        while True:
            while go_on and not stop():
                i = self._pick(queue, running)
                if i is None:
                    break
                job = queue[i]
                del queue[i]
                cpu = free.popleft()
                placement = Placement(job, cpu, self.clock())
                token = start(job, cpu)
                if token is None:
                    placement.ended = placement.started
                    free.appendleft(cpu)
                    self.placements.append(placement)
                    if not finished(placement, None):
                        go_on = False
                    continue
                seq = getattr(job, "seq", 0)
                for other in running.values():
                    other.overlaps.add(seq)
                    placement.overlaps.add(getattr(other.job, "seq", 0))
                running[token] = placement
                self.placements.append(placement)
            if not running:
                break
            token = wait()
            placement = running.pop(token)
            placement.ended = self.clock()
            free.append(placement.cpu)
            if not finished(placement, token):
                go_on = False
        return self.placements
