"""The run command: checks and builds the plan of a new run (or takes the
plan of the run it resumes), runs it, and writes the result directory."""
import concurrent.futures
import dataclasses
import datetime
import fcntl
import functools
import os
import re
import shutil
import tempfile
import time
from typing import Dict, List, Optional, Sequence, Tuple

from ..core import allocators as allocators_mod
from ..judgement import agreement
from ..measurement import calibration as calibration_mod
from ..measurement import counts as counts_mod
from ..judgement import count_cells as cells_mod
from ..writers import counts_text
from ..measurement import context as context_mod
from ..measurement import extras
from ..storage import files
from ..measurement import launch
from ..measurement import layouts as layouts_mod
from ..measurement import libraries as libraries_mod
from ..writers import page
from ..writers import plots
from ..measurement import presets as presets_mod
from ..writers import report
from ..writers import results_json
from ..storage import run_context
from ..measurement import runner
from ..measurement import revisions as revisions_mod
from ..judgement import rounds as rounds_mod
from ..writers import verdict
from ..core.source import SOURCE_DIR
from ..core.errors import BadInput, BuildFailed, EXIT_INTERRUPTED
from ..measurement import topology
from ..core.programs import split_executable
from .options import (COUNTS_ELEMENTS, COUNTS_REPEAT, DEFAULT_ELEMENTS, DEFAULT_LAYOUT_SEED,
                      DEFAULT_LAYOUTS, DEFAULT_MAX_REPEAT, DEFAULT_REPEAT, DEFAULT_WARMUP,
                      parse_list, parse_measures, parse_precision, parse_presets, parse_programs,
                      parse_sizes, positive)
from ..judgement.summary import kept_measurements, replaced_rounds, summarize_run

# seqbench1's slowest quadratic row (bubble sort) costs a few ns times n per
# element sorted; up to n * elements of this many a cell stays under a second.
QUADRATIC_BUDGET = 250_000_000



def check_out_dir(path: str, force: bool) -> None:
    """Refuses a result directory that is not one a new run may write into:
    a file, a directory another seqbench-report is writing, or, without
    --force, a directory with anything in it but the build logs of a run
    that never started. A directory that holds an unfinished run is
    pointed to --resume."""
    if not os.path.exists(path):
        return
    if not os.path.isdir(path):
        raise BadInput(f"--out {path}: exists and is not a directory")
    if _locked(path):
        raise BadInput(f"--out {path}: another seqbench-report is writing into it")
    entries = [n for n in os.listdir(path) if not files.is_temporary(n)]
    if force or not entries or entries == ["logs"]:
        return
    if "context.json" in entries:
        try:
            state = run_context.read(path).get("state") or {}
        except run_context.ContextError:
            state = {"complete": True}
        if not state.get("complete"):
            message = state.get("message") or "its state is unknown"
            raise BadInput(f"--out {path}: holds an unfinished run ({message}); "
                           f"`tools/seqbench-report run --resume {path}` finishes it, --force "
                           "starts it anew")
    raise BadInput(f"--out {path}: exists and is not empty (use --force to write into it)")


def _locked(path: str) -> bool:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def lock(path: str) -> int:
    """Holds path for this process (until the descriptor returned is
    closed, or the process ends however it ends), so that no second
    seqbench-report writes into it meanwhile."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError as e:
        raise BadInput(f"{path}: cannot be opened: {e.strerror}")
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise BadInput(f"{path}: another seqbench-report is writing into it")
    return fd


def empty_owned(path: str) -> List[str]:
    """Removes from path what a run of this tool writes there; returns what
    was removed. Anything else in path stays."""
    removed = []
    if not os.path.isdir(path):
        return removed
    for name in sorted(os.listdir(path)):
        if (name in report.OWNED or any(name.startswith(p) for p in report.OWNED_PREFIXES)
                or files.is_temporary(name)):
            full = os.path.join(path, name)
            if os.path.isdir(full) and not os.path.islink(full):
                shutil.rmtree(full)
            else:
                os.remove(full)
            removed.append(name)
    return removed


file_digest = files.file_digest


# Options that make a plan; --resume takes the plan of the run it continues.
PLAN_OPTIONS = ("preset", "allocator", "programs", "sizes", "repeat", "warmup", "elements",
                "quadratic_limit", "out", "bin_dir", "layouts", "layout_seed", "calibration",
                "measure", "precision", "max_repeat")
ALL = "all"
# context.json is rewritten while a sweep runs at most so often that the
# writing takes one part in this many of the time.
PROGRESS_RATIO = 20


def given(value: Optional[str], default: str) -> str:
    """An option's text, or its default when it was not given at all: an
    empty value is a value, which the option's reader refuses."""
    return default if value is None else value


def choose_cores(args, err, default: str = "1") -> Tuple[topology.CoreChoice, Dict[str, object]]:
    """The CPUs of this session's runs and of the tool, from --jobs (default
    `default`), --cpus, the CPUs the tool may run on and the machine's
    cores; and what context.json records of the cores."""
    text = (default if args.jobs is None else args.jobs).strip()
    if text == "auto":
        jobs = None
    else:
        jobs = positive(text, "--jobs", 4096)
    try:
        topo = topology.read_topology()
        allowed = topology.restrict(args.cpus, topology.caller_cpus())
        choice = topology.choose(topo, allowed, jobs)
    except topology.TopologyError as e:
        raise BadInput(str(e))
    if choice.tool_cpu is None and choice.usable_cores == 1 and jobs is None:
        err.write("seqbench-report: --jobs auto: one usable core, so one run at a time beside "
                  "the tool\n")
    return choice, topo.describe()


def _variants(pairs: Sequence[Tuple[str, str]], known, skip: bool, packages: bool = True
              ) -> Tuple[List[Tuple[str, str]], List[Dict[str, str]]]:
    """Of the (preset, allocator) pairs, those that can run, and those left
    out with the reason when skip (else an impossible pair is refused).
    With packages False, whether an allocator's package is installed is
    left out, so that the refusals come before anything is installed."""
    variants, skipped = [], []
    for name, allocator in pairs:
        flags = "" if name not in known else " ".join(
            v for k, v in presets_mod.read_cache(known[name].binary_dir).items()
            if k.startswith("CMAKE_CXX_FLAGS"))
        try:
            allocators_mod.check_preset(allocator, known[name].name if name in known else name,
                                        flags, packages=packages)
        except allocators_mod.AllocatorError as e:
            if not skip:
                raise BadInput(str(e))
            skipped.append({"preset": name, "allocator": allocator, "reason": str(e)})
            continue
        variants.append((name, allocator))
    return variants, skipped


def build_presets(names: Sequence[str], known, exes: Sequence[str], out_dir: str,
                  cpus: Sequence[int], skip: bool, err, offsets: Sequence[int] = (0,)
                  ) -> Tuple[List[str], Dict[str, str], float]:
    """Builds the presets at once, as many compilers in all as there are
    CPUs for the runs, on those CPUs, each with the variants of its code
    layouts when there are several offsets; returns the presets built, the
    reason of each that did not (only when skip: else BuildFailed) and the
    seconds the builds took."""
    logs = os.path.join(out_dir, "logs")
    files.make_dirs(logs)
    width = max(1, len(cpus))
    at_once = max(1, min(len(names), width))
    each = max(1, width // at_once)
    for name in names:
        # A build directory configured before is brought up to date, which
        # may build nothing.
        again = os.path.isfile(os.path.join(known[name].binary_dir, "CMakeCache.txt"))
        err.write(f"seqbench-report: {'bringing' if again else 'building'} preset {name} "
                  f"{'up to date ' if again else ''}in {known[name].binary_dir}\n")
    if len(offsets) > 1:
        err.write(f"seqbench-report: linking {len(exes)} executables at {len(offsets)} code "
                  f"offsets ({', '.join(map(str, offsets))} bytes)\n")

    def build(name: str) -> None:
        try:
            build_one(name)
        except presets_mod.PresetError as e:
            if known[name].revision is None:
                raise
            raise presets_mod.PresetError(f"{known[name].revision}: {e}") from None

    def build_one(name: str) -> None:
        log = os.path.join(logs, f"build-{name}.log")
        source = known[name].source_dir or SOURCE_DIR
        if len(offsets) == 1:
            presets_mod.build(source, known[name], list(exes), log, parallel=each)
            return
        try:
            layouts_mod.build_variants(source, known[name], list(exes), offsets, log,
                                       parallel=each)
        except presets_mod.PresetError as e:
            raise presets_mod.PresetError(f"the {len(offsets)} code layouts cannot be built: {e}")
    t0 = time.monotonic()
    before = topology.caller_cpus()
    failed: Dict[str, str] = {}
    try:
        # The compilers inherit the CPUs of the tool.
        os.sched_setaffinity(0, set(cpus) or set(before))
        with concurrent.futures.ThreadPoolExecutor(max_workers=at_once) as pool:
            try:
                futures = {name: pool.submit(build, name) for name in names}
                for name, future in futures.items():
                    try:
                        future.result()
                    except presets_mod.PresetError as e:
                        failed[name] = str(e)
            except BaseException:
                # Interrupted: the pool would wait for every build to end.
                presets_mod.stop_builds()
                raise
    finally:
        os.sched_setaffinity(0, set(before))
    seconds = time.monotonic() - t0
    if failed and not skip:
        raise BuildFailed(next(iter(failed.values())))
    # (The caller says which were left out, once, with the logs where they
    # stay.)
    return [n for n in names if n not in failed], failed, seconds


def _environments(variants: Sequence[Tuple[str, str]], exes: Sequence[str],
                  bin_dirs: Dict[str, str], toolchains: Dict[str, Dict[str, object]],
                  skipped: Optional[List[Dict[str, str]]] = None
                  ) -> Dict[Tuple[str, str], Dict[str, str]]:
    """The environment of the programs of each preset and allocator, every
    preload proved in effect before any program runs; records each
    allocator in the preset's toolchain. With skipped (a list) a pair whose
    preload cannot be had is left out and added to it, not refused."""
    environments = {}
    probe = allocators_mod.Probe()
    try:
        for name in dict.fromkeys(p for p, _ in variants):
            tc = toolchains[name]
            wanted = [a for p, a in variants if p == name]
            groups = [wanted] if skipped is None else [[a] for a in wanted]
            for group in groups:
                try:
                    preloads = allocators_mod.prepare(
                        group, name, [launch.executable_path(bin_dirs[name], e) for e in exes],
                        tc.get("compiler"), f"{tc['cxx_flags']} {tc['linker_flags']}".split(),
                        probe)
                except allocators_mod.AllocatorError as e:
                    if skipped is None:
                        raise
                    skipped.append({"preset": name, "allocator": group[0], "reason": str(e)})
                    continue
                tc.setdefault("allocators", {}).update(
                    {a: p.context() for a, p in preloads.items()})
                for a, p in preloads.items():
                    environments[(name, a)] = p.environment()
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    finally:
        probe.close()
    return environments


def parse_revisions(args, all_presets: bool) -> List[revisions_mod.Revision]:
    """The revisions --rev names, resolved to their commits (none: the
    source tree as it is)."""
    if not args.rev:
        return []
    values = [t.strip() for v in args.rev for t in v.split(",")]
    if any(not t for t in values):
        raise BadInput(f"--rev must name revisions, comma-separated, not {','.join(args.rev)!r}")
    if args.bin_dir is not None:
        raise BadInput("--rev builds each revision: it cannot run the executables of --bin-dir")
    if all_presets:
        raise BadInput("--rev needs the presets named (--preset all differs between revisions)")
    try:
        return revisions_mod.resolve_all(SOURCE_DIR, values)
    except revisions_mod.RevisionError as e:
        raise BadInput(str(e))


def revision_variants(revs: Sequence[revisions_mod.Revision], known, names: Sequence[str],
                      variants: Sequence[Tuple[str, str]], out_dir: str):
    """The presets of the run, once per revision: each revision checked out
    in the cache and its presets read from its own tree. With one revision
    the presets keep their names; with more, preset P of revision R is the
    variant P@LABEL, next to P of the other revisions in every round."""
    cache = revisions_mod.cache_dir(out_dir)
    out_known, out_names = {}, []
    try:
        for rev in revs:
            revisions_mod.check_out(SOURCE_DIR, rev, cache)
    except revisions_mod.RevisionError as e:
        raise BadInput(str(e))
    for rev in revs:
        try:
            theirs = presets_mod.load_presets(rev.source_dir)
        except presets_mod.PresetError as e:
            raise BadInput(f"--rev {rev.given}: {e}")
        for n in names:
            if n not in theirs:
                raise BadInput(f"--rev {rev.given} ({rev.label} {rev.subject!r}) has no preset "
                               f"{n}")
            label = revisions_mod.variant(n, rev) if len(revs) > 1 else n
            out_known[label] = dataclasses.replace(
                theirs[n], source_dir=rev.source_dir,
                revision=f"revision {rev.given} ({rev.label} {rev.subject!r})")
    for n in names:
        for rev in revs:
            out_names.append(revisions_mod.variant(n, rev) if len(revs) > 1 else n)
    out_variants = [(revisions_mod.variant(p, rev) if len(revs) > 1 else p, a)
                    for p, a in variants for rev in revs]
    return out_known, out_names, out_variants


def new_plan(args, argv: Sequence[str], err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
    """Checks the options of a new run, builds its presets and returns the
    result directory, the run's context and the bin directory of each preset."""
    try:
        known = presets_mod.load_presets(SOURCE_DIR)
    except presets_mod.PresetError as e:
        raise BadInput(str(e))
    exes = parse_programs(args.programs)
    sizes = parse_sizes(args.sizes)
    measures = parse_measures(args.measure)
    # A counts-only run: one run per cell, fewer elements, no warm-up, no
    # layouts and no calibration, every core at once; the options given
    # still apply to it. With time as well, they apply to the time runs.
    counts_only = measures == ["counts"]
    repeat = positive(given(args.repeat, str(COUNTS_REPEAT if counts_only else DEFAULT_REPEAT)),
                      "--repeat", 1000)
    warmup = positive(given(args.warmup, str(0 if counts_only else DEFAULT_WARMUP)), "--warmup",
                      100, zero=True)
    elements = positive(given(args.elements, str(COUNTS_ELEMENTS if counts_only else
                                                 DEFAULT_ELEMENTS)), "--elements")
    passes = positive(given(args.calibration, str(0 if counts_only else
                                                  calibration_mod.DEFAULT_PASSES)),
                      "--calibration", 100, zero=True)
    asked, max_repeat = _precision_options(args, counts_only, repeat)
    if args.quadratic_limit is None:
        quadratic_limit = quadratic_default(sizes, elements)
    else:
        quadratic_limit = positive(args.quadratic_limit, "--quadratic-limit", zero=True)
    if "counts" in measures:
        missing = counts_mod.missing_tool()
        if missing:
            raise BadInput(missing)
    all_presets = parse_list(args.preset or ["gcc"], "--preset") == [ALL]
    if all_presets:
        if args.bin_dir is not None:
            raise BadInput("--bin-dir runs one set of executables: --preset all needs builds")
        names = list(known)
    else:
        names = parse_presets(args.preset, known, args.bin_dir)
    revs = parse_revisions(args, all_presets)
    all_allocators = parse_list(args.allocator or [allocators_mod.DEFAULT],
                                "--allocator") == [ALL]
    # Executables run as they are (--bin-dir) take one layout unless asked.
    count = positive(given(args.layouts, str(DEFAULT_LAYOUTS if args.bin_dir is None and
                                             not counts_only else 1)),
                     "--layouts", layouts_mod.MAX_LAYOUTS)
    seed = positive(given(args.layout_seed, str(DEFAULT_LAYOUT_SEED)), "--layout-seed",
                    zero=True)
    offsets = layouts_mod.offsets(count, seed)
    try:
        allocators = (allocators_mod.installed() if all_allocators else
                      allocators_mod.parse_names(
                          parse_list(args.allocator or [allocators_mod.DEFAULT], "--allocator")))
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    skip = all_presets or all_allocators
    counts_skipped: List[Dict[str, str]] = []
    no_counts = set()
    if "counts" in measures and args.bin_dir is None:
        for n in list(names):
            reason = counts_mod.preset_refusal(known[n])
            if reason is None:
                continue
            if not all_presets:
                raise BadInput(f"--measure counts cannot run preset {n}: {reason}")
            counts_skipped.append({"preset": n, "allocator": "*",
                                   "reason": f"no counts: {reason}"})
            no_counts.add(n)
            if counts_only:
                names.remove(n)
    if args.bin_dir is None:
        shared = presets_mod.shared_build_dir(names, known)
        if shared:
            raise BadInput(shared)
    # What the presets refuse comes before anything is installed.
    variants, skipped = _variants([(p, a) for p in names for a in allocators], known, skip,
                                  packages=False)
    skipped += counts_skipped
    choice, cores = choose_cores(args, err, "auto" if counts_only else "1")
    if args.calibration is not None and passes and (choice.jobs < 2 or counts_only):
        # Passes alone measure what runs at once cost; with none at once
        # (or counts, which do not depend on the neighbours) there is none.
        raise BadInput(f"--calibration {passes}: calibration passes measure the neighbours of "
                       "runs at once and need --jobs above 1" +
                       (" and timed runs" if counts_only else "") + "; leave it out")
    if args.bin_dir is not None:
        if not os.path.isdir(args.bin_dir):
            raise BadInput(f"--bin-dir {args.bin_dir}: no such directory")
        missing = [e for e in exes
                   if not os.access(launch.executable_path(args.bin_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"--bin-dir {args.bin_dir}: no executable {', '.join(missing)}")
    out_dir = args.out or os.path.join(
        SOURCE_DIR, "out", datetime.datetime.now().strftime("run-%Y%m%d-%H%M%S"))
    check_out_dir(out_dir, args.force)
    # The packages of the allocators and the Windows presets, once the
    # options are known to be good: installed when missing, then checked.
    try:
        extras.install(SOURCE_DIR, list(dict.fromkeys(p for p, _ in variants)),
                       list(dict.fromkeys(a for _, a in variants)), err,
                       built_here=args.bin_dir is None)
    except extras.ExtrasError as e:
        if not skip:
            raise BadInput(str(e))
        # The whole matrix takes what is there: a pair whose packages are
        # missing is left out below.
        err.write(f"seqbench-report: warning: {e}\n")
    variants, more = _variants(variants, known, skip)
    skipped += more
    if revs:
        known, names, variants = revision_variants(revs, known, names, variants, out_dir)

    # Until the sweep starts, the result directory stays as it is: the
    # presets build with their logs in a directory of their own, moved in
    # when the sweep starts or a build fails, and --force removes what an
    # earlier run wrote only then.
    bin_dirs, toolchains = {}, {}
    build_seconds = None
    remove_stale_staging()
    staging = tempfile.mkdtemp(prefix=f"{STAGING_PREFIX}{os.getpid()}-")
    try:
        if args.bin_dir is None:
            wanted = [n for n in names if any(p == n for p, _ in variants)]
            try:
                built, failed, build_seconds = build_presets(wanted, known, exes, staging,
                                                             choice.run_cpus, skip, err, offsets)
            except BuildFailed as e:
                _move_logs(staging, out_dir)
                raise BuildFailed(str(e).replace(staging, out_dir)) from None
            for name, reason in failed.items():
                skipped.append({"preset": name, "allocator": "*",
                                "reason": "does not build here: "
                                          + reason.replace(staging, out_dir).splitlines()[0]})
            names = built
            variants = [(p, a) for p, a in variants if p in built]
        for name in names:
            if args.bin_dir is not None:
                bin_dirs[name] = os.path.abspath(args.bin_dir)
                binary_dir = os.path.dirname(bin_dirs[name])
            else:
                bin_dirs[name] = known[name].bin_dir
                binary_dir = known[name].binary_dir
            if known.get(name) is not None and known[name].revision:
                # Another revision's programs may build and still not start.
                for e in exes:
                    problem = layouts_mod.check_runs(bin_dirs[name], e, launch.command)
                    if problem:
                        raise BadInput(f"{known[name].revision}: preset {known[name].name}: "
                                       f"{problem}")
            toolchains[name] = presets_mod.toolchain(binary_dir)
            toolchains[name]["bin_dir"] = bin_dirs[name]
            toolchains[name]["tick_counter"] = context_mod.tick_counter(SOURCE_DIR, binary_dir)
            if known.get(name) is not None and known[name].revision:
                toolchains[name]["revision"] = known[name].revision
            toolchains[name]["executables"] = {
                e: file_digest(launch.executable_path(bin_dirs[name], e)) for e in exes}
            if count > 1:
                toolchains[name]["layout_executables"] = _layout_executables(
                    name, bin_dirs[name], exes, offsets, seed, args.bin_dir is not None)
        if args.bin_dir is None:
            alike = presets_mod.identical_builds(
                [n for n in names if not known[n].revision],
                {n: toolchains[n]["executables"] for n in names})
            if alike:
                raise BadInput(alike)
        if "counts" in measures:
            for name in list(names):
                binary_dir = launch.build_dir_of(bin_dirs[name])
                refusal = counts_mod.build_refusal(binary_dir)
                if refusal and not skip:
                    raise BadInput(f"--measure counts cannot run the programs of {binary_dir}: "
                                   f"{refusal}")
                toolchains[name]["counts_marked"] = counts_mod.marked(binary_dir) and not refusal
                if toolchains[name]["counts_marked"] or not counts_only and all_presets:
                    continue
                preset = known.get(name)
                unmarked = counts_mod.unmarked_build(
                    preset.name if preset is not None else name, binary_dir,
                    preset.revision if preset is not None else None)
                if not skip:
                    raise BadInput(unmarked)
                skipped.append({"preset": name, "allocator": "*", "reason": unmarked})
                variants = [v for v in variants if v[0] != name]
        environments = _environments(variants, exes, bin_dirs, toolchains,
                                     skipped if skip else None)
        variants = [v for v in variants if v in environments]
        names = [n for n in names if any(p == n for p, _ in variants)]
        if not variants:
            raise BadInput("no preset and allocator can run here: "
                           + "; ".join(f"{s['preset']}/{s['allocator']}: {s['reason']}"
                                       for s in skipped))
        allocators = [a for a in allocators if any(v == a for _, v in variants)]
        for s_ in skipped:
            err.write(f"seqbench-report: left out {s_['preset']}/{s_['allocator']}: "
                      f"{s_['reason']}\n")
        fresh = not os.path.exists(out_dir)
        files.make_dirs(out_dir)
        # Held from before anything in the directory is removed until the
        # run ends, so that a --force run never removes the files of a run
        # that is writing there (both passed the check before their builds).
        held = lock(out_dir)
        if args.force:
            removed = empty_owned(out_dir)
            if removed:
                err.write(f"seqbench-report: --force: removed {', '.join(removed)} from "
                          f"{out_dir}\n")
        _move_logs(staging, out_dir)
    finally:
        shutil.rmtree(staging, ignore_errors=True)

    if args.repeat is None and not counts_only and len(variants) >= 2:
        # A comparison of two of the variants judges all the cells of one
        # together: the default repeat is at least the rounds with which
        # its first call can be had at all.
        repeat = rounds_mod.comparison_repeat(rounds_mod.plan_cells(exes, sizes,
                                                                    quadratic_limit))
    if asked is not None and max_repeat < repeat:
        if args.max_repeat is not None:
            raise BadInput(f"--max-repeat {max_repeat} is below the {repeat} rounds of the plan")
        max_repeat = repeat             # the plan has the rounds: none is added
    machine = context_mod.machine()
    context: Dict[str, object] = {
        "machine": machine,
        "revision": context_mod.git_revision(SOURCE_DIR),
        **context_mod.git_commit(SOURCE_DIR),
        "presets": toolchains,
        "run": {
            "command": ["seqbench-report", *argv],
            "presets": names, "allocators": allocators, "bin_dirs": bin_dirs,
            "variants": [list(v) for v in variants], "skipped": skipped,
            "executables": exes, "sizes": sizes, "repeat": repeat,
            # The rounds planned; repeat grows past it where --precision
            # adds rounds (rounds run in place of slow ones do not count).
            "planned_repeat": repeat,
            "warmup": warmup, "elements": elements, "quadratic_limit": quadratic_limit,
            "pairs": [[n, runner.repetition_count(n, elements)] for n in sizes],
            "layouts": layouts_mod.context_record(count, seed, offsets),
            # Runs alone that measure the neighbours' effect: planned when
            # the run starts with several runs at once.
            "calibration": passes if choice.jobs > 1 and "time" in measures else 0,
            "build_seconds": None if build_seconds is None else round(build_seconds, 3),
            "measure": measures,
            "revisions": [r.context() for r in revs],
            # Every run, timed or counted, binds its libraries' symbols at start.
            "bind_now": True,
        },
        "cores": cores,
        "warnings": [],
    }
    if asked is not None:
        context["run"]["precision"] = {"asked": asked, "max_repeat": max_repeat,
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
        plan["layouts"] = count if args.layouts is not None or counts_only else 1
        plan["presets"] = [n for n in names
                           if toolchains[n].get("counts_marked") and n not in no_counts]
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
    if beyond and not (counts_only and args.elements is None):
        warnings.append(f"--elements {elements} is smaller than n={', '.join(map(str, beyond))}: "
                        "a run sorts one block of n elements there, more than --elements")
    for w in warnings:
        if w:
            context["warnings"].append(w)
            err.write(f"seqbench-report: warning: {w}\n")
    return out_dir, context, bin_dirs, environments, choice, fresh, held


def _precision_options(args, counts_only: bool, repeat: int
                       ) -> Tuple[Optional[float], Optional[int]]:
    """--precision as a fraction and the most rounds it may take (None,
    None without it); refused where no timed round is run, and --max-repeat
    without --precision or below an explicit --repeat."""
    text = getattr(args, "precision", None)
    most = getattr(args, "max_repeat", None)
    if text is None:
        if most is not None:
            raise BadInput("--max-repeat bounds the rounds --precision adds: give --precision "
                           "too")
        return None, None
    asked = parse_precision(text)
    if counts_only:
        raise BadInput("--precision adds timed rounds: a run of --measure counts has none")
    max_repeat = positive(given(most, str(DEFAULT_MAX_REPEAT)), "--max-repeat",
                          run_context.MAX_REPEAT)
    if most is not None and args.repeat is not None and max_repeat < repeat:
        raise BadInput(f"--max-repeat {max_repeat} is below --repeat {repeat}")
    return asked, max_repeat


# The build logs of a run that has not started live here until the sweep
# starts; the process id in the name tells whose they are.
STAGING_PREFIX = "seqbench-report-build-"


def remove_stale_staging(top: Optional[str] = None) -> List[str]:
    """Removes the staging directories of tools that ended without removing
    them (killed during a build); returns what was removed. A directory
    whose tool still runs stays."""
    top = top or tempfile.gettempdir()
    removed = []
    try:
        names = os.listdir(top)
    except OSError:
        return removed
    for name in names:
        m = re.fullmatch(re.escape(STAGING_PREFIX) + r"(\d+)-\w+", name)
        if m is None or _alive(int(m.group(1))):
            continue
        shutil.rmtree(os.path.join(top, name), ignore_errors=True)
        removed.append(name)
    return removed


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _move_logs(staging: str, out_dir: str) -> None:
    """Moves the build logs in staging/logs into out_dir/logs, in place of
    logs of the same name."""
    logs = os.path.join(staging, "logs")
    names = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
    if not names:
        return
    target = os.path.join(out_dir, "logs")
    files.make_dirs(target)
    for name in names:
        with open(os.path.join(logs, name), "rb") as f:
            files.write_bytes(os.path.join(target, name), f.read())


def _layout_executables(name: str, bin_dir: str, exes: Sequence[str], offsets: Sequence[int],
                        seed: int, given: bool) -> Dict[str, Dict[str, str]]:
    """The digest of every executable of every layout, each layout proved to
    run before any run starts; BadInput names a layout that is missing or
    does not run."""
    dirs = [layouts_mod.Layout(i + 1, o).bin_dir(bin_dir, len(offsets))
            for i, o in enumerate(offsets)]

    def what(i: int) -> str:
        return f"preset {name}: layout {i + 1} of {len(offsets)} (code offset {offsets[i]} bytes)"
    for i, layout_dir in enumerate(dirs):
        missing = [e for e in exes
                   if not os.access(launch.executable_path(layout_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"{what(i)}: no executable {', '.join(missing)} in {layout_dir}"
                           + ("; with --bin-dir, build the variants there first "
                              f"(-DSEQBENCH_CODE_OFFSETS=\"{';'.join(map(str, offsets))}\") and "
                              f"give --layout-seed {seed}, or run --layouts 1" if given else ""))
    digests: Dict[str, Dict[str, str]] = {}
    for i, layout_dir in enumerate(dirs):
        problem = layouts_mod.check_runs(layout_dir, exes[0], launch.command)
        if problem:
            raise BadInput(f"{what(i)} cannot be run: {problem}")
        digests[str(offsets[i])] = {e: file_digest(launch.executable_path(layout_dir, e))
                                    for e in exes}
    return digests


def resumed_plan(args, err) -> Tuple[str, Dict[str, object], Dict[str, str]]:
    """The result directory, context and bin directories of the run that
    --resume continues, checked against what is on disk now."""
    given = [o for o in PLAN_OPTIONS if getattr(args, o, None) is not None] + \
        (["force"] if args.force else [])
    if given:
        raise BadInput("--resume continues a run with its own plan: leave out "
                       + ", ".join("--" + o.replace("_", "-") for o in given))
    out_dir = args.resume
    if not os.path.isdir(out_dir):
        raise BadInput(f"--resume {out_dir}: no such directory")
    try:
        context = run_context.read(out_dir)
        run_context.check_resumable(context)
    except run_context.ContextError as e:
        raise BadInput(f"--resume {out_dir}: not a result directory this tool can resume: {e}")
    run, state = context["run"], context["state"]
    problem = rounds_mod.check_run(run)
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
            if not os.path.isfile(path) or file_digest(path) != digest:
                changed.append(f"{n} {exe}")
        for offset, digests in context["presets"][n].get("layout_executables", {}).items():
            for exe, digest in digests.items():
                path = launch.executable_path(os.path.join(bin_dirs[n], f"offset-{offset}"), exe)
                if not os.path.isfile(path) or file_digest(path) != digest:
                    changed.append(f"{n} {exe} at code offset {offset}")
    if changed:
        raise BadInput(f"--resume {out_dir}: executables changed or gone since the run began "
                       f"({', '.join(changed)}); start a new run")
    choice, _ = choose_cores(args, err, "auto" if measures_of(run) == ["counts"] else "1")
    environments = _environments(plan_variants(run), run["executables"], bin_dirs,
                                 context["presets"])
    err.write(f"seqbench-report: resuming {out_dir}: {state.get('jobs_done')} of "
              f"{state.get('jobs_planned')} runs were done\n")
    return out_dir, context, bin_dirs, environments, choice


def plan_variants(run: Dict[str, object]) -> List[Tuple[str, str]]:
    """The (preset, allocator) pairs of a run's plan (every preset with
    every allocator in a run written before pairs were recorded)."""
    if run.get("variants"):
        return [tuple(v) for v in run["variants"]]
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    return [(p, a) for p in run["presets"] for a in allocators]


def quadratic_default(sizes: Sequence[int], elements: int) -> int:
    return max([n for n in sizes if n * elements <= QUADRATIC_BUDGET], default=0)


def measures_of(run: Dict[str, object]) -> List[str]:
    """What a run's plan measures (time in a run written before counts)."""
    return list(run.get("measure") or ["time"])


def plan_jobs(run: Dict[str, object]) -> List[runner.Job]:
    """Every run of a plan: the measured rounds, then the calibration runs,
    numbered on from them, then the rounds added after the plan (rounds_mod),
    then the counts runs."""
    jobs = plan_time_jobs(run) if "time" in measures_of(run) else []
    if jobs:
        jobs += added_round_jobs(run, jobs)
    if "counts" in measures_of(run):
        plan = run["counts"]
        offsets, _ = layouts_mod.planned(run)
        offsets = offsets[:counts_mod.counted_layouts(run)]
        variants = [v for v in plan_variants(run) if v[0] in plan.get("presets", run["presets"])]
        jobs += runner.plan_counts(run["executables"], run["sizes"], plan["repeat"],
                                   plan["elements"], plan["quadratic_limit"], variants,
                                   offsets, len(jobs) + 1)
    return jobs


def added_round_jobs(run: Dict[str, object], jobs: Sequence[runner.Job]) -> List[runner.Job]:
    """The rounds a run added after its plan, in the order they ran (their
    numbers), numbered on from jobs: each round that ran in place of a
    slow one with the code layouts and paddings of that round, each round
    --precision added as the plan would have had it."""
    planned = rounds_mod.planned_repeat(run)
    like = {again: slow for slow, again in replaced_rounds_of(run).items()}
    offsets, seed = layouts_mod.planned(run)
    added: List[runner.Job] = []
    for r in range(planned + 1, rounds_mod.total_rounds(run) + 1):
        first = len(jobs) + len(added) + 1
        if r in like:
            added += runner.repeat_round(list(jobs) + added, like[r], r, first)
        else:
            added += runner.plan(run["presets"], run["executables"], run["sizes"], 0,
                                 run["elements"], run["quadratic_limit"], (), offsets, seed,
                                 variants=plan_variants(run), rounds=[r], first_seq=first)
    return added


def replaced_rounds_of(run: Dict[str, object]) -> Dict[int, int]:
    return replaced_rounds({"run": run})


def plan_time_jobs(run: Dict[str, object]) -> List[runner.Job]:
    """The planned rounds and the calibration runs that follow rounds of
    them."""
    offsets, seed = layouts_mod.planned(run)
    planned = rounds_mod.planned_repeat(run)
    jobs = runner.plan(run["presets"], run["executables"], run["sizes"], planned,
                       run["elements"], run["quadratic_limit"], (), offsets, seed,
                       variants=plan_variants(run))
    measured = {(j.preset, j.allocator, j.exe, j.repetition): j for j in jobs}
    made = [0]
    subdir = any(a != allocators_mod.DEFAULT for _, a in plan_variants(run))

    def alone_job(base: runner.Job, args: List[str], k: int, after: int) -> runner.Job:
        # The calibration runs of an executable take its layouts in turn
        # too: each copies the layout of one of its measured runs.
        made[0] += 1
        like = measured[(base.preset, base.allocator, base.exe,
                         (made[0] - 1) % planned + 1)]
        n = args[-2]
        name = f"{base.exe}-n{n}-c{k}.out"
        return runner.Job(base.preset, base.exe, args, k,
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


def command(args, argv: Sequence[str], err, out=None) -> int:
    """Runs `run` with its parsed options; returns the exit status."""
    if args.resume is not None:
        out_dir, context, bin_dirs, environments, choice = resumed_plan(args, err)
        fresh = False
        held = lock(out_dir)
    else:
        out_dir, context, bin_dirs, environments, choice, fresh, held = new_plan(args, argv,
                                                                                 err)
    try:
        return _sweep(args, out_dir, context, bin_dirs, environments, choice, fresh, err, out)
    finally:
        os.close(held)


def _state(results: runner.Results, sessions: List[Dict[str, object]], running: bool,
           **more: object) -> Dict[str, object]:
    """The state context.json records: while the sweep runs, "running"
    with the runs done so far; at its end, how it ended."""
    if running:
        status = "running"
        message = f"running: {results.jobs_done} of {results.jobs_planned} runs done"
    else:
        status = ("interrupted" if results.interrupted else
                  "stopped by a failure" if results.stopped_by_failure else
                  "failures" if results.failures else "complete")
        message = report.run_state(results)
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


def _sweep(args, out_dir: str, context: Dict[str, object], bin_dirs: Dict[str, str],
           environments, choice, fresh: bool, err, out=None) -> int:
    run = context["run"]
    names = run["presets"]
    allocators = run.get("allocators") or [allocators_mod.DEFAULT]
    if run.get("bind_now"):
        # A run recorded before binding at start keeps its lazy binding.
        environments = launch.bound_environments(environments, plan_variants(run))

    jobs = plan_jobs(run)
    results = runner.Results(jobs_planned=len(jobs))
    state = context.get("state") or {}
    sessions = list(state.get("sessions", []))
    done = set()
    if args.resume:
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
    if not args.resume:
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
        raised = (timed and args.repeat is None and len(plan_variants(run)) >= 2
                  and run["repeat"] == rounds_mod.comparison_repeat(cells) > DEFAULT_REPEAT)
        if timed:
            parts.append(f"{timed} runs of {shape} x {run['repeat']} repetitions"
                         + (f" (the fewest with which a comparison of their {cells} cells can "
                            "call one)" if raised else "")
                         + (f" over {len(layouts_mod.planned(run)[0])} layouts"
                            if len(layouts_mod.planned(run)[0]) > 1 else "")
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
        err.write("seqbench-report: " + "; then ".join(parts) + f" into {out_dir}"
                  + (f", {choice.jobs} at once on CPUs "
                     f"{topology.format_cpu_list(choice.run_cpus)}" if choice.jobs > 1 else "")
                  + "\n")
        if timed:
            record = run.get("precision") or {}
            for line in rounds_mod.plan_lines(run, len(plan_variants(run)), record.get("asked"),
                                              record.get("max_repeat"), raised):
                err.write(f"seqbench-report: {line}\n")
    narrowing = Narrowing(choice.jobs, state.get("narrowed") or [],
                          rounds_mod.planned_repeat(run) if "time" in measures_of(run) else 0)
    context_path = os.path.join(out_dir, "context.json")

    def current_state(running: bool) -> Dict[str, object]:
        return _state(results, sessions + [session], running, narrowed=narrowing.events,
                      # Where every run ran and which runs overlapped it, session
                      # by session (seq numbers; negative: warm-up runs).
                      placements=list(state.get("placements", [])) + [results.placements])

    last_write = {"at": -1e9, "took": 0.0}

    def save_plan() -> None:
        # The rounds added to the plan are in context.json before any of
        # them runs, so that --resume rebuilds the plan that raw/index.csv
        # names.
        context["state"] = current_state(running=True)
        report.write_context(context_path, context)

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
        report.write_context(context_path, context)
        last_write.update(at=now, took=time.monotonic() - now)

    before = topology.caller_cpus()
    # The counts runs after timed ones take every usable core, chosen while
    # the tool may still run on all of them.
    counting = choice
    if any(j.measure == "counts" for j in jobs) and any(j.measure == "time" for j in jobs):
        counting, _ = choose_cores(args, err, "auto")
    with runner.Stopper() as stopper:
        record_progress(results)
        try:
            if choice.tool_cpu is not None:
                os.sched_setaffinity(0, {choice.tool_cpu})
            _start_emulators(names, bin_dirs, run["executables"], err)
            counted = frozenset(j.seq for j in jobs if j.measure == "counts")
            timed = frozenset(j.seq for j in jobs) - counted
            # The runs done or tried, by what names them: rounds added to the
            # plan renumber the counts runs after them.
            tried = {j.identity for j in jobs if j.seq in done}

            def run_timed(plan: List[runner.Job], warmup: int) -> None:
                todo = frozenset(j.seq for j in plan if j.identity in tried)
                later = frozenset(j.seq for j in plan if j.measure == "counts")
                runner.execute(plan, bin_dirs, out_dir, results, err,
                               keep_going=args.keep_going, warmup=warmup,
                               done=todo, stopper=stopper,
                               environments=environments, run_cpus=choice.run_cpus,
                               width=narrowing.width, after_slot=narrowing.after_slot,
                               after_run=record_progress, later=later)
                tried.update(j.identity for j in plan if j.measure == "time")

            if timed - frozenset(done):
                run_timed(jobs, run.get("warmup", 0))
            if timed and not (results.interrupted or results.stopped_by_failure):
                jobs = _added_rounds(context, jobs, results, run_timed, save_plan, err)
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
                if timed or args.resume:
                    # Timed runs or another session came between the record
                    # and these counts runs.
                    libraries_again("libraries_at_counts_start", "since the run began")
                runner.execute(jobs, bin_dirs, out_dir, results, err,
                               keep_going=args.keep_going, done=frozenset(done),
                               stopper=stopper, environments=environments,
                               run_cpus=counting.run_cpus, after_run=record_progress,
                               later=timed | libraries_mod.shared_seqs(
                                   jobs, run["counts"].get("shared") or {}))
                if not results.interrupted:
                    libraries_again("libraries_at_end", "during the counts runs")
            if counted:
                # The counts runs that take another's counts get its files once
                # it has run (in this session or an earlier one).
                libraries_mod.copy_shared(jobs, run["counts"].get("shared") or {}, out_dir,
                                          done, results, err)
        finally:
            os.sched_setaffinity(0, set(before))
        if not args.resume and results.jobs_done == 0 and results.interrupted:
            # Stopped before its first run ended: nothing was measured, so
            # the directory is left as the run found it.
            _undo(out_dir, fresh)
            err.write(f"seqbench-report: {results.interrupted}: interrupted before any run "
                      "ended; no result was written\n")
            return EXIT_INTERRUPTED
        session.update(finished=context_mod.now(), jobs_after=results.jobs_done)
        context["state"] = current_state(running=False)
        context["finished"] = session["finished"]
        status = write(out_dir, context, results, args, err, out)
    if results.interrupted:
        err.write(f"seqbench-report: {results.interrupted}: {report.run_state(results)}; "
                  f"wrote {out_dir}; `tools/seqbench-report run --resume {out_dir}` finishes "
                  "it\n")
        return EXIT_INTERRUPTED
    return status


def _added_rounds(context: Dict[str, object], jobs: List[runner.Job], results: runner.Results,
                  run_timed, save_plan, err) -> List[runner.Job]:
    """After the planned rounds of a timed run: runs once more, at the end,
    each round in which the machine changed speed (rounds_mod.judge_planned),
    then judges those that ran again; then, with --precision, adds one round
    at a time until the median cell could show the difference asked or the
    rounds reach --max-repeat. Each step is recorded in context["run"]
    before its rounds run, and a step recorded as done is not taken again
    (--resume goes on where the run was). Returns the plan with the rounds
    added."""
    run = context["run"]
    layouts = len(layouts_mod.planned(run)[0])
    variants = plan_variants(run)

    def cells():
        return summarize_run(results.measurements, context)

    def stopped() -> bool:
        return bool(results.interrupted or results.stopped_by_failure)

    def extend() -> List[runner.Job]:
        plan = plan_jobs(run)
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
            err.write(f"seqbench-report: round {rounds_mod.total_rounds(run)}: the median cell "
                      f"could show {rounds_mod.percent(now)}\n")
        if record["met"] or run["repeat"] >= record["max_repeat"]:
            break
        run["repeat"] += 1
        jobs = extend()
        if stopped():
            return jobs
    record["done"] = True
    err.write(f"seqbench-report: {rounds_mod.end_line(record, report.clock(results.seconds))}\n")
    return jobs


def _start_emulators(names: Sequence[str], bin_dirs: Dict[str, str], exes: Sequence[str],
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


def _undo(out_dir: str, fresh: bool) -> None:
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


def write(out_dir: str, context: Dict[str, object], results: runner.Results, args, err,
          out=None) -> int:
    """Writes the CSV files, results.json, the plots, report.md,
    report.html and, last, context.json from the runs done so far, and
    prints the summary on out; returns the exit status. Until context.json
    is written it says the run is still running, so a run whose files were
    not all written is never taken as complete."""
    run = context["run"]
    names = run["presets"]
    toolchains = context["presets"]
    for (preset, exe), size in results.sizeof.items():
        toolchains[preset].setdefault("sizeof_type", {})[exe] = size
    ticks = {n: toolchains[n]["tick_counter"] for n in names}
    # Every figure rests on the rounds kept: a round run again in place of
    # a slow one is left out of all but runs.csv.
    kept = kept_measurements(results.measurements, context)
    cells = summarize_run(results.measurements, context)
    count_cells = cells_mod.summarize(results.counts, counts_mod.planned_runs(run))
    calibration = None
    if results.alone:
        calibration = calibration_mod.compute(kept, results.alone)
        calibration_mod.mark(cells, calibration)
    bom = args.bom
    report.write_runs(os.path.join(out_dir, "runs.csv"), results, bom)
    report.write_summary(os.path.join(out_dir, "summary.csv"), cells, bom)
    report.write_faults(os.path.join(out_dir, "faults.csv"), results, bom)
    results_json.write(os.path.join(out_dir, "results.json"), kept, cells, context, count_cells)
    if count_cells:
        report.write_rows(os.path.join(out_dir, "counts.csv"), counts_text.CSV_COLUMNS,
                          counts_text.csv_rows(count_cells), bom)
    if calibration is not None:
        report.write_rows(os.path.join(out_dir, "calibration.csv"), calibration_mod.CSV_COLUMNS,
                          calibration_mod.rows(calibration), bom)

    notes = list(results.notes)
    if any(t.get("estimate") for t in ticks.values()):
        notes.append("the tick-read cost is only an estimate from Python's clock, so no cell is "
                     "judged by it (¤).")
    plot_names = {}
    grouped = report.groups(cells)
    if args.no_plots:
        notes.append("no plot files were asked for (--no-plots); report.html has the charts.")
    elif grouped:
        plots.draw(os.path.join(out_dir, "plots"), grouped, cells, context)
        plot_names = {g: f"plots/{g}.svg" for g in grouped}
    if not bom:
        notes.append("the CSV files are UTF-8 without a byte order mark; for a spreadsheet that "
                     "needs one, run with --bom (or import them as UTF-8).")
    # Counts alone do not depend on the neighbours: no account of them.
    sections = (calibration_mod.report_lines(calibration, context)
                if "time" in measures_of(context["run"]) else [])
    sections += agreement.report_lines(cells, count_cells)
    report.write_report(os.path.join(out_dir, "report.md"), results, cells, context,
                        plot_names, notes, sections, count_cells)
    html = os.path.join(out_dir, "report.html")
    state = report.run_state(results)
    page.write(html, page.report_page(cells, context, state, results.complete, notes,
                                      page.sections_html(sections), count_cells))
    report.write_context(os.path.join(out_dir, "context.json"), context)
    if results.faults:
        err.write(f"seqbench-report: {len(results.faults)} fault lines; see "
                  f"{os.path.join(out_dir, 'faults.csv')}\n")
    for f in results.failures:
        err.write(f"seqbench-report: {f}\n")
    err.write(f"seqbench-report: wrote {out_dir} ({state}, "
              f"{report.clock(results.seconds)} of runs)\n")
    if out is not None:
        verdict.print_lines(out, verdict.run_lines(
            cells, context, f"{state} in {report.clock(results.seconds)}", html,
            calibration_mod.summary_lines(calibration, context), count_cells))
    if results.failures or results.faults:
        return 1
    return 0
