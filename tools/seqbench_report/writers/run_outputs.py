"""What a run writes when its sweep ends (the CSV files, results.json,
the plots, report.md, report.html and, last, context.json, then the summary
on the terminal), and the Steps a sweep takes from the layers above
measurement: the rounds the figures add, what a plan is said to be, a
run's state in words and these writers."""
import os
from typing import Dict

from ..judgement import agreement
from ..judgement import count_cells as cells_mod
from ..judgement import sweep_rounds
from ..judgement.summary import kept_measurements, summarize_run
from ..measurement import calibration as calibration_mod
from ..measurement import counts as counts_mod
from ..measurement import planned_runs as jobs_mod
from ..measurement import runner
from ..measurement import sweep
from . import page
from . import plots
from . import report
from . import results_json
from . import counts_text
from . import functions_text
from . import verdict


def write(out_dir: str, context: Dict[str, object], results: runner.Results, no_plots: bool,
          bom: bool, err, out=None) -> int:
    """Writes the CSV files, results.json, the plots, report.md,
    report.html and, last, context.json from the runs done so far, and
    prints the summary on out; returns the exit status. Until context.json
    is written it says the run is still running, so a run whose files were
    not all written is never taken as complete. no_plots: no chart files
    in plots/; bom: the CSV files with a UTF-8 byte order mark."""
    run = context["run"]
    names = run["presets"]
    toolchains = context["presets"]
    for (preset, exe), size in results.sizeof.items():
        toolchains[preset].setdefault("sizeof_type", {})[exe] = size
    ticks = {n: toolchains[n]["tick_counter"] for n in names}
    # Every figure rests on the rounds kept: a round run again in place of
    # a slow one is left out of all but runs.csv.
    kept = kept_measurements(results.measurements, context)
    cells = summarize_run(results.measurements, context)
    count_cells = cells_mod.summarize(results.counts, counts_mod.planned_runs(run))
    calibration = None
    if results.alone:
        calibration = calibration_mod.compute(kept, results.alone)
        calibration_mod.mark(cells, calibration)
    report.write_runs(os.path.join(out_dir, "runs.csv"), results, bom)
    report.write_summary(os.path.join(out_dir, "summary.csv"), cells, bom)
    report.write_faults(os.path.join(out_dir, "faults.csv"), results, bom)
    results_json.write(os.path.join(out_dir, "results.json"), kept, cells, context, count_cells)
    if count_cells:
        report.write_rows(os.path.join(out_dir, "counts.csv"), counts_text.CSV_COLUMNS,
                          counts_text.csv_rows(count_cells), bom)
    functions, unread = functions_text.load(out_dir, count_cells)
    if functions:
        report.write_rows(os.path.join(out_dir, "functions.csv"), functions_text.CSV_COLUMNS,
                          functions_text.csv_rows(count_cells, functions), bom)
    if calibration is not None:
        report.write_rows(os.path.join(out_dir, "calibration.csv"), calibration_mod.CSV_COLUMNS,
                          calibration_mod.rows(calibration), bom)

    notes = list(results.notes) + unread
    if any(t.get("estimate") for t in ticks.values()):
        notes.append("the tick-read cost is only an estimate from Python's clock, so no cell is "
                     "judged by it (¤).")
    plot_names = {}
    grouped = report.groups(cells)
    if no_plots:
        notes.append("no plot files were asked for (--no-plots); report.html has the charts.")
    elif grouped:
        plots.draw(os.path.join(out_dir, "plots"), grouped, cells, context)
        plot_names = {g: f"plots/{g}.svg" for g in grouped}
    if not bom:
        notes.append("the CSV files are UTF-8 without a byte order mark; for a spreadsheet that "
                     "needs one, run with --bom (or import them as UTF-8).")
    # Counts alone do not depend on the neighbours: no account of them.
    sections = (calibration_mod.report_lines(calibration, context)
                if "time" in jobs_mod.measures_of(context["run"]) else [])
    sections += agreement.report_lines(cells, count_cells)
    report.write_report(os.path.join(out_dir, "report.md"), results, cells, context,
                        plot_names, notes, sections, count_cells)
    html = os.path.join(out_dir, "report.html")
    state = report.run_state(results)
    page.write(html, page.report_page(cells, context, state, results.complete, notes,
                                      page.sections_html(sections), count_cells,
                                      functions))
    report.write_context(os.path.join(out_dir, "context.json"), context)
    if results.faults:
        err.write(f"seqbench-report: {len(results.faults)} fault lines; see "
                  f"{os.path.join(out_dir, 'faults.csv')}\n")
    for f in results.failures:
        err.write(f"seqbench-report: {f}\n")
    err.write(f"seqbench-report: wrote {out_dir} ({state}, "
              f"{report.clock(results.seconds)} of runs)\n")
    if out is not None:
        verdict.print_lines(out, verdict.run_lines(
            cells, context, f"{state} in {report.clock(results.seconds)}", html,
            calibration_mod.summary_lines(calibration, context)
            + functions_text.summary_lines(count_cells, functions), count_cells))
    if results.failures or results.faults:
        return 1
    return 0


# What every run, new or resumed, takes from above the measurement layer.
STEPS = sweep.Steps(owned=report.OWNED, owned_prefixes=report.OWNED_PREFIXES,
                    comparison_repeat=sweep_rounds.comparison_repeat,
                    announce=sweep_rounds.announcement, add_rounds=sweep_rounds.add_rounds,
                    state_text=report.run_state, write=write)
