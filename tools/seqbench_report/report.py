"""The files of a result directory: runs.csv, summary.csv, faults.csv,
context.json and report.md."""
import csv
import math
import os
import statistics
from typing import Dict, List, Optional, Sequence

from . import files, layouts
from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .programs import PROGRAMS, case_key
from .runner import Results
from .summary import FLAGS, NOISE_LIMIT, Summary

RUNS_COLUMNS = ["program", "type", "preset", "allocator", "case_key", "case", "n", "reps", "run",
                "seq", "started", "us_per_sort", "fault", "layout"]
SUMMARY_COLUMNS = (["program", "type", "preset", "allocator", "case_key", "case", "n", "reps",
                    "runs",
                    "planned_runs", "median_us", "err_percent", "ci_low_us", "ci_high_us",
                    "ci_level_percent", "min_us", "max_us", "mean_us", "sd_us", "cv_percent",
                    "ns_per_element", "timed_interval_us", "tick_cost_percent", "outlier_runs",
                    "fault_runs", "layouts", "layout_spread_percent", "flagged"]
                   + [f.column for f in FLAGS] + ["notes"])

# What a run directory holds that this tool wrote: --force removes these
# (and only these) before a new run.
OWNED = ["runs.csv", "summary.csv", "faults.csv", "context.json", "report.md", "results.json",
         "raw", "plots", "logs"]
OWNED_PREFIXES = ["compare-with-"]


def number(v: Optional[float], digits: int = 10) -> str:
    """A figure for a CSV cell: empty when absent, inf or nan as such."""
    if v is None:
        return ""
    if math.isnan(v):
        return "nan"
    return f"{v:.{digits}g}"


def boolean(v: bool) -> str:
    return "true" if v else "false"


def csv_encoding(bom: bool) -> str:
    """UTF-8, with a byte order mark for spreadsheets that want one."""
    return "utf-8-sig" if bom else "utf-8"


def write_runs(path: str, results: Results, bom: bool = False) -> None:
    with files.replacing(path, newline="", encoding=csv_encoding(bom)) as f:
        w = csv.writer(f)
        w.writerow(RUNS_COLUMNS)
        for m in results.measurements:
            w.writerow([m.program, m.type_name, m.preset, m.allocator,
                        case_key(m.program, m.case), m.case, m.size, m.count, m.repetition, m.seq,
                        m.started, number(m.us), boolean(m.fault), m.layout])


def write_summary(path: str, cells: Sequence[Summary], bom: bool = False) -> None:
    with files.replacing(path, newline="", encoding=csv_encoding(bom)) as f:
        w = csv.writer(f)
        w.writerow(SUMMARY_COLUMNS)
        for s in cells:
            w.writerow([s.program, s.type_name, s.preset, s.allocator, s.case_key, s.case,
                        s.size, s.count, s.n_runs, "" if s.planned is None else s.planned,
                        number(s.median), number(s.err, 4), number(s.ci_low), number(s.ci_high),
                        number(None if s.ci_level is None else 100 * s.ci_level, 4),
                        number(s.minimum), number(s.maximum), number(s.mean), number(s.sd),
                        number(s.cv, 4), number(s.ns_per_element, 6), number(s.timed_us),
                        number(s.tick_cost, 4), len(s.outlier_runs), len(s.faulty),
                        s.layout_count, number(s.layout_spread, 4), boolean(s.flagged)]
                       + [boolean(s.flags.get(f.column, False)) for f in FLAGS]
                       + ["; ".join(s.notes)])


def write_faults(path: str, results: Results, bom: bool = False) -> None:
    with files.replacing(path, newline="", encoding=csv_encoding(bom)) as f:
        w = csv.writer(f)
        w.writerow(["preset", "allocator", "executable", "arguments", "repetition", "entry_size",
                    "kind", "index", "line"])
        for r in results.faults:
            w.writerow([r.preset, r.allocator, r.exe, r.args, r.repetition, r.size, r.kind,
                        r.index, r.line])


def write_context(path: str, context: Dict[str, object]) -> None:
    files.write_json(path, context)


def group_name(program: str, type_name: str) -> str:
    return f"{program}-{type_name}"


def groups(cells: Sequence[Summary]) -> Dict[str, List[Summary]]:
    """Cells by program and type, in the suite's order."""
    out: Dict[str, List[Summary]] = {}
    for p in PROGRAMS.values():
        for t in p.types:
            found = [s for s in cells if s.program == p.name and s.type_name == t]
            if found:
                out[group_name(p.name, t)] = found
    return out


def clock(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}" if seconds >= 3600 \
        else f"{seconds // 60}:{seconds % 60:02d}"


def bound(v: float) -> str:
    """An end of an interval: three decimals as the medians have, fewer as
    the figure grows, so that it keeps four or five significant digits."""
    a = abs(v)
    return f"{v:.{3 if a < 100 else 2 if a < 1000 else 1 if a < 10000 else 0}f}"


def cell_text(s: Summary) -> str:
    """A cell of report.md: median, err% and the interval of the median."""
    if s.median is None:
        return "—"
    text = f"{s.median:.3f}"
    text += " ±?" if s.err is None else f" ±{s.err:.1f}%"
    text += layout_spread_text(s)
    if s.ci_low is not None:
        text += f" [{bound(s.ci_low)}, {bound(s.ci_high)}]"
    if s.flags.get("short"):
        text += f" ({s.n_runs} of {s.planned} runs)"
    return text


def layout_spread_text(s: Summary) -> str:
    """What follows err% in a cell with runs in several layouts: the spread
    of the layouts' medians, as " ⇔3.2%"."""
    return "" if s.layout_spread is None else f" ⇔{s.layout_spread:.1f}%"


def run_counts(cells: Sequence[Summary]) -> str:
    """'5 runs', or '2 to 5 runs' when cells hold different counts."""
    counts = sorted({s.n_runs for s in cells})
    if not counts:
        return "no runs"
    if len(counts) == 1:
        return f"{counts[0]} run{'' if counts[0] == 1 else 's'}"
    return f"{counts[0]} to {counts[-1]} runs"


def _table(cells: List[Summary], preset: str, footnotes: List[str],
           allocator: str = DEFAULT_ALLOCATOR, first_allocator: Optional[str] = None) -> List[str]:
    """Median per case and size of one preset and allocator; with
    first_allocator, each cell also gives its ratio to that allocator's."""
    program = PROGRAMS[cells[0].program]
    sizes = sorted({s.size for s in cells})
    by_key = {(s.case, s.size): s for s in cells
              if s.preset == preset and s.allocator == allocator}
    first = {(s.case, s.size): s for s in cells
             if s.preset == preset and s.allocator == first_allocator}
    lines = ["| case | " + " | ".join(f"n={n}" for n in sizes) + " |",
             "|---|" + "---:|" * len(sizes)]
    for case in program.cases_for(cells[0].type_name):
        if not any((case.name, n) in by_key for n in sizes):
            continue
        row = []
        for n in sizes:
            s = by_key.get((case.name, n))
            if s is None:
                row.append("")
                continue
            text = cell_text(s)
            base = by_key.get((case.baseline, n)) if case.baseline else None
            ratios = []
            if base and base.median and s.median is not None:
                ratios.append(f"{s.median / base.median:.2f}×")
            other = first.get((case.name, n))
            if other and other.median and s.median is not None:
                ratios.append(f"{s.median / other.median:.2f}× {first_allocator}")
            if ratios:
                text += f" ({', '.join(ratios)})"
            if s.flagged:
                text += " " + s.marks
                # A short run or an unknown spread concerns the whole run and
                # is said in the head; the other reasons are the cell's own.
                own = [t for t in s.notes if not t.endswith(("planned runs", "spread is unknown"))]
                if own:
                    footnotes.append(f"{s.marks} {case.name}, n={n}: " + "; ".join(own))
            row.append(text)
        lines.append(f"| {case.name} | " + " | ".join(row) + " |")
    return lines


def _allocator_line(name: str, context: Dict[str, object], presets: Sequence[str]) -> str:
    """An allocator's package, version and the library its malloc resolved to."""
    seen = []
    for preset in presets:
        info = context["presets"][preset].get("allocators", {}).get(name)
        if not info:
            continue
        resolved = (info.get("resolved") or {}).get("malloc")
        text = (f"{info['package']} {info.get('package_version') or '?'} "
                f"{info.get('architecture') or ''}").rstrip()
        text += f", malloc in `{resolved}`" if resolved else ", nothing preloaded"
        if text not in seen:
            seen.append(text)
    return f"`{name}` ({'; '.join(seen) or '?'})"


def run_state(results: Results) -> str:
    """complete, interrupted after k of N runs, or stopped by a failure."""
    if results.interrupted:
        return f"interrupted after {results.jobs_done} of {results.jobs_planned} runs"
    if results.stopped_by_failure:
        return f"stopped by a failure after {results.jobs_done} of {results.jobs_planned} runs"
    if results.failures:
        return (f"finished with {len(results.failures)} failed run"
                f"{'s' if len(results.failures) > 1 else ''}: {results.jobs_done} of "
                f"{results.jobs_planned} runs done")
    return f"complete: {results.jobs_done} of {results.jobs_planned} runs"


def noise_headline(cells: Sequence[Summary], context: Dict[str, object]) -> List[str]:
    """How noisy the run was, and what would steady it."""
    run = context["run"]
    machine = context["machine"]
    known = [s for s in cells if s.err is not None]
    noisy = [s for s in cells if s.flags.get("noisy")]
    outlying = [s for s in cells if s.flags.get("outlier") and not s.flags.get("noisy")]
    unknown = [s for s in cells if s.flags.get("unknown_spread")]
    resolution = [s for s in cells if s.flags.get("low_resolution") or s.flags.get("tick_cost")]
    lines = []
    if not known:
        lines.append(f"**Noise: unknown.** No cell has two runs with a time, so no spread "
                     f"is known (run with `--repeat 5` or more).")
        return lines
    typical = statistics.median(s.err for s in known)
    share = len(noisy) / len(cells)
    verdict = "quiet" if share <= 0.02 else "somewhat noisy" if share <= 0.10 else "noisy"
    lines.append(f"**Noise: the run was {verdict}.** {len(noisy)} of {len(cells)} cells are "
                 f"noisy (err% over {NOISE_LIMIT:g}%, †); the typical cell's err% is "
                 f"{typical:.1f}%. {len(outlying)} further cells have an outlier run (°), "
                 f"which the median shrugs off.")
    extra = []
    if unknown:
        extra.append(f"{len(unknown)} with fewer than 2 runs (?)")
    if resolution:
        extra.append(f"{len(resolution)} timed too briefly for the tick counter (‡, ¤)")
    if extra:
        lines[-1] += " Also flagged: " + "; ".join(extra) + "."
    by_run: Dict[int, int] = {}
    for s in cells:
        for r in s.outlier_runs:
            by_run[r] = by_run.get(r, 0) + 1
    if sum(by_run.values()) >= 10:
        run_no, count = max(by_run.items(), key=lambda kv: kv[1])
        if count * 2 > sum(by_run.values()):
            lines[-1] += (f" {count} of the {sum(by_run.values())} outlier runs are run "
                          f"{run_no} of their cells: the machine changed speed for a while, "
                          "not the code.")
    advice = []
    repeat = run["repeat"]
    if repeat < 6:
        advice.append(f"with {repeat} runs the interval of a median is the range of its runs "
                      f"and covers the median with {100 * (1 - 2 / 2 ** repeat):.1f}% "
                      f"confidence; `--repeat 9` gives 95% intervals and steadier medians"
                      if repeat >= 2 else
                      "`--repeat 5` or more to know any spread")
    if noisy:
        short_noisy = [s for s in noisy if s.timed_us is not None and s.timed_us < 1000]
        if len(short_noisy) * 2 > len(noisy):
            advice.append(f"most noisy cells time under a millisecond per interval: raise "
                          f"`--elements` (now {run['elements']}) so that each run sorts more")
        usable, total = machine.get("usable_cpus"), machine.get("logical_cpus")
        if usable and total and usable == f"0-{total - 1}":
            advice.append("pin the run to two idle cores, e.g. `taskset -c 2,3 "
                          "tools/seqbench-report run`")
        load = (machine.get("load_avg") or [None])[0]
        if load is not None and total and load >= total / 2:
            advice.append(f"the machine was busy (load {load:.1f} on {total} CPUs at the "
                          "start): run when it is idle")
        if share > 0.10:
            advice.append("set the CPU governor to `performance` and turn frequency boost off "
                          "where you can")
    if advice:
        lines.append("To steady the figures: " + "; ".join(advice) + ".")
    return lines


def _describe_tick(tick: Dict[str, object]) -> str:
    text = (f"{tick['ticks_per_second']} ticks/s, resolution {tick['resolution_ns']:g} ns, "
            f"a reading costs {tick['read_cost_ns']:.1f} ns")
    if tick.get("estimate"):
        text += f" (an estimate: {tick['method']})"
    return text


def write_report(path: str, results: Results, cells: Sequence[Summary],
                 context: Dict[str, object], plot_names: Dict[str, str],
                 notes: Sequence[str]) -> None:
    """report.md: the run's head (state, machine, presets, sweep, warnings,
    faults, failures, noise), then per program and type a table of median
    microseconds with their spread."""
    machine = context["machine"]
    run = context["run"]
    presets = run["presets"]
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    lines = ["# seqbench report", ""]
    state = run_state(results)
    if not results.complete:
        lines += [f"**This run is incomplete: {state}.** Every figure below comes from the "
                  "runs that were done; see the run counts."
                  + (f" `tools/seqbench-report run --resume {os.path.dirname(path) or '.'}` "
                     "finishes it."
                     if results.interrupted or results.stopped_by_failure else ""), ""]
    lines.append(f"- Date: {machine['date']}"
                 + (f" to {context['finished']}" if context.get("finished") else "")
                 + f"; source revision {context.get('revision') or '?'}")
    lines.append(f"- Machine: {machine.get('host_name') or '?'}: {machine['cpu_model'] or '?'}, "
                 f"{machine['logical_cpus']} logical CPUs (this run could use "
                 f"{machine['usable_cpus'] or '?'}), {machine['kernel']}")
    for name in presets:
        tc = context["presets"][name]
        lines.append(f"- Preset `{name}`: {tc.get('compiler_version') or tc.get('compiler') or '?'}"
                     f", {tc.get('standard_library') or '?'} "
                     f"{tc.get('standard_library_version') or ''}".rstrip()
                     + f", build type {tc.get('build_type') or '?'}"
                     + (f", flags `{tc.get('compile_flags') or tc['cxx_flags']}`"
                        if tc.get("compile_flags") or tc.get("cxx_flags") else "")
                     + (f"; Windows programs run under {tc['runs_under'].get('wine_version') or 'Wine'}"
                        if tc.get("runs_under") else ""))
    if allocators != [DEFAULT_ALLOCATOR]:
        lines.append("- Allocators: " + "; ".join(
            _allocator_line(a, context, presets) for a in allocators))
    counts = ", ".join(f"{n}×{c}" for n, c in run["pairs"])
    lines.append(f"- Sweep: n×repetitions {counts}; each executable run {run['repeat']} times, "
                 f"interleaved, after {run.get('warmup', 0)} unrecorded warm-up run(s); "
                 "seqbench1's quadratic rows up to "
                 + (f"n={run['quadratic_limit']}" if run["quadratic_limit"] else "no size"))
    placement = layouts.describe(context)
    if placement:
        lines.append(f"- {placement}")
    lines.append(f"- Wall time: {clock(results.seconds)} for {results.jobs_done} of "
                 f"{results.jobs_planned} runs ({state})")
    for name in presets:
        tick = context["presets"][name].get("tick_counter")
        if tick:
            lines.append(f"- Tick counter ({name}): {_describe_tick(tick)}")
    lines.append("")
    for w in context.get("warnings", []):
        lines.append(f"> **Warning:** {w}")
        lines.append("")
    if results.failures:
        lines.append(f"**Failures: {len(results.failures)}**"
                     + (" (the run stopped at the first; `--keep-going` runs past them)"
                        if results.stopped_by_failure else "") + ":")
        lines.append("")
        lines += [f"- {f}" for f in results.failures[:50]]
        if len(results.failures) > 50:
            lines.append(f"- … {len(results.failures) - 50} more")
        lines.append("")
    if results.faults:
        lines.append(f"**Faults: {len(results.faults)} fault lines** (see faults.csv; the "
                     "cells of those entries are marked !):")
        lines.append("")
        for f in results.faults[:50]:
            variant = f.preset if f.allocator == DEFAULT_ALLOCATOR else f"{f.preset}/{f.allocator}"
            lines.append(f"- {variant} {f.exe} {f.args} (repetition {f.repetition}), entry "
                         f"n={f.size}: `{f.line}`")
        if len(results.faults) > 50:
            lines.append(f"- … {len(results.faults) - 50} more")
        lines.append("")
    else:
        lines += ["Faults: none.", ""]
    if cells:
        for text in noise_headline(cells, context):
            lines += [text, ""]
    lines += ["How to read a cell: median µs per sort ±err% [interval of the median]. err% is "
              "the median absolute deviation of the runs over their median: half of the runs "
              "lie within it. The interval is a distribution-free confidence interval of the "
              "median from the ordered runs (its level is in summary.csv). Marks: "
              + "; ".join(f"{f.mark} {f.meaning}" for f in FLAGS) + ".", ""]
    for note in notes:
        lines += [f"Note: {note}", ""]

    for name, group in groups(cells).items():
        program = PROGRAMS[group[0].program]
        lines += [f"## {name}", ""]
        legend = f"Median µs per sort over {run_counts(group)}."
        if program.name == "seqbench1":
            legend += " In brackets: the ratio to std::sort at the same n."
        elif program.name == "seqbench2":
            legend += (" In brackets: the ratio to std::sort called the same way "
                       "(arg2 rows to std::sort(arg2), arg3 rows to std::sort(arg3)).")
        if program.block_timed:
            legend += " The ticks are read once around all the sorts of an entry."
        else:
            legend += (" The ticks are read around each sort, so each reading's cost lies "
                       "inside every sort (¤ where it is over 1% of the cell).")
        lines += [legend, ""]
        if len(allocators) > 1:
            lines += [f"One table per allocator; from the second on, each cell also gives its "
                      f"ratio to {allocators[0]}'s median.", ""]
        for preset in presets:
            for allocator in allocators:
                if not any(s.preset == preset and s.allocator == allocator for s in group):
                    continue
                heading = [f"preset {preset}"] if len(presets) > 1 else []
                if len(allocators) > 1:
                    heading.append(f"allocator {allocator}")
                if heading:
                    lines += [f"### {name}, {', '.join(heading)}", ""]
                footnotes: List[str] = []
                lines += _table(group, preset, footnotes, allocator,
                                allocators[0] if allocator != allocators[0] else None)
                lines.append("")
                if footnotes:
                    lines += ["- " + f for f in footnotes]
                    lines.append("")
        if name in plot_names:
            lines += [f"![{name}: ns per element against n, with the interval of each median]"
                      f"({plot_names[name]})", ""]
    files.write_text(path, "\n".join(lines))
