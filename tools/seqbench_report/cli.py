"""Command line of seqbench-report: parses the options and hands each command
to the module that does its work (run, compare, export).

Exit status: 0 done; 1 a build or a program failed, an output did not fit,
or a program printed fault lines, or a file could not be written (one line
names it and the reason); 2 bad input (nothing is run); 130 interrupted
(everything from the runs done so far is written).
"""
import argparse
import signal
import sys
from typing import Optional, Sequence

from .commands import ab as ab_mod
from .commands import bisect as bisect_mod
from .commands import history as history_mod
from .core import allocators as allocators_mod
from .commands import compare as compare_mod
from .commands import export as export_mod
from .storage import files
from .commands import run as run_mod
from .core.errors import BadInput, BuildFailed, EXIT_BAD_INPUT, EXIT_FAILED, EXIT_INTERRUPTED
from .core.defaults import (DEFAULT_ELEMENTS, DEFAULT_LAYOUT_SEED, DEFAULT_LAYOUTS,
                            DEFAULT_MAX_REPEAT, DEFAULT_REPEAT, DEFAULT_WARMUP)


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message)


def _run_options(run: argparse.ArgumentParser, revisions: bool = True) -> None:
    """The options of a run; `ab` takes them too, but for those that choose
    what is built."""
    run.add_argument("--preset", action="append", metavar="P",
                     help="CMake preset to build and run (repeatable or comma list; default gcc); "
                          "all: every preset that builds here")
    run.add_argument("--measure", action="append", metavar="LIST",
                     help="time (the programs' own ticks, the default), counts (instructions, "
                          "cache misses and branch mispredictions of every timed interval, "
                          "under callgrind) or time,counts")
    run.add_argument("--programs", metavar="LIST",
                     help="executables (seqbench3-int) or programs (seqbench3, all its types), "
                          "comma-separated; default all 13")
    run.add_argument("--sizes", metavar="LIST",
                     help="element counts, comma-separated positive integers "
                          "(default 10,100,1000,10000,100000)")
    run.add_argument("--repeat", metavar="R",
                     help=f"runs of each executable, interleaved (default {DEFAULT_REPEAT}; "
                          "with several variants, at least the rounds with which a comparison "
                          "of their cells can call one)")
    run.add_argument("--precision", metavar="P",
                     help="after the planned rounds, add one round at a time until the median "
                          "cell could show a difference of P percent or less (2%% or 2): "
                          "between the variants of the run where it has several, else the "
                          "half-width of a median's interval")
    run.add_argument("--max-repeat", metavar="R",
                     help="with --precision: at most R rounds per cell in all (default "
                          f"{DEFAULT_MAX_REPEAT})")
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
    if revisions:
        run.add_argument("--resume", metavar="DIR",
                         help="finish an interrupted or stopped run in DIR with its own plan")
    run.add_argument("--keep-going", action="store_true",
                     help="run the rest of the plan past a failing program")
    run.add_argument("--no-plots", action="store_true",
                     help="write no chart files in plots/ (report.html keeps its charts)")
    run.add_argument("--bom", action="store_true",
                     help="write the CSV files with a UTF-8 byte order mark (for spreadsheets)")
    run.add_argument("--allocator", action="append", metavar="LIST",
                     help="memory allocators to run every executable under, preloaded and taking "
                          "turns within each round: " + ", ".join(allocators_mod.ALLOCATORS)
                          + " (repeatable or comma list; default glibc); all: every installed "
                          "allocator each preset can take")
    run.add_argument("--layouts", metavar="K",
                     help="code layouts per preset: K variants of every executable with its code "
                          "at offsets drawn from the seed, the runs taking them in turn, each "
                          f"run with its own environment size (default {DEFAULT_LAYOUTS}; 1: the "
                          "executables as built)")
    run.add_argument("--layout-seed", metavar="S",
                     help="the seed of the layouts' offsets and environment sizes (default "
                          f"{DEFAULT_LAYOUT_SEED}; context.json records it)")
    run.add_argument("--jobs", metavar="N",
                     help="program runs at once, each pinned to a physical core of its own; "
                          "auto: one per usable core less one for the tool (default 1)")
    run.add_argument("--cpus", metavar="LIST",
                     help="the CPUs the runs and the tool may use, as taskset writes them "
                          "(0-3,8); default every CPU this tool may run on")
    run.add_argument("--executor", metavar="E",
                     help="where the runs run: local (this machine, the default) or slurm (the "
                          "counts runs as one Slurm job array, with the builds and the result "
                          "directory on storage every node sees; see the README)")
    run.add_argument("--calibration", metavar="K",
                     help="with --jobs above 1: passes of runs alone, with the other cores "
                          "idle, that measure what the neighbours cost; each pass runs every "
                          "program at every size once (default 2; 0: none)")
    if revisions:
        run.add_argument("--rev", action="append", metavar="R",
                         help="revisions of the source to build and run side by side, taking turns "
                              "in every round (repeatable or comma list): anything git rev-parse "
                              "takes, or . for the working tree with its changes; each commit is "
                              "checked out once into DIR/../.revs/")
        run.add_argument("--bin-dir", metavar="DIR",
                         help="run the executables in DIR as they are, without building; "
                              "--preset then only names them")


def _limit_option(parser: argparse.ArgumentParser) -> None:
    """--fail-if of compare and ab: the gate a comparison's cells must pass."""
    parser.add_argument("--fail-if", action="append", metavar="LIMIT",
                        help="exit 1, after writing everything, where a paired cell breaks the "
                             "limit (repeatable): [PROGRAM:]FIGURE>+N%% (a rise of B/A beyond "
                             "N%%), FIGURE<-N%% (a fall), FIGURE>±N%% or >+-N%% (either); "
                             "FIGURE a counter (instructions, l1d_misses, est_cycles, ...) "
                             "or time (a cell the verdicts call slower, its interval beyond "
                             "N%%); PROGRAM seqbench1 or seqbench1-int")


def _parser() -> argparse.ArgumentParser:
    top = _Parser(prog="seqbench-report",
                  description="Runs the seqbench programs repeatedly and reports their tables "
                              "as a page (report.html), CSV, markdown and charts.")
    sub = top.add_subparsers(dest="command", parser_class=_Parser)
    run = sub.add_parser("run", help="build the presets, run a size sweep, write a result directory")
    _run_options(run)
    ab = sub.add_parser("ab", help="measure a change against its base in one interleaved run "
                                   "and compare them")
    ab.add_argument("base", metavar="BASE", help="the base revision (anything git rev-parse "
                                                 "takes)")
    ab.add_argument("change", metavar="CHANGE", nargs="?", default=".",
                    help="the changed revision (default .: the working tree with its changes)")
    _run_options(ab, revisions=False)
    _limit_option(ab)
    exp = sub.add_parser("export", help="rewrite the files of a result directory from its raw "
                                        "outputs (also one written by an older version)")
    exp.add_argument("dir", metavar="DIR")
    exp.add_argument("--format", metavar="LIST", default="json,html",
                     help="json (results.json), csv (runs, summary and faults), md (report.md), "
                          "html (report.html); comma-separated (default json,html)")
    cmp = sub.add_parser("compare", help="compare two result directories cell by cell")
    cmp.add_argument("a", metavar="A")
    cmp.add_argument("b", metavar="B")
    cmp.add_argument("--a-preset", metavar="P", help="only the cells of preset P in A")
    cmp.add_argument("--b-preset", metavar="P", help="only the cells of preset P in B")
    cmp.add_argument("--a-allocator", metavar="A", help="only the cells of allocator A in A")
    cmp.add_argument("--b-allocator", metavar="A", help="only the cells of allocator A in B")
    cmp.add_argument("--a-rev", metavar="R", help="only the cells of revision R in A (its "
                                                   "label, its --rev name or its commit)")
    cmp.add_argument("--b-rev", metavar="R", help="only the cells of revision R in B")
    cmp.add_argument("--out", metavar="DIR",
                     help="where compare.html, compare.md and compare.csv go (default: beside B, "
                          "compare-A-vs-B)")
    _limit_option(cmp)
    hist = sub.add_parser("history", help="build and run every commit of a range once (counts "
                                          "by default), and name the commits that moved a cell")
    hist.add_argument("range", metavar="RANGE", nargs="+",
                      help="commits as git rev-list takes them (HEAD~30..HEAD, v1..v2; the "
                           "first parent only), or commits named one by one")
    _run_options(hist, revisions=False)
    bis = sub.add_parser("bisect", help="the first commit between GOOD and BAD at which one "
                                        "cell's counts change")
    bis.add_argument("good", metavar="GOOD")
    bis.add_argument("bad", metavar="BAD")
    bis.add_argument("--cell", required=True, metavar="PROGRAM/CASE[/N]",
                     help="the cell: an executable, a case key and an optional n "
                          "(seqbench1-int/comb_sort_11/1000); every n of the plan without one")
    bis.add_argument("--figure", default="instructions", metavar="F",
                     help="the counts figure followed (default instructions)")
    bis.add_argument("--preset", action="append", metavar="P", help="the preset (default gcc)")
    bis.add_argument("--out", metavar="DIR", help="where the commits' runs are kept (default "
                                                  "out/bisect)")
    for option, text in (("--jobs", "program runs at once (default: auto)"),
                         ("--cpus", "the CPUs the runs may use")):
        bis.add_argument(option, metavar="N", help=text)
    bis.add_argument("--executor", metavar="E", help="local (the default) or slurm")
    bis.set_defaults(keep_going=False, no_plots=True, bom=False)
    return top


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
            return run_mod.command(args, argv, err, out)
        if args.command == "compare":
            return compare_mod.command(args, out, err)
        if args.command == "export":
            return export_mod.command(args, err)
        if args.command == "ab":
            return ab_mod.command(args, argv, out, err)
        if args.command == "history":
            return history_mod.command(args, argv, out, err)
        if args.command == "bisect":
            return bisect_mod.command(args, argv, out, err)
        raise BadInput("give a command: run, compare, export, ab, history or bisect (see --help)")
    except BadInput as e:
        err.write(f"seqbench-report: {e}\n")
        return EXIT_BAD_INPUT
    except (BuildFailed, files.WriteError) as e:
        err.write(f"seqbench-report: {e}\n")
        return EXIT_FAILED
    except KeyboardInterrupt:
        err.write("seqbench-report: interrupted before any run started; no result was written\n")
        return EXIT_INTERRUPTED
    finally:
        signal.signal(signal.SIGTERM, previous)
