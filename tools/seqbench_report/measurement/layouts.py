"""Layouts: where a run's code and stack lie, as a measured dimension.

A figure of a tight loop moves by 15 to 35 percent when nothing changes but
the address at which the linker put the loop. A run with K layouts therefore
times each executable as K code-offset variants (the build option
SEQBENCH_CODE_OFFSETS: the same objects linked behind N bytes of padding)
and gives every run an environment of its own size, so that the stack moves
too; the address-space randomisation of the system stays on. The runs of an
executable take the layouts in turn, every layout weighs the same in a
cell's figure, and the spread of the per-layout medians says how much of a
figure is placement.

The offsets come from a seed, recorded with the run: layout i lies at
`residue * ALIGNMENT + line * LINE` bytes, where the residues of the K
layouts take every value below LINE / ALIGNMENT before any repeats (each
position of a function within a 64-byte cache line) and the lines are
distinct lines of a page, which move the code over cache sets and page
boundaries as well. A variant's padding begins on a page boundary, so an
offset places the code at the same point of a page in every build of the
same sources, whatever the linker put ahead of it; above the page the
system places the code anew in every process.
"""
import math
import os
import random
import statistics
import subprocess
from dataclasses import dataclass
from fractions import Fraction
from typing import Dict, Hashable, List, Optional, Sequence, Tuple

from . import launch
from . import presets as presets_mod
from ..core.stats import anova_p, order_rank

LINE = 64                   # bytes of a cache line
ALIGNMENT = 16              # the alignment of the compilers' functions
RESIDUES = LINE // ALIGNMENT
PAGE = 4096                 # a variant's padding begins on a page boundary
PAGE_LINES = PAGE // LINE   # offsets lie within one page
ENV_STEP = 16               # the stack is aligned to 16 bytes
ENV_SPAN = 256              # environment padding below 4 KiB, one page
ENV_NAME = "SEQBENCH_LAYOUT_PAD"
MAX_LAYOUTS = 64
SPREAD_LIMIT = 5.0          # percent: a larger layout spread is marked...
ALPHA = 0.05                # ...where the layouts differ beyond the runs' noise at this p


class LayoutError(Exception):
    pass


@dataclass(frozen=True)
class Layout:
    index: int              # 1-based, in the order of the run's offsets
    offset: int             # bytes of code padding (0 with one layout: the program itself)

    def bin_dir(self, bin_dir: str, layouts: int) -> str:
        """Where this layout's executables are: the build's own bin/ with
        one layout, bin/offset-N/ otherwise."""
        return bin_dir if layouts == 1 else os.path.join(bin_dir, f"offset-{self.offset}")


def offsets(count: int, seed: int) -> List[int]:
    """The code offsets of count layouts drawn from seed; [0] for one
    layout, which is the program as built."""
    if not 1 <= count <= MAX_LAYOUTS:
        raise LayoutError(f"--layouts must be from 1 to {MAX_LAYOUTS}, not {count}")
    if count == 1:
        return [0]
    rng = random.Random(seed)
    residues = list(range(RESIDUES))
    rng.shuffle(residues)
    lines = rng.sample(range(PAGE_LINES), count)
    return [lines[i] * LINE + residues[i % RESIDUES] * ALIGNMENT for i in range(count)]


def layout_of_run(exe_index: int, repetition: int, count: int) -> int:
    """The 1-based layout of run `repetition` (1-based) of the exe_index-th
    executable: the runs take the layouts in turn, and where the runs are
    not a multiple of the layouts, the executables begin at different
    layouts, so that no layout gets the extra runs of all of them."""
    return (repetition - 1 + exe_index) % count + 1


def environment_bytes(seed: int, seq: int, count: int) -> int:
    """Bytes of environment padding of the run at position seq of the plan
    (0 with one layout)."""
    if count == 1:
        return 0
    return random.Random(f"{seed}:{seq}").randrange(ENV_SPAN) * ENV_STEP


def environment(base: Optional[Dict[str, str]], pad: int) -> Optional[Dict[str, str]]:
    """base (None: this process's environment) with pad bytes of padding."""
    if pad == 0:
        return base
    env = dict(os.environ if base is None else base)
    env[ENV_NAME] = "x" * pad
    return env


def label(offset: int, pad: int) -> str:
    """The layout column of runs.csv: code offset and environment padding
    in bytes, as o4144-e1216."""
    return f"o{offset}-e{pad}"


def parse_label(text: str) -> Optional[Tuple[int, int]]:
    """(offset, padding) of a label; None for an empty or foreign one."""
    try:
        o, e = text.split("-")
        if o[0] == "o" and e[0] == "e":
            return int(o[1:]), int(e[1:])
    except (ValueError, IndexError):
        pass
    return None


def _groups(values: Sequence[float], groups: Sequence[Hashable]) -> Dict[Hashable, List[float]]:
    by: Dict[Hashable, List[float]] = {}
    for v, g in zip(values, groups):
        by.setdefault(g, []).append(v)
    return by


def weights(values: Sequence[float], groups: Sequence[Hashable]) -> List[Fraction]:
    """Each run's weight in a figure that weighs every layout the same:
    1/(runs of its layout)."""
    by = _groups(values, groups)
    return [Fraction(1, len(by[g])) for g in groups]


def weighted_median(values: Sequence[float], weight: Sequence[Fraction]) -> Optional[float]:
    """The value below which half of the weight lies; where the weight
    below a value is exactly half, the mean of it and the next."""
    if not values:
        return None
    ordered = sorted(zip(values, weight))
    half = sum(weight) / 2
    total = Fraction(0)
    for i, (v, w) in enumerate(ordered):
        total += w
        if total > half:
            return v
        if total == half:
            return (v + ordered[i + 1][0]) / 2
    return ordered[-1][0]


def layout_median(values: Sequence[float], groups: Sequence[Hashable]) -> Optional[float]:
    """The median in which every layout weighs the same: each run counts
    1/(runs of its layout). With as many runs in every layout it is the
    plain median; with 5 runs over 4 layouts the doubled layout's two runs
    count half each. groups names each value's layout."""
    return weighted_median(values, weights(values, groups)) if values else None


def layout_error(values: Sequence[float], groups: Sequence[Hashable]) -> Optional[float]:
    """err% of the layout median: the weighted median of the runs' distances
    from it, each run weighing as in the median, over the median, in
    percent. Half of the runs' weight lies within err% of the figure. None
    with fewer than two values or a figure that is not positive."""
    if len(values) < 2:
        return None
    w = weights(values, groups)
    m = weighted_median(values, w)
    if m is None or m <= 0:
        return None
    return 100.0 * weighted_median([abs(v - m) for v in values], w) / m


def effective_runs(values: Sequence[float], groups: Sequence[Hashable]) -> float:
    """How many equally weighted runs the weighted runs are worth: (sum of
    weights)^2 over the sum of squared weights; the run count itself when
    every layout has as many runs."""
    w = weights(values, groups)
    return float(sum(w) ** 2 / sum(x * x for x in w)) if w else 0.0


def layout_interval(values: Sequence[float], groups: Sequence[Hashable],
                    confidence: float = 0.95) -> Optional[Tuple[float, float, float]]:
    """The distribution-free interval of the layout median, (low, high,
    level): the order-statistic interval of the plain median
    (stats.median_interval) taken over the weighted runs. With m the
    effective run count (rounded down) and k the rank that interval takes
    of m runs, low is the smallest run below which, itself included, k/m of
    the weight lies, high the largest with k/m of the weight at or above
    it, and the level is that of k of m. With as many runs in every layout
    it is the plain interval. None below two effective runs."""
    m = int(effective_runs(values, groups) + 1e-9)
    if m < 2:
        return None
    k, level = order_rank(m, confidence)
    w = weights(values, groups)
    need = sum(w) * Fraction(k, m)
    ordered = sorted(zip(values, w))
    total, low = Fraction(0), ordered[-1][0]
    for v, x in ordered:
        total += x
        if total >= need:
            low = v
            break
    total, high = Fraction(0), ordered[0][0]
    for v, x in reversed(ordered):
        total += x
        if total >= need:
            high = v
            break
    return low, high, level


def layout_medians(values: Sequence[float], groups: Sequence[Hashable]) -> Dict[Hashable, float]:
    return {g: statistics.median(v) for g, v in _groups(values, groups).items()}


def layout_spread(values: Sequence[float], groups: Sequence[Hashable]) -> Optional[float]:
    """How far the per-layout medians lie apart, in percent of the cell's
    figure (the layout median); None with fewer than two layouts."""
    medians = layout_medians(values, groups)
    figure = layout_median(values, groups)
    if len(medians) < 2 or not figure or figure <= 0:
        return None
    return 100.0 * (max(medians.values()) - min(medians.values())) / figure


def can_tell(sizes: Sequence[int]) -> bool:
    """Whether runs in layouts of these sizes can tell placement from the
    runs' own noise: that needs the noise within layouts, so at least two
    layouts with two runs or more."""
    return sum(1 for n in sizes if n >= 2) >= 2


def plan_sizes(repeat: int, count: int) -> List[int]:
    """The runs of a cell in each of count layouts when repeat runs take
    them in turn."""
    return [repeat // count + (1 if i < repeat % count else 0) for i in range(count)]


def placement_p(values: Sequence[float], groups: Sequence[Hashable]) -> Optional[float]:
    """How likely runs without any placement effect would show layouts as
    far apart as these: the p-value of the F test of the logarithms of the
    times (placement scales a time) grouped by layout, which weighs the
    spread of the layouts' means against the spread within them. None where
    the runs cannot tell (see can_tell) or a time is not positive."""
    by = _groups(values, groups)
    if len(by) < 2 or not can_tell([len(v) for v in by.values()]):
        return None
    if any(v <= 0 for v in values):
        return None
    return anova_p([[math.log(v) for v in vs] for vs in by.values()])


def placement_marked(spread: Optional[float], p: Optional[float]) -> bool:
    """Whether a cell gets the placement mark: its layout spread is over
    SPREAD_LIMIT and its runs show the layouts differ beyond their noise."""
    return spread is not None and spread > SPREAD_LIMIT and p is not None and p < ALPHA


def spread_mark_text() -> Tuple[str, str]:
    """The mark of a cell whose layouts differ (placement_marked), and what
    it says, for a report's legend."""
    return "§", (f"placement: the medians of the layouts lie more than {SPREAD_LIMIT:g}% "
                 "apart and the runs show the layouts differ by more than their own noise "
                 f"(p < {ALPHA:g}), so where the code lies moves this figure")


def variant_targets(exes: Sequence[str], offsets_: Sequence[int]) -> List[str]:
    """The CMake targets of the variants of exes at offsets_."""
    return [f"{e}-offset-{o}" for o in offsets_ for e in exes]


def build_variants(source_dir: str, preset, exes: Sequence[str], offsets_: Sequence[int],
                   log_path: str, parallel: Optional[int] = None) -> None:
    """Builds exes and their variants at offsets_ in the preset's build
    directory: the build's SEQBENCH_CODE_OFFSETS becomes offsets_, and each
    variant costs a link. Up to `parallel` compilers run at once (None: as
    the build preset says). Raises presets.PresetError."""
    presets_mod.build(source_dir, preset, [*exes, *variant_targets(exes, offsets_)], log_path,
                      cache={"SEQBENCH_CODE_OFFSETS": ";".join(str(o) for o in offsets_)},
                      parallel=parallel)


def check_runs(bin_dir: str, exe: str, run_command, timeout: float = 120) -> Optional[str]:
    """Whether exe of bin_dir starts: given the argument -1, every program
    prints its usage line and ends with status 1. None when it does, else
    what went wrong."""
    path = launch.executable_path(bin_dir, exe)
    if not os.access(path, os.X_OK):
        return f"no executable {path}"
    try:
        done = subprocess.run(run_command(bin_dir, exe, ["-1"]), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"{path} cannot be run: {e}"
    if done.returncode != 1 or not done.stdout.startswith(b"usage> "):
        return (f"{path} -1 ended with status {done.returncode} without its usage line: "
                + (done.stderr.decode("utf-8", "replace").strip()[-300:] or "no message"))
    return None


def context_record(count: int, seed: int, offsets_: Sequence[int]) -> Dict[str, object]:
    """What context.json records of a run's layouts (run.layouts)."""
    return {"count": count, "seed": seed, "offsets": list(offsets_),
            "environment_variable": ENV_NAME if count > 1 else None,
            "environment_padding": (f"0 to {(ENV_SPAN - 1) * ENV_STEP} bytes in steps of "
                                    f"{ENV_STEP}, drawn per run from the seed"
                                    if count > 1 else None)}


def describe(context: Dict[str, object]) -> Optional[str]:
    """A line for a report's head on the run's layouts and how to read the
    layout spread; None for a run of one layout."""
    record = (context.get("run") or {}).get("layouts") or {}
    count = record.get("count") or 1
    if count < 2:
        return None
    mark, _ = spread_mark_text()
    text = (f"Layouts: each executable ran as {count} code-offset variants (code moved by "
            + ", ".join(str(o) for o in record.get("offsets", [])) + " bytes; seed "
            f"{record.get('seed')}), its runs taking them in turn, each run with an environment "
            "of its own size so that the stack moves too. A cell's median weighs every layout "
            "the same; ⇔ after err% is the layout spread, how far the medians of the layouts "
            f"lie apart in percent of the cell's median ({mark} where it is over "
            f"{SPREAD_LIMIT:g}% and the runs show the layouts differ by more than their own "
            "noise).")
    repeat = (context.get("run") or {}).get("repeat")
    if repeat and not can_tell(plan_sizes(repeat, count)):
        text += (f" With {repeat} runs over {count} layouts the spread includes the runs' own "
                 f"noise, so no cell gets {mark}; `--repeat {2 * count}` or more (two runs per "
                 "layout) lets the tool tell placement from noise.")
    return text


def planned(run: Dict[str, object]) -> Tuple[List[int], int]:
    """(offsets, seed) of a run's plan; ([0], 0) for a run recorded before
    layouts existed."""
    record = run.get("layouts") or {}
    return list(record.get("offsets") or [0]), int(record.get("seed") or 0)


def context_text(run: Dict[str, object]) -> str:
    """The layouts of a run in one line, for results.json's context."""
    offsets_, seed = planned(run)
    if len(offsets_) == 1:
        return "1 layout: the executables as built"
    return (f"{len(offsets_)} layouts: code offsets {','.join(map(str, offsets_))} bytes, "
            f"seed {seed}, an environment of its own size for every run; the runs of an "
            "executable take the layouts in turn")


def spread_headline(cells) -> Optional[str]:
    """How many cells of a run are marked for their layout spread, for a
    report's word on its noise; None when none is."""
    marked = [s for s in cells if s.flags.get("layout_spread")]
    if not marked:
        return None
    tested = sum(1 for s in cells if s.layout_p is not None)
    mark, _ = spread_mark_text()
    return (f"{len(marked)} whose layouts' medians lie over {SPREAD_LIMIT:g}% apart, "
            f"further than their runs' noise ({mark}: placement; of the {tested} cells tested "
            f"about {ALPHA * tested:.0f} would be by chance)")
