"""How a --fail-if limit reads: [PROGRAM:]FIGURE, then > and a rise, < and a
fall, or > and a change either way, as a percentage of A:

  instructions>+1%          B/A above 1.01 breaks it
  l1d_misses<-5%            B/A below 0.95 breaks it
  instructions>±1%          either (+- is the same, for a keyboard without ±)
  seqbench1:est_cycles>+0.5%       only the cells of seqbench1
  seqbench1-int:time>+5%           only those of seqbench1-int

FIGURE is a counts figure (measurement.counts.FIGURES, repeated here since
core stands below measurement; a test holds the two lists equal), one of
the allocations counted beside them (measurement.counts.ALLOCATIONS:
new_calls>+0% fails a change that allocates more) or time.
The % may be left out, as --precision allows."""
import re
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple

from .errors import BadInput
from .programs import EXECUTABLES, PROGRAMS

COUNT_FIGURES = ("instructions", "l1i_misses", "l1d_misses", "lli_misses", "lld_misses",
                 "branches", "conditional_mispredicts", "indirect_branches",
                 "indirect_mispredicts", "est_cycles")
ALLOCATION_FIGURES = ("new_calls", "malloc_calls", "delete_calls", "free_calls", "bytes_asked")
TIME = "time"
FIGURES = COUNT_FIGURES + ALLOCATION_FIGURES + (TIME,)

# The directions a limit watches.
RISE, FALL, EITHER = "rise", "fall", "either"
SIGNS = {"+": RISE, "-": FALL, "±": EITHER, "+-": EITHER}
OPERATORS = {RISE: ">", FALL: "<", EITHER: ">"}

FORM = ("a limit reads [PROGRAM:]FIGURE>+N% (a rise), FIGURE<-N% (a fall) or FIGURE>±N% "
        "(either way; +- for ±), FIGURE one of " + ", ".join(FIGURES))

_LIMIT = re.compile(r"\s*(?:(?P<scope>[^:]*):)?\s*(?P<figure>[A-Za-z0-9_]*)\s*"
                    r"(?P<operator>[<>]?)\s*(?P<sign>\+-|[-+±]?)\s*(?P<number>[^%\s]*)\s*"
                    r"(?P<percent>%?)\s*")


@dataclass(frozen=True)
class Limit:
    """One --fail-if: the figure it watches, the direction, how far B may
    move from A as a fraction of A, and the cells it covers (program None:
    every program; type_name None: every type of the program)."""
    text: str
    figure: str
    direction: str
    fraction: float
    program: Optional[str] = None
    type_name: Optional[str] = None

    @property
    def timed(self) -> bool:
        return self.figure == TIME

    def covers(self, program: str, type_name: str) -> bool:
        return ((self.program is None or self.program == program)
                and (self.type_name is None or self.type_name == type_name))

    def bounds(self) -> Tuple[Optional[float], Optional[float]]:
        """(lowest, highest) B/A within the limit; None: no bound that way."""
        low = 1.0 - self.fraction if self.direction in (FALL, EITHER) else None
        high = 1.0 + self.fraction if self.direction in (RISE, EITHER) else None
        return low, high

    @property
    def shown(self) -> str:
        """The limit as the tool writes it back: instructions>+1%."""
        scope = "" if self.program is None else (
            self.program if self.type_name is None else f"{self.program}-{self.type_name}") + ":"
        sign = {RISE: "+", FALL: "-", EITHER: "±"}[self.direction]
        return f"{scope}{self.figure}{OPERATORS[self.direction]}{sign}{self.fraction * 100:g}%"


def _refuse(text: str, why: str) -> BadInput:
    return BadInput(f"--fail-if {text!r}: {why}; {FORM}")


def _scope(text: str, scope: Optional[str]) -> Tuple[Optional[str], Optional[str]]:
    if scope is None:
        return None, None
    name = scope.strip()
    if name in PROGRAMS:
        return name, None
    if name in EXECUTABLES:
        program, type_name = name.split("-", 1)
        return program, type_name
    raise _refuse(text, f"unknown program {name!r} (known: {', '.join(PROGRAMS)} or an "
                        f"executable such as {EXECUTABLES[0]})")


def parse_limit(text: str) -> Limit:
    """One --fail-if value as a Limit; BadInput, naming the form, for an
    empty one, an unknown figure or program, no sign, a sign that does not
    go with its operator, or a number that is not one."""
    if not text.strip():
        raise _refuse(text, "empty")
    m = _LIMIT.fullmatch(text)
    if m is None:
        raise _refuse(text, "not a limit")
    figure, operator, sign, number = (m.group(g) for g in ("figure", "operator", "sign",
                                                            "number"))
    if figure not in FIGURES:
        raise _refuse(text, f"unknown figure {figure!r}" if figure else "no figure")
    program, type_name = _scope(text, m.group("scope"))
    if not operator:
        raise _refuse(text, "no > or <")
    if not sign:
        raise _refuse(text, "no sign before the number")
    direction = SIGNS[sign]
    if OPERATORS[direction] != operator:
        raise _refuse(text, f"{operator}{sign} says neither a rise (>+) nor a fall (<-)")
    if not re.fullmatch(r"[0-9]*\.?[0-9]+", number):
        raise _refuse(text, f"{number!r} is not a number" if number else "no number")
    value = float(number)
    if direction != RISE and value >= 100:
        raise _refuse(text, "a fall of 100% or more cannot happen")
    return Limit(text.strip(), figure, direction, value / 100.0, program, type_name)


def parse_limits(texts: Optional[Sequence[str]]) -> List[Limit]:
    """Every --fail-if, in the order given; none when the option was not
    given. A limit given twice is refused."""
    limits: List[Limit] = []
    for text in texts or []:
        limit = parse_limit(text)
        if limit.shown in [l.shown for l in limits]:
            raise _refuse(text, "given twice")
        limits.append(limit)
    return limits


def check_measures(limits: Sequence[Limit], measures: Sequence[str]) -> None:
    """Refuses a limit the run's measures cannot check: a counts figure in
    a run without counts, time in a run that does not time."""
    for limit in limits:
        needed = "time" if limit.timed else "counts"
        if needed not in measures:
            raise _refuse(limit.text, f"{limit.figure} needs --measure {needed}, and this run "
                                      f"measures {','.join(measures)}")
