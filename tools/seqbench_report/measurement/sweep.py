"""The sweep of a run: from its RunPlan, the run prepared (a new one built,
or the one --resume continues), then its timed rounds, the rounds added
after them, the counts runs, and the record of its state in context.json
as it goes, so that a run stopped anyhow can be resumed. What the figures
decide (the rounds added, what the plan is said to be) and what is
written at the end come from the layers above, as Steps."""
import functools
import os
import shutil
import time
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence

from ..core.errors import EXIT_INTERRUPTED
from ..core.programs import split_executable
from ..storage import files
from . import calibration as calibration_mod
from . import context as context_mod
from . import allocations as allocations_mod
from . import launch
from . import layouts as layouts_mod
from . import libraries as libraries_mod
from . import prepare
from . import runner
from . import topology
from .planned_runs import measures_of, plan_jobs, plan_variants
from .plan import RunPlan, choose_cores
from ..storage.rounds_record import planned_repeat

# context.json is rewritten while a sweep runs at most so often that the
# writing takes one part in this many of the time.
PROGRESS_RATIO = 20


@dataclass(frozen=True)
class Steps:
    """What a sweep takes from the layers above measurement.

    owned, owned_prefixes: the names of what a run writes into its result
    directory (--force removes those an earlier run left);
    comparison_repeat(exes, sizes, quadratic_limit): the rounds with which
    a comparison of the plan's variants can call a cell;
    announce(run, jobs, out_dir, choice, repeat_given): the lines a new run
    says of its plan;
    add_rounds(context, jobs, results, run_timed, save_plan, err): the
    rounds added after the planned ones, run; returns the plan with them;
    state_text(results): how the sweep ended, in words;
    write(out_dir, context, results, no_plots, bom, err, out): writes the
    result directory; returns the exit status."""
    owned: Sequence[str]
    owned_prefixes: Sequence[str]
    comparison_repeat: prepare.ComparisonRepeat
    announce: Callable[..., List[str]]
    add_rounds: Callable[..., List[runner.Job]]
    state_text: Callable[[runner.Results], str]
    write: Callable[..., int]


def carry_out(plan: RunPlan, steps: Steps, err, out=None) -> int:
    """Prepares the run of plan, sweeps it and writes its result directory;
    returns the exit status."""
    if plan.resume:
        prepared = prepare.resumed(plan, err)
    else:
        prepared = prepare.new(plan, err, steps.owned, steps.owned_prefixes,
                               steps.comparison_repeat)
    try:
        return sweep(plan, prepared, steps, err, out)
    finally:
        os.close(prepared.held)


def state_record(results: runner.Results, sessions: List[Dict[str, object]], running: bool,
                 ended: str = "", **more: object) -> Dict[str, object]:
    """The state context.json records: while the sweep runs, "running"
    with the runs done so far; at its end, how it ended (ended: that in
    words)."""
    if running:
        status = "running"
        message = f"running: {results.jobs_done} of {results.jobs_planned} runs done"
    else:
        status = ("interrupted" if results.interrupted else
                  "stopped by a failure" if results.stopped_by_failure else
                  "failures" if results.failures else "complete")
        message = ended
    return {
        "complete": not running and results.complete,
        "status": status,
        "message": message,
        "jobs_done": results.jobs_done, "jobs_planned": results.jobs_planned,
        "failures": list(results.failures), "interrupted_by": results.interrupted,
        "fault_lines": len(results.faults),
        "seconds": round(results.seconds, 3),
        "sessions": sessions,
        "load_avg_at_end": None if running else context_mod.load_average(),
        **more,
    }


def alloc_counters(jobs, bin_dirs: Dict[str, str], out_dir: str) -> Dict[str, str]:
    """The counter of allocations each preset's counts runs preload into
    their native runs, by preset (a preset whose programs cannot take one
    has none, and its cells no allocations)."""
    out: Dict[str, str] = {}
    seen = set()
    for j in jobs:
        if j.measure != "counts" or j.preset in seen:
            continue
        seen.add(j.preset)
        counter = allocations_mod.counter_for(
            launch.executable_path(j.bin_dir(bin_dirs[j.preset]), j.exe), out_dir)
        if counter is not None:
            out[j.preset] = counter
    return out


def sweep(plan: RunPlan, prepared: prepare.Prepared, steps: Steps, err, out=None) -> int:
    """Runs what is left of the plan of a prepared run, recording its state
    as it goes, and writes the result directory; returns the exit status."""
    out_dir, context, bin_dirs = prepared.out_dir, prepared.context, prepared.bin_dirs
    environments, choice = prepared.environments, prepared.choice
    run = context["run"]
    names = run["presets"]
    if run.get("bind_now"):
        # A run recorded before binding at start keeps its lazy binding.
        environments = launch.bound_environments(environments, plan_variants(run))

    jobs = plan_jobs(run)
    results = runner.Results(jobs_planned=len(jobs))
    state = context.get("state") or {}
    sessions = list(state.get("sessions", []))
    done = set()
    if plan.resume:
        files.remove_temporaries(out_dir)     # left by a tool that was killed
        done = runner.read_back(jobs, out_dir, results, err)
        results.failures.clear()        # the failed runs run again
        if results.unreadable:
            err.write(f"seqbench-report: {runner.unreadable_text(out_dir, results.unreadable)}\n"
                      "seqbench-report: those runs run again\n")
            results.unreadable.clear()
    results.seconds = state.get("seconds") or 0.0
    session = {"started": context_mod.now(), "jobs_before": len(done),
               "load_avg": context_mod.load_average(), **choice.context()}
    if not plan.resume:
        for line in steps.announce(run, jobs, out_dir, choice, plan.new.repeat_given):
            err.write(f"seqbench-report: {line}\n")
    narrowing = Narrowing(choice.jobs, state.get("narrowed") or [],
                          planned_repeat(run) if "time" in measures_of(run) else 0)
    context_path = os.path.join(out_dir, "context.json")

    def current_state(running: bool) -> Dict[str, object]:
        return state_record(results, sessions + [session], running,
                            "" if running else steps.state_text(results),
                            narrowed=narrowing.events,
                            # Where every run ran and which runs overlapped it, session
                            # by session (seq numbers; negative: warm-up runs).
                            placements=list(state.get("placements", [])) + [results.placements])

    last_write = {"at": -1e9, "took": 0.0}

    def save_plan() -> None:
        # The rounds added to the plan are in context.json before any of
        # them runs, so that --resume rebuilds the plan that raw/index.csv
        # names.
        context["state"] = current_state(running=True)
        files.write_json(context_path, context)

    def record_progress(_results: runner.Results) -> None:
        # context.json says "running" and how far the sweep got, so that a
        # sweep killed outright (SIGKILL, a power cut) can be resumed. With
        # a large context (the whole matrix, every run's placement) a write
        # takes a tenth of a second, while no run can start: it is skipped
        # until the time since the last one is PROGRESS_RATIO times what
        # that one took. (--resume reads the runs done from raw/index.csv.)
        now = time.monotonic()
        if now - last_write["at"] < PROGRESS_RATIO * last_write["took"]:
            return
        context["state"] = current_state(running=True)
        files.write_json(context_path, context)
        last_write.update(at=now, took=time.monotonic() - now)

    before = topology.caller_cpus()
    # The counts runs after timed ones take every usable core, chosen while
    # the tool may still run on all of them.
    counting = choice
    if any(j.measure == "counts" for j in jobs) and any(j.measure == "time" for j in jobs):
        counting, _ = choose_cores(plan.jobs, plan.cpus, err, "auto")
    with runner.Stopper() as stopper:
        record_progress(results)
        try:
            if choice.tool_cpu is not None:
                os.sched_setaffinity(0, {choice.tool_cpu})
            start_emulators(names, bin_dirs, run["executables"], err)
            counted = frozenset(j.seq for j in jobs if j.measure == "counts")
            timed = frozenset(j.seq for j in jobs) - counted
            # The runs done or tried, by what names them: rounds added to the
            # plan renumber the counts runs after them.
            tried = {j.identity for j in jobs if j.seq in done}

            def run_timed(plan_: List[runner.Job], warmup: int) -> None:
                todo = frozenset(j.seq for j in plan_ if j.identity in tried)
                later = frozenset(j.seq for j in plan_ if j.measure == "counts")
                runner.execute(plan_, bin_dirs, out_dir, results, err,
                               keep_going=plan.keep_going, warmup=warmup,
                               done=todo, stopper=stopper,
                               environments=environments, run_cpus=choice.run_cpus,
                               width=narrowing.width, after_slot=narrowing.after_slot,
                               after_run=record_progress, later=later)
                tried.update(j.identity for j in plan_ if j.measure == "time")

            if timed - frozenset(done):
                run_timed(jobs, run.get("warmup", 0))
            if timed and not (results.interrupted or results.stopped_by_failure):
                jobs = steps.add_rounds(context, jobs, results, run_timed, save_plan, err)
                counted = frozenset(j.seq for j in jobs if j.measure == "counts")
                timed = frozenset(j.seq for j in jobs) - counted
                done = {j.seq for j in jobs if j.identity in tried}
            if counted - frozenset(done) and not (results.interrupted or
                                                  results.stopped_by_failure):
                # Counts do not depend on the neighbours: they take every
                # usable core, after the timed runs, which they would disturb.
                if timed:
                    session["counts_run_cpus"] = counting.run_cpus
                    os.sched_setaffinity(0, {counting.tool_cpu} if counting.tool_cpu is not None
                                         else set(before))
                libraries_again = functools.partial(
                    libraries_mod.check_again, run["counts"],
                    [v for v in plan_variants(run)
                     if v[0] in run["counts"].get("presets", run["presets"])],
                    bin_dirs, run["executables"], environments, err=err)
                if timed or plan.resume:
                    # Timed runs or another session came between the record
                    # and these counts runs.
                    libraries_again("libraries_at_counts_start", "since the run began")
                later_ = timed | libraries_mod.shared_seqs(jobs,
                                                           run["counts"].get("shared") or {})
                if plan.executor == "slurm":
                    runner.execute_on_slurm(jobs, bin_dirs, out_dir, results, err,
                                            done=frozenset(done), environments=environments,
                                            alloc_counters=alloc_counters(jobs, bin_dirs,
                                                                          out_dir),
                                            later=later_)
                    record_progress(results)
                else:
                    runner.execute(jobs, bin_dirs, out_dir, results, err,
                                   keep_going=plan.keep_going, done=frozenset(done),
                                   stopper=stopper, environments=environments,
                                   run_cpus=counting.run_cpus, after_run=record_progress,
                                   later=later_,
                                   alloc_counters=alloc_counters(jobs, bin_dirs, out_dir))
                if not results.interrupted:
                    libraries_again("libraries_at_end", "during the counts runs")
            if counted:
                # The counts runs that take another's counts get its files once
                # it has run (in this session or an earlier one).
                libraries_mod.copy_shared(jobs, run["counts"].get("shared") or {}, out_dir,
                                          done, results, err)
        finally:
            os.sched_setaffinity(0, set(before))
        if not plan.resume and results.jobs_done == 0 and results.interrupted:
            # Stopped before its first run ended: nothing was measured, so
            # the directory is left as the run found it.
            undo(out_dir, prepared.fresh)
            err.write(f"seqbench-report: {results.interrupted}: interrupted before any run "
                      "ended; no result was written\n")
            return EXIT_INTERRUPTED
        session.update(finished=context_mod.now(), jobs_after=results.jobs_done)
        context["state"] = current_state(running=False)
        context["finished"] = session["finished"]
        status = steps.write(out_dir, context, results, plan.no_plots, plan.bom, err, out)
    if results.interrupted:
        err.write(f"seqbench-report: {results.interrupted}: {steps.state_text(results)}; "
                  f"wrote {out_dir}; `tools/seqbench-report run --resume {out_dir}` finishes "
                  "it\n")
        return EXIT_INTERRUPTED
    return status


def start_emulators(names: Sequence[str], bin_dirs: Dict[str, str], exes: Sequence[str],
                     err) -> None:
    """Starts the emulator of each Windows build once (its first program,
    asked for its usage line) before the sweep, from the tool's own CPU:
    Wine's server then runs before the first runs start together (several
    starting it at once made one fail now and then) and shares no run's
    core."""
    for name in names:
        if launch.emulator(os.path.dirname(bin_dirs[name])):
            problem = layouts_mod.check_runs(bin_dirs[name], exes[0], launch.command)
            if problem:
                err.write(f"seqbench-report: warning: preset {name}: {problem}\n")


def undo(out_dir: str, fresh: bool) -> None:
    """Removes what a new run wrote into out_dir before its first run ended:
    the whole directory when the run made it."""
    if fresh:
        shutil.rmtree(out_dir, ignore_errors=True)
        return
    for name in ("context.json", "raw", "logs"):
        path = os.path.join(out_dir, name)
        if os.path.isdir(path):
            shutil.rmtree(path, ignore_errors=True)
        elif os.path.exists(path):
            os.remove(path)


class Narrowing:
    """The width (most runs at once) of each program's runs: the whole
    width until the calibration runs show that a size class of the program
    lies surely outside the bounds; then half of it, and so on."""

    def __init__(self, jobs: int, events: Sequence[Dict[str, object]], repeat: int = 0):
        self.jobs = jobs
        self.repeat = repeat            # after the last round nothing is left to narrow
        self.events = list(events)
        self.widths: Dict[str, int] = {}
        for e in self.events:                     # an earlier session's decisions
            self.widths[e["program"]] = min(e["width"], jobs)

    def width(self, job: runner.Job) -> Optional[int]:
        return self.widths.get(split_executable(job.exe)[0].name)

    def after_slot(self, results: runner.Results, after_round: int) -> None:
        if self.jobs < 2 or after_round >= self.repeat:
            return
        cal = calibration_mod.compute(results.measurements, results.alone)
        widths = calibration_mod.narrowed_widths(cal, self.jobs, self.widths)
        for program, width in widths.items():
            if width != self.widths.get(program, self.jobs):
                why = [c for c in cal.classes if c.key.program == program and c.surely_slower]
                self.events.append({
                    "program": program, "width": width, "after_round": after_round,
                    "classes": [{"n": c.key.size, "ratio": round(c.ratio, 4),
                                 "low": round(c.sure_low, 4), "high": round(c.sure_high, 4)}
                                for c in why]})
        self.widths = widths
