"""The run command: checks and builds the plan of a new run (or takes the
plan of the run it resumes), runs it, and writes the result directory."""
import datetime
import hashlib
import json
import os
import shutil
from typing import Dict, List, Sequence, Tuple

from . import allocators as allocators_mod
from . import context as context_mod
from . import extras, launch, layouts as layouts_mod
from . import page, plots, presets as presets_mod, report, results_json, runner, verdict
from .errors import BadInput, BuildFailed, EXIT_INTERRUPTED
from .options import (DEFAULT_ELEMENTS, DEFAULT_LAYOUTS, DEFAULT_REPEAT, DEFAULT_WARMUP, parse_list,
                      parse_presets, parse_programs, parse_sizes, positive)
from .summary import summarize_run

# seqbench1's slowest quadratic row (bubble sort) costs a few ns times n per
# element sorted; up to n * elements of this many a cell stays under a second.
QUADRATIC_BUDGET = 250_000_000

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def check_out_dir(path: str, force: bool) -> None:
    if os.path.exists(path):
        if not os.path.isdir(path):
            raise BadInput(f"--out {path}: exists and is not a directory")
        if os.listdir(path) and not force:
            raise BadInput(f"--out {path}: exists and is not empty (use --force to write into it)")


def empty_owned(path: str) -> List[str]:
    """Removes from path what a run of this tool writes there; returns what
    was removed. Anything else in path stays."""
    removed = []
    if not os.path.isdir(path):
        return removed
    for name in sorted(os.listdir(path)):
        if name in report.OWNED or any(name.startswith(p) for p in report.OWNED_PREFIXES):
            full = os.path.join(path, name)
            if os.path.isdir(full) and not os.path.islink(full):
                shutil.rmtree(full)
            else:
                os.remove(full)
            removed.append(name)
    return removed


def file_digest(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# Options that make a plan; --resume takes the plan of the run it continues.
PLAN_OPTIONS = ("preset", "allocator", "programs", "sizes", "repeat", "warmup", "elements",
                "quadratic_limit", "out", "bin_dir", "layouts", "layout_seed")


def _environments(names: Sequence[str], allocators: Sequence[str], exes: Sequence[str],
                  bin_dirs: Dict[str, str], toolchains: Dict[str, Dict[str, object]]
                  ) -> Dict[Tuple[str, str], Dict[str, str]]:
    """The environment of the programs of each preset and allocator, every
    preload proved in effect before any program runs; records each
    allocator in the preset's toolchain."""
    environments = {}
    probe = allocators_mod.Probe()
    try:
        for name in names:
            tc = toolchains[name]
            preloads = allocators_mod.prepare(
                allocators, name, [launch.executable_path(bin_dirs[name], e) for e in exes],
                tc.get("compiler"), f"{tc['cxx_flags']} {tc['linker_flags']}".split(), probe)
            tc["allocators"] = {a: p.context() for a, p in preloads.items()}
            for a, p in preloads.items():
                environments[(name, a)] = p.environment()
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    finally:
        probe.close()
    return environments


def new_plan(args, argv: Sequence[str], err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
    """Checks the options of a new run, builds its presets and returns the
    result directory, the run's context and the bin directory of each preset."""
    known = presets_mod.load_presets(SOURCE_DIR)
    exes = parse_programs(args.programs)
    sizes = parse_sizes(args.sizes)
    repeat = positive(args.repeat or str(DEFAULT_REPEAT), "--repeat", 1000)
    warmup = positive(args.warmup or str(DEFAULT_WARMUP), "--warmup", 100, zero=True)
    elements = positive(args.elements or str(DEFAULT_ELEMENTS), "--elements")
    if args.quadratic_limit is None:
        quadratic_limit = max([n for n in sizes if n * elements <= QUADRATIC_BUDGET], default=0)
    else:
        quadratic_limit = positive(args.quadratic_limit, "--quadratic-limit", zero=True)
    names = parse_presets(args.preset, known, args.bin_dir)
    # Executables run as they are (--bin-dir) take one layout unless asked.
    count = positive(args.layouts or str(DEFAULT_LAYOUTS if args.bin_dir is None else 1),
                     "--layouts", layouts_mod.MAX_LAYOUTS)
    seed = (positive(args.layout_seed, "--layout-seed", zero=True)
            if args.layout_seed is not None else layouts_mod.new_seed())
    offsets = layouts_mod.offsets(count, seed)
    try:
        allocators = allocators_mod.parse_names(
            parse_list(args.allocator or [allocators_mod.DEFAULT], "--allocator"))
        flags = {name: "" if name not in known else " ".join(
                     v for k, v in presets_mod.read_cache(known[name].binary_dir).items()
                     if k.startswith("CMAKE_CXX_FLAGS"))
                 for name in names}
        # What the presets refuse comes before anything is installed.
        for name in names:
            for allocator in allocators:
                allocators_mod.check_preset(allocator, name, flags[name], packages=False)
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    if args.bin_dir is not None:
        if not os.path.isdir(args.bin_dir):
            raise BadInput(f"--bin-dir {args.bin_dir}: no such directory")
        missing = [e for e in exes
                   if not os.access(launch.executable_path(args.bin_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"--bin-dir {args.bin_dir}: no executable {', '.join(missing)}")
    out_dir = args.out or os.path.join(
        SOURCE_DIR, "out", datetime.datetime.now().strftime("run-%Y%m%d-%H%M%S"))
    check_out_dir(out_dir, args.force)
    # The packages of the allocators and the Windows presets, once the
    # options are known to be good: installed when missing, then checked.
    try:
        extras.install(SOURCE_DIR, names, allocators, err, built_here=args.bin_dir is None)
        for name in names:
            for allocator in allocators:
                allocators_mod.check_preset(allocator, name, flags[name])
    except (allocators_mod.AllocatorError, extras.ExtrasError) as e:
        raise BadInput(str(e))
    if args.force:
        removed = empty_owned(out_dir)
        if removed:
            err.write(f"seqbench-report: --force: removed {', '.join(removed)} from {out_dir}\n")

    bin_dirs, toolchains = {}, {}
    for name in names:
        if args.bin_dir is not None:
            bin_dirs[name] = os.path.abspath(args.bin_dir)
            binary_dir = os.path.dirname(bin_dirs[name])
        else:
            preset = known[name]
            err.write(f"seqbench-report: building preset {name} in {preset.binary_dir}\n")
            logs = os.path.join(out_dir, "logs")
            os.makedirs(logs, exist_ok=True)
            log = os.path.join(logs, f"build-{name}.log")
            try:
                if count > 1:
                    err.write(f"seqbench-report: linking {len(exes)} executables at {count} code "
                              f"offsets ({', '.join(map(str, offsets))} bytes)\n")
                    layouts_mod.build_variants(SOURCE_DIR, preset, exes, offsets, log)
                else:
                    presets_mod.build(SOURCE_DIR, preset, exes, log)
            except presets_mod.PresetError as e:
                raise BuildFailed(str(e) if count == 1 else
                                  f"the {count} code layouts cannot be built: {e}")
            bin_dirs[name] = preset.bin_dir
            binary_dir = preset.binary_dir
        toolchains[name] = presets_mod.toolchain(binary_dir)
        toolchains[name]["bin_dir"] = bin_dirs[name]
        toolchains[name]["tick_counter"] = context_mod.tick_counter(SOURCE_DIR, binary_dir)
        toolchains[name]["executables"] = {
            e: file_digest(launch.executable_path(bin_dirs[name], e)) for e in exes}
        if count > 1:
            toolchains[name]["layout_executables"] = _layout_executables(
                name, bin_dirs[name], exes, offsets, seed, args.bin_dir is not None)
    environments = _environments(names, allocators, exes, bin_dirs, toolchains)
    os.makedirs(out_dir, exist_ok=True)

    machine = context_mod.machine()
    context: Dict[str, object] = {
        "machine": machine,
        "revision": context_mod.git_revision(SOURCE_DIR),
        **context_mod.git_commit(SOURCE_DIR),
        "presets": toolchains,
        "run": {
            "command": ["seqbench-report", *argv],
            "presets": names, "allocators": allocators, "bin_dirs": bin_dirs,
            "executables": exes, "sizes": sizes, "repeat": repeat,
            "warmup": warmup, "elements": elements, "quadratic_limit": quadratic_limit,
            "pairs": [[n, runner.repetition_count(n, elements)] for n in sizes],
            "layouts": layouts_mod.context_record(count, seed, offsets),
        },
        "warnings": [],
    }
    warnings = [context_mod.governor_warning(machine)]
    warnings += [presets_mod.build_warning(n, toolchains[n]) for n in names]
    beyond = [n for n in sizes if n > elements]
    if beyond:
        warnings.append(f"--elements {elements} is smaller than n={', '.join(map(str, beyond))}: "
                        "a run sorts one block of n elements there, more than --elements")
    for w in warnings:
        if w:
            context["warnings"].append(w)
            err.write(f"seqbench-report: warning: {w}\n")
    return out_dir, context, bin_dirs, environments


def _layout_executables(name: str, bin_dir: str, exes: Sequence[str], offsets: Sequence[int],
                        seed: int, given: bool) -> Dict[str, Dict[str, str]]:
    """The digest of every executable of every layout, each layout proved to
    run before any run starts; BadInput names a layout that is missing or
    does not run."""
    dirs = [layouts_mod.Layout(i + 1, o).bin_dir(bin_dir, len(offsets))
            for i, o in enumerate(offsets)]

    def what(i: int) -> str:
        return f"preset {name}: layout {i + 1} of {len(offsets)} (code offset {offsets[i]} bytes)"
    for i, layout_dir in enumerate(dirs):
        missing = [e for e in exes
                   if not os.access(launch.executable_path(layout_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"{what(i)}: no executable {', '.join(missing)} in {layout_dir}"
                           + ("; with --bin-dir, build the variants there first "
                              f"(-DSEQBENCH_CODE_OFFSETS=\"{';'.join(map(str, offsets))}\") and "
                              f"give --layout-seed {seed}, or run --layouts 1" if given else ""))
    digests: Dict[str, Dict[str, str]] = {}
    for i, layout_dir in enumerate(dirs):
        problem = layouts_mod.check_runs(layout_dir, exes[0], launch.command)
        if problem:
            raise BadInput(f"{what(i)} cannot be run: {problem}")
        digests[str(offsets[i])] = {e: file_digest(launch.executable_path(layout_dir, e))
                                    for e in exes}
    return digests


def resumed_plan(args, err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
    """The result directory, context and bin directories of the run that
    --resume continues, checked against what is on disk now."""
    given = [o for o in PLAN_OPTIONS if getattr(args, o) is not None] + \
        (["force"] if args.force else [])
    if given:
        raise BadInput("--resume continues a run with its own plan: leave out "
                       + ", ".join("--" + o.replace("_", "-") for o in given))
    out_dir = args.resume
    path = os.path.join(out_dir, "context.json")
    try:
        with open(path, encoding="utf-8") as f:
            context = json.load(f)
        run, state = context["run"], context["state"]
        names = run["presets"]
        bin_dirs = {n: context["presets"][n]["bin_dir"] for n in names}
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise BadInput(f"--resume {out_dir}: not a result directory of this tool ({e})")
    if state.get("complete"):
        raise BadInput(f"--resume {out_dir}: the run is complete; nothing to resume")
    changed = []
    for n in names:
        for exe, digest in context["presets"][n].get("executables", {}).items():
            path = launch.executable_path(bin_dirs[n], exe)
            if not os.path.isfile(path) or file_digest(path) != digest:
                changed.append(f"{n} {exe}")
        for offset, digests in context["presets"][n].get("layout_executables", {}).items():
            for exe, digest in digests.items():
                path = launch.executable_path(os.path.join(bin_dirs[n], f"offset-{offset}"), exe)
                if not os.path.isfile(path) or file_digest(path) != digest:
                    changed.append(f"{n} {exe} at code offset {offset}")
    if changed:
        raise BadInput(f"--resume {out_dir}: executables changed or gone since the run began "
                       f"({', '.join(changed)}); start a new run")
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    environments = _environments(names, allocators, run["executables"], bin_dirs,
                                 context["presets"])
    err.write(f"seqbench-report: resuming {out_dir}: {state.get('jobs_done')} of "
              f"{state.get('jobs_planned')} runs were done\n")
    return out_dir, context, bin_dirs, environments


def command(args, argv: Sequence[str], err, out=None) -> int:
    """Runs `run` with its parsed options; returns the exit status."""
    if args.resume is not None:
        out_dir, context, bin_dirs, environments = resumed_plan(args, err)
    else:
        out_dir, context, bin_dirs, environments = new_plan(args, argv, err)
    run = context["run"]
    names = run["presets"]
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]

    jobs = runner.plan(names, run["executables"], run["sizes"], run["repeat"], run["elements"],
                       run["quadratic_limit"], allocators, *layouts_mod.planned(run))
    results = runner.Results()
    state = context.get("state") or {}
    sessions = list(state.get("sessions", []))
    done = set()
    if args.resume:
        done = runner.read_back(jobs, out_dir, results, err)
        results.failures.clear()        # the failed runs run again
    results.seconds = state.get("seconds", 0.0)
    session = {"started": context_mod.now(), "jobs_before": len(done),
               "load_avg": context_mod.load_average()}
    if not args.resume:
        err.write(f"seqbench-report: {len(jobs)} runs of {len(run['executables'])} executables x "
                  f"{len(names)} preset(s)"
                  + (f" x {len(allocators)} allocators" if len(allocators) > 1 else "")
                  + f" x {run['repeat']} repetitions"
                  + (f" over {len(layouts_mod.planned(run)[0])} layouts"
                     if len(layouts_mod.planned(run)[0]) > 1 else "")
                  + f" into {out_dir}\n")
    with runner.Stopper() as stopper:
        runner.execute(jobs, bin_dirs, out_dir, results, err, keep_going=args.keep_going,
                       warmup=run.get("warmup", 0), done=frozenset(done), stopper=stopper,
                       environments=environments)
        session.update(finished=context_mod.now(), jobs_after=results.jobs_done)
        context["state"] = {
            "complete": results.complete,
            "status": ("interrupted" if results.interrupted else
                       "stopped by a failure" if results.stopped_by_failure else
                       "failures" if results.failures else "complete"),
            "message": report.run_state(results),
            "jobs_done": results.jobs_done, "jobs_planned": results.jobs_planned,
            "failures": results.failures, "interrupted_by": results.interrupted,
            "fault_lines": len(results.faults),
            "seconds": round(results.seconds, 3),
            "sessions": sessions + [session],
            "load_avg_at_end": context_mod.load_average(),
        }
        context["finished"] = session["finished"]
        status = write(out_dir, context, results, args, err, out)
    if results.interrupted:
        err.write(f"seqbench-report: {results.interrupted}: {report.run_state(results)}; "
                  f"wrote {out_dir}; `tools/seqbench-report run --resume {out_dir}` finishes "
                  "it\n")
        return EXIT_INTERRUPTED
    return status


def write(out_dir: str, context: Dict[str, object], results: runner.Results, args, err,
          out=None) -> int:
    """Writes the CSV files, context.json, the plots, report.md and
    report.html from the runs done so far, and prints the summary on out;
    returns the exit status."""
    run = context["run"]
    names = run["presets"]
    toolchains = context["presets"]
    for (preset, exe), size in results.sizeof.items():
        toolchains[preset].setdefault("sizeof_type", {})[exe] = size
    ticks = {n: toolchains[n]["tick_counter"] for n in names}
    cells = summarize_run(results.measurements, context)
    bom = args.bom
    report.write_runs(os.path.join(out_dir, "runs.csv"), results, bom)
    report.write_summary(os.path.join(out_dir, "summary.csv"), cells, bom)
    report.write_faults(os.path.join(out_dir, "faults.csv"), results, bom)
    report.write_context(os.path.join(out_dir, "context.json"), context)
    results_json.write(os.path.join(out_dir, "results.json"), results.measurements, cells, context)

    notes = list(results.notes)
    if any(t.get("estimate") for t in ticks.values()):
        notes.append("the tick-read cost is only an estimate from Python's clock, so no cell is "
                     "judged by it (¤).")
    plot_names = {}
    grouped = report.groups(cells)
    if args.no_plots:
        notes.append("no plot files were asked for (--no-plots); report.html has the charts.")
    elif grouped:
        plots.draw(os.path.join(out_dir, "plots"), grouped, cells, context)
        plot_names = {g: f"plots/{g}.svg" for g in grouped}
    if not bom:
        notes.append("the CSV files are UTF-8 without a byte order mark; for a spreadsheet that "
                     "needs one, run with --bom (or import them as UTF-8).")
    report.write_report(os.path.join(out_dir, "report.md"), results, cells, context,
                        plot_names, notes)
    html = os.path.join(out_dir, "report.html")
    state = report.run_state(results)
    page.write(html, page.report_page(cells, context, state, results.complete, notes))
    if results.faults:
        err.write(f"seqbench-report: {len(results.faults)} fault lines; see "
                  f"{os.path.join(out_dir, 'faults.csv')}\n")
    for f in results.failures:
        err.write(f"seqbench-report: {f}\n")
    err.write(f"seqbench-report: wrote {out_dir} ({state}, "
              f"{report.clock(results.seconds)} of runs)\n")
    if out is not None:
        verdict.print_lines(out, verdict.run_lines(
            cells, context, f"{state} in {report.clock(results.seconds)}", html))
    if results.failures or results.faults:
        return 1
    return 0
