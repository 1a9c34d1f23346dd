"""The defaults of a run's plan, which the options of seqbench-report
change, and the smaller plan of the runs that count instead of timing."""
from typing import Sequence

# The default sweep fits in about three minutes on two cores: string and
# SmpClass runs cost about a microsecond per element generated, so a size of
# 10^6 (add it with --sizes) alone would take a quarter of an hour over
# five runs. With 5 runs a cell sorts 5 x 10^5 elements in all.
DEFAULT_SIZES = [10, 100, 1000, 10000, 100000]
DEFAULT_ELEMENTS = 100000
DEFAULT_REPEAT = 5
DEFAULT_WARMUP = 1
# With --precision, rounds are added until the median cell could show the
# difference asked, up to this many rounds per cell unless --max-repeat
# says otherwise: at 30 an interval is about half as wide as at 9.
DEFAULT_MAX_REPEAT = 30
# Four code layouts: every position of a function in a 64-byte line once,
# so that a build whose code lies 16, 32 or 48 bytes further on meets the
# same positions; with 5 runs one layout gets two runs, which weigh half
# each, and which layout that is rotates over the executables.
DEFAULT_LAYOUTS = 4
# One set of offsets for every run unless asked: two runs, or two builds
# whose code lies elsewhere, then meet the same placements, and the
# variants of a build are linked once, not for every run.
DEFAULT_LAYOUT_SEED = 1

MEASURES = ("time", "counts")
# A counts run sorts fewer elements per cell: the repetition count is E/n
# because a tick must resolve the interval, which counts need not; 10^4
# still repeats a sort of 10 elements a thousand times, so that caches and
# predictor are warm as in a timed run.
COUNTS_ELEMENTS = 10000
COUNTS_REPEAT = 1

# seqbench1's slowest quadratic row (bubble sort) costs a few ns times n per
# element sorted; up to n * elements of this many a cell stays under a second.
QUADRATIC_BUDGET = 250_000_000

# --preset all, --allocator all: every one that can run here.
ALL = "all"


def quadratic_default(sizes: Sequence[int], elements: int) -> int:
    """The largest size at which seqbench1 times its quadratic sorts unless
    --quadratic-limit says: the largest n of the sweep within the budget."""
    return max([n for n in sizes if n * elements <= QUADRATIC_BUDGET], default=0)
