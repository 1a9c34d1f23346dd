"""`ab BASE [CHANGE]`: a change measured against its base. The two
revisions are built and run interleaved in one run (as `run --rev BASE
--rev CHANGE` does), and the run's two revisions are then compared (as
`compare DIR DIR --a-rev BASE --b-rev CHANGE` does)."""
import argparse
import datetime
import os
from typing import Sequence

from . import compare as compare_mod
from . import run as run_mod
from . import run_context
from .errors import EXIT_FAILED


def command(args, argv: Sequence[str], out, err) -> int:
    """Runs `ab` with its parsed options; returns the exit status: that of
    the run, or of the comparison when the run succeeded."""
    args.rev = [args.base, args.change]
    args.resume = None
    args.bin_dir = None
    if args.out is None:
        args.out = os.path.join(run_mod.SOURCE_DIR, "out", datetime.datetime.now().strftime(
            "ab-%Y%m%d-%H%M%S"))
    status = run_mod.command(args, argv, err, out)
    if status not in (0, EXIT_FAILED) or not os.path.exists(os.path.join(args.out, "runs.csv")):
        return status
    # The labels the run gave them: a revision given twice is two.
    labels = [r["label"] for r in run_context.read(args.out)["run"]["revisions"]]
    err.write(f"seqbench-report: comparing {labels[1]} ({args.change}) against {labels[0]} "
              f"({args.base})\n")
    compared = compare_mod.command(argparse.Namespace(
        a=args.out, b=args.out, a_preset=None, b_preset=None, a_allocator=None,
        b_allocator=None, a_rev=labels[0], b_rev=labels[1], out=None), out, err)
    return status or compared
