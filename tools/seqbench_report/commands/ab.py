"""`ab BASE [CHANGE]`: a change measured against its base. The two
revisions are built and run interleaved in one run (as `run --rev BASE
--rev CHANGE` does), and the run's two revisions are then compared (as
`compare DIR DIR --a-rev BASE --b-rev CHANGE` does)."""
import argparse
import datetime
import os
from typing import Dict, Optional, Sequence

from . import compare as compare_mod
from . import run as run_mod
from ..measurement import revisions as revisions_mod
from ..storage import run_context
from ..core.errors import EXIT_FAILED, BadInput


def _earlier(directory: str, base: str, change: str) -> Optional[Dict[str, object]]:
    """The context of an earlier ab of the same two revisions, as given, in
    directory; None where it holds none (or another run)."""
    if not os.path.isfile(os.path.join(directory, "context.json")):
        return None
    try:
        context = run_context.read(directory)
    except run_context.ContextError:
        return None
    revisions = (context.get("run") or {}).get("revisions") or []
    if [r.get("given") for r in revisions if isinstance(r, dict)] != [base, change]:
        return None
    return context


def command(args, argv: Sequence[str], out, err) -> int:
    """Runs `ab` with its parsed options; returns the exit status: that of
    the run, or of the comparison when the run succeeded. Given the --out of
    an earlier ab of the same two revisions, it finishes that run with its
    own plan where it was interrupted or stopped (or runs nothing where it
    is complete), then compares."""
    # Each revision named as it was given before anything is planned.
    for what, given in (("BASE", args.base), ("CHANGE", args.change)):
        try:
            revisions_mod.resolve(run_mod.SOURCE_DIR, given, what)
        except revisions_mod.RevisionError as e:
            raise BadInput(str(e)) from None
    args.rev = [args.base, args.change]
    args.resume = None
    args.bin_dir = None
    if args.out is None:
        args.out = os.path.join(run_mod.SOURCE_DIR, "out", datetime.datetime.now().strftime(
            "ab-%Y%m%d-%H%M%S"))
    earlier = None if args.force else _earlier(args.out, args.base, args.change)
    if earlier is not None and (earlier.get("state") or {}).get("complete"):
        err.write(f"seqbench-report: {args.out} holds this ab, complete: comparing it\n")
        status = 0
    elif earlier is not None:
        err.write(f"seqbench-report: {args.out} holds this ab, not complete: resuming it with "
                  "its own plan\n")
        resume = argparse.Namespace(**vars(args))
        for option in run_mod.PLAN_OPTIONS:
            setattr(resume, option, None)
        resume.rev, resume.resume = None, args.out
        status = run_mod.command(resume, argv, err, out)
    else:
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
