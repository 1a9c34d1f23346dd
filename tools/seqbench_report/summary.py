"""Per-cell summaries of the repetitions and the noise flags."""
import math
import statistics
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .runner import Measurement
from .stats import coefficient_of_variation

CV_LIMIT = 5.0            # percent
TICKS_LIMIT = 1000        # a sort shorter than this many ticks of resolution is flagged

CellKey = Tuple[str, str, str, str, int, str]   # program, type, preset, case, size, allocator


@dataclass
class Summary:
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    values: List[Optional[float]]
    median: Optional[float] = None
    minimum: Optional[float] = None
    maximum: Optional[float] = None
    cv: Optional[float] = None
    flags: List[str] = field(default_factory=list)
    allocator: str = DEFAULT_ALLOCATOR

    @property
    def key(self) -> CellKey:
        return self.program, self.type_name, self.preset, self.case, self.size, self.allocator

    @property
    def ns_per_element(self) -> Optional[float]:
        if self.median is None or self.size <= 0:
            return None
        return self.median * 1000.0 / self.size


def summarize(measurements: Sequence[Measurement],
              resolution_ns: Dict[str, float]) -> List[Summary]:
    """One summary per cell, in the order the cells were first measured.
    resolution_ns maps a preset to its tick counter's resolution."""
    cells: Dict[CellKey, Summary] = {}
    for m in measurements:
        key = (m.program, m.type_name, m.preset, m.case, m.size, m.allocator)
        if key not in cells:
            cells[key] = Summary(m.program, m.type_name, m.preset, m.case, m.size, m.count, [],
                                 allocator=m.allocator)
        cells[key].values.append(m.us)
    for s in cells.values():
        finite = [v for v in s.values if v is not None and math.isfinite(v)]
        missing = sum(1 for v in s.values if v is None)
        infinite = len(s.values) - missing - len(finite)
        if finite:
            s.median = statistics.median(finite)
            s.minimum, s.maximum = min(finite), max(finite)
            s.cv = coefficient_of_variation(finite)
        if missing:
            s.flags.append(f"no time (---) in {missing} of {len(s.values)} runs")
        if infinite:
            s.flags.append(f"not a finite number in {infinite} of {len(s.values)} runs")
        if s.cv is not None and s.cv > CV_LIMIT:
            s.flags.append(f"CV {s.cv:.1f}% > {CV_LIMIT:g}%")
        resolution = resolution_ns.get(s.preset)
        if s.median is not None and resolution:
            limit_us = TICKS_LIMIT * resolution / 1000.0
            if s.median < limit_us:
                s.flags.append(f"{s.median:.3f} µs per sort is under {TICKS_LIMIT} times the "
                               f"tick resolution ({limit_us:g} µs)")
    return list(cells.values())
