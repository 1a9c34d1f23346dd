"""`ab BASE [CHANGE]`: a change measured against its base. The two
revisions are built and run interleaved in one run (as `run --rev BASE
--rev CHANGE` does), and the run's two revisions are then compared (as
`compare DIR DIR --a-rev BASE --b-rev CHANGE` does), and its --fail-if
limits checked against that comparison."""
import os
from dataclasses import dataclass
from typing import Dict, Optional, Sequence, Tuple

from ..core.errors import EXIT_FAILED, BadInput
from ..core.limits import Limit, check_measures, parse_limits
from ..core.options import directory, parse_measures
from ..core.source import SOURCE_DIR
from ..measurement import plan as plan_mod
from ..measurement import revisions as revisions_mod
from ..measurement import sweep
from ..storage import run_context
from ..writers import comparison_outputs
from ..writers import run_outputs


@dataclass(frozen=True)
class AbPlan:
    """An ab as its options ask for it: the two revisions as given, the
    result directory, and the run to carry out there (None where the
    directory holds this ab complete: it is only compared); resuming says
    the run is the one an earlier ab left unfinished, with its own plan;
    the --fail-if limits its comparison is checked against."""
    base: str
    change: str
    out_dir: str
    run: Optional[plan_mod.RunPlan]
    resuming: bool = False
    limits: Tuple[Limit, ...] = ()


def _earlier(directory_: str, base: str, change: str) -> Optional[Dict[str, object]]:
    """The context of an earlier ab of the same two revisions, as given, in
    directory_; None where it holds none (or another run)."""
    if not os.path.isfile(os.path.join(directory_, "context.json")):
        return None
    try:
        context = run_context.read(directory_)
    except run_context.ContextError:
        return None
    revisions = (context.get("run") or {}).get("revisions") or []
    if [r.get("given") for r in revisions if isinstance(r, dict)] != [base, change]:
        return None
    return context


def plan_of(args, argv: Sequence[str], err) -> AbPlan:
    """The plan of `ab` from its parsed options, every one checked
    (BadInput on a bad or empty value). Given the --out of an earlier ab of
    the same two revisions, the plan finishes that run with its own plan
    (the options that make a plan then do not apply), or only compares it
    where it is complete. The limits are read first, and --measure must be
    able to check them, so that a bad one costs nothing."""
    limits = tuple(parse_limits(args.fail_if))
    # Each revision named as it was given before anything is planned.
    for what, given in (("BASE", args.base), ("CHANGE", args.change)):
        try:
            revisions_mod.resolve(SOURCE_DIR, given, what)
        except revisions_mod.RevisionError as e:
            raise BadInput(str(e)) from None
    out_dir = (plan_mod.default_out(SOURCE_DIR, "ab") if args.out is None
               else directory(args.out, "--out"))
    session = {o: getattr(args, o) for o in plan_mod.SESSION_OPTIONS}
    earlier = None if args.force else _earlier(out_dir, args.base, args.change)
    # An earlier ab's own measures, else those asked for.
    check_measures(limits, parse_measures(args.measure) if earlier is None
                   else (earlier.get("run") or {}).get("measure") or ["time"])
    if earlier is not None and (earlier.get("state") or {}).get("complete"):
        return AbPlan(args.base, args.change, out_dir, None, limits=limits)
    if earlier is not None:
        return AbPlan(args.base, args.change, out_dir,
                      plan_mod.check_resume(out_dir, [], **session), resuming=True,
                      limits=limits)
    options = {o: getattr(args, o, None) for o in plan_mod.PLAN_OPTIONS}
    options.update(out=out_dir, bin_dir=None)
    return AbPlan(args.base, args.change, out_dir,
                  plan_mod.check_new(argv, err, rev=[args.base, args.change], force=args.force,
                                     **options, **session), limits=limits)


def compare_revisions(out_dir: str, base_label: str, change_label: str, out, err,
                      limits: Tuple[Limit, ...] = ()) -> int:
    """The comparison of the run's two revisions, labelled as the run
    labelled them, as `compare DIR DIR --a-rev BASE --b-rev CHANGE` makes
    it, checked against the limits; returns its exit status."""
    return comparison_outputs.write(comparison_outputs.Plan(
        out_dir, out_dir, None, None, None, None, base_label, change_label,
        comparison_outputs.default_out_dir(out_dir, out_dir, rev_a=base_label,
                                           rev_b=change_label), limits), out, err)


def command(args, argv: Sequence[str], out, err) -> int:
    """Runs `ab` with its parsed options; returns the exit status: that of
    the run, or of the comparison when the run succeeded."""
    plan = plan_of(args, argv, err)
    if plan.run is None:
        err.write(f"seqbench-report: {plan.out_dir} holds this ab, complete: comparing it\n")
        status = 0
    else:
        if plan.resuming:
            err.write(f"seqbench-report: {plan.out_dir} holds this ab, not complete: resuming "
                      "it with its own plan\n")
        status = sweep.carry_out(plan.run, run_outputs.STEPS, err, out)
    if status not in (0, EXIT_FAILED) or not os.path.exists(os.path.join(plan.out_dir,
                                                                          "runs.csv")):
        return status
    # The labels the run gave them: a revision given twice is two.
    labels = [r["label"] for r in run_context.read(plan.out_dir)["run"]["revisions"]]
    err.write(f"seqbench-report: comparing {labels[1]} ({plan.change}) against {labels[0]} "
              f"({plan.base})\n")
    compared = compare_revisions(plan.out_dir, labels[0], labels[1], out, err, plan.limits)
    return status or compared
