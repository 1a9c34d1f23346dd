"""Rewrites the files of an existing result directory from its raw outputs,
so that a directory written by an older version of this tool gains the
files and columns of this one (results.json, the allocator column). The
directory is read back by measurement.result_load (load, and LoadError,
here ExportError, for those that read a run through this module)."""
import os
from dataclasses import dataclass
from typing import List, Sequence

from ..judgement import agreement
from ..measurement import calibration as calibration_mod
from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from ..writers import counts_text
from ..writers import functions_text
from ..writers import page
from ..writers import report
from ..writers import results_json
from ..core.errors import BadInput
from ..measurement.result_load import LoadError as ExportError
from ..measurement.result_load import load
from ..measurement.planned_runs import measures_of
from ..judgement.summary import kept_measurements, summarize_run

FORMATS = ("json", "csv", "md", "html")


def parse_formats(text: str) -> List[str]:
    chosen = [t for t in text.replace(",", " ").split()]
    unknown = [t for t in chosen if t not in FORMATS]
    if unknown or not chosen:
        raise ExportError(f"--format takes {', '.join(FORMATS)} (comma-separated), "
                          f"not {text!r}")
    return [f for f in FORMATS if f in chosen]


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
    functions, _ = functions_text.load(directory, count_cells)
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
            if functions:
                report.write_rows(os.path.join(directory, "functions.csv"),
                                  functions_text.CSV_COLUMNS,
                                  functions_text.csv_rows(count_cells, functions))
                written.append("functions.csv")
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
                                    count_cells, functions))
        written.append("report.html")
    return written


@dataclass(frozen=True)
class ExportPlan:
    """An export as its options ask for it: the result directory and the
    formats to write, in their order."""
    directory: str
    formats: List[str]


def plan_of(args) -> ExportPlan:
    """The plan of `export` from its parsed options, every one checked
    (BadInput on a bad or empty value)."""
    if not os.path.isdir(args.dir):
        raise BadInput(f"{args.dir}: no such directory")
    try:
        return ExportPlan(args.dir, parse_formats(args.format))
    except ExportError as e:
        raise BadInput(str(e))


def command(args, err) -> int:
    """Runs `export` with its parsed options; returns the exit status."""
    plan = plan_of(args)
    try:
        written = export(plan.directory, plan.formats)
    except ExportError as e:
        raise BadInput(str(e))
    err.write(f"seqbench-report: wrote {', '.join(written)} in {plan.directory}\n")
    return 0
