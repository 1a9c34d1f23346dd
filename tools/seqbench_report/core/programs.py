"""What the four programs are: their executables, the rows they print and the
exact label bytes of each row.

The programs write their texts in code page 932; every label here is kept as
text and encoded to cp932 when an output is matched, so a label that differs
by one byte from what a program prints does not match.
"""
import re
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

ENCODING = "cp932"


@dataclass(frozen=True)
class Case:
    label: str                 # the row label as printed, padding included
    short: str                 # ASCII name, for plots drawn without a Japanese font
    baseline: Optional[str] = None  # label (stripped) of the row this one is compared with
    quadratic: bool = False    # seqbench1 only: left out by "-na"
    smpclass_only: bool = False

    @property
    def name(self) -> str:
        """The label without its padding: the case's name in every file."""
        return self.label.rstrip(" ")

    @property
    def key(self) -> str:
        """A stable ASCII identifier of the case within its program, for
        scripts, spreadsheets and tools outside this one:
        'quick+insert(tarv)' -> 'quick_insert_tarv'."""
        return re.sub(r"[^a-z0-9]+", "_", self.short.lower()).strip("_")

    def label_bytes(self) -> bytes:
        return self.label.encode(ENCODING)


@dataclass(frozen=True)
class Program:
    name: str
    types: Tuple[str, ...]
    label_width: int           # bytes of a row label
    cases: Tuple[Case, ...]
    table: bool                # seqbench1, 3, 4 print a table; seqbench2 one line per case
    one_pair: bool = False     # seqbench2 takes a single size and count
    # seqbench1 and seqbench2 read the ticks once around all `count` sorts of
    # an entry; seqbench3 and seqbench4 around each sort, summing the spans.
    block_timed: bool = False

    def cases_for(self, type_name: str) -> List[Case]:
        return [c for c in self.cases if not c.smpclass_only or type_name == "smpclass"]


_S1 = "std::sort"
_S2A2 = "std::sort(arg2)"
_S2A3 = "std::sort(arg3)"
# seqbench3 sets the list against the vector, seqbench4 indirection against
# sorting the values themselves.
_S3 = "vectorを quick sort"
_S4 = "vectorを sort"

PROGRAMS = {
    "seqbench1": Program(
        "seqbench1", ("int", "double"), 18,
        (
            Case("bubble sort       ", "bubble sort", _S1, quadratic=True),
            Case("selection sort    ", "selection sort", _S1, quadratic=True),
            Case("insert sort       ", "insert sort", _S1, quadratic=True),
            Case("insert sort(tarv) ", "insert sort(tarv)", _S1, quadratic=True),
            Case("comb sort         ", "comb sort", _S1),
            Case("comb sort11       ", "comb sort11", _S1),
            Case("quick sort        ", "quick sort", _S1),
            Case("quick+insert sort ", "quick+insert sort", _S1),
            Case("quick+insert(tarv)", "quick+insert(tarv)", _S1),
            Case("std::sort         ", "std::sort", _S1),
            Case("qsort             ", "qsort", _S1),
        ),
        table=True, block_timed=True),
    # Each call form is compared with the standard sort called the same way.
    "seqbench2": Program(
        "seqbench2", ("int", "double", "string"), 21,
        (
            Case("std::sort(arg2)      ", "std::sort(arg2)", _S2A2),
            Case("std::sort(arg3)      ", "std::sort(arg3)", _S2A3),
            Case("quick sort(arg2)     ", "quick sort(arg2)", _S2A2),
            Case("quick sort(arg3)     ", "quick sort(arg3)", _S2A3),
            Case("quick sort:bidi(arg2)", "quick sort:bidi(arg2)", _S2A2),
            Case("quick sort:bidi(arg3)", "quick sort:bidi(arg3)", _S2A3),
        ),
        table=False, one_pair=True, block_timed=True),
    "seqbench3": Program(
        "seqbench3", ("int", "double", "string", "smpclass"), 34,
        (
            Case("vectorを quick sort               ", "vector quick sort", _S3),
            Case("list  を quick sort               ", "list quick sort", _S3),
            Case("std::list.sort                    ", "std::list.sort", _S3),
            Case("list要素へのポインタのvectorをsort", "vector of pointers to list elements", _S3),
        ),
        table=True),
    "seqbench4": Program(
        "seqbench4", ("int", "double", "string", "smpclass"), 47,
        (
            Case("vector要素へのポインタのvectorのみをsort       ", "pointer vector only", _S4),
            Case("vectorを sort                                  ", "value vector", _S4),
            Case("ポインタでソートして、その結果でvector再構築   ", "pointer sort + rebuild", _S4),
            Case("shared_ptrのvectorを sort                      ", "shared_ptr vector", _S4),
            Case("intrusive_ptrのvectorを sort                   ", "intrusive_ptr vector", _S4,
                 smpclass_only=True),
            Case("intrusive_ptrのvectorを生ポインタソートで再構築",
                 "intrusive rebuild by raw pointers", _S4, smpclass_only=True),
        ),
        table=True),
}

# Every executable, in the order the suite lists them.
EXECUTABLES = [f"{p.name}-{t}" for p in PROGRAMS.values() for t in p.types]


def split_executable(exe: str) -> Tuple[Program, str]:
    """'seqbench3-smpclass' -> (seqbench3, 'smpclass'). KeyError when unknown."""
    name, _, type_name = exe.partition("-")
    program = PROGRAMS[name]
    if type_name not in program.types:
        raise KeyError(exe)
    return program, type_name


def timed_interval_us(program: Program, us_per_sort: float, count: int) -> float:
    """The span between the two tick readings that yielded a time per sort:
    all `count` sorts for a block-timed program, one sort otherwise."""
    return us_per_sort * count if program.block_timed else us_per_sort


def case_by_name(program: Program, name: str) -> Optional[Case]:
    for c in program.cases:
        if c.name == name:
            return c
    return None


def case_key(program: str, case: str) -> str:
    """The ASCII key of a case named by its label (a label this tool does
    not know keeps its ASCII letters and digits)."""
    found = case_by_name(PROGRAMS[program], case) if program in PROGRAMS else None
    return found.key if found else "".join(c if c.isascii() and c.isalnum() else "_"
                                           for c in case).strip("_")
