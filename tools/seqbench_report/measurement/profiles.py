"""The profiles of a counts run: each case's callgrind record kept whole,
and what it says of every function.

Every case of a counts run leaves two callgrind records (measurement.counts):
the case's own and its frame's, the same number of empty intervals. Both are
kept, gzip-compressed and as callgrind wrote them, under the result
directory's profiles/ and named after their cell:

  profiles/PRESET[-ALLOCATOR]/EXE/CASEKEY-nN[-oOFFSET]-rR.callgrind.gz
  profiles/PRESET[-ALLOCATOR]/EXE/CASEKEY-nN[-oOFFSET]-rR.frame.callgrind.gz

so that a user can read them with callgrind's own tools (after gunzip) and
the tool can read them again (a resumed run, export).

A record's functions (parse) carry their self counts (the cost lines under
their fn= line) and their calls (the cost line after each calls= line,
the callee's inclusive cost for those calls). callgrind writes names
inline (--compress-strings=no) or, compressed, as "(id) name" once and
"(id)" afterwards; both read. Positions are "line", "instr line" or
"instr", each absolute, relative ("+n", "-n") or the same ("*"). Where the
record has lines (--dump-line=yes and a build with debug information) a
function's file and line are where its calls enter it (the file and target
position of a calls= line), or for a function no other calls, the first
line of its own file's cost lines: code inlined from the same file has
lines of its own (comb_pass's loop within comb_passes) that say nothing of
where the function itself lies.

net takes the frame off a case function by function (see its text): the
functions' self counts then add up to the case's record less its frame's.
"""
import gzip
import io
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import case_key
from ..storage import files
from . import counts as counts_mod
from .function_names import base_name, short_name

PROFILES = "profiles"
SUFFIX = ".callgrind.gz"
FRAME_SUFFIX = ".frame.callgrind.gz"


@dataclass
class Function:
    """One function of a record: its self events, its calls by callee
    (events and number of calls) and where its code lies."""
    name: str
    file: str = ""
    line: int = 0
    self_events: Dict[str, int] = field(default_factory=dict)
    calls: Dict[str, Dict[str, int]] = field(default_factory=dict)    # callee -> events
    call_counts: Dict[str, int] = field(default_factory=dict)        # callee -> calls

    @property
    def source(self) -> str:
        """file:line, the file by its base name; "" without lines."""
        if not self.file or self.file == "???" or self.line <= 0:
            return ""
        return f"{os.path.basename(self.file)}:{self.line}"


@dataclass
class Profile:
    """A callgrind record: its description, its events' names and its
    functions by short name (every copy and recursion level of one source
    function under one name)."""
    description: str
    events: Tuple[str, ...]
    summary: Dict[str, int]
    functions: Dict[str, Function]
    # Self events by the base name of the source file their code comes from,
    # inlined code under its own file ("???" where the record has no lines).
    files: Dict[str, Dict[str, int]] = field(default_factory=dict)


class ProfileError(Exception):
    """A file that is not a callgrind record this module can read."""


_NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")
_DESC = re.compile(r"^desc: Trigger: Client Request: (.*)$", re.M)


def _add(into: Dict[str, int], names: Sequence[str], values: Sequence[int]) -> None:
    for e, v in zip(names, values):
        if v:
            into[e] = into.get(e, 0) + v


def parse(text: str) -> Profile:
    """The functions of one callgrind record (ProfileError when it is none)."""
    if not text.startswith("# callgrind format"):
        raise ProfileError("not a callgrind output file")
    events: Tuple[str, ...] = ()
    positions = ["line"]
    summary: Dict[str, int] = {}
    names: Dict[Tuple[str, str], str] = {}
    functions: Dict[str, Function] = {}
    current: Optional[Function] = None
    fn_file = fl_file = file = ""
    last = [0, 0]
    call: Optional[Tuple[str, int]] = None
    callee_file = ""
    entries: Dict[str, Tuple[str, int]] = {}     # callee -> where its calls enter it
    by_file: Dict[str, Dict[str, int]] = {}

    def name_of(kind: str, value: str) -> str:
        m = _NAME.match(value)
        if not m:
            return value
        if m.group(2) is not None:
            names[(kind, m.group(1))] = m.group(2)
            return m.group(2)
        return names.get((kind, m.group(1)), value)

    for raw in text.splitlines():
        if not raw or raw[0] == "#":
            continue
        c = raw[0]
        if c.isdigit() or c in "+-*" or (c == "0" and raw[1:2] == "x"):
            parts = raw.split()
            values = []
            for k, p in enumerate(parts):
                if k < len(positions):
                    if p == "*":
                        value = last[k]
                    elif p[0] in "+-":
                        value = last[k] + int(p, 0)
                    else:
                        value = int(p, 0)
                    last[k] = value
                else:
                    values.append(int(p))
            if current is None:
                raise ProfileError("a cost line before any function")
            if call is not None:
                callee, count = call
                _add(current.calls.setdefault(callee, {}), events, values)
                current.call_counts[callee] = current.call_counts.get(callee, 0) + count
                call = None
            else:
                _add(current.self_events, events, values)
                _add(by_file.setdefault(os.path.basename(file) or "???", {}), events, values)
                line = last[positions.index("line")] if "line" in positions else 0
                if line > 0 and file == fn_file and (current.line <= 0 or line < current.line):
                    current.line = line
            continue
        key, _, value = raw.partition("=")
        if key == "fn":
            name = short_name(base_name(name_of("fn", value)))
            current = functions.setdefault(name, Function(name))
            fn_file = file = fl_file
            if not current.file:
                current.file = file
        elif key in ("fl", "fi", "fe"):
            file = name_of("fl", value)
            if key == "fl":
                fn_file = fl_file = file
        elif key == "cfn":
            callee = short_name(base_name(name_of("fn", value)))
        elif key in ("cfi", "cfl"):
            callee_file = name_of("fl", value)
        elif key in ("ob", "cob"):
            name_of("ob", value)
        elif key == "calls":
            count, *target = value.split()
            call = (callee, int(count))
            if "line" in positions and len(target) > positions.index("line"):
                p = target[positions.index("line")]
                k = positions.index("line")
                line = (last[k] if p == "*" else last[k] + int(p, 0) if p[0] in "+-"
                        else int(p, 0))
                if line > 0 and callee not in entries:
                    entries[callee] = (callee_file or file, line)
            callee_file = ""
        elif raw.startswith("events:"):
            events = tuple(raw.split()[1:])
        elif raw.startswith("positions:"):
            positions = raw.split()[1:]
            last = [0] * len(positions)
        elif raw.startswith("summary:"):
            values = [int(v) for v in raw.split()[1:]]
            summary = dict(zip(events, values + [0] * (len(events) - len(values))))
    for name, (where, line) in entries.items():
        if name in functions and where and where != "???":
            functions[name].file, functions[name].line = where, line
    desc = _DESC.search(text)
    return Profile(desc.group(1).strip() if desc else "", events, summary, functions, by_file)


def _events(into: Dict[str, int]) -> Dict[str, int]:
    return {e: into.get(e, 0) for e in counts_mod.EVENTS}


def _translated(frame: Profile, case: Profile) -> Dict[str, Function]:
    """The frame's functions as the case's: those the case does not run (the
    frame's own loop of empty intervals and the empty work it calls) become
    the case function that holds the case's intervals, the one that calls
    most often what both call (the tick reads)."""
    own = {n for n in frame.functions if n not in case.functions}
    shared = {callee for n in own for callee in frame.functions[n].calls
              if callee in case.functions}
    holders: Dict[str, int] = {}
    for f in case.functions.values():
        calls = sum(k for callee, k in f.call_counts.items() if callee in shared)
        if calls:
            holders[f.name] = calls
    holder = max(sorted(holders), key=lambda n: holders[n]) if holders else None

    def rename(n: str) -> str:
        return holder if holder is not None and n in own else n

    out: Dict[str, Function] = {}
    for f in frame.functions.values():
        g = out.setdefault(rename(f.name), Function(rename(f.name)))
        _add(g.self_events, list(f.self_events), list(f.self_events.values()))
        for callee, events in f.calls.items():
            _add(g.calls.setdefault(rename(callee), {}), list(events), list(events.values()))
            g.call_counts[rename(callee)] = (g.call_counts.get(rename(callee), 0)
                                             + f.call_counts.get(callee, 0))
    return out


# The row of the events a record counts but charges to no function: the few
# of each toggle of collection at the two ends of every interval.
NO_FUNCTION = "(no function: the toggles of collection)"


def _with_rest(profile: Profile) -> Dict[str, Function]:
    """A record's functions and, where its summary holds more events than
    its functions' self counts, the rest as NO_FUNCTION."""
    rest = dict(profile.summary)
    for f in profile.functions.values():
        for e, v in f.self_events.items():
            rest[e] = rest.get(e, 0) - v
    out = dict(profile.functions)
    if any(rest.values()):
        out[NO_FUNCTION] = Function(NO_FUNCTION, self_events=rest)
    return out


@dataclass
class FunctionCost:
    """A function's counts over a case, net of the frame: its self events
    (the cost of its own instructions), its inclusive events (those and its
    callees', its own recursion counted once), the calls made to it and,
    by callee other than itself, the events of its calls to it: its
    inclusive events are its self events and these."""
    name: str
    source: str
    self_events: Dict[str, int]
    inclusive: Dict[str, int]
    calls: int
    callees: Dict[str, Dict[str, int]] = field(default_factory=dict)


def net(case: Profile, frame: Optional[Profile]) -> List[FunctionCost]:
    """The case's functions less its frame's, by name. The frame's empty
    intervals run the tick reads and the marks as the case's do, but from
    a loop of their own that calls an empty function in place of the work:
    the tick reads come off the tick reads, and the loop and the empty
    function off the function that holds the case's intervals (_translated).
    callgrind charges the few events of each toggle of collection to no
    function; they make a row of their own (NO_FUNCTION), net of the
    frame's as well, so that the self counts of the rows add up to the
    case's record less its frame's, event by event. A function's calls
    and inclusive events count the calls from every other function; the
    functions above the one holding the intervals (the case frame, main)
    keep the frame in their inclusive events."""
    taken = _translated(frame, case) if frame is not None else {}
    if frame is not None:
        rest = _with_rest(frame).get(NO_FUNCTION)
        if rest is not None:
            taken[NO_FUNCTION] = rest
    mine_all = _with_rest(case)
    names = sorted(set(mine_all) | set(taken))
    calls_in: Dict[str, int] = {}
    out = []
    for side, sign in ((mine_all, 1), (taken, -1)):
        for f in side.values():
            for callee, k in f.call_counts.items():
                calls_in[callee] = calls_in.get(callee, 0) + sign * k
    for name in names:
        mine = mine_all.get(name) or Function(name)
        theirs = taken.get(name) or Function(name)
        self_events = {e: mine.self_events.get(e, 0) - theirs.self_events.get(e, 0)
                       for e in counts_mod.EVENTS}
        inclusive = dict(self_events)
        callees: Dict[str, Dict[str, int]] = {}
        for f, sign in ((mine, 1), (theirs, -1)):
            for callee, events in f.calls.items():
                if callee != name:
                    into = callees.setdefault(callee, dict.fromkeys(counts_mod.EVENTS, 0))
                    for e in counts_mod.EVENTS:
                        inclusive[e] += sign * events.get(e, 0)
                        into[e] += sign * events.get(e, 0)
        if not any(self_events.values()) and not any(inclusive.values()):
            continue
        out.append(FunctionCost(name, mine.source or theirs.source, self_events, inclusive,
                                calls_in.get(name, 0),
                                {c: v for c, v in callees.items() if any(v.values())}))
    return out


# -- The files -------------------------------------------------------------------

def profile_path(preset: str, allocator: str, exe: str, key: str, size: int, repetition: int,
                 offset: Optional[int] = None) -> str:
    """A case's kept record, relative to the result directory (its frame's:
    frame_path); offset where the run has several code layouts."""
    variant = preset if allocator == DEFAULT_ALLOCATOR else f"{preset}-{allocator}"
    place = "" if offset is None else f"-o{offset}"
    return "/".join((PROFILES, variant, exe, f"{key}-n{size}{place}-r{repetition}{SUFFIX}"))


def run_paths(job, parsed) -> Dict[Tuple[int, int], str]:
    """The kept records of a counts run's cases by (row, entry) of its
    parsed output, in the order the cases ran (counts.case_order)."""
    out = {}
    for r, e in counts_mod.case_order(parsed):
        out[(r, e)] = profile_path(job.preset, job.allocator, job.exe,
                                   case_key(parsed.program, parsed.rows[r].case),
                                   parsed.entries[e].size, job.repetition,
                                   job.offset if job.layouts > 1 else None)
    return out


def frame_path(path: str) -> str:
    return path[:-len(SUFFIX)] + FRAME_SUFFIX


def dump_files(record_dir: str) -> Dict[Tuple[str, int], str]:
    """The callgrind files of a run's record directory by (kind, case
    number): "case" or "frame"."""
    out = {}
    for name in os.listdir(record_dir):
        if not name.startswith("callgrind.out."):
            continue
        path = os.path.join(record_dir, name)
        with open(path, encoding="utf-8", errors="replace") as f:
            dump = counts_mod.parse_dump(f.read())
        if dump is not None:
            out[(dump.kind, dump.number)] = path
    return out


def keep(record_dir: str, out_dir: str, paths: Sequence[str]) -> None:
    """Writes case k's records (k from 1, in the order the cases ran) to
    paths[k - 1] under out_dir, gzip-compressed and each written whole."""
    found = dump_files(record_dir)
    for number, rel in enumerate(paths, 1):
        for kind, target in (("case", rel), ("frame", frame_path(rel))):
            source = found.get((kind, number))
            if source is None:
                continue
            with open(source, "rb") as f:
                data = gzip.compress(f.read(), compresslevel=6, mtime=0)
            path = os.path.join(out_dir, target)
            files.make_dirs(os.path.dirname(path))
            files.write_bytes(path, data)


def read(out_dir: str, rel: str) -> Optional[Profile]:
    """A kept record (None where it is not there); ProfileError when it
    cannot be read."""
    path = os.path.join(out_dir, rel)
    try:
        with gzip.open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    except (OSError, EOFError) as e:
        raise ProfileError(f"{rel}: {e}") from None
    return parse(io.TextIOWrapper(io.BytesIO(data), encoding="utf-8",
                                  errors="replace").read())


def read_case_and_files(out_dir: str, rel: str, framed: bool = True
                        ) -> Optional[Tuple[List[FunctionCost], Dict[str, Dict[str, int]]]]:
    """The functions of a kept case, net of its kept frame (with the frame
    where framed is False), and the case's self events by source file
    (net_files), from one reading of its records; None where the case's
    record is not there."""
    case = read(out_dir, rel)
    if case is None:
        return None
    frame = read(out_dir, frame_path(rel)) if framed else None
    return net(case, frame), net_files(case, frame)


# The file of the events a record charges to no function (the toggles of
# collection), as the functions have NO_FUNCTION.
NO_FILE = "(no file: the toggles of collection)"


def net_files(case: Profile, frame: Optional[Profile]) -> Dict[str, Dict[str, int]]:
    """A case's self events by source file, inlined code under the file it
    comes from (a shared_ptr's counting under shared_ptr_base.h), less its
    frame's file by file and each at least 0: the frame's tick reads and
    marks lie in files of their own (the clock's, timed_interval.hpp)."""
    def with_rest(profile: Profile) -> Dict[str, Dict[str, int]]:
        out = {f: dict(e) for f, e in profile.files.items()}
        rest = _with_rest(profile).get(NO_FUNCTION)
        if rest is not None:
            out[NO_FILE] = dict(rest.self_events)
        return out

    mine = with_rest(case)
    theirs = with_rest(frame) if frame is not None else {}
    out = {}
    for name, events in mine.items():
        taken = theirs.get(name, {})
        kept = {e: max(0, events.get(e, 0) - taken.get(e, 0)) for e in counts_mod.EVENTS}
        if any(kept.values()):
            out[name] = kept
    return out
