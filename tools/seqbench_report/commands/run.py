"""The run command: checks every option into the plan of a new run (or of
the run --resume continues) before anything is built or run, then hands
the plan to the sweep, which builds, runs and writes the result directory."""
from typing import Sequence

from ..measurement import plan as plan_mod
from ..measurement import sweep
from ..writers import run_outputs


def plan_of(args, argv: Sequence[str], err) -> plan_mod.RunPlan:
    """The plan of `run` from its parsed options, every one checked
    (BadInput on a bad or empty value)."""
    session = {o: getattr(args, o) for o in plan_mod.SESSION_OPTIONS}
    if args.resume is not None:
        given = [o for o in plan_mod.PLAN_OPTIONS if getattr(args, o) is not None]
        return plan_mod.check_resume(args.resume, given + (["force"] if args.force else []),
                                     **session)
    return plan_mod.check_new(argv, err, rev=args.rev, force=args.force,
                              **{o: getattr(args, o) for o in plan_mod.PLAN_OPTIONS}, **session)


def command(args, argv: Sequence[str], err, out=None) -> int:
    """Runs `run` with its parsed options; returns the exit status."""
    return sweep.carry_out(plan_of(args, argv, err), run_outputs.STEPS, err, out)
