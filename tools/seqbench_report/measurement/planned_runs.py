"""Every run of a run's plan, from its record (context.json's run) alone:
the measured rounds, the calibration runs alone, the rounds added after
the plan and the counts runs. A run, its --resume and export plan the same
runs, numbered alike, from the same record."""
from typing import Dict, List, Sequence, Tuple

from ..core import allocators as allocators_mod
from . import calibration as calibration_mod
from . import counts as counts_mod
from . import layouts as layouts_mod
from . import jobs as jobs_mod
from ..storage.rounds_record import planned_repeat, replaced_rounds, total_rounds


def plan_variants(run: Dict[str, object]) -> List[Tuple[str, str]]:
    """The (preset, allocator) pairs of a run's plan (every preset with
    every allocator in a run written before pairs were recorded)."""
    if run.get("variants"):
        return [tuple(v) for v in run["variants"]]
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    return [(p, a) for p in run["presets"] for a in allocators]


def measures_of(run: Dict[str, object]) -> List[str]:
    """What a run's plan measures (time in a run written before counts)."""
    return list(run.get("measure") or ["time"])


def plan_jobs(run: Dict[str, object]) -> List[jobs_mod.Job]:
    """Every run of a plan: the measured rounds, then the calibration runs,
    numbered on from them, then the rounds added after the plan (as the
    run's record names them), then the counts runs."""
    jobs = plan_time_jobs(run) if "time" in measures_of(run) else []
    if jobs:
        jobs += added_round_jobs(run, jobs)
    if "counts" in measures_of(run):
        plan = run["counts"]
        offsets, _ = layouts_mod.planned(run)
        offsets = offsets[:counts_mod.counted_layouts(run)]
        variants = [v for v in plan_variants(run) if v[0] in plan.get("presets", run["presets"])]
        jobs += jobs_mod.plan_counts(run["executables"], run["sizes"], plan["repeat"],
                                   plan["elements"], plan["quadratic_limit"], variants,
                                   offsets, len(jobs) + 1)
    return jobs


def added_round_jobs(run: Dict[str, object], jobs: Sequence[jobs_mod.Job]) -> List[jobs_mod.Job]:
    """The rounds a run added after its plan, in the order they ran (their
    numbers), numbered on from jobs: each round that ran in place of a
    slow one with the code layouts and paddings of that round, each round
    --precision added as the plan would have had it."""
    planned = planned_repeat(run)
    like = {again: slow for slow, again in replaced_rounds_of(run).items()}
    offsets, seed = layouts_mod.planned(run)
    added: List[jobs_mod.Job] = []
    for r in range(planned + 1, total_rounds(run) + 1):
        first = len(jobs) + len(added) + 1
        if r in like:
            added += jobs_mod.repeat_round(list(jobs) + added, like[r], r, first)
        else:
            added += jobs_mod.plan(run["presets"], run["executables"], run["sizes"], 0,
                                 run["elements"], run["quadratic_limit"], (), offsets, seed,
                                 variants=plan_variants(run), rounds=[r], first_seq=first)
    return added


def replaced_rounds_of(run: Dict[str, object]) -> Dict[int, int]:
    return replaced_rounds({"run": run})


def plan_time_jobs(run: Dict[str, object]) -> List[jobs_mod.Job]:
    """The planned rounds and the calibration runs that follow rounds of
    them."""
    offsets, seed = layouts_mod.planned(run)
    planned = planned_repeat(run)
    jobs = jobs_mod.plan(run["presets"], run["executables"], run["sizes"], planned,
                       run["elements"], run["quadratic_limit"], (), offsets, seed,
                       variants=plan_variants(run))
    measured = {(j.preset, j.allocator, j.exe, j.repetition): j for j in jobs}
    made = [0]
    subdir = any(a != allocators_mod.DEFAULT for _, a in plan_variants(run))

    def alone_job(base: jobs_mod.Job, args: List[str], k: int, after: int) -> jobs_mod.Job:
        # The calibration runs of an executable take its layouts in turn
        # too: each copies the layout of one of its measured runs.
        made[0] += 1
        like = measured[(base.preset, base.allocator, base.exe,
                         (made[0] - 1) % planned + 1)]
        n = args[-2]
        name = f"{base.exe}-n{n}-c{k}.out"
        return jobs_mod.Job(base.preset, base.exe, args, k,
                          f"{base.allocator}/{name}" if subdir else name, base.allocator,
                          layouts=like.layouts, layout=like.layout, offset=like.offset,
                          env_pad=like.env_pad,
                          alone_after=after)

    alone = calibration_mod.plan_alone(jobs, run["sizes"], run["elements"],
                                       run["quadratic_limit"], run.get("calibration") or 0,
                                       planned, alone_job)
    for k, job in enumerate(alone, len(jobs) + 1):
        job.seq = k
    return jobs + alone
