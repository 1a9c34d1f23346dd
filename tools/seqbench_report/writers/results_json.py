"""results.json: a result directory's cells in the JSON schema that
Google Benchmark writes with --benchmark_format=json, so that its compare.py
and the dashboards that read that schema take seqbench results unchanged.

A "context" object describes the machine and the run; the "benchmarks"
array holds, per cell, one "iteration" record per run (in the order of the
runs) followed by the cell's aggregates mean, median, stddev and cv. A
cell's name is program-type/case-key/n/preset:P/allocator:A, every part
always there, so that the records of two runs of any shape (one preset or
several) pair up by name; a run of several revisions (--rev) adds rev:LABEL
after the preset, since its cells differ in that alone. Times are nanoseconds per sort.

The cells of a counts run follow the timed ones, one "iteration" record per
counts run, named like a timed cell with /est_cycles after it: its
real_time and cpu_time are the estimated cycles per sort, which compare.py
then compares as it compares times, and the counters (instructions, cache
misses, branches, est_cycles) are user counters of the record, per element
sorted. The schema takes no unit but a time's, so such a record's time_unit
says ns; its name, label and the context say that it is a count. A counts
cell and a timed cell of one run are different runs (under the simulator,
often with fewer repetitions), so they are records of their own, and the
names keep them apart: compare.py pairs counts with counts, times with
times. Counts repeat, so their records have no aggregates.
"""
import math
from typing import Dict, List, Optional, Sequence, Tuple

from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from . import counts_text
from ..storage import files
from ..measurement import layouts
from ..measurement import revisions
from ..core import allocators as allocators_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import EXECUTABLES, PROGRAMS, case_key
from ..measurement.records import Measurement
from ..judgement.summary import Summary, measurement_key
from .report import compiler_text

TIME_UNIT = "ns"
NS_PER_US = 1000.0
RELEASE_TYPES = {"release", "relwithdebinfo", "minsizerel"}
# The parts of a name after program-type/case/n, in this order: every
# dimension that tells two configurations of one cell apart, always given,
# so that a name means the same cell in a run of any shape.
DIMENSIONS = ("preset", "allocator")
# What the name of a counts record ends with: what its real_time holds.
COUNTS_SUFFIX = counts_mod.CYCLES
COUNTS_LABEL = "estimated cycles per sort, counted under callgrind: not a time"


def benchmark_name(cell: Summary) -> str:
    """'seqbench3-int/vector_quick_sort/1000/preset:gcc/allocator:glibc'."""
    name = f"{cell.program}-{cell.type_name}/{case_key(cell.program, cell.case)}/{cell.size}"
    for dimension in DIMENSIONS:
        value = getattr(cell, dimension)
        if dimension == "preset":
            # A run of several revisions names each cell's: rev:LABEL.
            value, label = revisions.split(value)
            if label is not None:
                value += f"/rev:{label}"
        name += f"/{dimension}:{value}"
    return name


def counts_name(cell) -> str:
    """'seqbench3-int/vector_quick_sort/1000/preset:gcc/allocator:glibc/est_cycles'."""
    return f"{benchmark_name(cell)}/{COUNTS_SUFFIX}"


def _order(cell: Summary) -> Tuple:
    exe = f"{cell.program}-{cell.type_name}"
    program = PROGRAMS.get(cell.program)
    cases = [c.name for c in program.cases] if program else []
    return (EXECUTABLES.index(exe) if exe in EXECUTABLES else len(EXECUTABLES), exe,
            cases.index(cell.case) if cell.case in cases else len(cases), cell.case)


def aggregates(cell: Summary, runs: int) -> Optional[Dict[str, float]]:
    """A cell's aggregates, the figures of summary.csv: mean, median, sample
    standard deviation, and the coefficient of variation as the fraction
    Google Benchmark writes. None below two runs, where it writes none."""
    if runs < 2 or None in (cell.median, cell.mean, cell.sd):
        return None
    return {"mean": cell.mean, "median": cell.median, "stddev": cell.sd,
            "cv": cell.cv / 100.0 if cell.cv is not None else 0.0}


def _families(cells: Sequence, presets: Sequence[str], allocators: Sequence[str],
              first: int = 0) -> Tuple[List, Dict[Tuple, int], Dict[Tuple, Dict[Tuple, int]]]:
    """The cells in the order of their records, each family's index (from
    first on) and each instance's index within its family. A family is a
    program, type and case; its instances are its sizes, and under each
    size its presets and allocators in the order given."""
    families: Dict[Tuple, Dict[Tuple, int]] = {}
    ordered = sorted(cells, key=_order)
    for cell in ordered:
        families.setdefault(_order(cell), {}).setdefault(
            (cell.preset, cell.allocator, cell.size), 0)
    family_index = {family: first + i for i, family in enumerate(families)}
    for instances in families.values():
        for i, instance in enumerate(sorted(instances, key=lambda k: (
                k[2], presets.index(k[0]) if k[0] in presets else len(presets),
                allocators.index(k[1]) if k[1] in allocators else len(allocators)))):
            instances[instance] = i
    ordered.sort(key=lambda c: (family_index[_order(c)],
                                families[_order(c)][(c.preset, c.allocator, c.size)]))
    return ordered, family_index, families


def benchmarks(measurements: Sequence[Measurement], cells: Sequence[Summary],
               presets: Sequence[str], allocators: Sequence[str]) -> List[Dict[str, object]]:
    runs: Dict[tuple, List[Measurement]] = {}
    for m in measurements:
        runs.setdefault(measurement_key(m), []).append(m)
    ordered, family_index, families = _families(cells, presets, allocators)

    out: List[Dict[str, object]] = []
    for cell in ordered:
        name = benchmark_name(cell)
        timed = [m for m in sorted(runs.get(cell.key, []), key=lambda m: m.repetition)
                 if m.us is not None and math.isfinite(m.us)]
        common = {
            "family_index": family_index[_order(cell)],
            "per_family_instance_index": families[_order(cell)][
                (cell.preset, cell.allocator, cell.size)],
            "run_name": name,
        }
        # A run's place among the cell's rounds: a round run again in place of
        # a slow one takes the place of the round it replaced.
        rounds = sorted({m.repetition for m in runs.get(cell.key, [])})
        for m in timed:
            out.append({"name": name, **common, "run_type": "iteration",
                        "repetitions": len(timed), "repetition_index": rounds.index(m.repetition),
                        "threads": 1, "iterations": m.count, "real_time": m.us * NS_PER_US,
                        "cpu_time": m.us * NS_PER_US, "time_unit": TIME_UNIT, "label": cell.case})
        figures = aggregates(cell, len(timed))
        for aggregate, value in (figures or {}).items():
            figure = value if aggregate == "cv" else value * NS_PER_US
            out.append({"name": f"{name}_{aggregate}", **common, "run_type": "aggregate",
                        "repetitions": len(timed), "threads": 1, "aggregate_name": aggregate,
                        "aggregate_unit": "percentage" if aggregate == "cv" else "time",
                        "iterations": len(timed), "real_time": figure, "cpu_time": figure,
                        "time_unit": TIME_UNIT, "label": cell.case})
    return out


def count_benchmarks(count_cells: Sequence, presets: Sequence[str], allocators: Sequence[str],
                     first_family: int = 0) -> List[Dict[str, object]]:
    """One record per run of each counts cell: the estimated cycles per sort
    as its real_time and cpu_time, every counter per element sorted. Their
    families are numbered from first_family on, after the timed cells'."""
    ordered, family_index, families = _families(count_cells, presets, allocators, first_family)
    out: List[Dict[str, object]] = []
    for cell in ordered:
        name = counts_name(cell)
        common = {
            "family_index": family_index[_order(cell)],
            "per_family_instance_index": families[_order(cell)][
                (cell.preset, cell.allocator, cell.size)],
            "run_name": name,
        }
        # A run per round and code layout: in the order of the rounds, and
        # within a round of the layouts' offsets, so that the records of two
        # runs of one plan pair up by their place.
        labels = cell.layouts or [""] * cell.n_runs
        ordered = sorted(zip(cell.runs, labels, cell.events),
                         key=lambda r: (r[0], layouts.parse_label(r[1]) or (0, 0)))
        for index, (_, _, events) in enumerate(ordered):
            figures = counts_mod.figures(events)
            cycles = figures[counts_mod.CYCLES] / cell.count
            out.append({"name": name, **common, "run_type": "iteration",
                        "repetitions": cell.n_runs, "repetition_index": index,
                        "threads": 1, "iterations": cell.count, "real_time": cycles,
                        "cpu_time": cycles, "time_unit": TIME_UNIT,
                        "label": f"{cell.case}: {COUNTS_LABEL}",
                        **{f: cells_mod.per_element(figures[f], cell.size, cell.count)
                           for f in counts_mod.FIGURES},
                        **{a: cells_mod.per_element(events[a], cell.size, cell.count)
                           for a in counts_mod.ALLOCATIONS if a in events}})
    return out


def _toolchain(name: str, tc: Dict[str, object]) -> str:
    parts = [compiler_text(tc)]
    if tc.get("standard_library"):
        parts.append(f"{tc['standard_library']} {tc.get('standard_library_version') or ''}".strip())
    if tc.get("c_runtime"):
        parts.append(f"C runtime {tc['c_runtime']}")
    parts.append(f"build type {tc.get('build_type') or '?'}")
    flags = tc.get("compile_flags") or tc.get("cxx_flags")
    if flags:
        parts.append(f"flags {flags}")
    return f"{name}: " + ", ".join(parts)


def _caches_text(caches: Dict[str, object]) -> str:
    parts = []
    for name, c in caches.items():
        c = c if isinstance(c, dict) else {}
        parts.append(f"{name} {c.get('bytes', '?')} B, {c.get('ways', '?')} ways, "
                     f"{c.get('line_bytes', '?')} B lines")
    return "; ".join(parts)


def counts_context(run: Dict[str, object]) -> Dict[str, object]:
    """seqbench's fields on the counts: what their records hold, and how
    they were counted as the run recorded it (the simulator, its fixed
    caches, the cost model of the estimated cycles)."""
    plan = run.get("counts") if isinstance(run.get("counts"), dict) else {}
    return {
        "seqbench_counts": (
            f"records named .../{COUNTS_SUFFIX} are runs under valgrind's "
            f"{plan.get('tool') or 'callgrind'}, counted over each cell's timed intervals: "
            "their real_time and cpu_time are the estimated cycles per sort (the cost model "
            "below), a count and not a time, and time_unit says ns only because this schema "
            "takes no other unit; 'iterations' is the repetition count, and the counters "
            f"({', '.join(counts_mod.FIGURES)}) are per element sorted, as are, where a "
            "native run beside the counts run counted them, the interval's allocations "
            f"({', '.join(counts_mod.ALLOCATIONS)}). Counts repeat, so "
            "these records have no aggregates"),
        "seqbench_counts_valgrind": str(plan.get("valgrind") or ""),
        "seqbench_counts_caches": _caches_text(plan.get("caches") or {}) + " (simulated, "
                                  "the same on every machine, not this machine's)",
        # The estimated cycles here are reckoned from the counts with this
        # tool's cost model, whichever the run recorded.
        "seqbench_counts_cost_model": "estimated cycles = " + counts_text.cost_text()
        + ("" if (plan.get("cost_model") or counts_mod.COST) == counts_mod.COST
           else f" (the run recorded another model, {plan.get('cost_model')}; these figures "
                "are reckoned anew from the counts)"),
        "seqbench_counts_plan": f"runs of each cell: {plan.get('repeat', '?')}; elements per "
                                f"cell: {plan.get('elements', '?')}",
    }


def benchmark_context(context: Dict[str, object], timed: bool = True,
                      counted: bool = False) -> Dict[str, object]:
    """The "context" object: the fields Google Benchmark writes, from what
    the run recorded (empty where a directory written by an older version
    did not record it), and seqbench's own, named seqbench_*: what the
    times are when the run has timed cells, the counts' facts when it has
    counts cells."""
    machine = context.get("machine", {})
    run = context.get("run", {})
    presets = run.get("presets", [])
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    toolchains = context.get("presets", {})
    first = toolchains.get(presets[0], {}) if presets else {}
    now = machine.get("cpu_mhz_now") or {}
    governors = machine.get("frequency_governors") or []
    bin_dirs = run.get("bin_dirs") or {
        p: f"{toolchains[p]['build_dir']}/bin" for p in presets
        if toolchains.get(p, {}).get("build_dir")}
    libraries = []
    for allocator in allocators:
        for preset in presets:
            info = toolchains.get(preset, {}).get("allocators", {}).get(allocator)
            if info:
                libraries.append(f"{allocator} ({preset}): " + (
                    allocators_mod.describe(allocator, info) if allocators_mod.own_runtime(info)
                    else f"{info.get('library') or 'not preloaded'}, {info.get('package')} "
                         f"{info.get('package_version') or '?'}"))
    missing = [k for k in ("host_name", "caches", "load_avg") if machine.get(k) is None]
    out = {
        "date": machine.get("date", ""),
        "host_name": machine.get("host_name") or "",
        "executable": " ".join(bin_dirs[p] for p in presets if p in bin_dirs),
        "num_cpus": machine.get("logical_cpus") or 0,
        "mhz_per_cpu": machine.get("mhz_per_cpu") or round(now.get("max", 0)),
        "cpu_scaling_enabled": bool(governors) and governors != ["performance"],
        "caches": machine.get("caches") or [],
        "load_avg": machine.get("load_avg") or [],
        "library_build_type": "release" if str(first.get("build_type") or "").lower()
        in RELEASE_TYPES else "debug",
        "seqbench_revision": context.get("revision") or "",
        "seqbench_presets": ",".join(presets),
        "seqbench_allocators": ",".join(allocators),
        "seqbench_toolchains": "; ".join(_toolchain(p, toolchains.get(p, {})) for p in presets),
        "seqbench_allocator_libraries": "; ".join(libraries),
        "seqbench_layouts": layouts.context_text(run),
    }
    if timed:
        out["seqbench_times"] = ("real_time is the program's time per sort in ns (its tick "
                                 "counter, averaged over 'iterations' sorts); the programs "
                                 "measure no CPU time, so cpu_time repeats real_time")
    if counted:
        out["seqbench_measure"] = ",".join(run.get("measure") or ["time"])
        out.update(counts_context(run))
    if missing:
        out["seqbench_note"] = ("this run did not record " + ", ".join(missing)
                                + "; they are left empty")
    return out


def write(path: str, measurements: Sequence[Measurement], cells: Sequence[Summary],
          context: Dict[str, object], count_cells: Sequence = ()) -> None:
    run = context.get("run", {})
    every = [*cells, *count_cells]
    presets = run.get("presets") or sorted({c.preset for c in every})
    allocators = run.get("allocators") or sorted({c.allocator for c in every})
    measure = run.get("measure") or ["time"]
    timed = benchmarks(measurements, cells, presets, allocators)
    first = 1 + max((r["family_index"] for r in timed), default=-1)
    counted = count_benchmarks(count_cells, presets, allocators, first)
    data = {"context": benchmark_context(context, "time" in measure or bool(timed),
                                         "counts" in measure or bool(counted)),
            "benchmarks": timed + counted}
    files.write_json(path, data, ensure_ascii=True)
