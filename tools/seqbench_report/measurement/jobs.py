"""The jobs of a sweep: which program runs with which arguments, in which
round, layout and variant, and where its raw output goes. Planning runs
nothing."""
import dataclasses
import os
import re
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Tuple

from . import layouts as layouts_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.programs import split_executable


@dataclass
class Job:
    preset: str
    exe: str
    args: List[str]
    repetition: int          # 1-based
    raw_name: str            # file name under raw/<preset>/
    allocator: str = DEFAULT_ALLOCATOR
    seq: int = 0             # 1-based position in the plan
    layouts: int = 1         # layouts of the run
    layout: int = 1          # this run's, 1-based
    offset: int = 0          # its code offset in bytes
    env_pad: int = 0         # bytes of environment padding it runs with
    # A calibration run, which runs alone with every other core idle after
    # the round it names (0: a measured run).
    alone_after: int = 0
    warmup: bool = False     # an unrecorded run before the measured rounds
    measure: str = "time"    # "counts": the run goes under callgrind

    @property
    def layout_label(self) -> str:
        return layouts_mod.label(self.offset, self.env_pad)

    def bin_dir(self, bin_dir: str) -> str:
        """Where this run's executable is, under its preset's bin_dir."""
        return layouts_mod.Layout(self.layout, self.offset).bin_dir(bin_dir, self.layouts)

    @property
    def identity(self) -> Tuple[str, str, str, str, int, bool, str, int]:
        """What names a run of the plan, in raw/index.csv as here. The
        counts runs of one round take every layout, so their code offset
        tells them apart (a timed run's layout follows from its round)."""
        return (self.preset, self.allocator, self.exe, " ".join(self.args), self.repetition,
                bool(self.alone_after), self.measure,
                self.offset if self.measure == "counts" else 0)


def repetition_count(size: int, elements: int) -> int:
    """How many sorts of size elements make about `elements` elements in all."""
    return max(1, round(elements / size))


def program_args(exe: str, sizes: Sequence[int], elements: int,
                 quadratic_limit: int) -> List[List[str]]:
    """Argument lists of one sweep of exe: one list for the programs that take
    many pairs, one per size for seqbench2. seqbench1 gets "-na" before the
    first size above quadratic_limit."""
    program, _ = split_executable(exe)
    pairs = [(n, repetition_count(n, elements)) for n in sorted(sizes)]
    if program.one_pair:
        return [[str(n), str(c)] for n, c in pairs]
    args: List[str] = []
    na = False
    for n, c in pairs:
        if program.name == "seqbench1" and not na and n > quadratic_limit:
            args.append("-na")
            na = True
        args += [str(n), str(c)]
    return [args]


def plan(presets: Sequence[str], exes: Sequence[str], sizes: Sequence[int], repeat: int,
         elements: int, quadratic_limit: int,
         allocators: Sequence[str] = (DEFAULT_ALLOCATOR,),
         offsets: Sequence[int] = (0,), layout_seed: int = 0,
         variants: Optional[Sequence[Tuple[str, str]]] = None,
         rounds: Optional[Sequence[int]] = None, first_seq: int = 1) -> List[Job]:
    """Every run of the sweep. Round r runs every executable once before
    round r+1 starts, so slow drifts of the machine spread over all cells
    instead of landing on one program; within a round the presets, and
    under each preset the allocators, take turns on each executable, in an
    order that rotates from round to round, so the runs that a comparison
    of two presets or two allocators pairs lie seconds apart. With more
    than the default allocator, raw outputs go to raw/<preset>/<allocator>/.
    The runs of each executable take the layouts (code offsets) in turn
    (layouts.layout_of_run), each run with an environment padding of its
    own drawn from layout_seed. variants, where given, are the (preset,
    allocator) pairs to run, in place of every preset with every
    allocator. rounds, where given, are the round numbers to plan in place
    of 1 to repeat (rounds added to a run after its plan), their runs
    numbered from first_seq."""
    if variants is None:
        variants = [(p, a) for p in presets for a in allocators]
    variants = list(variants)
    subdir = any(a != DEFAULT_ALLOCATOR for _, a in variants)
    jobs: List[Job] = []
    for rep in (range(1, repeat + 1) if rounds is None else rounds):
        shift = (rep - 1) % len(variants)
        turn = variants[shift:] + variants[:shift]
        for exe_index, exe in enumerate(exes):
            layout = layouts_mod.layout_of_run(exe_index, rep, len(offsets))
            arg_lists = program_args(exe, sizes, elements, quadratic_limit)
            for args in arg_lists:
                suffix = f"-n{args[0]}" if len(arg_lists) > 1 else ""
                for preset, allocator in turn:
                    name = f"{exe}{suffix}-r{rep}.out"
                    seq = first_seq + len(jobs)
                    jobs.append(Job(preset, exe, args, rep,
                                    f"{allocator}/{name}" if subdir else name, allocator,
                                    seq, len(offsets), layout, offsets[layout - 1],
                                    layouts_mod.environment_bytes(layout_seed, seq,
                                                                  len(offsets))))
    return jobs


def repeat_round(jobs: Sequence[Job], round_no: int, again: int, first_seq: int) -> List[Job]:
    """The measured runs of round round_no once more, as round `again`,
    numbered from first_seq: the same executables, arguments and variants
    in the same order, each with the code layout and environment padding it
    had, so that the round that takes the place of another meets what that
    one met."""
    out: List[Job] = []
    for job in jobs:
        if job.repetition != round_no or job.alone_after or job.measure != "time":
            continue
        name = re.sub(r"-r[0-9]+\.out$", f"-r{again}.out", job.raw_name)
        out.append(dataclasses.replace(job, repetition=again, raw_name=name,
                                       seq=first_seq + len(out)))
    return out


def plan_counts(exes: Sequence[str], sizes: Sequence[int], repeat: int, elements: int,
                quadratic_limit: int, variants: Sequence[Tuple[str, str]],
                offsets: Sequence[int], first_seq: int) -> List[Job]:
    """The counts runs of a plan, numbered from first_seq: one run per size
    of every executable (counts need no interleaving, and many short runs
    spread better over the cores than one long one per executable) and per
    code layout, in repeat rounds, each preset and allocator in turn. A
    counts run has no environment padding: the runs of a cell in one layout
    meet the same addresses and count the same."""
    subdir = any(a != DEFAULT_ALLOCATOR for _, a in variants)
    jobs: List[Job] = []
    for rep in range(1, repeat + 1):
        for exe in exes:
            for n in sorted(sizes):
                args = program_args(exe, [n], elements, quadratic_limit)[0]
                for layout, offset in enumerate(offsets, 1):
                    for preset, allocator in variants:
                        name = (f"{exe}-n{n}" + (f"-o{offset}" if len(offsets) > 1 else "")
                                + f"-r{rep}.out")
                        jobs.append(Job(preset, exe, args, rep,
                                        f"{allocator}/{name}" if subdir else name, allocator,
                                        first_seq + len(jobs), len(offsets), layout, offset, 0,
                                        measure="counts"))
    return jobs


def warm_up_jobs(jobs: Sequence[Job], times: int) -> List[Job]:
    """times runs of each executable of each preset and allocator, with its
    first arguments."""
    first: Dict[Tuple[str, str, str], Job] = {}
    for job in jobs:
        first.setdefault((job.preset, job.allocator, job.exe), job)
    return [job for _ in range(times) for job in first.values()]


def raw_path(job: Job, out_dir: str) -> str:
    """Where a run's raw output goes under out_dir: raw/<preset>/, with
    calibration runs under alone/ and counts runs under counts/ there."""
    sub = "alone" if job.alone_after else "counts" if job.measure == "counts" else ""
    return os.path.join(out_dir, "raw", job.preset, sub, job.raw_name)
