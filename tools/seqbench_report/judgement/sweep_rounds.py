"""The rounds of a sweep as the figures decide them: what the plan of a
new run is said to be before it starts (its runs, and why its repeat is
what it is), and the rounds added after the planned ones (a slow round run
again; with --precision, one round at a time until the median cell could
show the difference asked)."""
from typing import Dict, List

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.defaults import DEFAULT_REPEAT
from ..core.units import clock
from ..measurement import planned_runs as jobs_mod
from ..measurement import layouts as layouts_mod
from ..measurement import libraries as libraries_mod
from ..measurement import revisions as revisions_mod
from ..measurement import runner
from ..measurement import topology
from ..storage.rounds_record import total_rounds
from . import rounds as rounds_mod
from .summary import summarize_run


def comparison_repeat(exes, sizes, quadratic_limit: int) -> int:
    """The default repeat of a plan of several variants (rounds_mod's
    comparison_repeat of its cells)."""
    return rounds_mod.comparison_repeat(rounds_mod.plan_cells(exes, sizes, quadratic_limit))


def announcement(run: Dict[str, object], jobs: List[runner.Job], out_dir: str,
                 choice: topology.CoreChoice, repeat_given: bool) -> List[str]:
    """What a new run says of its plan before its first run: its timed,
    calibration and counts runs, where they go and how many at once; then,
    with timed runs, what the rounds can show."""
    names = run["presets"]
    allocators = run.get("allocators") or [DEFAULT_ALLOCATOR]
    variants = jobs_mod.plan_variants(run)
    alone = sum(1 for j in jobs if j.alone_after)
    counted = [j for j in jobs if j.measure == "counts"]
    timed = len(jobs) - alone - len(counted)
    revs = run.get("revisions") or []
    bases = list(dict.fromkeys(revisions_mod.split(n)[0] for n in names))
    shape = (f"{len(run['executables'])} executables x {len(bases)} "
             f"preset{'s' if len(bases) != 1 else ''}"
             + (f" x {len(revs)} revisions" if len(revs) > 1 else "")
             + (f" x {len(allocators)} allocators" if len(allocators) > 1 else ""))
    parts = []
    cells = rounds_mod.run_cells(run) if timed else 0
    raised = (timed and not repeat_given and len(variants) >= 2
              and run["repeat"] == rounds_mod.comparison_repeat(cells) > DEFAULT_REPEAT)
    layouts = len(layouts_mod.planned(run)[0])
    if timed:
        parts.append(f"{timed} runs of {shape} x {run['repeat']} repetitions"
                     + (f" (the fewest with which a comparison of their {cells} cells can "
                        "call one)" if raised else "")
                     + (f" over {layouts} layouts" if layouts > 1 else "")
                     + (f" and {alone} calibration runs alone" if alone else ""))
    if counted:
        rounds = run["counts"]["repeat"]
        shared = run["counts"].get("shared") or {}
        taken = len(libraries_mod.shared_seqs(counted, shared))
        parts.append(f"{len(counted) - taken} counts runs under callgrind"
                     + ("" if timed else f" of {shape}")
                     + f", one per size, {rounds} of each"
                     + (", after the timed runs, on every usable core" if timed else "")
                     + (f" ({taken} more take the counts of a run of the same executable "
                        f"against the same libraries: {libraries_mod.shared_text(shared)})"
                        if taken else ""))
    lines = ["; then ".join(parts) + f" into {out_dir}"
             + (f", {choice.jobs} at once on CPUs "
                f"{topology.format_cpu_list(choice.run_cpus)}" if choice.jobs > 1 else "")]
    if timed:
        record = run.get("precision") or {}
        lines += rounds_mod.plan_lines(run, len(variants), record.get("asked"),
                                       record.get("max_repeat"), raised)
    return lines


def add_rounds(context: Dict[str, object], jobs: List[runner.Job], results: runner.Results,
               run_timed, save_plan, err) -> List[runner.Job]:
    """After the planned rounds of a timed run: runs once more, at the end,
    each round in which the machine changed speed (rounds_mod.judge_planned),
    then judges those that ran again; then, with --precision, adds one round
    at a time until the median cell could show the difference asked or the
    rounds reach --max-repeat. Each step is recorded in context["run"]
    before its rounds run, and a step recorded as done is not taken again
    (--resume goes on where the run was). Returns the plan with the rounds
    added. run_timed(plan, warmup) runs the rounds of plan not run yet;
    save_plan() records the plan in context.json before they run."""
    run = context["run"]
    layouts = len(layouts_mod.planned(run)[0])
    variants = jobs_mod.plan_variants(run)

    def cells():
        return summarize_run(results.measurements, context)

    def stopped() -> bool:
        return bool(results.interrupted or results.stopped_by_failure)

    def extend() -> List[runner.Job]:
        plan = jobs_mod.plan_jobs(run)
        results.jobs_planned = len(plan)
        save_plan()
        run_timed(plan, 0)
        return plan

    if "slow_rounds" not in run:
        again = rounds_mod.judge_planned(run, cells(), layouts)
        for r in run["slow_rounds"]:
            err.write(f"seqbench-report: round {r['round']} is off in {r['cells']} of {r['of']} "
                      "cells: the machine changed speed in it; "
                      + (f"it runs again as round {r['replaced_by']}\n"
                         if r["replaced_by"] is not None else
                         "more than half of the rounds are, so none runs again\n"))
        if again:
            jobs = extend()
            if stopped():
                return jobs
    if any(r.get("replaced_by") is not None and "replacement" not in r
           for r in run.get("slow_rounds") or []):
        rounds_mod.judge_repeats(run, cells(), layouts)
        for r in run["slow_rounds"]:
            if (r.get("replacement") or {}).get("slow"):
                err.write(f"seqbench-report: round {r['replaced_by']}, which ran round "
                          f"{r['round']} again, is off too ({r['replacement']['cells']} of "
                          f"{r['replacement']['of']} cells); it is not run again\n")
    record = run.get("precision")
    if not record or record.get("done"):
        return jobs
    history = record.setdefault("history", [])
    said = None             # what was said: nothing shown yet, or the estimate
    while True:
        now = rounds_mod.precision(cells(), variants)
        if not history or history[-1][0] != run["repeat"]:
            history.append([run["repeat"], None if now is None else round(now, 6)])
        record.update(reached=None if now is None else round(now, 6), rounds=run["repeat"],
                      met=now is not None and now <= record["asked"])
        # What the first rounds show and, by that, about how many rounds
        # the precision asked needs; where they show nothing yet, that, and
        # the estimate once a round first shows something.
        if said is None or now is not None and said != "estimate":
            paired = len(variants) >= 2
            line = rounds_mod.estimate_line(
                now, run["repeat"], record["asked"], record["max_repeat"],
                1.0 - rounds_mod.needed_p(rounds_mod.run_cells(run)) if paired
                else rounds_mod.INTERVAL_LEVEL, paired)
            err.write(f"seqbench-report: {line}\n")
            said = "nothing" if now is None else "estimate"
        elif now is not None:
            err.write(f"seqbench-report: round {total_rounds(run)}: the median cell "
                      f"could show {rounds_mod.percent(now)}\n")
        if record["met"] or run["repeat"] >= record["max_repeat"]:
            break
        run["repeat"] += 1
        jobs = extend()
        if stopped():
            return jobs
    record["done"] = True
    err.write(f"seqbench-report: {rounds_mod.end_line(record, clock(results.seconds))}\n")
    return jobs
