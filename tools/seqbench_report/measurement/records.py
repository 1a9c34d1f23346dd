"""The records of a sweep's cells: the key that names a cell, what one run
measured of it, the fault lines the programs printed and everything a sweep
collected. Every layer reads these; they import nothing of the tool's but
its vocabulary."""
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR


class CellKey(NamedTuple):
    """A cell: one figure a program prints (program, type, case, element
    count, repetition count) under one configuration (preset, allocator)."""
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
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
    fault: bool = False      # the run printed fault lines for this entry
    seq: int = 0             # the run's position in the plan
    started: str = ""        # when the run started (ISO 8601, UTC)
    layout: str = ""         # the run's code offset and environment padding (o16-e320)
    # A counts run's callgrind events over the cell's timed work (its us is
    # then the time under the simulator, which means nothing).
    counts: Optional[Dict[str, int]] = None
    # Where a counts run kept the cell's callgrind record (measurement.
    # profiles), relative to the result directory; "" where it kept none.
    profile: str = ""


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
