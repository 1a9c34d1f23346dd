"""The steps of a history: between each commit and the one before it that
ran, the cells that moved, as the comparison of their two runs finds them.

Counts repeat, so a step is any figure beyond the counts' tolerance
(comparison.judge); with time it is a cell the verdicts call slower or
faster. Commits that share a program tree share a run (measurement.
history), so that a commit that changed no program code makes no step.
Where both runs kept their records, a step says which functions changed
(judgement.function_changes). And the series a history page draws: each
case's figure per element at one n, commit by commit."""
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from ..measurement import history as history_mod
from ..measurement.counts import CYCLES
from . import comparison as comparison_mod


@dataclass
class Step:
    """One commit's step: the commit, the one before it that ran, the
    counts cells beyond the tolerance and the timed cells called slower or
    faster, and the functions that changed (function_changes.CaseChange)."""
    commit: history_mod.Commit
    before: history_mod.Commit
    counts: List[object] = field(default_factory=list)     # comparison.CountComparison
    timed: List[object] = field(default_factory=list)      # significance.Comparison
    functions: List[object] = field(default_factory=list)

    @property
    def work(self) -> bool:
        """Whether the work changed (instructions or branches), not only
        where code and data lie."""
        return any(c.differs for c in self.counts)


@dataclass
class History:
    """A history as figures: its commits in order, each with its run (None
    where its build failed or it has not run), its steps and what kept a
    commit from running."""
    commits: List[history_mod.Commit]
    runs: Dict[str, Optional[str]]           # commit -> its run directory
    steps: List[Step]
    failed: Dict[str, str]                   # commit -> why it has no run
    same_as: Dict[str, str]                  # commit -> the commit whose run it shares


def judge(store: history_mod.Store) -> History:
    """The steps between the runs of a history's commits, in its order."""
    runs: Dict[str, Optional[str]] = {}
    failed: Dict[str, str] = {}
    same_as: Dict[str, str] = {}
    first = history_mod.representatives(store.commits)
    for c in store.commits:
        tree = store.trees.get(c.tree) or {}
        state = tree.get("state")
        runs[c.commit] = store.run_dir(c.tree) if state == "done" else None
        if state == "failed":
            failed[c.commit] = str(tree.get("error") or "its build failed")
        elif state != "done":
            failed[c.commit] = "not run yet"
        if first[c.tree].commit != c.commit:
            same_as[c.commit] = first[c.tree].commit
    steps = []
    previous: Optional[history_mod.Commit] = None
    for c in store.commits:
        run = runs[c.commit]
        if run is None:
            continue
        if previous is not None and runs[previous.commit] != run:
            step = step_between(previous, c, runs[previous.commit], run)
            if step is not None:
                steps.append(step)
        previous = c
    return History(list(store.commits), runs, steps, failed, same_as)


def step_between(before: history_mod.Commit, commit: history_mod.Commit, dir_a: str,
                 dir_b: str) -> Optional[Step]:
    """The step from one run to the next, None where nothing moved."""
    result = comparison_mod.compare(dir_a, dir_b)
    moved = [c for c in result.counts if c.beyond]
    timed = [c for c in result.comparisons if c.verdict in ("slower", "faster")]
    if not moved and not timed:
        return None
    return Step(commit, before, moved, timed, list(result.function_changes or []))


def series(history: History, read_cells, figure: str = CYCLES
           ) -> Dict[str, Tuple[int, Dict[str, List[Optional[float]]]]]:
    """Per executable, at its largest n, each case's figure per element
    commit by commit (None where the commit has no run or no such cell):
    {exe: (n, {case: [value per commit]})}. read_cells(directory): the
    counts cells of a run by key."""
    cells_by_run: Dict[str, Dict] = {}
    for run in {r for r in history.runs.values() if r}:
        cells_by_run[run] = read_cells(run)
    sizes: Dict[str, int] = {}
    for cells in cells_by_run.values():
        for key in cells:
            exe = f"{key.program}-{key.type_name}"
            sizes[exe] = max(sizes.get(exe, 0), key.size)
    out: Dict[str, Tuple[int, Dict[str, List[Optional[float]]]]] = {}
    for exe, n in sorted(sizes.items()):
        cases: Dict[str, List[Optional[float]]] = {}
        for k, c in enumerate(history.commits):
            run = history.runs.get(c.commit)
            for key, cell in (cells_by_run.get(run) or {}).items():
                if f"{key.program}-{key.type_name}" != exe or key.size != n:
                    continue
                values = cases.setdefault(key.case, [None] * len(history.commits))
                values[k] = cell.per_element.get(figure)
        out[exe] = (n, cases)
    return out


def step_cells(step: Step) -> Sequence:
    return step.counts or step.timed
