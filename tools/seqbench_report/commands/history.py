"""`history RANGE`: every commit of a range built and run once (counts by
default), kept in one directory that a later history extends; then the
steps between each commit and the one before it, on the terminal and in
history.html, and each commit's results.json."""
import os
import shutil
from dataclasses import dataclass
from typing import Dict, List, Sequence, Tuple

from ..core.errors import EXIT_INTERRUPTED, BadInput
from ..core.options import directory
from ..core.source import SOURCE_DIR
from ..judgement import comparison as comparison_mod
from ..judgement import steps as steps_mod
from ..measurement import history as history_mod
from ..measurement import plan as plan_mod
from ..storage import files
from ..writers import history_page
from ..writers import history_text
from ..writers import run_outputs

# The options a history's runs are planned with: a later history into the
# same directory must give the same, or its steps would compare unlike runs.
OPTIONS = tuple(o for o in plan_mod.PLAN_OPTIONS if o not in ("out", "bin_dir"))


@dataclass(frozen=True)
class HistoryPlan:
    given: Tuple[str, ...]
    out_dir: str
    options: Dict[str, object]
    session: Dict[str, object]


def plan_of(args) -> HistoryPlan:
    """The plan of `history` from its parsed options; BadInput on a bad one
    (nothing is built or run)."""
    options = {o: getattr(args, o, None) for o in OPTIONS}
    if options["measure"] is None:
        options["measure"] = ["counts"]
    out_dir = (os.path.join(SOURCE_DIR, "out", "history") if args.out is None
               else directory(args.out, "--out"))
    return HistoryPlan(tuple(args.range), out_dir, options,
                       {o: getattr(args, o) for o in plan_mod.SESSION_OPTIONS})


def _store(plan: HistoryPlan, commits: List[history_mod.Commit], force: bool
           ) -> history_mod.Store:
    """The history in the plan's directory, extended by the range's commits;
    a new one where there is none (or --force)."""
    store = None if force else history_mod.load(plan.out_dir)
    if store is None:
        if os.path.isdir(plan.out_dir) and os.listdir(plan.out_dir) and not force:
            raise BadInput(f"--out {plan.out_dir} is not empty and holds no history; give "
                           "another directory or --force")
        if force and os.path.isdir(os.path.join(plan.out_dir, history_mod.RUNS)):
            shutil.rmtree(os.path.join(plan.out_dir, history_mod.RUNS))
        files.make_dirs(plan.out_dir)
        return history_mod.Store(plan.out_dir, dict(plan.options), commits, {})
    if store.options != plan.options:
        differ = sorted(k for k in set(store.options) | set(plan.options)
                        if store.options.get(k) != plan.options.get(k))
        raise BadInput(f"{plan.out_dir} holds a history planned otherwise ("
                       + ", ".join("--" + k.replace("_", "-") for k in differ)
                       + "): give the same options, another --out, or --force")
    store.commits = history_mod.merged(store.commits, commits)
    return store


def command(args, argv: Sequence[str], out, err) -> int:
    """Runs `history`; returns its exit status: 0 with every commit run or
    skipped with its reason, 130 interrupted (what ran is kept)."""
    plan = plan_of(args)
    try:
        commits = history_mod.commits(SOURCE_DIR, plan.given)
    except history_mod.HistoryError as e:
        raise BadInput(str(e)) from None
    store = _store(plan, commits, args.force)
    store.save()
    todo = [c for tree, c in history_mod.representatives(store.commits).items()
            if store.state(tree) not in ("done", "failed")]
    err.write(f"seqbench-report: history of {len(store.commits)} commits in {plan.out_dir}: "
              f"{len({c.tree for c in store.commits})} program trees, {len(todo)} to build and "
              "run\n")
    for k, commit in enumerate(todo, 1):
        err.write(f"seqbench-report: history: {k}/{len(todo)} {commit.short} {commit.subject}\n")
        status = history_mod.run_tree(store, commit, plan.options, plan.session,
                                      run_outputs.STEPS, err)
        if status == EXIT_INTERRUPTED:
            return status
        if store.state(commit.tree) == "failed":
            err.write(f"seqbench-report: history: {commit.short} has no run: "
                      f"{store.trees[commit.tree]['error']}\n")
    history = steps_mod.judge(store)
    _write(plan.out_dir, store, history)
    for line in history_text.lines(history):
        out.write(line + "\n")
    out.write(f"Report: {os.path.join(plan.out_dir, 'history.html')}\n")
    out.flush()
    return 0


def _write(out_dir: str, store: history_mod.Store, history: steps_mod.History) -> None:
    """history.html, history.txt and each commit's results.json."""
    files.write_text(os.path.join(out_dir, "history.txt"),
                     "\n".join(history_text.lines(history)) + "\n")
    series = steps_mod.series(history, comparison_mod.read_count_cells)
    files.write_text(os.path.join(out_dir, "history.html"), history_page.page(history, series))
    results = os.path.join(out_dir, "results")
    files.make_dirs(results)
    for c in store.commits:
        run = history.runs.get(c.commit)
        source = os.path.join(run, "results.json") if run else None
        if source and os.path.isfile(source):
            with open(source, "rb") as f:
                files.write_bytes(os.path.join(results, f"{c.commit}.json"), f.read())
