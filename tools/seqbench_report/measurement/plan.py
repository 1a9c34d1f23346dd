"""The plan of a run: every option of `run` (and of `ab`, which runs one)
checked and read into one RunPlan before anything is installed, built or
run. A bad value, an empty one included, is refused here with BadInput
(status 2), so that nothing below the commands reads their options."""
import datetime
import os
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Set, Tuple

from ..core import allocators as allocators_mod
from ..core.defaults import (ALL, COUNTS_ELEMENTS, COUNTS_REPEAT, DEFAULT_ELEMENTS,
                             DEFAULT_LAYOUT_SEED, DEFAULT_LAYOUTS, DEFAULT_MAX_REPEAT,
                             DEFAULT_REPEAT, DEFAULT_WARMUP, quadratic_default)
from ..core.errors import BadInput
from ..core.options import (directory, given, parse_list, parse_measures, parse_precision,
                            parse_presets, parse_programs, parse_sizes, positive)
from ..core.source import SOURCE_DIR
from ..storage import result_dir
from ..storage import run_context
from . import builds
from . import calibration as calibration_mod
from . import counts as counts_mod
from . import launch
from . import layouts as layouts_mod
from . import presets as presets_mod
from . import revisions as revisions_mod
from . import topology

# Options that make a plan; --resume takes the plan of the run it continues.
PLAN_OPTIONS = ("preset", "allocator", "programs", "sizes", "repeat", "warmup", "elements",
                "quadratic_limit", "out", "bin_dir", "layouts", "layout_seed", "calibration",
                "measure", "precision", "max_repeat")
# Options of every session of a run, a new one or one that --resume continues.
SESSION_OPTIONS = ("jobs", "cpus", "keep_going", "no_plots", "bom", "executor")
EXECUTORS = ("local", "slurm")


@dataclass(frozen=True)
class NewRun:
    """What the options of a new run chose, each checked: the presets (known
    as the source tree defines them), revisions, executables, sizes and
    allocators; the rounds, warm-up runs, elements and layouts of a cell;
    the pairs of preset and allocator that can run (and those left out, with
    the reason); the cores of the runs. *_given says the option was given,
    where a default would follow from the builds."""
    argv: List[str]
    known: Dict[str, presets_mod.Preset]
    names: List[str]
    all_presets: bool
    revs: List[revisions_mod.Revision]
    exes: List[str]
    sizes: List[int]
    measures: List[str]
    repeat: int
    repeat_given: bool
    warmup: int
    elements: int
    elements_given: bool
    passes: int
    asked: Optional[float]
    max_repeat: Optional[int]
    max_repeat_given: bool
    quadratic_limit: int
    layouts: int
    layouts_given: bool
    seed: int
    offsets: List[int]
    allocators: List[str]
    all_allocators: bool
    variants: List[Tuple[str, str]]
    skipped: List[Dict[str, str]]
    no_counts: Set[str]
    choice: topology.CoreChoice
    cores: Dict[str, object]
    bin_dir: Optional[str]
    force: bool

    @property
    def counts_only(self) -> bool:
        return self.measures == ["counts"]

    @property
    def skip(self) -> bool:
        """Whether a pair that cannot run is left out (the whole matrix
        asked for) rather than refused."""
        return self.all_presets or self.all_allocators


@dataclass(frozen=True)
class RunPlan:
    """A run as its options ask for it: the result directory, the options of
    every session, and for a new run what its options chose (new is None
    where --resume continues the run in out_dir with its own plan)."""
    out_dir: str
    source_dir: str
    jobs: Optional[str]
    cpus: Optional[str]
    keep_going: bool
    no_plots: bool
    bom: bool
    new: Optional[NewRun] = None
    # Where the runs run: "local" (this machine) or "slurm" (a job array of
    # the counts runs on a cluster; measurement.slurm).
    executor: str = "local"

    @property
    def resume(self) -> bool:
        return self.new is None


def default_out(source_dir: str, kind: str) -> str:
    """The result directory of a run given no --out: out/KIND-DATE-TIME."""
    return os.path.join(source_dir, "out", datetime.datetime.now().strftime(
        f"{kind}-%Y%m%d-%H%M%S"))


def choose_cores(jobs_text: Optional[str], cpus: Optional[str], err, default: str = "1"
                 ) -> Tuple[topology.CoreChoice, Dict[str, object]]:
    """The CPUs of this session's runs and of the tool, from --jobs (default
    `default`), --cpus, the CPUs the tool may run on and the machine's
    cores; and what context.json records of the cores."""
    text = (default if jobs_text is None else jobs_text).strip()
    if text == "auto":
        jobs = None
    else:
        jobs = positive(text, "--jobs", 4096)
    try:
        topo = topology.read_topology()
        allowed = topology.restrict(cpus, topology.caller_cpus())
        choice = topology.choose(topo, allowed, jobs)
    except topology.TopologyError as e:
        raise BadInput(str(e))
    if choice.tool_cpu is None and choice.usable_cores == 1 and jobs is None:
        err.write("seqbench-report: --jobs auto: one usable core, so one run at a time beside "
                  "the tool\n")
    return choice, topo.describe()


def parse_revisions(rev: Optional[Sequence[str]], bin_dir: Optional[str], all_presets: bool,
                    source_dir: str) -> List[revisions_mod.Revision]:
    """The revisions --rev names, resolved to their commits (none: the
    source tree as it is)."""
    if not rev:
        return []
    values = [t.strip() for v in rev for t in v.split(",")]
    if any(not t for t in values):
        raise BadInput(f"--rev must name revisions, comma-separated, not {','.join(rev)!r}")
    if bin_dir is not None:
        raise BadInput("--rev builds each revision: it cannot run the executables of --bin-dir")
    if all_presets:
        raise BadInput("--rev needs the presets named (--preset all differs between revisions)")
    try:
        return revisions_mod.resolve_all(source_dir, values)
    except revisions_mod.RevisionError as e:
        raise BadInput(str(e))


def precision_options(precision: Optional[str], most: Optional[str], repeat_given: bool,
                      counts_only: bool, repeat: int) -> Tuple[Optional[float], Optional[int]]:
    """--precision as a fraction and the most rounds it may take (None,
    None without it); refused where no timed round is run, and --max-repeat
    without --precision or below an explicit --repeat."""
    if precision is None:
        if most is not None:
            raise BadInput("--max-repeat bounds the rounds --precision adds: give --precision "
                           "too")
        return None, None
    asked = parse_precision(precision)
    if counts_only:
        raise BadInput("--precision adds timed rounds: a run of --measure counts has none")
    max_repeat = positive(given(most, str(DEFAULT_MAX_REPEAT)), "--max-repeat",
                          run_context.MAX_REPEAT)
    if most is not None and repeat_given and max_repeat < repeat:
        raise BadInput(f"--max-repeat {max_repeat} is below --repeat {repeat}")
    return asked, max_repeat


def check_executor(executor: Optional[str], measures: Optional[Sequence[str]]) -> str:
    """--executor, checked: slurm runs counts only (times from the nodes of
    a cluster would not compare with each other)."""
    chosen = executor or "local"
    if chosen not in EXECUTORS:
        raise BadInput(f"--executor {chosen!r}: one of {', '.join(EXECUTORS)}")
    if chosen == "slurm" and measures is not None and list(measures) != ["counts"]:
        raise BadInput("--executor slurm runs counts only: give --measure counts")
    return chosen


def check_resume(resume: str, given_options: Sequence[str], jobs: Optional[str],
                 cpus: Optional[str], keep_going: bool, no_plots: bool, bom: bool,
                 executor: Optional[str] = None) -> RunPlan:
    """The plan of `run --resume DIR`: the run in DIR with its own plan, so
    that none of the options that make a plan (given_options, by their
    names) may be given."""
    if given_options:
        raise BadInput("--resume continues a run with its own plan: leave out "
                       + ", ".join("--" + o.replace("_", "-") for o in given_options))
    if not os.path.isdir(directory(resume, "--resume")):
        raise BadInput(f"--resume {resume}: no such directory")
    return RunPlan(resume, SOURCE_DIR, jobs, cpus, keep_going, no_plots, bom,
                   executor=check_executor(executor, None))


def check_new(argv: Sequence[str], err, *, preset: Optional[Sequence[str]],
              allocator: Optional[Sequence[str]], programs: Optional[str], sizes: Optional[str],
              repeat: Optional[str], warmup: Optional[str], elements: Optional[str],
              quadratic_limit: Optional[str], out: Optional[str], bin_dir: Optional[str],
              layouts: Optional[str], layout_seed: Optional[str], calibration: Optional[str],
              measure: Optional[Sequence[str]], precision: Optional[str],
              max_repeat: Optional[str], rev: Optional[Sequence[str]], force: bool,
              jobs: Optional[str], cpus: Optional[str], keep_going: bool, no_plots: bool,
              bom: bool, executor: Optional[str] = None) -> RunPlan:
    """Checks every option of a new run (each as given, None where left
    out) and returns its plan; nothing is installed, built or run."""
    source_dir = SOURCE_DIR
    try:
        known = presets_mod.load_presets(source_dir)
    except presets_mod.PresetError as e:
        raise BadInput(str(e))
    exes = parse_programs(programs)
    sizes_ = parse_sizes(sizes)
    measures = parse_measures(measure)
    # A counts-only run: one run per cell, fewer elements, no warm-up, no
    # layouts and no calibration, every core at once; the options given
    # still apply to it. With time as well, they apply to the time runs.
    counts_only = measures == ["counts"]
    repeat_ = positive(given(repeat, str(COUNTS_REPEAT if counts_only else DEFAULT_REPEAT)),
                       "--repeat", 1000)
    warmup_ = positive(given(warmup, str(0 if counts_only else DEFAULT_WARMUP)), "--warmup",
                       100, zero=True)
    elements_ = positive(given(elements, str(COUNTS_ELEMENTS if counts_only else
                                             DEFAULT_ELEMENTS)), "--elements")
    passes = positive(given(calibration, str(0 if counts_only else
                                             calibration_mod.DEFAULT_PASSES)),
                      "--calibration", 100, zero=True)
    asked, most = precision_options(precision, max_repeat, repeat is not None, counts_only,
                                    repeat_)
    if quadratic_limit is None:
        limit = quadratic_default(sizes_, elements_)
    else:
        limit = positive(quadratic_limit, "--quadratic-limit", zero=True)
    if "counts" in measures:
        missing = counts_mod.missing_tool()
        if missing:
            raise BadInput(missing)
    all_presets = parse_list(preset or ["gcc"], "--preset") == [ALL]
    if all_presets:
        if bin_dir is not None:
            raise BadInput("--bin-dir runs one set of executables: --preset all needs builds")
        names = list(known)
    else:
        names = parse_presets(preset, known, bin_dir)
    revs = parse_revisions(rev, bin_dir, all_presets, source_dir)
    allocator_names = parse_list(allocator or [allocators_mod.DEFAULT], "--allocator")
    all_allocators = allocator_names == [ALL]
    # Executables run as they are (--bin-dir) take one layout unless asked.
    count = positive(given(layouts, str(DEFAULT_LAYOUTS if bin_dir is None and
                                        not counts_only else 1)),
                     "--layouts", layouts_mod.MAX_LAYOUTS)
    seed = positive(given(layout_seed, str(DEFAULT_LAYOUT_SEED)), "--layout-seed", zero=True)
    offsets = layouts_mod.offsets(count, seed)
    try:
        allocators = (allocators_mod.installed() if all_allocators else
                      allocators_mod.parse_names(allocator_names))
    except allocators_mod.AllocatorError as e:
        raise BadInput(str(e))
    skip = all_presets or all_allocators
    counts_skipped: List[Dict[str, str]] = []
    no_counts = set()
    if "counts" in measures and bin_dir is None:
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
    if bin_dir is None:
        shared = presets_mod.shared_build_dir(names, known)
        if shared:
            raise BadInput(shared)
    # What the presets refuse comes before anything is installed.
    variants, skipped = builds.runnable([(p, a) for p in names for a in allocators], known,
                                        skip, packages=False)
    choice, cores = choose_cores(jobs, cpus, err, "auto" if counts_only else "1")
    if calibration is not None and passes and (choice.jobs < 2 or counts_only):
        # Passes alone measure what runs at once cost; with none at once
        # (or counts, which do not depend on the neighbours) there is none.
        raise BadInput(f"--calibration {passes}: calibration passes measure the neighbours of "
                       "runs at once and need --jobs above 1" +
                       (" and timed runs" if counts_only else "") + "; leave it out")
    if bin_dir is not None:
        if not os.path.isdir(directory(bin_dir, "--bin-dir")):
            raise BadInput(f"--bin-dir {bin_dir}: no such directory")
        missing = [e for e in exes
                   if not os.access(launch.executable_path(bin_dir, e), os.X_OK)]
        if missing:
            raise BadInput(f"--bin-dir {bin_dir}: no executable {', '.join(missing)}")
    out_dir = default_out(source_dir, "run") if out is None else directory(out, "--out")
    result_dir.check_out_dir(out_dir, force)
    new = NewRun(
        argv=list(argv), known=known, names=names, all_presets=all_presets, revs=revs,
        exes=exes, sizes=sizes_, measures=measures, repeat=repeat_,
        repeat_given=repeat is not None, warmup=warmup_, elements=elements_,
        elements_given=elements is not None, passes=passes,
        asked=asked, max_repeat=most,
        max_repeat_given=max_repeat is not None, quadratic_limit=limit, layouts=count,
        layouts_given=layouts is not None, seed=seed, offsets=offsets, allocators=allocators,
        all_allocators=all_allocators, variants=variants, skipped=skipped + counts_skipped,
        no_counts=no_counts, choice=choice, cores=cores, bin_dir=bin_dir, force=force)
    return RunPlan(out_dir, source_dir, jobs, cpus, keep_going, no_plots, bom, new,
                   check_executor(executor, measures))
