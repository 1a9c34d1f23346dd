"""The files of a result directory: runs.csv, summary.csv, faults.csv,
context.json and report.md."""
import csv
import json
import math
import os
from typing import Dict, List, Optional, Sequence

from .allocators import DEFAULT as DEFAULT_ALLOCATOR
from .programs import PROGRAMS, case_by_name
from .runner import Results
from .summary import Summary

RUNS_COLUMNS = ["program", "type", "preset", "allocator", "case", "size", "count", "repetition",
                "us_per_sort"]
SUMMARY_COLUMNS = ["program", "type", "preset", "allocator", "case", "size", "count", "runs",
                   "median_us", "min_us", "max_us", "cv_percent", "ns_per_element", "flags"]


def number(v: Optional[float], digits: int = 10) -> str:
    """A figure for a CSV cell: empty when absent, inf or nan as such."""
    if v is None:
        return ""
    if math.isnan(v):
        return "nan"
    return f"{v:.{digits}g}"


def write_runs(path: str, results: Results) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(RUNS_COLUMNS)
        for m in results.measurements:
            w.writerow([m.program, m.type_name, m.preset, m.allocator, m.case, m.size, m.count,
                        m.repetition, number(m.us)])


def write_summary(path: str, cells: Sequence[Summary]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(SUMMARY_COLUMNS)
        for s in cells:
            w.writerow([s.program, s.type_name, s.preset, s.allocator, s.case, s.size, s.count,
                        len(s.values), number(s.median), number(s.minimum), number(s.maximum),
                        number(s.cv, 4), number(s.ns_per_element, 6), "; ".join(s.flags)])


def write_faults(path: str, results: Results) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["preset", "allocator", "executable", "arguments", "repetition", "entry_size",
                    "kind", "index", "line"])
        for r in results.faults:
            w.writerow([r.preset, r.allocator, r.exe, r.args, r.repetition, r.size, r.kind,
                        r.index, r.line])


def write_context(path: str, context: Dict[str, object]) -> None:
    with open(path, "w", encoding="utf-8") as f:
        json.dump(context, f, indent=2, ensure_ascii=False)
        f.write("\n")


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


def _clock(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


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
            text = "—" if s.median is None else f"{s.median:.3f}"
            base = by_key.get((case.baseline, n)) if case.baseline else None
            ratios = []
            if base and base.median and s.median is not None:
                ratios.append(f"{s.median / base.median:.2f}×")
            other = first.get((case.name, n))
            if other and other.median and s.median is not None:
                ratios.append(f"{s.median / other.median:.2f}× {first_allocator}")
            if ratios:
                text += f" ({', '.join(ratios)})"
            if s.flags:
                footnotes.append(f"{case.name}, n={n}: " + "; ".join(s.flags))
                text += " †"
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


def write_report(path: str, results: Results, cells: Sequence[Summary],
                 context: Dict[str, object], plot_names: Dict[str, str],
                 notes: Sequence[str]) -> None:
    """report.md: the run's head (machine, presets, sweep, warnings, faults,
    failure), then per program and type a table of median microseconds."""
    machine = context["machine"]
    run = context["run"]
    presets = run["presets"]
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    lines = ["# seqbench report", ""]
    lines.append(f"- Date: {machine['date']}; source revision {context.get('revision') or '?'}")
    lines.append(f"- Machine: {machine['cpu_model'] or '?'}, {machine['logical_cpus']} logical "
                 f"CPUs (this run could use {machine['usable_cpus'] or '?'}), {machine['kernel']}")
    for name in presets:
        tc = context["presets"][name]
        lines.append(f"- Preset `{name}`: {tc.get('compiler_version') or tc.get('compiler') or '?'}"
                     f", {tc.get('standard_library') or '?'} "
                     f"{tc.get('standard_library_version') or ''}".rstrip()
                     + f", build type {tc.get('build_type') or '?'}"
                     + (f", flags `{tc.get('compile_flags') or tc['cxx_flags']}`"
                        if tc.get("compile_flags") or tc.get("cxx_flags") else ""))
    if allocators != [DEFAULT_ALLOCATOR]:
        lines.append("- Allocators: " + "; ".join(
            _allocator_line(a, context, presets) for a in allocators))
    counts = ", ".join(f"{n}×{c}" for n, c in run["pairs"])
    lines.append(f"- Sweep: n×repetitions {counts}; each executable run {run['repeat']} times, "
                 "interleaved; seqbench1's quadratic rows up to "
                 + (f"n={run['quadratic_limit']}" if run["quadratic_limit"] else "no size"))
    lines.append(f"- Wall time: {_clock(results.seconds)} for {results.jobs_done} of "
                 f"{results.jobs_planned} runs")
    tick = context["presets"][presets[0]].get("tick_counter") if presets else None
    if tick:
        lines.append(f"- Tick counter ({presets[0]}): {tick['ticks_per_second']} ticks/s, "
                     f"resolution {tick['resolution_ns']:g} ns, a reading costs "
                     f"{tick['read_cost_ns']:.1f} ns")
    lines.append("")
    for w in context.get("warnings", []):
        lines.append(f"> **Warning:** {w}")
        lines.append("")
    if results.failure:
        lines += ["**The run stopped early:** " + results.failure, ""]
    if results.faults:
        lines.append(f"**Faults: {len(results.faults)} fault lines** (see faults.csv):")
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
    flagged = sum(1 for s in cells if s.flags)
    reasons = [("a CV over 5% across the runs", "CV "),
               ("a time per sort under 1000 times the tick resolution", "tick resolution"),
               ("no time printed (---)", "no time"), ("a value that is not finite", "not a finite")]
    counted = [f"{sum(1 for s in cells if any(key in f for f in s.flags))} {text}"
               for text, key in reasons]
    counted = [c for c in counted if not c.startswith("0 ")]
    lines.append(f"Noise: {flagged} of {len(cells)} cells are flagged (†, reasons under each "
                 "table)" + (": " + "; ".join(counted) if counted else "") + ".")
    lines.append("")
    for note in notes:
        lines += [f"Note: {note}", ""]

    for name, group in groups(cells).items():
        program = group[0].program
        lines += [f"## {name}", ""]
        legend = f"Median µs per sort over {run['repeat']} runs."
        if program == "seqbench1":
            legend += " In brackets: the ratio to std::sort at the same n."
        elif program == "seqbench2":
            legend += (" In brackets: the ratio to std::sort called the same way "
                       "(arg2 rows to std::sort(arg2), arg3 rows to std::sort(arg3)).")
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
                    lines += ["- † " + f for f in footnotes]
                    lines.append("")
        if name in plot_names:
            lines += [f"![{name}: ns per element against n]({plot_names[name]})", ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
