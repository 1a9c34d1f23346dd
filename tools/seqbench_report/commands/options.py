"""How the option values of seqbench-report read: lists, counts, sizes,
programs and presets, and the defaults of a run's plan."""
import re
from typing import List, Optional, Sequence

from ..core.errors import BadInput
from ..core.programs import EXECUTABLES, PROGRAMS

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
INT_MAX = 2**31 - 1


def positive(text: str, what: str, limit: int = INT_MAX, zero: bool = False) -> int:
    if not re.fullmatch(r"[0-9]+", text.strip()) or (int(text) <= 0 and not zero):
        kind = "a non-negative" if zero else "a positive"
        raise BadInput(f"{what} must be {kind} integer, not {text!r}")
    value = int(text)
    if value > limit:
        raise BadInput(f"{what} must be at most {limit}, not {text}")
    return value


def parse_list(texts: Sequence[str], option: str) -> List[str]:
    """Every list option the same way: items separated by commas (the option
    may also be given more than once), blanks around an item ignored, no
    empty item and no item twice."""
    items: List[str] = []
    for text in texts:
        parts = [t.strip() for t in text.split(",")]
        if any(not t for t in parts):
            raise BadInput(f"{option} must be a comma-separated list without empty items, "
                           f"not {text!r}")
        for t in parts:
            if t in items:
                raise BadInput(f"{option} lists {t!r} twice")
            items.append(t)
    return items


def parse_sizes(text: Optional[str]) -> List[int]:
    if text is None:
        return list(DEFAULT_SIZES)
    sizes = [positive(t, "every size") for t in parse_list([text], "--sizes")]
    if len(set(sizes)) != len(sizes):
        raise BadInput(f"--sizes lists a size twice: {text!r}")
    return sorted(sizes)


def parse_programs(text: Optional[str]) -> List[str]:
    if text is None:
        return list(EXECUTABLES)
    chosen = []
    for item in parse_list([text], "--programs"):
        if item in PROGRAMS:
            found = [e for e in EXECUTABLES if e.startswith(item + "-")]
        elif item in EXECUTABLES:
            found = [item]
        else:
            raise BadInput(f"unknown program {item!r}; known: {', '.join(PROGRAMS)} "
                           f"or one of {', '.join(EXECUTABLES)}")
        chosen += [e for e in found if e not in chosen]
    return [e for e in EXECUTABLES if e in chosen]


def parse_presets(values: Optional[Sequence[str]], known, bin_dir: Optional[str]) -> List[str]:
    names = parse_list(values or ["gcc"], "--preset")
    if bin_dir is not None:
        if len(names) != 1:
            raise BadInput("--bin-dir runs one set of executables: give at most one --preset")
        return names
    for n in names:
        if n not in known:
            raise BadInput(f"unknown preset {n!r}; known: {', '.join(sorted(known)) or 'none'}")
    return names


MEASURES = ("time", "counts")
# A counts run sorts fewer elements per cell: the repetition count is E/n
# because a tick must resolve the interval, which counts need not; 10^4
# still repeats a sort of 10 elements a thousand times, so that caches and
# predictor are warm as in a timed run.
COUNTS_ELEMENTS = 10000
COUNTS_REPEAT = 1


def parse_measures(values: Optional[Sequence[str]]) -> List[str]:
    """--measure: time (the default), counts, or both, in that order."""
    names = parse_list(values or ["time"], "--measure")
    unknown = [n for n in names if n not in MEASURES]
    if unknown:
        raise BadInput(f"--measure takes time, counts or time,counts, not {unknown[0]!r}")
    return [m for m in MEASURES if m in names]


def parse_precision(text: str) -> float:
    """--precision: a difference as a percentage of A, with or without its
    %, from above 0 to below 100; the fraction it is."""
    body = text.strip()
    body = body[:-1].rstrip() if body.endswith("%") else body
    try:
        value = float(body) if re.fullmatch(r"[0-9]*\.?[0-9]+", body) else None
    except ValueError:
        value = None
    if value is None or not 0 < value < 100:
        raise BadInput(f"--precision must be a percentage above 0 and below 100 (2% or 2), "
                       f"not {text!r}")
    return value / 100.0
