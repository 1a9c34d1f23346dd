"""The files of a result directory: runs.csv, summary.csv, faults.csv,
context.json and report.md."""
import csv
import math
import os
from typing import Dict, List, Optional, Sequence, Tuple

from ..judgement import count_cells as cells_mod
from . import counts_text
from ..storage import files
from ..measurement import layouts
from ..core import allocators as allocators_mod
from ..measurement import context as context_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import PROGRAMS, case_key
from ..measurement.records import Results
from ..core.names import english
from ..judgement.summary import FLAGS, NOISE_LIMIT, Summary
from ..core.units import clock, percent_text, ratio_text, significant, size_text, time_text
from .verdict import agreement_text, groups, noise, saturation_text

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
OWNED = ["runs.csv", "summary.csv", "faults.csv", "counts.csv", "context.json", "report.md",
         "report.html", "results.json", "raw", "plots", "logs", "calibration.csv",
         "profiles", "functions.csv"]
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
                        s.layout_count, number(s.layout_spread, 4), boolean(any(s.flags.values()))]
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


def write_rows(path: str, columns: Sequence[str], rows: Sequence[Sequence[object]],
               bom: bool = False) -> None:
    """A CSV file of the result directory: a header and the rows."""
    with files.replacing(path, newline="", encoding=csv_encoding(bom)) as f:
        w = csv.writer(f)
        w.writerow(columns)
        w.writerows(rows)


def write_context(path: str, context: Dict[str, object]) -> None:
    files.write_json(path, context)


def group_name(program: str, type_name: str) -> str:
    return f"{program}-{type_name}"


def cell_text(s: Summary) -> str:
    """A cell of report.md: median time per element and its err%."""
    if s.median is None:
        return "—"
    text = f"{time_text(s.ns_per_element)} {percent_text(s.err)}"
    text += layout_spread_text(s)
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


def reference_variant(preset: str, allocator: str, presets: Sequence[str],
                      allocators: Sequence[str]) -> Optional[Tuple[str, str, str]]:
    """The variant a table's cells are set against, and its name: the first
    allocator under the same preset, else the first preset under the same
    allocator; None for the first of all."""
    if allocator != allocators[0]:
        return preset, allocators[0], allocators[0]
    if preset != presets[0]:
        return presets[0], allocator, presets[0]
    return None


def _table(cells: List[Summary], preset: str, allocator: str = DEFAULT_ALLOCATOR,
           reference: Optional[Tuple[str, str, str]] = None) -> List[str]:
    """Median time per element per case and size of one preset and
    allocator, with the ratio to the case's baseline; with reference
    (preset, allocator, name), each cell also gives its ratio to that
    variant's."""
    program = PROGRAMS[cells[0].program]
    sizes = sorted({s.size for s in cells})
    by_key = {(s.case, s.size): s for s in cells
              if s.preset == preset and s.allocator == allocator}
    first = {} if reference is None else {
        (s.case, s.size): s for s in cells
        if (s.preset, s.allocator) == reference[:2]}
    lines = ["| case | " + " | ".join(f"n={size_text(n)}" for n in sizes) + " |",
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
            if base and base is not s and base.median and s.median is not None:
                ratios.append(ratio_text(s.median / base.median))
            other = first.get((case.name, n))
            if other and other.median and s.median is not None:
                ratios.append(f"{ratio_text(s.median / other.median)} {reference[2]}")
            if ratios:
                text += f" ({', '.join(ratios)})"
            if s.flagged:
                text += " " + s.marks
            row.append(text)
        lines.append(f"| {english(program.name, case.name)} | " + " | ".join(row) + " |")
    return lines


def compiler_text(tc: Dict[str, object]) -> str:
    """A preset's compiler and what it compiles for, its target, where
    known: clang++ for Linux and for Windows say one version."""
    text = str(tc.get("compiler_version") or tc.get("compiler") or "?")
    return text + (f" for {tc['target']}" if tc.get("target") else "")


def runtime_text(tc: Dict[str, object]) -> str:
    """", C runtime ..." of a preset, where known; empty otherwise."""
    return f", C runtime {tc['c_runtime']}" if tc.get("c_runtime") else ""


def allocator_text(name: str, context: Dict[str, object], presets: Sequence[str]) -> str:
    """An allocator's package, version and the library its malloc resolved
    to, per preset where they differ."""
    seen: List[str] = []
    for preset in presets:
        info = ((context.get("presets") or {}).get(preset) or {}).get("allocators", {}).get(name)
        if not info:
            continue
        text = allocators_mod.describe(name, info)
        if allocators_mod.own_runtime(info):
            text = f"{preset}: {text}"
        if text not in seen:
            seen.append(text)
    return f"{name} ({'; '.join(seen) or '?'})"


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
    verdict, _, typical = noise(cells)
    share = len(noisy) / len(cells)
    with_outliers = sum(1 for s in cells if s.flags.get("outlier"))
    lines.append(f"**Noise: the run was {verdict}.** {len(noisy)} of {len(cells)} cells are "
                 f"noisy (err% over {NOISE_LIMIT:g}%, †); the typical cell's err% is "
                 f"{typical:.1f}%. {with_outliers} cells have an outlier run (°; "
                 f"{len(outlying)} of them are not noisy), which the median shrugs off.")
    extra = []
    if unknown:
        extra.append(f"{len(unknown)} with fewer than 2 runs (?)")
    if resolution:
        extra.append(f"{len(resolution)} timed too briefly for the tick counter (‡, ¤)")
    placement = layouts.spread_headline(cells)
    if placement:
        extra.append(placement)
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
    said = saturation_text(cells, context)
    if said:
        lines[-1] += f" **{said[0].upper() + said[1:]}.**"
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
        total = machine.get("logical_cpus")
        if machine.get("usable_cpus") and not context_mod.pinned(machine):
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
                 notes: Sequence[str], sections: Sequence[str] = (),
                 count_cells: Sequence = ()) -> None:
    """report.md: the run's head (state, machine, presets, sweep, warnings,
    faults, failures, noise), the lines of sections, then per program and
    type a table of median microseconds with their spread."""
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
                 f"{machine['logical_cpus']} logical CPUs ({context_mod.cpus_text(context)}), "
                 f"{machine['kernel']}")
    for name in presets:
        tc = context["presets"][name]
        lines.append(f"- Preset `{name}`: {compiler_text(tc)}"
                     f", {tc.get('standard_library') or '?'} "
                     f"{tc.get('standard_library_version') or ''}".rstrip()
                     + runtime_text(tc) + f", build type {tc.get('build_type') or '?'}"
                     + (f", flags `{tc.get('compile_flags') or tc['cxx_flags']}`"
                        if tc.get("compile_flags") or tc.get("cxx_flags") else "")
                     + (f"; Windows programs run under {tc['runs_under'].get('wine_version') or 'Wine'}"
                        if tc.get("runs_under") else ""))
    if allocators != [DEFAULT_ALLOCATOR]:
        lines.append("- Allocators: " + "; ".join(
            allocator_text(a, context, presets) for a in allocators))
    counts = ", ".join(f"{n}×{c}" for n, c in run["pairs"])
    timed = "time" in (run.get("measure") or ["time"])
    if timed:
        lines.append(f"- Sweep: n×repetitions {counts}; each executable run {run['repeat']} "
                     f"times, interleaved, after {run.get('warmup', 0)} unrecorded warm-up "
                     f"run{'' if run.get('warmup', 0) == 1 else 's'}; seqbench1's quadratic "
                     "rows up to "
                     + (f"n={run['quadratic_limit']}" if run["quadratic_limit"] else "no size"))
    if count_cells or run.get("counts"):
        lines.append("- " + counts_text.describe(context))
        frame = counts_text.frame_text(count_cells)
        if frame:
            lines.append("- Frame: " + frame)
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
    if count_cells:
        lines += ["Counts: " + agreement_text(count_cells) + ".", ""]
    lines += list(sections)
    if cells:
        lines += ["How to read a cell: the median time per element (one sort's time over n) of "
                  "the runs, ±err%: the median absolute deviation of the runs over their median "
                  "(half of the runs lie within it). The interval of each median, the time per "
                  "sort and the reasons for each mark are in summary.csv and, on hover, in "
                  "report.html. Marks: " + "; ".join(f"{f.mark} {f.meaning}" for f in FLAGS)
                  + ".", ""]
    for note in notes:
        lines += [f"Note: {note}", ""]

    for name, group in groups(cells).items():
        program = PROGRAMS[group[0].program]
        lines += [f"## {name}", ""]
        legend = f"Median time per element over {run_counts(group)}."
        baselines = sorted({english(program.name, c.baseline) for c in program.cases
                            if c.baseline})
        if baselines:
            legend += (f" In brackets: the ratio to {' / '.join(baselines)} at the same n"
                       + (" (called the same way)" if len(baselines) > 1 else "") + ".")
        if program.block_timed:
            legend += " The ticks are read once around all the sorts of an entry."
        else:
            legend += (" The ticks are read around each sort, so each reading's cost lies "
                       "inside every sort (¤ where it is over 1% of the cell).")
        lines += [legend, ""]
        variants = [(p, a) for p in presets for a in allocators
                    if any(s.preset == p and s.allocator == a for s in group)]
        if len(variants) > 1:
            lines += ["One table per " + " and ".join(
                (["preset"] if len(presets) > 1 else []) + (["allocator"] if len(allocators) > 1
                                                           else []))
                      + "; each cell after the first table also gives its ratio to the first "
                      "allocator of its preset, or the first preset of its allocator.", ""]
        for preset, allocator in variants:
            heading = [f"preset {preset}"] if len(presets) > 1 else []
            if len(allocators) > 1:
                heading.append(f"allocator {allocator}")
            if heading:
                lines += [f"### {name}, {', '.join(heading)}", ""]
            lines += _table(group, preset, allocator,
                            reference_variant(preset, allocator, presets, allocators))
            lines.append("")
        if name in plot_names:
            lines += [f"![{name}: time per element against n, with the interval of each "
                      f"median]({plot_names[name]})", ""]
    lines += count_section(count_cells, presets, allocators)
    files.write_text(path, "\n".join(lines))


def count_section(count_cells: Sequence, presets: Sequence[str],
                  allocators: Sequence[str]) -> List[str]:
    """report.md's counts: per program and type, each case's estimated
    cycles, instructions and mispredicted branches per element at each n."""
    if not count_cells:
        return []
    lines = ["# Counts", "",
             "Each cell: estimated cycles per element sorted (" + counts_text.cost_text()
             + "), then the instructions (i) and the mispredicted branches, conditional and "
             "indirect (m), per element"
             + ("; then " + counts_text.ALLOCATIONS_WORDS
                if counts_text.any_allocations(count_cells) else "")
             + "; every counter per element is in counts.csv. "
             f"{cells_mod.DISAGREE_MARK} marks a cell whose runs differ by more than "
             f"{100 * cells_mod.limit('instructions'):g}% in instructions or "
             f"{100 * cells_mod.AGREE_OTHER:g}% in another counter.", ""]
    for name, group in groups(count_cells).items():
        program = PROGRAMS[group[0].program]
        lines += [f"## {name}: counts", ""]
        variants = [(p, a) for p in presets for a in allocators
                    if any(c.preset == p and c.allocator == a for c in group)]
        for preset, allocator in variants:
            mine = [c for c in group if (c.preset, c.allocator) == (preset, allocator)]
            heading = ([f"preset {preset}"] if len(presets) > 1 else []) + \
                ([f"allocator {allocator}"] if len(allocators) > 1 else [])
            if heading:
                lines += [f"### {name}, {', '.join(heading)}: counts", ""]
            sizes = sorted({c.size for c in mine})
            lines.append("| case | " + " | ".join(f"n={size_text(n)}" for n in sizes) + " |")
            lines.append("|---|" + "---:|" * len(sizes))
            by = {(c.case, c.size): c for c in mine}
            for case in program.cases_for(group[0].type_name):
                row = [english(program.name, case.name)]
                for n in sizes:
                    c = by.get((case.name, n))
                    if c is None or c.cycles is None:
                        row.append("—")
                        continue
                    pe = c.per_element
                    allocated = counts_text.allocation_brief(c)
                    row.append(f"{significant(c.cycles)} · {significant(pe['instructions'])} i · "
                               f"{significant(pe['conditional_mispredicts'] + pe['indirect_mispredicts'])} m"
                               + (f" · {allocated}" if allocated else "") + c.marks)
                lines.append("| " + " | ".join(row) + " |")
            lines.append("")
    return lines
