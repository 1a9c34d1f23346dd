"""`bisect GOOD BAD --cell PROGRAM/CASE[/N]`: the first commit between GOOD
and BAD at which one cell's counts change, by binary search. Counts repeat
exactly, so one run of each commit the search visits decides it; a commit
whose program sources are those of a commit already run is decided without
a build."""
import os
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

from ..core.errors import EXIT_FAILED, EXIT_INTERRUPTED, BadInput
from ..core.limits import COUNT_FIGURES
from ..core.names import english
from ..core.options import directory
from ..core.programs import EXECUTABLES, PROGRAMS, case_key, split_executable
from ..core.source import SOURCE_DIR
from ..core.units import significant, size_text
from ..judgement import comparison as comparison_mod
from ..judgement import count_cells as cells_mod
from ..judgement import steps as steps_mod
from ..measurement import history as history_mod
from ..measurement import plan as plan_mod
from ..writers import history_text
from ..writers import run_outputs


@dataclass(frozen=True)
class Cell:
    exe: str
    case: str              # the case's key (comb_sort_11)
    size: Optional[int]    # None: every n of the plan

    @property
    def text(self) -> str:
        return f"{self.exe}/{self.case}" + ("" if self.size is None else f"/{self.size}")


def parse_cell(text: str) -> Cell:
    """PROGRAM/CASE[/N]: an executable, one of its program's case keys and
    an optional size; BadInput naming what is wrong."""
    parts = (text or "").split("/")
    if len(parts) not in (2, 3) or not all(parts):
        raise BadInput(f"--cell {text!r}: give PROGRAM/CASE[/N], such as "
                       "seqbench1-int/comb_sort_11/1000")
    exe, case = parts[0], parts[1]
    if exe not in EXECUTABLES:
        raise BadInput(f"--cell {text}: no executable {exe!r} (one of {', '.join(EXECUTABLES)})")
    program = split_executable(exe)[0].name
    keys = [case_key(program, c.name) for c in PROGRAMS[program].cases]
    if case not in keys:
        raise BadInput(f"--cell {text}: {program} has no case {case!r} (its cases: "
                       f"{', '.join(keys)})")
    size = None
    if len(parts) == 3:
        if not parts[2].isdigit() or not 0 < int(parts[2]) <= 2147483647:
            raise BadInput(f"--cell {text}: N must be a positive whole number")
        size = int(parts[2])
    return Cell(exe, case, size)


@dataclass(frozen=True)
class BisectPlan:
    good: str
    bad: str
    cell: Cell
    figure: str
    out_dir: str
    options: Dict[str, object]
    session: Dict[str, object]


def plan_of(args) -> BisectPlan:
    cell = parse_cell(args.cell)
    if args.figure not in COUNT_FIGURES:
        raise BadInput(f"--figure {args.figure!r}: one of {', '.join(COUNT_FIGURES)}")
    options = {o: None for o in plan_mod.PLAN_OPTIONS if o not in ("out", "bin_dir")}
    options.update(preset=args.preset, programs=cell.exe, measure=["counts"], repeat="1",
                   sizes=None if cell.size is None else str(cell.size))
    out_dir = (os.path.join(SOURCE_DIR, "out", "bisect") if args.out is None
               else directory(args.out, "--out"))
    return BisectPlan(args.good, args.bad, cell, args.figure, out_dir, options,
                      {o: getattr(args, o) for o in plan_mod.SESSION_OPTIONS})


def values_of(run_dir: str, cell: Cell, figure: str) -> Dict[int, float]:
    """The cell's figure per element at each n in one run."""
    program, type_name = split_executable(cell.exe)
    out = {}
    for key, c in comparison_mod.read_count_cells(run_dir).items():
        if (key.program, key.type_name) == (program.name, type_name) and \
                case_key(key.program, key.case) == cell.case and \
                (cell.size is None or key.size == cell.size) and figure in c.per_element:
            out[key.size] = c.per_element[figure]
    return out


def same(a: Dict[int, float], b: Dict[int, float], figure: str) -> bool:
    """Whether two runs' figures of the cell agree within the counts'
    tolerance at every n."""
    if set(a) != set(b):
        return False
    limit = cells_mod.limit(figure)
    return all(abs(b[n] - a[n]) <= limit * max(abs(a[n]), abs(b[n])) for n in a)


def command(args, argv: Sequence[str], out, err) -> int:
    plan = plan_of(args)
    try:
        good = history_mod.commits(SOURCE_DIR, [plan.good])[0]
        between = history_mod.commits(SOURCE_DIR, [f"{plan.good}..{plan.bad}"])
    except history_mod.HistoryError as e:
        raise BadInput(str(e)) from None
    line = [good] + between
    store = history_mod.load(plan.out_dir)
    if store is None or store.options != plan.options:
        store = history_mod.Store(plan.out_dir, dict(plan.options), line, {})
    store.commits = history_mod.merged(store.commits, line)
    store.save()
    built: List[str] = []
    values: Dict[str, Dict[int, float]] = {}

    def value(commit: history_mod.Commit) -> Optional[Dict[int, float]]:
        if commit.tree not in values:
            if store.state(commit.tree) is None:
                err.write(f"seqbench-report: bisect: counting {commit.short} {commit.subject}\n")
                status = history_mod.run_tree(store, commit, plan.options, plan.session,
                                              run_outputs.STEPS, err)
                if status == EXIT_INTERRUPTED:
                    raise KeyboardInterrupt
                built.append(commit.commit)
            if store.state(commit.tree) != "done":
                return None
            values[commit.tree] = values_of(store.run_dir(commit.tree), plan.cell, plan.figure)
        return values[commit.tree]

    first = value(line[0])
    if not first:
        return _no_figure(line[0], plan, store, err)
    # BAD is taken to differ from GOOD, as the search's upper end, and is
    # counted only where the search ends at it: to say that it does.
    low, high = 0, len(line) - 1
    while high - low > 1:
        mid = (low + high) // 2
        v = value(line[mid])
        if v is None:
            # A commit that does not build decides nothing: look past it.
            err.write(f"seqbench-report: bisect: {line[mid].short} has no run; trying the next "
                      "commit\n")
            nxt = next((k for k in range(mid + 1, high) if value(line[k]) is not None), None)
            if nxt is None:
                high = mid
                continue
            mid, v = nxt, value(line[nxt])
        if same(first, v, plan.figure):
            low = mid
        else:
            high = mid
    last = value(line[high])
    if not last:
        return _no_figure(line[high], plan, store, err)
    if same(first, last, plan.figure):
        out.write(f"seqbench-report bisect: {plan.cell.text} has the same {plan.figure} at "
                  f"{line[0].short} and {line[-1].short}: no commit between changes it "
                  f"({len(built)} commits built)\n")
        return 0
    found, before = line[high], line[low]
    write_found(plan, found, before, value(before), value(found), built, store, out)
    return 0


def _no_figure(commit, plan: BisectPlan, store, err) -> int:
    err.write(f"seqbench-report: bisect: {commit.short} gives no figure of {plan.cell.text} "
              f"({(store.trees.get(commit.tree) or {}).get('error') or 'no such cell'})\n")
    return EXIT_FAILED


def write_found(plan: BisectPlan, found, before, a: Dict[int, float], b: Dict[int, float],
                built: List[str], store, out) -> None:
    program = split_executable(plan.cell.exe)[0].name
    case = next(c.name for c in PROGRAMS[program].cases
                if case_key(program, c.name) == plan.cell.case)
    out.write(f"seqbench-report bisect: {plan.cell.exe} {english(program, case)} first changes "
              f"at {found.commit[:10]} {found.subject} (against {before.short}; "
              f"{len(built)} commits built: {' '.join(c[:7] for c in built)}):\n")
    for n in sorted(set(a) | set(b)):
        va, vb = a.get(n), b.get(n)
        change = (f" ({'+' if vb >= va else '-'}{significant(abs(vb / va - 1) * 100)}%)"
                  if va and vb is not None else "")
        out.write(f"  n={size_text(n)}: {plan.figure} {significant(va) if va is not None else '—'}"
                  f" → {significant(vb) if vb is not None else '—'} per element{change}\n")
    step = steps_mod.step_between(before, found, store.run_dir(before.tree),
                                  store.run_dir(found.tree))
    if step is not None:
        for t in history_text.step_lines(step)[1:]:
            out.write(t + "\n")
    out.flush()

