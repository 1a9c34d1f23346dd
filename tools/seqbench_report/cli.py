"""Command line of seqbench-report.

Exit status: 0 done; 1 a build or a program failed, an output did not fit,
or a program printed fault lines; 2 bad input (nothing is run); 3 everything
but the plots was written (no gnuplot, or a plot failed); 130 interrupted
(everything from the runs done so far is written).
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import sys
from typing import Dict, List, Optional, Sequence, Tuple

from . import allocators as allocators_mod
from . import compare as compare_mod
from . import context as context_mod
from . import export as export_mod
from . import launch
from . import plots, presets as presets_mod, report, results_json, runner
from .programs import EXECUTABLES, PROGRAMS
from .summary import summarize_run

# The default sweep fits in about three minutes on two cores: string and
# SmpClass runs cost about a microsecond per element generated, so a size of
# 10^6 (add it with --sizes) alone would take a quarter of an hour over
# five runs. With 5 runs a cell sorts 5 x 10^5 elements in all.
DEFAULT_SIZES = [10, 100, 1000, 10000, 100000]
DEFAULT_ELEMENTS = 100000
DEFAULT_REPEAT = 5
DEFAULT_WARMUP = 1
EXIT_FAILED = 1
EXIT_BAD_INPUT = 2
EXIT_NO_PLOTS = 3
EXIT_INTERRUPTED = 130
# seqbench1's slowest quadratic row (bubble sort) costs a few ns times n per
# element sorted; up to n * elements of this many a cell stays under a second.
QUADRATIC_BUDGET = 250_000_000
INT_MAX = 2**31 - 1

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class BadInput(Exception):
    pass


class BuildFailed(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message)


def _parser() -> argparse.ArgumentParser:
    top = _Parser(prog="seqbench-report",
                  description="Runs the seqbench programs repeatedly and reports their tables "
                              "as CSV, markdown and plots.")
    sub = top.add_subparsers(dest="command", parser_class=_Parser)
    run = sub.add_parser("run", help="build the presets, run a size sweep, write a result directory")
    run.add_argument("--preset", action="append", metavar="P",
                     help="CMake preset to build and run (repeatable or comma list; default gcc)")
    run.add_argument("--programs", metavar="LIST",
                     help="executables (seqbench3-int) or programs (seqbench3, all its types), "
                          "comma-separated; default all 13")
    run.add_argument("--sizes", metavar="LIST",
                     help="element counts, comma-separated positive integers "
                          "(default 10,100,1000,10000,100000)")
    run.add_argument("--repeat", metavar="R",
                     help=f"runs of each executable, interleaved (default {DEFAULT_REPEAT})")
    run.add_argument("--warmup", metavar="N",
                     help=f"unrecorded runs of each executable before the measured rounds "
                          f"(default {DEFAULT_WARMUP})")
    run.add_argument("--elements", metavar="E",
                     help="elements one run sorts per cell: the repetition count of size n is "
                          f"E/n, at least 1 (default {DEFAULT_ELEMENTS})")
    run.add_argument("--quadratic-limit", metavar="N",
                     help="largest size at which seqbench1 times its quadratic sorts "
                          "(default: the largest n with n*E <= 2.5e8)")
    run.add_argument("--out", metavar="DIR", help="result directory (default out/run-DATE-TIME)")
    run.add_argument("--force", action="store_true",
                     help="reuse a non-empty DIR, removing what an earlier run wrote there")
    run.add_argument("--resume", metavar="DIR",
                     help="finish an interrupted or stopped run in DIR with its own plan")
    run.add_argument("--keep-going", action="store_true",
                     help="run the rest of the plan past a failing program")
    run.add_argument("--no-plots", action="store_true", help="draw no plots")
    run.add_argument("--bom", action="store_true",
                     help="write the CSV files with a UTF-8 byte order mark (for spreadsheets)")
    run.add_argument("--allocator", action="append", metavar="LIST",
                     help="memory allocators to run every executable under, preloaded and taking "
                          "turns within each round: " + ", ".join(allocators_mod.ALLOCATORS)
                          + " (repeatable or comma list; default glibc)")
    run.add_argument("--bin-dir", metavar="DIR",
                     help="run the executables in DIR as they are, without building; "
                          "--preset then only names them")
    exp = sub.add_parser("export", help="rewrite the files of a result directory from its raw "
                                        "outputs (also one written by an older version)")
    exp.add_argument("dir", metavar="DIR")
    exp.add_argument("--format", metavar="LIST", default="json",
                     help="json (results.json), csv (runs, summary and faults), md (report.md); "
                          "comma-separated (default json)")
    cmp = sub.add_parser("compare", help="compare two result directories cell by cell")
    cmp.add_argument("a", metavar="A")
    cmp.add_argument("b", metavar="B")
    cmp.add_argument("--a-preset", metavar="P", help="only the cells of preset P in A")
    cmp.add_argument("--b-preset", metavar="P", help="only the cells of preset P in B")
    cmp.add_argument("--a-allocator", metavar="A", help="only the cells of allocator A in A")
    cmp.add_argument("--b-allocator", metavar="A", help="only the cells of allocator A in B")
    cmp.add_argument("--out", metavar="DIR",
                     help="where compare.md and compare.csv go (default B/compare-with-NAME_OF_A)")
    return top


def _positive(text: str, what: str, limit: int = INT_MAX, zero: bool = False) -> int:
    if not re.fullmatch(r"[0-9]+", text.strip()) or (int(text) <= 0 and not zero):
        kind = "a non-negative" if zero else "a positive"
        raise BadInput(f"{what} must be {kind} integer, not {text!r}")
    value = int(text)
    if value > limit:
        raise BadInput(f"{what} must be at most {limit}, not {text}")
    return value


def parse_list(texts: Sequence[str], option: str) -> List[str]:
    """Every list option the same way: items separated by commas (the option
    may also be given more than once), blanks around an item ignored, no
    empty item and no item twice."""
    items: List[str] = []
    for text in texts:
        parts = [t.strip() for t in text.split(",")]
        if any(not t for t in parts):
            raise BadInput(f"{option} must be a comma-separated list without empty items, "
                           f"not {text!r}")
        for t in parts:
            if t in items:
                raise BadInput(f"{option} lists {t!r} twice")
            items.append(t)
    return items


def parse_sizes(text: Optional[str]) -> List[int]:
    if text is None:
        return list(DEFAULT_SIZES)
    sizes = [_positive(t, "every size") for t in parse_list([text], "--sizes")]
    if len(set(sizes)) != len(sizes):
        raise BadInput(f"--sizes lists a size twice: {text!r}")
    return sorted(sizes)


def parse_programs(text: Optional[str]) -> List[str]:
    if text is None:
        return list(EXECUTABLES)
    chosen = []
    for item in parse_list([text], "--programs"):
        if item in PROGRAMS:
            found = [e for e in EXECUTABLES if e.startswith(item + "-")]
        elif item in EXECUTABLES:
            found = [item]
        else:
            raise BadInput(f"unknown program {item!r}; known: {', '.join(PROGRAMS)} "
                           f"or one of {', '.join(EXECUTABLES)}")
        chosen += [e for e in found if e not in chosen]
    return [e for e in EXECUTABLES if e in chosen]


def parse_presets(values: Optional[Sequence[str]], known, bin_dir: Optional[str]) -> List[str]:
    names = parse_list(values or ["gcc"], "--preset")
    if bin_dir is not None:
        if len(names) != 1:
            raise BadInput("--bin-dir runs one set of executables: give at most one --preset")
        return names
    for n in names:
        if n not in known:
            raise BadInput(f"unknown preset {n!r}; known: {', '.join(sorted(known)) or 'none'}")
    return names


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
                "quadratic_limit", "out", "bin_dir")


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


def _new_plan(args, argv: Sequence[str], err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
    """Checks the options of a new run, builds its presets and returns the
    result directory, the run's context and the bin directory of each preset."""
    known = presets_mod.load_presets(SOURCE_DIR)
    exes = parse_programs(args.programs)
    sizes = parse_sizes(args.sizes)
    repeat = _positive(args.repeat or str(DEFAULT_REPEAT), "--repeat", 1000)
    warmup = _positive(args.warmup or str(DEFAULT_WARMUP), "--warmup", 100, zero=True)
    elements = _positive(args.elements or str(DEFAULT_ELEMENTS), "--elements")
    if args.quadratic_limit is None:
        quadratic_limit = max([n for n in sizes if n * elements <= QUADRATIC_BUDGET], default=0)
    else:
        quadratic_limit = _positive(args.quadratic_limit, "--quadratic-limit", zero=True)
    names = parse_presets(args.preset, known, args.bin_dir)
    try:
        allocators = allocators_mod.parse_names(
            parse_list(args.allocator or [allocators_mod.DEFAULT], "--allocator"))
        for name in names:
            flags = "" if name not in known else " ".join(
                v for k, v in presets_mod.read_cache(known[name].binary_dir).items()
                if k.startswith("CMAKE_CXX_FLAGS"))
            for allocator in allocators:
                allocators_mod.check_preset(allocator, name, flags)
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
            try:
                presets_mod.build(SOURCE_DIR, preset, exes, os.path.join(logs, f"build-{name}.log"))
            except presets_mod.PresetError as e:
                raise BuildFailed(str(e))
            bin_dirs[name] = preset.bin_dir
            binary_dir = preset.binary_dir
        toolchains[name] = presets_mod.toolchain(binary_dir)
        toolchains[name]["bin_dir"] = bin_dirs[name]
        toolchains[name]["tick_counter"] = context_mod.tick_counter(SOURCE_DIR, binary_dir)
        toolchains[name]["executables"] = {
            e: file_digest(launch.executable_path(bin_dirs[name], e)) for e in exes}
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


def _resumed_plan(args, err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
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
    if changed:
        raise BadInput(f"--resume {out_dir}: executables changed or gone since the run began "
                       f"({', '.join(changed)}); start a new run")
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    environments = _environments(names, allocators, run["executables"], bin_dirs,
                                 context["presets"])
    err.write(f"seqbench-report: resuming {out_dir}: {state.get('jobs_done')} of "
              f"{state.get('jobs_planned')} runs were done\n")
    return out_dir, context, bin_dirs, environments


def _run(args, argv: Sequence[str], err) -> int:
    if args.resume is not None:
        out_dir, context, bin_dirs, environments = _resumed_plan(args, err)
    else:
        out_dir, context, bin_dirs, environments = _new_plan(args, argv, err)
    run = context["run"]
    names = run["presets"]
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    gnuplot = None if args.no_plots else plots.find_gnuplot()
    if not args.no_plots and gnuplot is None:
        err.write("seqbench-report: gnuplot not found: writing everything but the plots "
                  f"(install gnuplot-nox, or pass --no-plots); the status will be "
                  f"{EXIT_NO_PLOTS}\n")

    jobs = runner.plan(names, run["executables"], run["sizes"], run["repeat"], run["elements"],
                       run["quadratic_limit"], allocators)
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
                  + f" x {run['repeat']} repetitions into {out_dir}\n")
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
        status = _write(out_dir, context, results, args, gnuplot, err)
    if results.interrupted:
        err.write(f"seqbench-report: {results.interrupted}: {report.run_state(results)}; "
                  f"wrote {out_dir}; `tools/seqbench-report run --resume {out_dir}` finishes "
                  "it\n")
        return EXIT_INTERRUPTED
    return status


def _write(out_dir: str, context: Dict[str, object], results: runner.Results, args, gnuplot,
           err) -> int:
    """Writes the CSV files, context.json, the plots and report.md from the
    runs done so far; returns the exit status."""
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
    status = 0
    grouped = report.groups(cells)
    if args.no_plots:
        notes.append("no plots were asked for (--no-plots).")
    elif gnuplot is None:
        notes.append("gnuplot was not found, so there are no plots; install gnuplot-nox.")
        status = EXIT_NO_PLOTS
    elif grouped:
        problems = plots.draw(gnuplot, os.path.join(out_dir, "plots"), grouped, names,
                              run.get("allocators") or [allocators_mod.DEFAULT])
        for p in problems:
            err.write(f"seqbench-report: plot {p}\n")
            notes.append(f"plot {p}")
            status = EXIT_NO_PLOTS
        plot_names = {g: f"plots/{g}.svg" for g in grouped
                      if os.path.exists(os.path.join(out_dir, "plots", g + ".svg"))}
        if not plots.japanese_font_available():
            notes.append("no Japanese font was found, so the PNG plots name the cases in English "
                         "(the SVG plots use the printed labels).")
    if not bom:
        notes.append("the CSV files are UTF-8 without a byte order mark; for a spreadsheet that "
                     "needs one, run with --bom (or import them as UTF-8).")
    report.write_report(os.path.join(out_dir, "report.md"), results, cells, context,
                        plot_names, notes)
    if results.faults:
        err.write(f"seqbench-report: {len(results.faults)} fault lines; see "
                  f"{os.path.join(out_dir, 'faults.csv')}\n")
    for f in results.failures:
        err.write(f"seqbench-report: {f}\n")
    err.write(f"seqbench-report: wrote {out_dir} ({report.run_state(results)}, "
              f"{report.clock(results.seconds)} of runs)\n")
    if results.failures or results.faults:
        return 1
    return status


def _compare(args, out, err) -> int:
    for d in (args.a, args.b):
        if not os.path.isdir(d):
            raise BadInput(f"{d}: no such directory")
    try:
        result = compare_mod.compare(args.a, args.b, args.a_preset, args.b_preset,
                                     args.a_allocator, args.b_allocator)
    except compare_mod.CompareError as e:
        raise BadInput(str(e))
    if not result.comparisons:
        only_a, only_b = result.unpaired.total
        raise BadInput(f"{args.a} and {args.b} have no cell in common ({only_a} cells only in "
                       f"A, {only_b} only in B)")
    text = compare_mod.markdown(result, args.a, args.b)
    name = os.path.basename(os.path.normpath(os.path.abspath(args.a)))
    if args.a_preset or args.b_preset:
        name += f"-{args.a_preset or 'all'}-vs-{args.b_preset or 'all'}"
    if args.a_allocator or args.b_allocator:
        name += f"-{args.a_allocator or 'all'}-vs-{args.b_allocator or 'all'}"
    out_dir = args.out or os.path.join(args.b, "compare-with-" + name)
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise BadInput(f"--out {out_dir}: exists and is not a directory")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compare.md"), "w", encoding="utf-8") as f:
        f.write(text)
    compare_mod.write_csv(os.path.join(out_dir, "compare.csv"), result.comparisons)
    out.write(text)
    err.write(f"seqbench-report: wrote {out_dir}/compare.md and compare.csv\n")
    return 0


def _export(args, err) -> int:
    if not os.path.isdir(args.dir):
        raise BadInput(f"{args.dir}: no such directory")
    try:
        written = export_mod.export(args.dir, export_mod.parse_formats(args.format))
    except export_mod.ExportError as e:
        raise BadInput(str(e))
    err.write(f"seqbench-report: wrote {', '.join(written)} in {args.dir}\n")
    return 0


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv: Optional[Sequence[str]] = None, out=None, err=None) -> int:
    out = out or sys.stdout
    err = err or sys.stderr
    # Outside a sweep (which stops cleanly by itself) SIGTERM ends the tool
    # as Ctrl-C does: with a message, not a traceback.
    previous = signal.signal(signal.SIGTERM, _interrupt)
    try:
        argv = list(sys.argv[1:] if argv is None else argv)
        args = _parser().parse_args(argv)
        if args.command == "run":
            return _run(args, argv, err)
        if args.command == "compare":
            return _compare(args, out, err)
        if args.command == "export":
            return _export(args, err)
        raise BadInput("give a command: run, compare or export (see --help)")
    except BadInput as e:
        err.write(f"seqbench-report: {e}\n")
        return EXIT_BAD_INPUT
    except BuildFailed as e:
        err.write(f"seqbench-report: {e}\n")
        return EXIT_FAILED
    except KeyboardInterrupt:
        err.write("seqbench-report: interrupted before any run started; no result was written\n")
        return EXIT_INTERRUPTED
    finally:
        signal.signal(signal.SIGTERM, previous)
