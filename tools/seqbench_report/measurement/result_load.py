"""A result directory read back: the results of its run as the run
itself collected them, from raw/index.csv and the raw outputs it lists,
with the run's context; what export rewrites the files from and compare
reads a run's counts and times from."""
import io
import os
from typing import Dict, Tuple

from ..storage import run_context
from . import runner
from .planned_runs import plan_jobs


class LoadError(Exception):
    """A directory whose run cannot be read back (its message says why)."""


def load(directory: str) -> Tuple[runner.Results, Dict[str, object]]:
    """The results of a run as the run itself collected them, re-read from
    raw/index.csv and the raw outputs it lists, and the run's context."""
    context_path = os.path.join(directory, "context.json")
    index_path = os.path.join(directory, "raw", "index.csv")
    for path in (context_path, index_path):
        if not os.path.isfile(path):
            raise LoadError(f"{directory}: not a result directory (no "
                              f"{os.path.relpath(path, directory)})")
    try:
        context = run_context.read(directory)
    except run_context.ContextError as e:
        raise LoadError(f"{directory}: {e}") from None
    jobs = plan_jobs(context["run"])     # the run's own plan, calibration runs included
    results = runner.Results()
    runner.read_back(jobs, directory, results, io.StringIO())
    results.jobs_planned = len(jobs)
    recorded = (context.get("state") or {}).get("jobs_done")
    if isinstance(recorded, int):
        missing = recorded - results.jobs_done - len(results.unreadable)
        if missing > 0:
            results.unreadable.append(f"{missing} more run{'s' if missing > 1 else ''} that "
                                      f"context.json records as done "
                                      f"{'are' if missing > 1 else 'is'} not in raw/index.csv")
    if results.unreadable:
        # Figures from the rest would pass for the run's own, which the
        # context and the earlier files say had these runs as well.
        raise LoadError(runner.unreadable_text(directory, results.unreadable)
                          + "\nnothing was written")
    state = context.get("state") or {}
    if state.get("interrupted_by"):
        results.interrupted = state["interrupted_by"]
    elif state.get("status") == "stopped by a failure" or (
            "state" not in context and results.failures):
        results.stopped_by_failure = True          # earlier versions stopped at a failure
    if state.get("seconds") is not None:
        results.seconds = state["seconds"]
    return results, context
