"""Everything a sweep needs before its first run, from a checked RunPlan:
for a new run the packages installed, the presets built, the toolchains
and executables recorded, the preloads proved and the result directory
taken, with the run's context; for --resume the run's own plan, checked
against what is on disk now."""
import os
import shutil
import tempfile
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ..core.defaults import COUNTS_ELEMENTS, COUNTS_REPEAT, quadratic_default
from ..core.errors import BadInput, BuildFailed
from ..storage import files
from ..storage import result_dir
from ..storage import rounds_record
from ..storage import run_context
from . import builds
from . import context as context_mod
from . import counts as counts_mod
from . import extras
from . import launch
from . import layouts as layouts_mod
from . import libraries as libraries_mod
from . import presets as presets_mod
from . import runner
from . import topology
from .planned_runs import measures_of, plan_variants
from .plan import NewRun, RunPlan, choose_cores

# The rounds with which a comparison of the variants of a plan can call a
# cell at all, from its executables, sizes and quadratic limit.
ComparisonRepeat = Callable[[Sequence[str], Sequence[int], int], int]


@dataclass
class Prepared:
    """A run ready to sweep: its result directory (held by the descriptor
    held until the sweep ends), context, bin directory and environment of
    each variant, the cores of this session, and whether the run made the
    directory (fresh: removed whole if nothing was measured)."""
    out_dir: str
    context: Dict[str, object]
    bin_dirs: Dict[str, str]
    environments: Dict[Tuple[str, str], Dict[str, str]]
    choice: topology.CoreChoice
    fresh: bool
    held: int


def resumed(plan: RunPlan, err) -> Prepared:
    """The run that --resume continues, checked against what is on disk now:
    its context, bin directories, preloads and the cores of this session."""
    out_dir = plan.out_dir
    try:
        context = run_context.read(out_dir)
        run_context.check_resumable(context)
    except run_context.ContextError as e:
        raise BadInput(f"--resume {out_dir}: not a result directory this tool can resume: {e}")
    run, state = context["run"], context["state"]
    problem = rounds_record.check_run(run)
    if problem:
        raise BadInput(f"--resume {out_dir}: not a result directory this tool can resume: "
                       f"context.json: {problem}")
    names = run["presets"]
    bin_dirs = {n: context["presets"][n]["bin_dir"] for n in names}
    if state.get("complete") and not runner.check_digests(out_dir):
        # A raw output changed since is run again below.
        raise BadInput(f"--resume {out_dir}: the run is complete; nothing to resume")
    changed = []
    for n in names:
        for exe, digest in context["presets"][n].get("executables", {}).items():
            path = launch.executable_path(bin_dirs[n], exe)
            if not os.path.isfile(path) or files.file_digest(path) != digest:
                changed.append(f"{n} {exe}")
        for offset, digests in context["presets"][n].get("layout_executables", {}).items():
            for exe, digest in digests.items():
                path = launch.executable_path(os.path.join(bin_dirs[n], f"offset-{offset}"), exe)
                if not os.path.isfile(path) or files.file_digest(path) != digest:
                    changed.append(f"{n} {exe} at code offset {offset}")
    if changed:
        raise BadInput(f"--resume {out_dir}: executables changed or gone since the run began "
                       f"({', '.join(changed)}); start a new run")
    choice, _ = choose_cores(plan.jobs, plan.cpus, err,
                             "auto" if measures_of(run) == ["counts"] else "1")
    environments = builds.environments(plan_variants(run), run["executables"], bin_dirs,
                                       context["presets"])
    err.write(f"seqbench-report: resuming {out_dir}: {state.get('jobs_done')} of "
              f"{state.get('jobs_planned')} runs were done\n")
    return Prepared(out_dir, context, bin_dirs, environments, choice, False,
                    result_dir.lock(out_dir))


def new(plan: RunPlan, err, owned: Sequence[str], owned_prefixes: Sequence[str],
        comparison_repeat: ComparisonRepeat) -> Prepared:
    """Installs what the plan's pairs need, builds its presets, records
    their toolchains and executables, proves every preload and takes the
    result directory (with --force, removing the files named owned or
    starting with owned_prefixes that an earlier run wrote); returns the
    run ready to sweep, with its context."""
    new_run = plan.new
    out_dir, source_dir, skip = plan.out_dir, plan.source_dir, new_run.skip
    known, names, exes = new_run.known, list(new_run.names), new_run.exes
    bin_dir, offsets = new_run.bin_dir, new_run.offsets
    skipped = list(new_run.skipped)
    # The packages of the allocators and the Windows presets, once the
    # options are known to be good: installed when missing, then checked.
    try:
        extras.install(source_dir, list(dict.fromkeys(p for p, _ in new_run.variants)),
                       list(dict.fromkeys(a for _, a in new_run.variants)), err,
                       built_here=bin_dir is None)
    except extras.ExtrasError as e:
        if not skip:
            raise BadInput(str(e))
        # The whole matrix takes what is there: a pair whose packages are
        # missing is left out below.
        err.write(f"seqbench-report: warning: {e}\n")
    variants, more = builds.runnable(new_run.variants, known, skip)
    skipped += more
    if new_run.revs:
        known, names, variants = builds.revision_variants(new_run.revs, known, names, variants,
                                                          out_dir, source_dir)

    # Until the sweep starts, the result directory stays as it is: the
    # presets build with their logs in a directory of their own, moved in
    # when the sweep starts or a build fails, and --force removes what an
    # earlier run wrote only then.
    bin_dirs, toolchains = {}, {}
    build_seconds = None
    builds.remove_stale_staging()
    staging = tempfile.mkdtemp(prefix=f"{builds.STAGING_PREFIX}{os.getpid()}-")
    try:
        if bin_dir is None:
            wanted = [n for n in names if any(p == n for p, _ in variants)]
            try:
                built, failed, build_seconds = builds.build_presets(
                    wanted, known, exes, staging, new_run.choice.run_cpus, skip, err, offsets,
                    source_dir=source_dir)
            except BuildFailed as e:
                builds.move_logs(staging, out_dir)
                raise BuildFailed(str(e).replace(staging, out_dir)) from None
            for name, reason in failed.items():
                skipped.append({"preset": name, "allocator": "*",
                                "reason": "does not build here: "
                                          + reason.replace(staging, out_dir).splitlines()[0]})
            names = built
            variants = [(p, a) for p, a in variants if p in built]
        for name in names:
            bin_dirs[name], toolchains[name] = _toolchain(new_run, source_dir, known, name)
        if bin_dir is None:
            alike = presets_mod.identical_builds(
                [n for n in names if not known[n].revision],
                {n: toolchains[n]["executables"] for n in names})
            if alike:
                raise BadInput(alike)
        if "counts" in new_run.measures:
            for name in list(names):
                unmarked = _counts_refusal(new_run, known, name, bin_dirs[name],
                                           toolchains[name])
                if unmarked is not None:
                    skipped.append({"preset": name, "allocator": "*", "reason": unmarked})
                    variants = [v for v in variants if v[0] != name]
        environments = builds.environments(variants, exes, bin_dirs, toolchains,
                                           skipped if skip else None)
        variants = [v for v in variants if v in environments]
        names = [n for n in names if any(p == n for p, _ in variants)]
        if not variants:
            raise BadInput("no preset and allocator can run here: "
                           + "; ".join(f"{s['preset']}/{s['allocator']}: {s['reason']}"
                                       for s in skipped))
        allocators = [a for a in new_run.allocators if any(v == a for _, v in variants)]
        for s_ in skipped:
            err.write(f"seqbench-report: left out {s_['preset']}/{s_['allocator']}: "
                      f"{s_['reason']}\n")
        fresh = not os.path.exists(out_dir)
        files.make_dirs(out_dir)
        # Held from before anything in the directory is removed until the
        # run ends, so that a --force run never removes the files of a run
        # that is writing there (both passed the check before their builds).
        held = result_dir.lock(out_dir)
        if new_run.force:
            removed = result_dir.empty_owned(out_dir, owned, owned_prefixes)
            if removed:
                err.write(f"seqbench-report: --force: removed {', '.join(removed)} from "
                          f"{out_dir}\n")
        builds.move_logs(staging, out_dir)
    finally:
        shutil.rmtree(staging, ignore_errors=True)

    repeat, max_repeat = new_run.repeat, new_run.max_repeat
    if not new_run.repeat_given and not new_run.counts_only and len(variants) >= 2:
        # A comparison of two of the variants judges all the cells of one
        # together: the default repeat is at least the rounds with which
        # its first call can be had at all.
        repeat = comparison_repeat(exes, new_run.sizes, new_run.quadratic_limit)
    if new_run.asked is not None and max_repeat < repeat:
        if new_run.max_repeat_given:
            raise BadInput(f"--max-repeat {max_repeat} is below the {repeat} rounds of the plan")
        max_repeat = repeat             # the plan has the rounds: none is added
    context = new_context(new_run, source_dir, names, variants, allocators, skipped, bin_dirs,
                          toolchains, environments, build_seconds, repeat, max_repeat, err)
    return Prepared(out_dir, context, bin_dirs, environments, new_run.choice, fresh, held)


def _toolchain(new_run: NewRun, source_dir: str, known, name: str
               ) -> Tuple[str, Dict[str, object]]:
    """The bin directory of a built (or given) preset and what context.json
    records of its toolchain: compiler, flags, tick counter, revision and
    the digest of every executable (of every code layout)."""
    if new_run.bin_dir is not None:
        bin_dir = os.path.abspath(new_run.bin_dir)
        binary_dir = os.path.dirname(bin_dir)
    else:
        bin_dir = known[name].bin_dir
        binary_dir = known[name].binary_dir
    exes = new_run.exes
    revision = known[name].revision if known.get(name) is not None else None
    if revision:
        # Another revision's programs may build and still not start.
        for e in exes:
            problem = layouts_mod.check_runs(bin_dir, e, launch.command)
            if problem:
                raise BadInput(f"{revision}: preset {known[name].name}: {problem}")
    toolchain = presets_mod.toolchain(binary_dir)
    toolchain["bin_dir"] = bin_dir
    toolchain["tick_counter"] = context_mod.tick_counter(source_dir, binary_dir)
    if revision:
        toolchain["revision"] = revision
    toolchain["executables"] = {
        e: files.file_digest(launch.executable_path(bin_dir, e)) for e in exes}
    if new_run.layouts > 1:
        toolchain["layout_executables"] = builds.layout_executables(
            name, bin_dir, exes, new_run.offsets, new_run.seed, new_run.bin_dir is not None)
    return bin_dir, toolchain


def _counts_refusal(new_run: NewRun, known, name: str, bin_dir: str,
                    toolchain: Dict[str, object]) -> Optional[str]:
    """Whether the build of a preset can be counted, recorded in its
    toolchain; the reason it is left out of the counts run (None: it is
    not), or BadInput where nothing may be left out."""
    skip = new_run.skip
    binary_dir = launch.build_dir_of(bin_dir)
    refusal = counts_mod.build_refusal(binary_dir)
    if refusal and not skip:
        raise BadInput(f"--measure counts cannot run the programs of {binary_dir}: {refusal}")
    toolchain["counts_marked"] = counts_mod.marked(binary_dir) and not refusal
    if toolchain["counts_marked"] or not new_run.counts_only and new_run.all_presets:
        return None
    preset = known.get(name)
    unmarked = counts_mod.unmarked_build(
        preset.name if preset is not None else name, binary_dir,
        preset.revision if preset is not None else None)
    if not skip:
        raise BadInput(unmarked)
    return unmarked


def new_context(new_run: NewRun, source_dir: str, names: Sequence[str],
                variants: Sequence[Tuple[str, str]], allocators: Sequence[str],
                skipped: List[Dict[str, str]], bin_dirs: Dict[str, str],
                toolchains: Dict[str, Dict[str, object]], environments,
                build_seconds: Optional[float], repeat: int, max_repeat: Optional[int],
                err) -> Dict[str, object]:
    """The context.json of a new run before its first run: the machine,
    the source's revision, the toolchains and the run's plan (with its
    counts plan, where it counts); the warnings of the plan, each also on
    err."""
    exes, sizes, elements = new_run.exes, new_run.sizes, new_run.elements
    measures, offsets, count = new_run.measures, new_run.offsets, new_run.layouts
    quadratic_limit = new_run.quadratic_limit
    counts_only = new_run.counts_only
    machine = context_mod.machine()
    context: Dict[str, object] = {
        "machine": machine,
        "revision": context_mod.git_revision(source_dir),
        **context_mod.git_commit(source_dir),
        "presets": toolchains,
        "run": {
            "command": ["seqbench-report", *new_run.argv],
            "presets": list(names), "allocators": list(allocators), "bin_dirs": bin_dirs,
            "variants": [list(v) for v in variants], "skipped": skipped,
            "executables": exes, "sizes": sizes, "repeat": repeat,
            # The rounds planned; repeat grows past it where --precision
            # adds rounds (rounds run in place of slow ones do not count).
            "planned_repeat": repeat,
            "warmup": new_run.warmup, "elements": elements, "quadratic_limit": quadratic_limit,
            "pairs": [[n, runner.repetition_count(n, elements)] for n in sizes],
            "layouts": layouts_mod.context_record(count, new_run.seed, offsets),
            # Runs alone that measure the neighbours' effect: planned when
            # the run starts with several runs at once.
            "calibration": new_run.passes if new_run.choice.jobs > 1 and "time" in measures
            else 0,
            "build_seconds": None if build_seconds is None else round(build_seconds, 3),
            "measure": measures,
            "revisions": [r.context() for r in new_run.revs],
            # Every run, timed or counted, binds its libraries' symbols at start.
            "bind_now": True,
        },
        "cores": new_run.cores,
        "warnings": [],
    }
    if new_run.asked is not None:
        context["run"]["precision"] = {"asked": new_run.asked, "max_repeat": max_repeat,
                                       "reached": None, "met": False, "rounds": repeat,
                                       "history": [], "done": False}
    if "counts" in measures:
        plan = ({"repeat": repeat, "elements": elements, "quadratic_limit": quadratic_limit}
                if counts_only else
                {"repeat": COUNTS_REPEAT, "elements": COUNTS_ELEMENTS,
                 "quadratic_limit": quadratic_default(sizes, COUNTS_ELEMENTS)})
        plan["pairs"] = [[n, runner.repetition_count(n, plan["elements"])] for n in sizes]
        # Counts take the first code layout only unless --layouts asks for
        # more: a counts run of several layouts costs as many runs, and the
        # time runs beside it are what the layouts are for.
        plan["layouts"] = count if new_run.layouts_given or counts_only else 1
        plan["presets"] = [n for n in names
                           if toolchains[n].get("counts_marked") and n not in new_run.no_counts]
        # What the counts run against besides the executables, as the
        # programs of each counted variant load it; and the variants whose
        # executables and libraries are those of an earlier one, whose
        # counts runs would repeat its counts and take them instead.
        counted = [v for v in variants if v[0] in plan["presets"]]
        plan["libraries"] = libraries_mod.record(counted, bin_dirs, exes, environments)
        plan["shared"] = libraries_mod.shared_plan(
            counted, exes, toolchains, offsets[:min(len(offsets), plan["layouts"])],
            plan["libraries"])
        context["run"]["counts"] = {**plan, **counts_mod.context_record()}
    # The governor moves times, not counts.
    warnings = [context_mod.governor_warning(machine)] if "time" in measures else []
    warnings += [presets_mod.build_warning(n, toolchains[n]) for n in names]
    beyond = [n for n in sizes if n > elements]
    if beyond and not (counts_only and not new_run.elements_given):
        warnings.append(f"--elements {elements} is smaller than n={', '.join(map(str, beyond))}: "
                        "a run sorts one block of n elements there, more than --elements")
    for w in warnings:
        if w:
            context["warnings"].append(w)
            err.write(f"seqbench-report: warning: {w}\n")
    return context
