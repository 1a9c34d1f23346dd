"""The builds of a new run: which pairs of preset and allocator can run,
the presets built at once (each with its code layouts), each revision's
presets from its own checked-out tree, the executables of every layout
proved to run, and the environment (the allocator preloaded) of each pair.
The build logs stay in a staging directory of their own until the sweep
starts."""
import concurrent.futures
import dataclasses
import os
import re
import shutil
import tempfile
import time
from typing import Dict, List, Optional, Sequence, Tuple

from ..core import allocators as allocators_mod
from ..core.errors import BadInput, BuildFailed
from ..core.source import SOURCE_DIR
from ..storage import files
from . import launch
from . import layouts as layouts_mod
from . import presets as presets_mod
from . import revisions as revisions_mod
from . import topology


def runnable(pairs: Sequence[Tuple[str, str]], known, skip: bool, packages: bool = True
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
                  cpus: Sequence[int], skip: bool, err, offsets: Sequence[int] = (0,),
                  source_dir: str = SOURCE_DIR) -> Tuple[List[str], Dict[str, str], float]:
    """Builds the presets at once, as many compilers in all as there are
    CPUs for the runs, on those CPUs, each with the variants of its code
    layouts when there are several offsets; returns the presets built, the
    reason of each that did not (only when skip: else BuildFailed) and the
    seconds the builds took. A preset of a revision builds from that
    revision's tree, any other from source_dir."""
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
        source = known[name].source_dir or source_dir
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


def environments(variants: Sequence[Tuple[str, str]], exes: Sequence[str],
                  bin_dirs: Dict[str, str], toolchains: Dict[str, Dict[str, object]],
                  skipped: Optional[List[Dict[str, str]]] = None
                  ) -> Dict[Tuple[str, str], Dict[str, str]]:
    """The environment of the programs of each preset and allocator, every
    preload proved in effect before any program runs; records each
    allocator in the preset's toolchain. With skipped (a list) a pair whose
    preload cannot be had is left out and added to it, not refused."""
    found = {}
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
                    found[(name, a)] = p.environment()
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    finally:
        probe.close()
    return found


def revision_variants(revs: Sequence[revisions_mod.Revision], known, names: Sequence[str],
                      variants: Sequence[Tuple[str, str]], out_dir: str, source_dir: str):
    """The presets of the run, once per revision: each revision checked out
    in the cache and its presets read from its own tree. With one revision
    the presets keep their names; with more, preset P of revision R is the
    variant P@LABEL, next to P of the other revisions in every round."""
    cache = revisions_mod.cache_dir(out_dir)
    out_known, out_names = {}, []
    try:
        for rev in revs:
            revisions_mod.check_out(source_dir, rev, cache)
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


def layout_executables(name: str, bin_dir: str, exes: Sequence[str], offsets: Sequence[int],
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
        digests[str(offsets[i])] = {e: files.file_digest(launch.executable_path(layout_dir, e))
                                    for e in exes}
    return digests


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


def move_logs(staging: str, out_dir: str) -> None:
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
