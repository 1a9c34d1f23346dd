"""Command line of seqbench-report.

Exit status: 0 done; 1 a build or a program failed, an output did not fit,
or a program printed fault lines; 2 bad input (nothing is run), or no
gnuplot (everything else is written).
"""
import argparse
import datetime
import os
import re
import sys
from typing import List, Optional, Sequence

from . import allocators as allocators_mod
from . import compare as compare_mod
from . import context as context_mod
from . import export as export_mod
from . import plots, presets as presets_mod, report, results_json, runner
from .programs import EXECUTABLES, PROGRAMS
from .summary import summarize

# The default sweep fits in about three minutes on two cores: string and
# SmpClass runs cost about a microsecond per element generated, so a size of
# 10^6 (add it with --sizes) alone would take a quarter of an hour over
# five runs. With 5 runs a cell sorts 5 x 10^5 elements in all.
DEFAULT_SIZES = [10, 100, 1000, 10000, 100000]
DEFAULT_ELEMENTS = 100000
# seqbench1's slowest quadratic row (bubble sort) costs a few ns times n per
# element sorted; up to n * elements of this many a cell stays under a second.
QUADRATIC_BUDGET = 250_000_000
INT_MAX = 2**31 - 1

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class BadInput(Exception):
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
    run.add_argument("--repeat", metavar="R", default="5",
                     help="runs of each executable, interleaved (default 5)")
    run.add_argument("--elements", metavar="E", default=str(DEFAULT_ELEMENTS),
                     help="elements one run sorts per cell: the repetition count of size n is "
                          "E/n, at least 1 (default 100000)")
    run.add_argument("--quadratic-limit", metavar="N",
                     help="largest size at which seqbench1 times its quadratic sorts "
                          "(default: the largest n with n*E <= 2.5e8)")
    run.add_argument("--out", metavar="DIR", help="result directory (default out/run-DATE-TIME)")
    run.add_argument("--force", action="store_true", help="write into a non-empty DIR")
    run.add_argument("--no-plots", action="store_true", help="draw no plots")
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


def _positive(text: str, what: str, limit: int = INT_MAX) -> int:
    if not re.fullmatch(r"[0-9]+", text.strip()) or int(text) <= 0:
        raise BadInput(f"{what} must be a positive integer, not {text!r}")
    value = int(text)
    if value > limit:
        raise BadInput(f"{what} must be at most {limit}, not {text}")
    return value


def _list(text: str) -> List[str]:
    return [t for t in re.split(r"[,\s]+", text.strip()) if t]


def parse_sizes(text: Optional[str]) -> List[int]:
    if text is None:
        return list(DEFAULT_SIZES)
    items = [t.strip() for t in text.split(",")]
    if not items or any(not t for t in items):
        raise BadInput(f"--sizes must be a comma-separated list of positive integers, not {text!r}")
    sizes = [_positive(t, "every size") for t in items]
    if len(set(sizes)) != len(sizes):
        raise BadInput(f"--sizes lists a size twice: {text!r}")
    return sorted(sizes)


def parse_programs(text: Optional[str]) -> List[str]:
    if text is None:
        return list(EXECUTABLES)
    chosen = []
    for item in _list(text):
        if item in PROGRAMS:
            found = [e for e in EXECUTABLES if e.startswith(item + "-")]
        elif item in EXECUTABLES:
            found = [item]
        else:
            raise BadInput(f"unknown program {item!r}; known: {', '.join(PROGRAMS)} "
                           f"or one of {', '.join(EXECUTABLES)}")
        chosen += [e for e in found if e not in chosen]
    if not chosen:
        raise BadInput("--programs names no program")
    return [e for e in EXECUTABLES if e in chosen]


def parse_presets(values: Optional[Sequence[str]], known, bin_dir: Optional[str]) -> List[str]:
    names: List[str] = []
    for v in values or ["gcc"]:
        names += [n for n in _list(v) if n not in names]
    if not names:
        raise BadInput("--preset names no preset")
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


def _run(args, argv: Sequence[str], err) -> int:
    known = presets_mod.load_presets(SOURCE_DIR)
    exes = parse_programs(args.programs)
    sizes = parse_sizes(args.sizes)
    repeat = _positive(args.repeat, "--repeat", 1000)
    elements = _positive(args.elements, "--elements")
    if args.quadratic_limit is None:
        quadratic_limit = max([n for n in sizes if n * elements <= QUADRATIC_BUDGET], default=0)
    elif re.fullmatch(r"[0-9]+", args.quadratic_limit):
        quadratic_limit = int(args.quadratic_limit)
    else:
        raise BadInput(f"--quadratic-limit must be a non-negative integer, "
                       f"not {args.quadratic_limit!r}")
    names = parse_presets(args.preset, known, args.bin_dir)
    try:
        allocators = allocators_mod.parse_names(args.allocator)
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
        missing = [e for e in exes if not os.access(os.path.join(args.bin_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"--bin-dir {args.bin_dir}: no executable {', '.join(missing)}")
    out_dir = args.out or os.path.join(
        SOURCE_DIR, "out", datetime.datetime.now().strftime("run-%Y%m%d-%H%M%S"))
    check_out_dir(out_dir, args.force)
    gnuplot = None if args.no_plots else plots.find_gnuplot()
    if not args.no_plots and gnuplot is None:
        err.write("seqbench-report: gnuplot not found: writing everything but the plots "
                  "(install gnuplot-nox, or pass --no-plots); the status will be 2\n")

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
                err.write(f"seqbench-report: {e}\n")
                return 1
            bin_dirs[name] = preset.bin_dir
            binary_dir = preset.binary_dir
        toolchains[name] = presets_mod.toolchain(binary_dir)
        toolchains[name]["tick_counter"] = context_mod.tick_counter(SOURCE_DIR, binary_dir)

    # The allocators' preloads, each proved in effect before any program runs.
    environments = {}
    probe = allocators_mod.Probe()
    try:
        for name in names:
            tc = toolchains[name]
            preloads = allocators_mod.prepare(
                allocators, name, [os.path.join(bin_dirs[name], e) for e in exes],
                tc.get("compiler"), f"{tc['cxx_flags']} {tc['linker_flags']}".split(), probe)
            toolchains[name]["allocators"] = {a: p.context() for a, p in preloads.items()}
            for a, p in preloads.items():
                environments[(name, a)] = p.environment()
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    finally:
        probe.close()
    os.makedirs(out_dir, exist_ok=True)

    machine = context_mod.machine()
    context = {
        "machine": machine,
        "revision": context_mod.git_revision(SOURCE_DIR),
        "presets": toolchains,
        "run": {
            "command": ["seqbench-report", *argv],
            "presets": names, "allocators": allocators, "bin_dirs": bin_dirs,
            "executables": exes, "sizes": sizes, "repeat": repeat,
            "elements": elements, "quadratic_limit": quadratic_limit,
            "pairs": [[n, runner.repetition_count(n, elements)] for n in sizes],
        },
        "warnings": [],
    }
    warning = context_mod.governor_warning(machine)
    if warning:
        context["warnings"].append(warning)
        err.write(f"seqbench-report: warning: {warning}\n")

    jobs = runner.plan(names, exes, sizes, repeat, elements, quadratic_limit, allocators)
    err.write(f"seqbench-report: {len(jobs)} runs of {len(exes)} executables x {len(names)} "
              f"preset(s)" + (f" x {len(allocators)} allocators" if len(allocators) > 1 else "")
              + f" x {repeat} repetitions into {out_dir}\n")
    results = runner.Results()
    runner.execute(jobs, bin_dirs, out_dir, results, err, environments)
    if results.failure:
        err.write(f"seqbench-report: {results.failure}\n")

    for (preset, exe), size in results.sizeof.items():
        toolchains[preset].setdefault("sizeof_type", {})[exe] = size
    resolution = {n: toolchains[n]["tick_counter"]["resolution_ns"] for n in names}
    cells = summarize(results.measurements, resolution)
    report.write_runs(os.path.join(out_dir, "runs.csv"), results)
    report.write_summary(os.path.join(out_dir, "summary.csv"), cells)
    report.write_faults(os.path.join(out_dir, "faults.csv"), results)
    report.write_context(os.path.join(out_dir, "context.json"), context)
    results_json.write(os.path.join(out_dir, "results.json"), results.measurements, cells, context)

    notes = list(results.notes)
    plot_names = {}
    status = 0
    grouped = report.groups(cells)
    if args.no_plots:
        notes.append("no plots were asked for (--no-plots).")
    elif gnuplot is None:
        notes.append("gnuplot was not found, so there are no plots; install gnuplot-nox.")
        status = 2
    else:
        problems = plots.draw(gnuplot, os.path.join(out_dir, "plots"), grouped, names, repeat,
                              allocators)
        for p in problems:
            err.write(f"seqbench-report: plot {p}\n")
            notes.append(f"plot {p}")
            status = 1
        plot_names = {g: f"plots/{g}.svg" for g in grouped
                      if os.path.exists(os.path.join(out_dir, "plots", g + ".svg"))}
        if not plots.japanese_font_available():
            notes.append("no Japanese font was found, so the PNG plots name the cases in English "
                         "(the SVG plots use the printed labels).")
    report.write_report(os.path.join(out_dir, "report.md"), results, cells, context,
                        plot_names, notes)
    if results.faults:
        err.write(f"seqbench-report: {len(results.faults)} fault lines; see "
                  f"{os.path.join(out_dir, 'faults.csv')}\n")
    err.write(f"seqbench-report: wrote {out_dir} ({results.jobs_done} of {results.jobs_planned} "
              f"runs in {results.seconds:.0f} s)\n")
    if results.failure or results.faults:
        return 1
    return status


def _compare(args, out, err) -> int:
    for d in (args.a, args.b):
        if not os.path.isdir(d):
            raise BadInput(f"{d}: no such directory")
    try:
        comparisons = compare_mod.compare(args.a, args.b, args.a_preset, args.b_preset,
                                          args.a_allocator, args.b_allocator)
    except compare_mod.CompareError as e:
        raise BadInput(str(e))
    if not comparisons:
        raise BadInput(f"{args.a} and {args.b} have no cell in common")
    text = compare_mod.markdown(comparisons, args.a, args.b)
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
    compare_mod.write_csv(os.path.join(out_dir, "compare.csv"), comparisons)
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


def main(argv: Optional[Sequence[str]] = None, out=None, err=None) -> int:
    out = out or sys.stdout
    err = err or sys.stderr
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
        return 2
