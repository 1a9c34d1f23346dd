"""A history in words: per commit that moved a cell its step (the commit,
its subject, the cells before → after per element, the functions that
changed), then the commits that could not run; the same lines go to the
terminal and open history.html."""
from typing import List

from ..core.names import english
from ..core.units import plural, significant, size_text
from ..judgement import steps as steps_mod
from ..measurement.counts import SHORT_TITLES
from . import functions_text


def cell_text(c) -> str:
    """'seqbench1-int comb sort n=1000: instructions 176 → 218 (+23.9%)':
    a counts cell's figures beyond the tolerance, A → B per element."""
    parts = []
    for figure in c.beyond:
        a, b = c.figure_a(figure), c.figure_b(figure)
        if a is None or b is None:
            continue
        change = "" if not a else f" ({'+' if b >= a else '-'}{significant(abs(b / a - 1) * 100)}%)"
        parts.append(f"{SHORT_TITLES.get(figure, figure)} {significant(a)} → {significant(b)}"
                     + change)
    return (f"{c.program}-{c.type_name} {english(c.program, c.case)} n={size_text(c.size)}: "
            + ", ".join(parts))


def timed_text(c) -> str:
    return (f"{c.program}-{c.type_name} {english(c.program, c.case)} n={size_text(c.size)}: "
            f"{c.verdict} {significant(c.ratio)}×" if c.ratio else c.verdict)


def step_lines(step: steps_mod.Step, most: int = 6) -> List[str]:
    cells = [cell_text(c) for c in step.counts] + [timed_text(c) for c in step.timed]
    kind = "work" if step.work else ("placement only" if step.counts else "time")
    lines = [f"  {step.commit.short} {step.commit.subject} ({plural(len(cells), 'cell')}, "
             f"{kind}; against {step.before.short}):"]
    lines += [f"    {t}" for t in cells[:most]]
    if len(cells) > most:
        lines.append(f"    and {len(cells) - most} more")
    changed = functions_text.change_lines(step.functions)
    lines += [f"    {t.strip()}" for t in changed[1:]]
    return lines


def lines(history: steps_mod.History) -> List[str]:
    """The summary of a history: its commits, its steps, what did not run."""
    ran = sum(1 for c in history.commits if history.runs.get(c.commit))
    trees = len({history.runs[c.commit] for c in history.commits if history.runs.get(c.commit)})
    out = [f"seqbench-report history: {plural(len(history.commits), 'commit')}, {ran} with a "
           f"run ({plural(trees, 'program tree')} built and run; a commit that changed no "
           "program code shares its parent's run), "
           f"{plural(len(history.steps), 'step')}:"]
    if not history.steps:
        out.append("  no commit moved a cell")
    for step in history.steps:
        out += step_lines(step)
    failed = [c for c in history.commits if c.commit in history.failed]
    if failed:
        out.append(f"Not run: {plural(len(failed), 'commit')}:")
        out += [f"  {c.short} {c.subject}: {history.failed[c.commit]}" for c in failed]
    return out

