"""Parsers for the exact output of the four programs.

Every line a program prints is matched byte for byte: fixed texts, label
bytes, field widths (a number is right-aligned in its field, or wider than the
field with no padding at all), the entries against the arguments the program
was given. A line that does not fit raises OutputError naming the line; the
fault lines of seqbench4 are returned with the entry they follow.
"""
import math
import re
from dataclasses import dataclass, field
from typing import List, Optional, Sequence

from ..core.programs import ENCODING, Program, PROGRAMS

SIZE_WORD = "個数".encode(ENCODING)          # the element-count heading
COUNT_WORD = "処理回数".encode(ENCODING)      # the repetition-count word
PIECE = "個".encode(ENCODING)                # ends each heading cell
MICRO_SECONDS = "μ秒".encode(ENCODING)
SECONDS = "秒".encode(ENCODING)

_INT = rb"-?\d+"
_FIXED3 = rb"-?\d+\.\d{3}|-?inf|-?nan"
_EXP = rb"-?\d\.\d{6}e[+-]\d{2,}|-?inf|-?nan"

_ENTRY = re.compile(re.escape(SIZE_WORD) + rb" ( *" + _INT + rb"), " + re.escape(COUNT_WORD)
                    + rb" ( *" + _INT + rb")")
_ORDER_FAULT = re.compile(rb"error (" + _INT + rb") : > ")
_COUNT_FAULT = re.compile(rb"error (" + _INT + rb")")
_HEADER = re.compile(rb"(seqbench\d) : sizeof\(TYPE\)=(\d+)bytes")
_S2_HEADER = re.compile(re.escape(SIZE_WORD) + rb" (" + _INT + rb"), " + re.escape(COUNT_WORD)
                        + rb" (" + _INT + rb")")
_S2_LINE = re.compile(rb":( *(?:" + _FIXED3 + rb"))" + re.escape(MICRO_SECONDS) + rb" \(("
                      + _EXP + rb")" + re.escape(SECONDS) + rb"\)")
_CELL = re.compile(rb" *(?:" + _FIXED3 + rb")")


def show(line: bytes) -> str:
    """A line as a reader can see it: cp932 decoded, other bytes escaped."""
    return repr(line.decode(ENCODING, "backslashreplace"))


class OutputError(Exception):
    """A program's output that is not what the program prints."""

    def __init__(self, message: str, line_no: Optional[int] = None, line: Optional[bytes] = None):
        self.message, self.line_no, self.line = message, line_no, line
        text = message if line_no is None else f"line {line_no}: {message}: {show(line)}"
        super().__init__(text)


@dataclass
class Fault:
    """A fault line of seqbench4: an order fault names the left index of a
    descending pair, a reference-count fault the element whose count is not 1."""
    entry: int          # index of the entry whose cases printed it
    kind: str           # "order" or "refcount"
    index: int
    line: bytes


@dataclass
class Entry:
    size: int
    count: int
    quadratic: bool = True      # seqbench1: the quadratic rows were timed


@dataclass
class Cell:
    text: str                   # the cell as printed, padding stripped
    value: Optional[float]      # microseconds per sort; None for "---"
    skipped: bool = False       # seqbench1: a quadratic row left out by "-na"


@dataclass
class Row:
    case: str                   # label without padding, as text
    cells: List[Cell]


@dataclass
class Output:
    program: str
    type_name: str
    sizeof: Optional[int]
    entries: List[Entry]
    rows: List[Row]
    faults: List[Fault] = field(default_factory=list)


def atoi(text: str) -> int:
    """The C library's atoi on a well-behaved argument: leading blanks, a sign,
    digits; 0 when there are none. Wrapped to 32 bits like an int."""
    m = re.match(r"\s*([+-]?\d+)", text)
    if not m:
        return 0
    v = int(m.group(1))
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def expected_entries(program: Program, args: Sequence[str]) -> List[Entry]:
    """The run entries a program makes of its arguments."""
    args = list(args)
    if program.name == "seqbench2":
        size = atoi(args[0]) if len(args) > 0 else 100
        count = atoi(args[1]) if len(args) > 1 else 1
        return [Entry(size, count)]
    entries = []
    quadratic = True
    i = 0
    while i < len(args):
        if program.name == "seqbench1":
            if len(entries) == 128:
                break
            if args[i] == "-na":
                quadratic = False
                i += 1
            size = atoi(args[i]) if i < len(args) else 10
        else:
            size = atoi(args[i])
        count = atoi(args[i + 1]) if i + 1 < len(args) else 1
        entries.append(Entry(size, count, quadratic))
        i += 2
    return entries


def _field(raw: bytes, width: int, what: str, line_no: int, line: bytes) -> bytes:
    """A printf field right-aligned in width: padded to exactly width, or
    wider with no padding."""
    value = raw.lstrip(b" ")
    if len(raw) != max(width, len(value)):
        raise OutputError(f"{what} is not right-aligned in {width} bytes", line_no, line)
    return value


def _number(text: bytes) -> float:
    return float(text.decode("ascii"))  # float() reads inf, -inf, nan and -nan


def parse_output(exe: str, args: Sequence[str], data: bytes) -> Output:
    """Parses what executable exe (e.g. 'seqbench4-smpclass') printed for args."""
    name, _, type_name = exe.partition("-")
    program = PROGRAMS[name]
    if data and not data.endswith(b"\n"):
        raise OutputError("output does not end with a newline (cut short?)")
    lines = data.split(b"\n")[:-1] if data else []
    entries = expected_entries(program, args)
    if program.table:
        return _parse_table(program, type_name, entries, lines)
    return _parse_lines(program, type_name, entries, lines)


class _Lines:
    def __init__(self, lines: List[bytes]):
        self.lines, self.pos = lines, 0

    def peek(self) -> Optional[bytes]:
        return self.lines[self.pos] if self.pos < len(self.lines) else None

    def take(self, expected: str) -> bytes:
        if self.pos >= len(self.lines):
            raise OutputError(f"output ends where {expected} was expected")
        self.pos += 1
        return self.lines[self.pos - 1]

    @property
    def no(self) -> int:
        return self.pos  # 1-based number of the line last taken


def _parse_table(program: Program, type_name: str, entries: List[Entry],
                 lines: List[bytes]) -> Output:
    src = _Lines(lines)
    if src.take("the empty first line") != b"":
        raise OutputError("expected the empty first line", src.no, lines[0])
    header = src.take("the header line")
    m = _HEADER.fullmatch(header)
    if not m or m.group(1).decode() != program.name:
        raise OutputError(f"expected the header '{program.name} : sizeof(TYPE)=Nbytes'",
                          src.no, header)
    out = Output(program.name, type_name, int(m.group(2)), entries, [])

    for i, entry in enumerate(entries):
        line = src.take(f"the line of entry {i + 1}")
        m = _ENTRY.fullmatch(line)
        if not m:
            raise OutputError(f"expected the line of entry {i + 1}", src.no, line)
        size = int(_field(m.group(1), 9, "the element count", src.no, line))
        count = int(_field(m.group(2), 9, "the repetition count", src.no, line))
        if (size, count) != (entry.size, entry.count):
            raise OutputError(f"entry {i + 1} should be {entry.size} elements, "
                              f"{entry.count} repetitions", src.no, line)
        while program.name == "seqbench4" and src.peek() not in (None, b"") \
                and not _ENTRY.fullmatch(src.peek()):
            line = src.take("a fault line")
            m = _ORDER_FAULT.fullmatch(line)
            kind = "order"
            if not m:
                m, kind = _COUNT_FAULT.fullmatch(line), "refcount"
            if not m:
                raise OutputError("expected an entry line, a fault line or the empty line",
                                  src.no, line)
            out.faults.append(Fault(i, kind, int(m.group(1)), line))

    line = src.take("the empty line before the table")
    if line != b"":
        raise OutputError("expected the empty line before the table", src.no, line)

    width = program.label_width
    line = src.take("the heading row")
    head = b" " * (width - len(SIZE_WORD)) + SIZE_WORD + b" ,"
    if not line.startswith(head) or not line.endswith(b","):
        raise OutputError("expected the heading row", src.no, line)
    cells = line[len(head):-1].split(b",") if len(line) > len(head) else []
    if len(cells) != len(entries):
        raise OutputError(f"the heading row has {len(cells)} columns, "
                          f"expected {len(entries)}", src.no, line)
    for entry, cell in zip(entries, cells):
        if not cell.endswith(PIECE):
            raise OutputError("a heading cell does not end with its unit", src.no, line)
        value = _field(cell[:-len(PIECE)], 9, "a heading cell", src.no, line)
        if not re.fullmatch(_INT, value) or int(value) != entry.size:
            raise OutputError(f"heading cell should be {entry.size}", src.no, line)

    cases = program.cases_for(type_name)
    if program.name == "seqbench1" and not (entries and entries[0].quadratic):
        cases = [c for c in cases if not c.quadratic]
    for case in cases:
        line = src.take(f"the row '{case.name}'")
        label = case.label_bytes() + b" ,"
        if not line.startswith(label):
            raise OutputError(f"expected the row '{case.name}'", src.no, line)
        if not line.endswith(b","):
            raise OutputError("a row does not end with a comma", src.no, line)
        raw_cells = line[len(label):-1].split(b",") if len(line) > len(label) else []
        if len(raw_cells) != len(entries):
            raise OutputError(f"the row has {len(raw_cells)} cells, expected {len(entries)}",
                              src.no, line)
        row = Row(case.name, [])
        for entry, raw in zip(entries, raw_cells):
            skipped = case.quadratic and not entry.quadratic
            if program.name == "seqbench1" and raw == b" " * 8 + b"---":
                row.cells.append(Cell("---", None, skipped))
                continue
            if skipped:
                raise OutputError("a quadratic row left out by -na must show ---", src.no, line)
            if not _CELL.fullmatch(raw):
                raise OutputError("a cell is not a number with three decimals", src.no, line)
            value = _field(raw, 11, "a cell", src.no, line)
            row.cells.append(Cell(value.decode("ascii"), _number(value)))
        out.rows.append(row)

    if src.peek() is not None:
        raise OutputError("unexpected line after the table", src.no + 1, src.peek())
    return out


def _parse_lines(program: Program, type_name: str, entries: List[Entry],
                 lines: List[bytes]) -> Output:
    src = _Lines(lines)
    entry = entries[0]
    line = src.take("the header line")
    m = _S2_HEADER.fullmatch(line)
    if not m:
        raise OutputError("expected the header line", src.no, line)
    if (int(m.group(1)), int(m.group(2))) != (entry.size, entry.count):
        raise OutputError(f"header should be {entry.size} elements, {entry.count} repetitions",
                          src.no, line)
    out = Output(program.name, type_name, None, entries, [])
    for case in program.cases_for(type_name):
        line = src.take(f"the line '{case.name}'")
        label = case.label_bytes()
        m = _S2_LINE.fullmatch(line[len(label):]) if line.startswith(label) else None
        if not m:
            raise OutputError(f"expected the line '{case.name}'", src.no, line)
        micro = _field(m.group(1), 13, "the microseconds", src.no, line)
        us, seconds = _number(micro), _number(m.group(2))
        # The two figures are one quotient printed twice; "%e" keeps seven
        # significant digits, "%13.3f" three decimals, so take the finer one.
        value = us
        if math.isfinite(us) and math.isfinite(seconds):
            if abs(us - seconds * 1e6) > 0.0005 + 1e-6 * abs(us):
                raise OutputError("microseconds and seconds disagree", src.no, line)
            if abs(us) < 1e4:
                value = seconds * 1e6
        elif not (math.isnan(us) and math.isnan(seconds)) and us != seconds:
            raise OutputError("microseconds and seconds disagree", src.no, line)
        out.rows.append(Row(case.name, [Cell(micro.decode("ascii"), value)]))
    if src.peek() is not None:
        raise OutputError("unexpected line after the last case", src.no + 1, src.peek())
    return out
