"""How the option values of seqbench-report read: lists, counts, sizes,
programs, presets, measures and a precision. An option given with an empty
value is refused as any other bad value is; only an option left out takes
its default."""
import re
from typing import List, Optional, Sequence

from .defaults import DEFAULT_SIZES, MEASURES
from .errors import BadInput
from .programs import EXECUTABLES, PROGRAMS

INT_MAX = 2**31 - 1


def given(value: Optional[str], default: str) -> str:
    """An option's text, or its default when it was not given at all: an
    empty value is a value, which the option's reader refuses."""
    return default if value is None else value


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


def directory(text: str, option: str) -> str:
    """A directory an option names: an empty name names none."""
    return named(text, option, "a directory")


def named(text: Optional[str], option: str, what: str) -> Optional[str]:
    """What an option names (a directory, a preset): None when the option
    was not given; an empty name names nothing and is refused."""
    if text is not None and not text.strip():
        raise BadInput(f"{option} must name {what}, not {text!r}")
    return text
