"""What the benchmarks position-check and layout-check share: the work each
executable is given, runs pinned to one CPU, the options that choose the
programs, and rounds that take every build in turn."""
import argparse
import os
import subprocess
from typing import Callable, Dict, List, Optional, Sequence, TypeVar

from . import launch
from .parse import parse_output

# What each executable runs: one pair whose every timed interval lasts a
# few milliseconds at least. position-check gives the pair twice.
PLANS: Dict[str, List[str]] = {
    "seqbench1-int": ["3000", "20"],
    "seqbench1-double": ["3000", "20"],
    "seqbench2-int": ["100000", "3"],
    "seqbench2-double": ["100000", "3"],
    "seqbench2-string": ["100000", "3"],
    "seqbench3-int": ["10000", "20"],
    "seqbench3-double": ["10000", "20"],
    "seqbench3-string": ["10000", "10"],
    "seqbench3-smpclass": ["10000", "5"],
    "seqbench4-int": ["30000", "10"],
    "seqbench4-double": ["30000", "10"],
    "seqbench4-string": ["10000", "10"],
    "seqbench4-smpclass": ["3000", "10"],
}

DEFAULT_PROGRAMS = list(PLANS)


class Failure(Exception):
    """A program that failed or printed what it should not."""


def add_options(parser: argparse.ArgumentParser, repeat: int) -> None:
    """--cpu, --repeat and --programs."""
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU to pin every run to (default: the first this process may use)")
    parser.add_argument("--repeat", type=int, default=repeat,
                        help=f"runs of each program and build (default {repeat})")
    parser.add_argument("--programs", default=",".join(DEFAULT_PROGRAMS),
                        help="comma-separated executables (default: all 13)")


def chosen(parser: argparse.ArgumentParser, args) -> List[str]:
    """The programs of --programs, checked with --repeat; sets args.cpu."""
    programs = [p for p in args.programs.split(",") if p]
    unknown = [p for p in programs if p not in PLANS]
    if unknown or not programs:
        parser.error(f"unknown programs: {', '.join(unknown)}; known: {', '.join(PLANS)}")
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    if args.cpu is None:
        args.cpu = min(os.sched_getaffinity(0))
    return programs


def run_once(bin_dir: str, exe: str, args: Sequence[str], cpu: int,
             env: Optional[Dict[str, str]] = None) -> bytes:
    """One run of exe from bin_dir (through Wine for a Windows build) pinned
    to cpu; its standard output."""
    def pin() -> None:
        os.sched_setaffinity(0, {cpu})
    command = launch.command(bin_dir, exe, args)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, preexec_fn=pin, check=False, env=env)
    if done.returncode != 0:
        raise Failure(f"{command[-len(args) - 1]} {' '.join(args)}: status {done.returncode}: "
                      + done.stderr.decode(errors="replace").strip())
    return done.stdout


def parsed(exe: str, args: Sequence[str], data: bytes):
    """The parsed output of a run; a Failure when it printed fault lines."""
    out = parse_output(exe, args, data)
    if out.faults:
        raise Failure(f"{exe}: printed {len(out.faults)} fault lines")
    return out


T = TypeVar("T")


def rounds(repeat: int, builds: Sequence[T], programs: Sequence[str],
           run: Callable[[int, T, str], None], stream) -> None:
    """repeat rounds of every program under every build: each round runs
    each program once under every build, in an order that rotates from
    round to round, so that a change in the machine's load spreads over all
    of them."""
    for round_no in range(repeat):
        print(f"round {round_no + 1}/{repeat}", file=stream)
        shift = round_no % len(builds)
        turn = list(builds[shift:]) + list(builds[:shift])
        for p in programs:
            for build in turn:
                run(round_no, build, p)
