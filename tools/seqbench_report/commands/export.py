"""Rewrites the files of an existing result directory from its raw outputs,
so that a directory written by an older version of this tool gains the
files and columns of this one (results.json, the allocator column)."""
import io
import os
from typing import Dict, List, Sequence, Tuple

from ..judgement import agreement
from ..measurement import calibration as calibration_mod
from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from ..writers import counts_text
from ..writers import page
from ..writers import report
from ..writers import results_json
from ..storage import run_context
from ..measurement import runner
from ..core.errors import BadInput
from .run import measures_of, plan_jobs
from ..judgement.summary import kept_measurements, summarize_run

FORMATS = ("json", "csv", "md", "html")


class ExportError(Exception):
    pass


def parse_formats(text: str) -> List[str]:
    chosen = [t for t in text.replace(",", " ").split()]
    unknown = [t for t in chosen if t not in FORMATS]
    if unknown or not chosen:
        raise ExportError(f"--format takes {', '.join(FORMATS)} (comma-separated), "
                          f"not {text!r}")
    return [f for f in FORMATS if f in chosen]


def load(directory: str) -> Tuple[runner.Results, Dict[str, object]]:
    """The results of a run as the run itself collected them, re-read from
    raw/index.csv and the raw outputs it lists, and the run's context."""
    context_path = os.path.join(directory, "context.json")
    index_path = os.path.join(directory, "raw", "index.csv")
    for path in (context_path, index_path):
        if not os.path.isfile(path):
            raise ExportError(f"{directory}: not a result directory (no "
                              f"{os.path.relpath(path, directory)})")
    try:
        context = run_context.read(directory)
    except run_context.ContextError as e:
        raise ExportError(f"{directory}: {e}") from None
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
        raise ExportError(runner.unreadable_text(directory, results.unreadable)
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


def export(directory: str, formats: Sequence[str]) -> List[str]:
    """Writes the files of each format into directory; returns their names."""
    results, context = load(directory)
    cells = summarize_run(results.measurements, context)
    count_cells = cells_mod.summarize(results.counts, counts_mod.planned_runs(context["run"]))
    # The runs of a round run again are left out of every figure, as the
    # run itself wrote them.
    kept = kept_measurements(results.measurements, context)
    calibration = None
    if results.alone:
        calibration = calibration_mod.compute(kept, results.alone)
        calibration_mod.mark(cells, calibration)
    # Counts alone do not depend on the neighbours: no account of them.
    sections = (calibration_mod.report_lines(calibration, context)
                if "time" in measures_of(context["run"]) else [])
    sections += agreement.report_lines(cells, count_cells)
    written = []
    if "json" in formats:
        results_json.write(os.path.join(directory, "results.json"), kept, cells, context,
                           count_cells)
        written.append("results.json")
    if "csv" in formats:
        report.write_runs(os.path.join(directory, "runs.csv"), results)
        report.write_summary(os.path.join(directory, "summary.csv"), cells)
        report.write_faults(os.path.join(directory, "faults.csv"), results)
        written += ["runs.csv", "summary.csv", "faults.csv"]
        if count_cells:
            report.write_rows(os.path.join(directory, "counts.csv"), counts_text.CSV_COLUMNS,
                              counts_text.csv_rows(count_cells))
            written.append("counts.csv")
        if calibration is not None:
            report.write_rows(os.path.join(directory, "calibration.csv"),
                              calibration_mod.CSV_COLUMNS, calibration_mod.rows(calibration))
            written.append("calibration.csv")
    if "md" in formats:
        grouped = report.groups(cells)
        plot_names = {g: f"plots/{g}.svg" for g in grouped
                      if os.path.exists(os.path.join(directory, "plots", g + ".svg"))}
        notes = list(results.notes) + ["rewritten by seqbench-report export from the raw "
                                       "outputs."]
        report.write_report(os.path.join(directory, "report.md"), results, cells, context,
                            plot_names, notes, sections, count_cells)
        written.append("report.md")
    if "html" in formats:
        page.write(os.path.join(directory, "report.html"),
                   page.report_page(cells, context, report.run_state(results), results.complete,
                                    list(results.notes), page.sections_html(sections),
                                    count_cells))
        written.append("report.html")
    return written


def command(args, err) -> int:
    """Runs `export` with its parsed options; returns the exit status."""
    if not os.path.isdir(args.dir):
        raise BadInput(f"{args.dir}: no such directory")
    try:
        written = export(args.dir, parse_formats(args.format))
    except ExportError as e:
        raise BadInput(str(e))
    err.write(f"seqbench-report: wrote {', '.join(written)} in {args.dir}\n")
    return 0
