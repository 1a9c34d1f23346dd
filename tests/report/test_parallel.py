"""Runs at once: the cores read from a sysfs tree, the CPUs handed out, the
order runs start in and the calibration arithmetic."""
import csv
import io
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.measurement import calibration, schedule, topology
from seqbench_report.measurement import presets as presets_mod, runner
from seqbench_report.measurement import builds as builds_mod
from seqbench_report.cli import main
from seqbench_report.core.errors import BadInput, BuildFailed
from seqbench_report.measurement.jobs import Job, plan
from seqbench_report.measurement.progress import RELATIVE_COST
from seqbench_report.measurement.records import Measurement
from seqbench_report.measurement.schedule import JITTER


def write_sysfs(root, cores, llc, online=None, nodes=None):
    """A sysfs CPU directory: cores lists the SMT siblings of each physical
    core, llc the CPUs of each last-level cache domain."""
    cpus = sorted(c for core in cores for c in core)
    fmt = topology.format_cpu_list
    with open(os.path.join(root, "online"), "w") as f:
        f.write(fmt(online if online is not None else cpus) + "\n")
    for core in cores:
        for cpu in core:
            d = os.path.join(root, f"cpu{cpu}")
            os.makedirs(os.path.join(d, "topology"))
            with open(os.path.join(d, "topology", "thread_siblings_list"), "w") as f:
                f.write(fmt(core) + "\n")
            for index, (level, kind, shared) in enumerate(
                    [(1, "Data", core), (1, "Instruction", core), (2, "Unified", core),
                     (3, "Unified", next(d for d in llc if cpu in d))]):
                c = os.path.join(d, "cache", f"index{index}")
                os.makedirs(c)
                for name, value in (("level", level), ("type", kind),
                                    ("shared_cpu_list", fmt(shared))):
                    with open(os.path.join(c, name), "w") as f:
                        f.write(f"{value}\n")
            if nodes:
                os.makedirs(os.path.join(d, f"node{next(i for i, n in enumerate(nodes) if cpu in n)}"))


class Topology(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="seqbench-sysfs-")
        self.addCleanup(shutil.rmtree, self.root)
        # Eight cores with two threads each (CPU k and k+8 are siblings),
        # two last-level cache domains of four cores, one node each; CPU 15
        # is offline.
        cores = [(k, k + 8) for k in range(8)]
        llc = [(0, 1, 2, 3, 8, 9, 10, 11), (4, 5, 6, 7, 12, 13, 14, 15)]
        write_sysfs(self.root, cores, llc, online=list(range(15)), nodes=llc)
        self.topo = topology.read_topology(self.root)

    def test_cores_siblings_and_domains_come_from_sysfs(self):
        self.assertEqual([c.cpus for c in self.topo.cores],
                         [(k, k + 8) for k in range(7)] + [(7,)])
        self.assertEqual([c.node for c in self.topo.cores], [0] * 4 + [1] * 4)
        self.assertEqual(self.topo.describe()["last_level_cache_domains"],
                         ["0-3,8-11", "4-7,12-14"])
        self.assertEqual(len(self.topo.describe()["smt_siblings"]), 7)

    def test_no_two_runs_share_a_core_and_the_tool_has_its_own(self):
        cases = [
            # allowed CPUs, jobs -> run CPUs, tool CPU
            (range(15), None, [0, 4, 1, 5, 2, 6, 3], 7),
            (range(15), 3, [0, 4, 1], 5),
            # Siblings of one core count once: 0 and 8 are one core.
            ([0, 8, 1, 9, 4], None, [0, 4], 1),
            ([8, 9, 10], 2, [8, 9], 10),
            ([5], None, [5], None),            # one core: one run, beside the tool
            ([5, 13], None, [5], None),        # one core, both its threads
            ([2, 3], 1, [2], 3),
        ]
        for allowed, jobs, runs, tool in cases:
            with self.subTest(allowed=allowed, jobs=jobs):
                choice = topology.choose(self.topo, allowed, jobs)
                self.assertEqual((choice.run_cpus, choice.tool_cpu), (runs, tool))
                used = [self.topo.core_of(c) for c in choice.run_cpus]
                if tool is not None:
                    used.append(self.topo.core_of(tool))
                self.assertEqual(len(set(used)), len(used), "two CPUs of one core")

    def test_what_cannot_be_had_is_refused(self):
        for allowed, jobs, message in [
                (range(15), 8, "--jobs 8 needs 9 physical cores"),
                ([5, 13], 2, "but only 1 is usable"),
                ([3, 20], 1, "CPU 20 is not online")]:
            with self.subTest(jobs=jobs):
                with self.assertRaises(topology.TopologyError) as e:
                    topology.choose(self.topo, allowed, jobs)
                self.assertIn(message, str(e.exception))

    def test_cpus_option_within_the_callers_affinity(self):
        self.assertEqual(topology.restrict("1-3,6", [0, 1, 2, 3, 6, 7]), [1, 2, 3, 6])
        self.assertEqual(topology.restrict(None, [4, 5]), [4, 5])
        for text, message in [("1,9", "CPU 9 is not among the CPUs this tool may run on (0-3)"),
                              ("3-1", "runs backwards"), ("a", "not a CPU list"),
                              ("", "names no CPU")]:
            with self.subTest(text=text):
                with self.assertRaises(topology.TopologyError) as e:
                    topology.restrict(text, [0, 1, 2, 3])
                self.assertIn(message, str(e.exception))
        self.assertEqual(topology.parse_cpu_list("0-2, 5,7-8"), [0, 1, 2, 5, 7, 8])

    def test_this_machine_reads(self):
        topo = topology.read_topology()
        self.assertGreaterEqual(len(topo.cores), 1)
        choice = topology.choose(topo, topology.caller_cpus(), 1)
        self.assertEqual(choice.jobs, 1)


class Simulated:
    """Runs that take a fixed time on a clock of their own: start() and
    wait() as the engine needs them."""

    def __init__(self, duration, fail=()):
        self.now = 0.0
        self.duration, self.fail = duration, set(fail)
        self.ends = {}
        self.tokens = 0

    def clock(self):
        return self.now

    def start(self, job, cpu):
        self.tokens += 1
        self.ends[self.tokens] = self.now + self.duration(job)
        return self.tokens

    def wait(self):
        token = min(self.ends, key=lambda t: (self.ends[t], t))
        self.now = max(self.now, self.ends.pop(token))
        return token


EXES = ["seqbench1-int", "seqbench2-int", "seqbench3-int", "seqbench3-smpclass",
        "seqbench4-string", "seqbench4-smpclass"]


def cost(job):
    return RELATIVE_COST.get(job.exe, 1.0)


def alone_job(base, args, run, after):
    return Job(base.preset, base.exe, args, run, f"alone/{base.exe}", base.allocator,
               alone_after=after)


def at_once(placements, t):
    return sum(1 for q in placements if q.started <= t < q.ended)


class Scheduling(unittest.TestCase):
    def sweep(self, jobs_at_once, repeat=5, fail=(), keep_going=True, stop_after=None,
              done=frozenset(), presets=("a", "b")):
        jobs = plan(list(presets), EXES, [10, 1000, 100000], repeat, 100000, 1000)
        alone = calibration.plan_alone(jobs, [10, 1000, 100000], 100000, 1000, 1, repeat,
                                       alone_job)
        for k, j in enumerate(alone, len(jobs) + 1):
            j.seq = k
        todo = [j for j in jobs + alone if j.seq not in done]
        sim = Simulated(lambda j: cost(j) * (0.3 if j.alone_after else 1.0))
        engine = schedule.Engine(list(range(10, 10 + jobs_at_once)), sim.clock)
        started = []

        def start(job, cpu):
            started.append(job)
            return sim.start(job, cpu)

        def finished(p, token):
            if stop_after is not None and len(started) >= stop_after:
                return False
            return keep_going or p.job.seq not in fail

        placements = engine.run(schedule.launch_order(todo, cost), start, sim.wait, finished,
                                lambda: False)
        return jobs, alone, placements, sim

    def test_never_two_runs_on_one_cpu_and_alone_runs_alone(self):
        jobs, alone, placements, _ = self.sweep(4)
        self.assertEqual(sorted(p.job.seq for p in placements),
                         list(range(1, len(jobs) + len(alone) + 1)))
        for p in placements:
            for q in placements:
                if p is not q and p.started < q.ended and q.started < p.ended:
                    self.assertNotEqual(p.cpu, q.cpu)
                    self.assertIn(q.job.seq, p.overlaps)
            if p.job.alone_after:
                self.assertEqual(p.overlaps, set(), p.job)
        self.assertEqual(max(at_once(placements, p.started) for p in placements), 4)
        # A round starts whole before the next one starts.
        order = [p.job for p in sorted(placements, key=lambda p: p.started)
                 if not p.job.alone_after]
        self.assertEqual([j.repetition for j in order], sorted(j.repetition for j in order))
        # Calibration runs follow the rounds slot_rounds names.
        self.assertEqual(calibration.slot_rounds(5), [2, 5])
        self.assertEqual({j.alone_after for j in alone}, {2, 5})

    def test_no_cell_meets_the_same_neighbours_in_every_round(self):
        jobs, _, placements, _ = self.sweep(4)
        by_seq = {p.job.seq: p for p in placements}
        cells = {}
        for j in jobs:
            neighbours = frozenset((by_seq[s].job.preset, by_seq[s].job.exe,
                                    tuple(by_seq[s].job.args))
                                   for s in by_seq[j.seq].overlaps)
            cells.setdefault((j.preset, j.exe, tuple(j.args)), []).append(neighbours)
        for cell, sets in cells.items():
            self.assertGreater(len(set(sets)), 1, cell)

    def test_a_failing_run_frees_its_cpu(self):
        # With keep-going the sweep goes on past the failure; without it,
        # the runs in flight end and nothing more starts.
        jobs, alone, placements, _ = self.sweep(3, fail={5})
        self.assertEqual(len(placements), len(jobs) + len(alone))
        failed = next(p for p in placements if p.job.seq == 5)
        later = [p for p in placements if p.started >= failed.ended and p.cpu == failed.cpu]
        self.assertTrue(later, "nothing ran on the failed run's CPU after it")
        _, _, placements, _ = self.sweep(3, fail={5}, keep_going=False)
        failed = next(p for p in placements if p.job.seq == 5)
        self.assertTrue(all(p.started <= failed.ended for p in placements))
        self.assertLess(len(placements), len(jobs))

    def test_every_run_once_over_a_stop_and_a_resume(self):
        jobs, alone, first, _ = self.sweep(4, stop_after=17)
        done = frozenset(p.job.seq for p in first)
        _, _, second, _ = self.sweep(4, done=done)
        seqs = [p.job.seq for p in first + second]
        self.assertEqual(sorted(seqs), list(range(1, len(jobs) + len(alone) + 1)))

    def test_a_width_limits_the_runs_beside_a_run(self):
        jobs = plan(["a"], EXES, [10, 1000], 2, 1000, 0)
        sim = Simulated(cost)
        narrow = {"seqbench4-smpclass"}
        engine = schedule.Engine([0, 1, 2, 3, 4], sim.clock,
                                 width=lambda j: 2 if j.exe in narrow else None)
        placements = engine.run(schedule.launch_order(jobs, cost), sim.start, sim.wait,
                                lambda p, t: True, lambda: False)
        self.assertEqual(len(placements), len(jobs))
        for p in placements:
            if p.job.exe in narrow:
                self.assertLessEqual(max(at_once(placements, t) for t in [p.started] + [
                    q.started for q in placements if p.started <= q.started < p.ended]), 2)
        self.assertEqual(max(at_once(placements, p.started) for p in placements), 5)

    def test_the_next_round_waits_for_a_run_that_cannot_start_yet(self):
        # Round 1 ends with a run that may have nothing beside it: it waits
        # for the two long runs to end, and round 2 waits for it, although
        # two CPUs idle meanwhile.
        jobs = [Job("a", "long", [], 1, "l1", seq=1), Job("a", "long", [], 1, "m1", seq=2),
                Job("a", "narrow", [], 1, "n1", seq=3),
                Job("a", "short", [], 2, "s2", seq=4), Job("a", "short", [], 2, "t2", seq=5)]
        sim = Simulated(lambda j: 5.0 if j.exe == "long" else 1.0)
        engine = schedule.Engine([0, 1, 2], sim.clock,
                                 width=lambda j: 1 if j.exe == "narrow" else None)
        placements = engine.run(jobs, sim.start, sim.wait, lambda p, t: True, lambda: False)
        by_seq = {p.job.seq: p for p in placements}
        self.assertEqual((by_seq[3].started, by_seq[3].overlaps), (5.0, set()))
        self.assertEqual([by_seq[s].started for s in (4, 5)], [6.0, 6.0])

    def test_idle_cpus_before_alone_runs_take_runs_that_end_in_time(self):
        # A long run (5) in flight when the calibration run comes: with
        # estimates the free CPUs take the next round's 1 (at 0, 1.5 <= 5)
        # and 2 (at 0.5, 3 <= 4.5); the 3 (at 1, 4.5 > 4) waits, and the
        # calibration run still starts at 5, alone.
        jobs = [Job("a", "long", [], 1, "l1", seq=1), Job("a", "s", [], 1, "s1", seq=2),
                Job("a", "cal", [], 1, "c1", seq=3, alone_after=1),
                Job("a", "short", [], 2, "s2", seq=4), Job("a", "mid", [], 2, "m2", seq=5),
                Job("a", "three", [], 2, "t2", seq=6)]
        times = {"long": 5.0, "s": 0.5, "cal": 1.0, "short": 1.0, "mid": 2.0, "three": 3.0}
        for estimate, backfilled in ((times.get, {4, 5}), (None, set())):
            with self.subTest(estimate=estimate is not None):
                sim = Simulated(lambda j: times[j.exe])
                engine = schedule.Engine([0, 1, 2], sim.clock, estimate=(
                    (lambda j: estimate(j.exe)) if estimate else None))
                placements = engine.run(jobs, sim.start, sim.wait, lambda p, t: True,
                                        lambda: False)
                cal = next(p for p in placements if p.job.seq == 3)
                self.assertEqual(cal.overlaps, set())
                self.assertEqual(cal.started, 5.0)
                self.assertEqual({p.job.seq for p in placements if p.started < cal.started},
                                 {1, 2} | backfilled)

    def test_parallel_sweep_is_shorter(self):
        _, _, _, serial = self.sweep(1)
        _, _, _, wide = self.sweep(8)
        self.assertLess(wide.now, serial.now / 3)


def m(program, type_name, case, n, us, seq=0):
    return Measurement(program, type_name, "gcc", case, n, 100000 // n, 1, us, "glibc",
                       seq=seq)


class Arithmetic(unittest.TestCase):
    def test_ratios_of_cells_runs_classes_and_overall(self):
        # Parallel medians of seqbench3-int: a at n=1000 10.5, b there 21,
        # a at n=10 4; seqbench4's cell has no alone run and is left out.
        parallel = ([m("seqbench3", "int", "a", 1000, v) for v in (10, 10.5, 11)]
                    + [m("seqbench3", "int", "b", 1000, v) for v in (20, 21, 22)]
                    + [m("seqbench3", "int", "a", 10, v) for v in (4, 4, 5)]
                    + [m("seqbench4", "int", "a", 10, 7)])
        # Alone run 101: a 10 and b 20, both cells 1.05, the run 1.05; run
        # 102: b 21, the run 1.0; run 103: a at n=10 4.4, the run 4/4.4;
        # run 104 printed no time.
        alone = [m("seqbench3", "int", "a", 1000, 10, 101), m("seqbench3", "int", "b", 1000, 20, 101),
                 m("seqbench3", "int", "b", 1000, 21, 102), m("seqbench3", "int", "a", 10, 4.4, 103),
                 m("seqbench3", "int", "a", 10, None, 104)]
        cal = calibration.compute(parallel, alone)
        self.assertEqual(sorted((c.key[3], c.key[4], round(c.ratio, 6), c.alone_runs)
                                for c in cal.cells),
                         [("a", 10, round(4 / 4.4, 6), 1), ("a", 1000, 1.05, 1),
                          ("b", 1000, round(21 / 20.5, 6), 2)])
        classes = cal.by_class()
        big = classes[calibration.ClassKey("seqbench3", 1000)]
        # Runs 1.05 and 1.0: geometric mean sqrt(1.05); the logs 0.04879 and
        # 0 have sd 0.0345, t(0.975, 1) = 12.706: half-width 0.310.
        self.assertAlmostEqual(big.ratio, math.sqrt(1.05))
        half = 12.706204736174707 * (math.log(1.05) / math.sqrt(2)) / math.sqrt(2)
        self.assertAlmostEqual(big.low, math.exp(math.log(1.05) / 2 - half), 6)
        self.assertAlmostEqual(big.high, math.exp(math.log(1.05) / 2 + half), 6)
        self.assertEqual(big.runs, 2)
        self.assertFalse(big.outside or big.surely_outside)
        small = classes[calibration.ClassKey("seqbench3", 10)]
        self.assertEqual((small.low, small.high, small.runs), (None, None, 1))
        self.assertTrue(small.outside and not small.surely_outside)
        # Overall over the three runs; t(0.975, 2) = 4.303.
        logs = [math.log(1.05), 0.0, math.log(4 / 4.4)]
        mean = sum(logs) / 3
        sd = math.sqrt(sum((x - mean) ** 2 for x in logs) / 2)
        ratio, low, high = cal.overall
        self.assertAlmostEqual(ratio, math.exp(mean))
        self.assertAlmostEqual(low, math.exp(mean - 4.302652729911275 * sd / math.sqrt(3)), 6)
        self.assertAlmostEqual(high, math.exp(mean + 4.302652729911275 * sd / math.sqrt(3)), 6)

    def test_an_alone_run_is_weighed_against_the_parallel_runs_of_its_layout(self):
        # One cell's parallel runs: 10 in the layout at offset 0, 20 at offset
        # 16 (the cell's median over both, 15). Where the code lies moves the
        # figure by a factor of 2 and the neighbours nothing: every alone run
        # must come out at 1. A layout without parallel runs, or an alone run
        # without a layout, is weighed against the cell's median.
        parallel = [Measurement("seqbench3", "int", "gcc", "a", 1000, 100, r, us, "glibc",
                                seq=r, layout=label)
                    for r, (us, label) in enumerate([(10, "o0-e16"), (10, "o0-e320"),
                                                     (20, "o16-e0"), (20, "o16-e48")], 1)]
        for label, us in [("o0-e64", 10.0), ("o16-e4080", 20.0), ("o32-e16", 15.0), ("", 15.0)]:
            with self.subTest(layout=label):
                alone = [Measurement("seqbench3", "int", "gcc", "a", 1000, 100, 1, us, "glibc",
                                     seq=101, layout=label)]
                cal = calibration.compute(parallel, alone)
                (c,) = cal.classes
                self.assertAlmostEqual(c.ratio, 1.0)
                self.assertAlmostEqual(cal.overall[0], 1.0)

    def test_bounds_and_narrowing(self):
        def cls(ratio, low, high):
            return calibration.ClassRatio(calibration.ClassKey("seqbench4", 100000), ratio,
                                          low, high, 4, low, high)
        for c, outside, surely in [(cls(1.03, 1.0, 1.06), False, False),
                                   (cls(0.97, 0.96, 0.98), False, False),
                                   (cls(1.031, 1.02, 1.04), True, False),
                                   (cls(1.08, 1.031, 1.12), True, True),
                                   (cls(0.9, 0.85, 0.969), True, True)]:
            with self.subTest(ratio=c.ratio, low=c.low):
                self.assertEqual((c.outside, c.surely_outside), (outside, surely))
        cal = calibration.Calibration(classes=[cls(1.08, 1.04, 1.12)])
        self.assertEqual(calibration.narrowed_widths(cal, 14, {}), {"seqbench4": 7})
        self.assertEqual(calibration.narrowed_widths(cal, 14, {"seqbench4": 7}),
                         {"seqbench4": 3})
        # Not narrowed: a class that may lie within, and one surely faster
        # at once than alone.
        for c in (cls(1.04, 1.0, 1.08), cls(0.9, 0.85, 0.95)):
            self.assertEqual(calibration.narrowed_widths(
                calibration.Calibration(classes=[c]), 14, {"seqbench1": 7}), {"seqbench1": 7})

    def test_narrowing_asks_for_an_interval_that_holds_for_every_class_at_once(self):
        # seqbench3 at n=1000: alone runs at ratios 1.10 and 1.11, whose 95%
        # interval (t(0.975, 1) = 12.706) lies above 1.03; seqbench4 at n=10:
        # two runs at 1.0. Over two classes the interval of each is taken at
        # 97.5% (t(0.9875, 1) = 25.452), which reaches below 1.03.
        parallel = [m("seqbench3", "int", "a", 1000, 11), m("seqbench4", "int", "a", 10, 5)]
        alone = [m("seqbench3", "int", "a", 1000, 10, 101),
                 m("seqbench3", "int", "a", 1000, 11 / 1.11, 102),
                 m("seqbench4", "int", "a", 10, 5, 103), m("seqbench4", "int", "a", 10, 5, 104)]
        cal = calibration.compute(parallel, alone)
        c = cal.by_class()[calibration.ClassKey("seqbench3", 1000)]
        logs = [math.log(1.10), math.log(1.11)]
        se = abs(logs[0] - logs[1]) / math.sqrt(2) / math.sqrt(2)
        mean = sum(logs) / 2
        self.assertAlmostEqual(c.low, math.exp(mean - 12.706204736174707 * se), 6)
        self.assertAlmostEqual(c.sure_low, math.exp(mean - 25.45169958 * se), 5)
        self.assertGreater(c.low, calibration.HIGH)
        self.assertFalse(c.surely_outside)
        self.assertEqual(calibration.narrowed_widths(cal, 14, {}), {})

    def test_a_pass_covers_every_program_and_size_class_taking_turns(self):
        jobs = plan(["a"], ["seqbench2-int", "seqbench2-string", "seqbench3-int",
                            "seqbench3-smpclass"], [10, 100, 100000], 3, 100000, 100)
        alone = calibration.plan_alone(jobs, [10, 100, 100000], 100000, 100, 1, 3, alone_job)
        # The largest class at the heavy types, the others at the light ones;
        # a middle stretch and the end take turns.
        self.assertEqual([(j.exe, j.args, j.alone_after) for j in alone], [
            ("seqbench2-string", ["100000", "1"], 2), ("seqbench3-smpclass", ["100000", "1"], 3),
            ("seqbench2-int", ["100", "1000"], 2), ("seqbench3-int", ["100", "1000"], 3),
            ("seqbench2-int", ["10", "10000"], 2), ("seqbench3-int", ["10", "10000"], 3),
        ])
        # Over passes the types of each kind take turns.
        jobs = plan(["a"], ["seqbench4-int", "seqbench4-double", "seqbench4-string",
                            "seqbench4-smpclass"], [10, 100, 100000], 5, 100000, 100)
        alone = calibration.plan_alone(jobs, [10, 100, 100000], 100000, 100, 2, 5, alone_job)
        self.assertEqual([(j.exe, j.args[0]) for j in alone], [
            ("seqbench4-smpclass", "100000"), ("seqbench4-double", "100"),
            ("seqbench4-int", "10"), ("seqbench4-string", "100000"),
            ("seqbench4-int", "100"), ("seqbench4-double", "10")])
        # A program of light types only samples its largest class at them too.
        jobs = plan(["a"], ["seqbench1-int", "seqbench1-double"], [10, 100000], 5, 100000, 100)
        alone = calibration.plan_alone(jobs, [10, 100000], 100000, 100, 2, 5, alone_job)
        self.assertEqual([j.exe for j in alone], ["seqbench1-double", "seqbench1-double",
                                                  "seqbench1-int", "seqbench1-int"])


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


class Processes(unittest.TestCase):
    """execute() with several runs at once, on stand-ins."""
    EXES = ["seqbench1-int", "seqbench2-int", "seqbench3-int", "seqbench4-int"]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-parallel-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        self.trace = os.path.join(self.tmp, "trace")
        os.mkdir(self.bin)
        os.mkdir(self.trace)
        support.write_fake_programs(self.bin, self.EXES)
        # Three slots on distinct CPUs where there are, else on one.
        cpus = topology.caller_cpus()
        self.cpus = (cpus * 3)[:3] if len(cpus) < 3 else cpus[:3]

    def sweep(self, env, keep_going=True, repeat=2):
        jobs = plan(["fake"], self.EXES, [10, 100], repeat, 1000, 100)
        alone = calibration.plan_alone(jobs, [10, 100], 1000, 100, 1, repeat,
                                       lambda b, a, r, after: Job(
                                           b.preset, b.exe, a, r, f"{b.exe}-{a[0]}-a{r}.out",
                                           b.allocator, alone_after=after))
        for k, j in enumerate(alone, len(jobs) + 1):
            j.seq = k
        out = os.path.join(self.tmp, "out")
        results = runner.Results()
        slots = []
        with mock.patch.dict(os.environ, dict(env, FAKE_TRACE=self.trace)):
            runner.execute(jobs + alone, {"fake": self.bin}, out, results, io.StringIO(),
                           keep_going=keep_going, warmup=1, run_cpus=self.cpus,
                           after_slot=lambda r, k: slots.append(k))
        return jobs, alone, results, out, slots

    def test_every_run_once_each_on_its_cpu_and_the_alone_runs_alone(self):
        jobs, alone, results, out, slots = self.sweep({"FAKE_SLEEP": "0.05"})
        index = read_csv(os.path.join(out, "raw", "index.csv"))
        self.assertEqual(sorted(int(r["seq"]) for r in index),
                         list(range(1, len(jobs) + len(alone) + 1)))
        self.assertEqual(results.jobs_done, len(jobs) + len(alone))
        self.assertEqual({r["alone"] for r in index if int(r["seq"]) > len(jobs)}, {"true"})
        self.assertTrue(all(int(r["cpu"]) in self.cpus for r in index))
        for r in index:
            self.assertTrue(os.path.getsize(os.path.join(out, r["file"])) > 0)
        # Every program ran pinned to one CPU of the slots: the measured
        # runs, the calibration runs and the warm-up runs.
        traces = [support.read_text(os.path.join(self.trace, t)).split()
                  for t in os.listdir(self.trace)]
        self.assertEqual(len(traces), len(jobs) + len(alone) + len(self.EXES))
        self.assertTrue(all(len(t) == 1 and int(t[0]) in self.cpus for t in traces), traces)
        by_seq = {p["seq"]: p for p in results.placements}
        for j in alone:
            self.assertEqual(by_seq[j.seq]["overlapped"], [])
        self.assertTrue(any(p["overlapped"] for p in results.placements))
        self.assertEqual(slots, calibration.slot_rounds(2))
        # The alone runs' cells are kept apart from the measured ones.
        self.assertEqual({m.seq for m in results.alone}, {j.seq for j in alone})
        self.assertTrue(all(m.seq <= len(jobs) for m in results.measurements))
        # Nothing hidden is left behind.
        left = [n for _, _, names in os.walk(out) for n in names if n.startswith(".")]
        self.assertEqual(left, [])

    def test_rounds_start_in_turn_and_the_longest_runs_first_within_each(self):
        # Relative costs 6.2, 2.4 and 0.3 lie further apart than the jitter
        # can reverse: within a round (the warm-up runs are round 0) the runs
        # start in that order, and a round starts whole before the next.
        exes = ["seqbench2-int", "seqbench3-smpclass", "seqbench4-string"]
        costs = [RELATIVE_COST[e] for e in ("seqbench3-smpclass", "seqbench4-string",
                                            "seqbench2-int")]
        self.assertTrue(all(a > b * JITTER ** 2 for a, b in zip(costs, costs[1:])), costs)
        support.write_fake_programs(self.bin, exes)
        jobs = plan(["fake"], exes, [10, 100], 3, 1000, 100)
        started = []

        class Recording(runner.Stopper):
            def start(self, command, env, cpu, stdout, stderr, **kwargs):
                started.append(os.path.basename(command[0]))
                return super().start(command, env, cpu, stdout, stderr, **kwargs)

        results = runner.Results()
        runner.execute(jobs, {"fake": self.bin}, os.path.join(self.tmp, "out"), results,
                       io.StringIO(), warmup=1, run_cpus=self.cpus, stopper=Recording())
        self.assertEqual(results.jobs_done, len(jobs))
        one_round = ["seqbench3-smpclass", "seqbench4-string", "seqbench2-int", "seqbench2-int"]
        self.assertEqual(started, one_round[:3] + one_round * 3)

    def test_a_failing_run_with_keep_going_frees_its_cpu(self):
        jobs, alone, results, out, _ = self.sweep({"FAKE_FAIL": "seqbench3-int"})
        failing = [j for j in jobs + alone if j.exe == "seqbench3-int"]
        self.assertEqual(len(results.failures), len(failing))
        self.assertEqual(results.jobs_done, len(jobs) + len(alone) - len(failing))
        index = read_csv(os.path.join(out, "raw", "index.csv"))
        self.assertEqual(len(index), len(jobs) + len(alone))
        # The CPU of a failed run takes further runs.
        failed = [r for r in index if r["executable"] == "seqbench3-int"]
        for f in failed:
            later = [r for r in index if r["cpu"] == f["cpu"] and r["started"] > f["started"]]
            self.assertTrue(later or f is index[-1] or len(set(self.cpus)) == 1, f)
        jobs, alone, results, out, _ = self.sweep({"FAKE_FAIL": "seqbench3-int"},
                                                  keep_going=False)
        self.assertTrue(results.stopped_by_failure)
        self.assertLess(results.jobs_done, len(jobs))

    def test_a_sweep_ended_early_leaves_nothing_of_the_runs_in_flight(self):
        # Two at once: seqbench3-int ends at once, and the file written after
        # it cannot be (a full disk, say), while seqbench2-int (a stand-in
        # that sleeps) is still running: the sweep ends there, and that run
        # with it.
        from seqbench_report.storage import files
        slow = os.path.join(self.bin, "seqbench2-int")
        with open(slow, "w") as f:
            f.write("#!/bin/sh\nexec sleep 60\n")
        jobs = plan(["fake"], ["seqbench2-int", "seqbench3-int"], [100], 1, 1000, 100)
        self.assertEqual(len(jobs), 2)
        out = os.path.join(self.tmp, "out")

        def full(results):
            raise files.WriteError(os.path.join(out, "context.json"), "No space left on device")

        t0 = time.monotonic()
        with self.assertRaises(files.WriteError):
            runner.execute(jobs, {"fake": self.bin}, out, runner.Results(), io.StringIO(),
                           run_cpus=(self.cpus * 2)[:2], after_run=full)
        self.assertLess(time.monotonic() - t0, 30)
        left = [n for _, _, names in os.walk(out) for n in names if n.startswith(".")]
        self.assertEqual(left, [], "a hidden file of a run in flight was left")
        self.assertEqual([r["executable"] for r in read_csv(os.path.join(out, "raw",
                                                                          "index.csv"))],
                         ["seqbench3-int"])

USABLE = topology.choose(topology.read_topology(), topology.caller_cpus(), 1).usable_cores


class Command(unittest.TestCase):
    """The run command with --jobs, on stand-ins."""
    EXES = Processes.EXES

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-parallel-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        support.write_fake_programs(self.bin, self.EXES)

    def argv(self, out, *args):
        return ["run", "--bin-dir", self.bin, "--preset", "fake", "--programs",
                ",".join(self.EXES), "--sizes", "10,100", "--elements", "1000", "--repeat", "2",
                "--warmup", "0", "--no-plots", "--out", out, *args]

    def running_stand_ins(self):
        """The processes of the stand-ins: a program in their directory (the
        tool names the directory itself, not a file in it)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.startswith(self.bin.encode() + b"/") for a in args):
                found.append(pid)
        return found

    def test_bad_jobs_and_cpus_are_refused(self):
        out = os.path.join(self.tmp, "never")
        cpus = topology.caller_cpus()
        for args, message in [(["--jobs", "0"], "--jobs must be a positive integer"),
                              (["--jobs", "x"], "--jobs must be a positive integer"),
                              (["--jobs", "4097"], "--jobs must be at most 4096"),
                              (["--jobs", str(USABLE + 1)], f"needs {USABLE + 2} physical cores"),
                              (["--cpus", "99999"], "CPU 99999 does not exist here"),
                              (["--cpus", "0,0"], "lists CPU 0 twice"),
                              (["--calibration", "3"], "need --jobs above 1"),
                              (["--cpus", f"{cpus[0]}-"], "not a CPU list"),
                              (["--calibration", "-1"], "--calibration must be a non-negative")]:
            with self.subTest(args=args):
                err = io.StringIO()
                self.assertEqual(main(self.argv(out, *args), out=io.StringIO(), err=err), 2,
                                 err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertFalse(os.path.exists(out))

    @unittest.skipIf(USABLE < 4, f"needs 4 physical cores for 3 runs at once and the tool; "
                                 f"{USABLE} usable")
    def test_sigint_with_runs_in_flight_ends_them_all_and_resume_finishes(self):
        out = os.path.join(self.tmp, "out")
        proc = subprocess.Popen([sys.executable, support.TOOL, *self.argv(out, "--jobs", "3")],
                                env=dict(os.environ, FAKE_SLEEP="0.5"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True)
        # The signal comes with 3 runs in flight, after at least one ended
        # (a sweep stopped before that leaves nothing).
        index = os.path.join(out, "raw", "index.csv")
        deadline = time.monotonic() + 60
        in_flight = []
        while time.monotonic() < deadline and len(in_flight) < 3:
            time.sleep(0.01)
            if os.path.exists(index) and len(read_csv(index)) >= 1:
                in_flight = self.running_stand_ins()
        self.assertGreaterEqual(len(in_flight), 3, "3 runs never ran at once")
        os.killpg(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(self.running_stand_ins(), [])
        left = [n for _, _, names in os.walk(out) for n in names if n.startswith(".")]
        self.assertEqual(left, [], "a half-written file was left")
        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        planned = context["state"]["jobs_planned"]
        self.assertLess(context["state"]["jobs_done"], planned)
        self.assertEqual(context["state"]["sessions"][0]["jobs"], 3)

        r = subprocess.run([sys.executable, support.TOOL, "run", "--resume", out, "--jobs", "2"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        index = read_csv(os.path.join(out, "raw", "index.csv"))
        self.assertEqual(sorted(int(row["seq"]) for row in index), list(range(1, planned + 1)))
        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        self.assertEqual(context["state"]["message"], f"complete: {planned} of {planned} runs")
        # Every run is placed once, over the two sessions, with its overlaps.
        placed = [p["seq"] for session in context["state"]["placements"] for p in session]
        self.assertEqual(sorted(placed), list(range(1, planned + 1)))
        self.assertEqual([s["jobs"] for s in context["state"]["sessions"]], [3, 2])
        report = support.read_text(os.path.join(out, "report.md"))
        self.assertIn("## Runs at once and their neighbours", report)
        self.assertIn("**Parallel/alone overall: 1.000 [1.000, 1.000]**, within", report)
        rows = read_csv(os.path.join(out, "calibration.csv"))
        self.assertEqual({r["level"] for r in rows}, {"overall", "class", "cell"})
        self.assertEqual({r["seq"] for r in read_csv(os.path.join(out, "runs.csv"))},
                         {r["seq"] for r in index if r["alone"] == "false"})

        # export rewrites the same files from the raw outputs, the
        # calibration runs and what they found included.
        written = {name: support.read_text(os.path.join(out, name))
                   for name in ("calibration.csv", "summary.csv", "report.md", "report.html")}
        for name in ("calibration.csv", "report.md"):
            os.remove(os.path.join(out, name))
        r = subprocess.run([sys.executable, support.TOOL, "export", out, "--format", "json,csv,md,html"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("calibration.csv", r.stderr)
        self.assertEqual(support.read_text(os.path.join(out, "calibration.csv")),
                         written["calibration.csv"])
        # The same cells and marks (export may write them in another order).
        self.assertEqual(sorted(support.read_text(os.path.join(out, "summary.csv")).splitlines()),
                         sorted(written["summary.csv"].splitlines()))
        section = written["report.md"].index("## Runs at once and their neighbours")
        report = support.read_text(os.path.join(out, "report.md"))
        self.assertIn(written["report.md"][section:section + 400], report)
        page = support.read_text(os.path.join(out, "report.html"))
        self.assertIn("Runs at once and their neighbours", page)

    def test_variants_skip_impossible_pairs_only_when_asked(self):
        known = {n: presets_mod.Preset(n, os.path.join(self.tmp, n), True)
                 for n in ("gcc", "sanitize", "mingw64")}
        pairs = [(p, a) for p in known for a in ("glibc", "jemalloc")]
        variants, skipped = builds_mod.runnable(pairs, known, True, packages=False)
        self.assertEqual(variants, [("gcc", "glibc"), ("gcc", "jemalloc"), ("sanitize", "glibc"),
                                    ("mingw64", "glibc")])
        self.assertEqual([(s["preset"], s["allocator"]) for s in skipped],
                         [("sanitize", "jemalloc"), ("mingw64", "jemalloc")])
        self.assertIn("replaces malloc itself", skipped[0]["reason"])
        with self.assertRaises(BadInput):
            builds_mod.runnable(pairs, known, False, packages=False)

    def test_builds_run_at_once_on_the_run_cpus_and_a_failure_is_skipped_or_fatal(self):
        known = {n: presets_mod.Preset(n, os.path.join(self.tmp, n), True)
                 for n in ("a", "b", "c")}
        cpus = topology.caller_cpus()[:2]
        seen, lock = [], threading.Lock()
        at_once = {"now": 0, "most": 0}

        def build(source, preset, targets, log, parallel):
            with lock:
                at_once["now"] += 1
                at_once["most"] = max(at_once["most"], at_once["now"])
                seen.append((preset.name, parallel, sorted(os.sched_getaffinity(0))))
            time.sleep(0.2)
            with lock:
                at_once["now"] -= 1
            if preset.name == "b":
                raise presets_mod.PresetError("preset b: cmake failed")

        before = topology.caller_cpus()
        with mock.patch.object(presets_mod, "build", build):
            built, failed, seconds = builds_mod.build_presets(list(known), known, ["x"], self.tmp,
                                                              cpus, True, io.StringIO())
            self.assertEqual((built, list(failed)), (["a", "c"], ["b"]))
            self.assertEqual(at_once["most"], min(3, len(cpus)))
            self.assertTrue(all(aff == sorted(cpus) for _, _, aff in seen))
            self.assertTrue(all(p == max(1, len(cpus) // min(3, len(cpus)))
                                for _, p, _ in seen))
            with self.assertRaises(BuildFailed):
                builds_mod.build_presets(list(known), known, ["x"], self.tmp, cpus, False,
                                         io.StringIO())
        self.assertEqual(topology.caller_cpus(), before)


if __name__ == "__main__":
    unittest.main()
