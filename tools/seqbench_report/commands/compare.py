"""The compare command: checks its options into a Plan, compares the two
result directories cell by cell (judgement.comparison) and writes
compare.md, compare.csv and compare.html beside B, with a summary on the
terminal. A run that only timed against one that only counted is compared
by how far the counts predict the times. With --fail-if, the cells that
broke a limit are printed last and the status is 1."""
import os

from ..core.errors import BadInput
from ..core.limits import parse_limits
from ..core.options import named
from ..writers.comparison_outputs import Plan, default_out_dir, write

# The options a plan takes, as the command line names them: a side's
# choice of preset, allocator and revision, and where the files go.
OPTIONS = {"a_preset": ("--a-preset", "a preset"), "b_preset": ("--b-preset", "a preset"),
           "a_allocator": ("--a-allocator", "an allocator"),
           "b_allocator": ("--b-allocator", "an allocator"),
           "a_rev": ("--a-rev", "a revision"), "b_rev": ("--b-rev", "a revision"),
           "out": ("--out", "a directory")}


def plan_of(args) -> Plan:
    """compare's options checked: both directories exist, and an option
    given empty names nothing, so it is refused rather than taken as absent
    or as a name no cell has; every limit reads as one."""
    limits = tuple(parse_limits(args.fail_if))
    for d in (args.a, args.b):
        if not os.path.isdir(d):
            raise BadInput(f"{d}: no such directory")
    for name, (option, what) in OPTIONS.items():
        named(getattr(args, name), option, what)
    out_dir = args.out if args.out is not None else default_out_dir(
        args.a, args.b, args.a_preset, args.b_preset, args.a_allocator, args.b_allocator,
        args.a_rev, args.b_rev)
    return Plan(args.a, args.b, args.a_preset, args.b_preset, args.a_allocator,
                args.b_allocator, args.a_rev, args.b_rev, out_dir, limits)


def command(args, out, err) -> int:
    """Runs `compare` with its parsed options; returns the exit status."""
    return write(plan_of(args), out, err)
