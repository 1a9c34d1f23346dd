"""Layouts: the offsets a seed gives, how the runs spread over them, the
layout-weighted median and spread, the pooled comparison, a run over
layouts on stand-in executables (refusals, resume and the environment each
run gets included), and a variant built by the build and run where a run
looks for it."""
import collections
import csv
import html
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

import support
from seqbench_report.judgement import comparison as compare
from seqbench_report.measurement import launch, layouts, presets, runner
from seqbench_report.writers import report
from seqbench_report.cli import main
from seqbench_report.measurement.records import Measurement
from seqbench_report.judgement.summary import summarize


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


class Offsets(unittest.TestCase):
    def test_every_residue_of_the_line_before_any_repeats(self):
        for count in range(2, 10):
            for seed in range(20):
                offsets = layouts.offsets(count, seed)
                self.assertEqual(len(set(offsets)), count)
                self.assertTrue(all(o % 16 == 0 and 0 <= o < 4096 for o in offsets))
                residues = collections.Counter(o % 64 for o in offsets)
                self.assertEqual(len(residues), min(count, 4), (count, seed, offsets))
                self.assertLessEqual(max(residues.values()) - min(residues.values()), 1)
        self.assertEqual(layouts.offsets(5, 7), layouts.offsets(5, 7))
        self.assertNotEqual(layouts.offsets(5, 7), layouts.offsets(5, 8))
        self.assertEqual(layouts.offsets(1, 7), [0])
        for bad in (0, 65):
            with self.assertRaises(layouts.LayoutError):
                layouts.offsets(bad, 1)

    def test_runs_spread_evenly_and_environments_differ(self):
        exes = ["seqbench1-int", "seqbench2-int", "seqbench3-int"]
        offsets = [0, 16, 32, 48]
        jobs = runner.plan(["gcc"], exes, [10, 100], 5, 1000, 100, offsets=offsets,
                           layout_seed=3)
        self.assertEqual(len(jobs), len(runner.plan(["gcc"], exes, [10, 100], 5, 1000, 100)))
        doubled = []
        for exe in exes:
            per_layout = collections.Counter(j.layout for j in jobs if j.exe == exe
                                             and j.args == jobs[[x.exe for x in jobs].index(exe)].args)
            self.assertEqual(sorted(per_layout.values()), [1, 1, 1, 2], exe)
            doubled.append(per_layout.most_common(1)[0][0])
        self.assertEqual(len(set(doubled)), len(exes))   # not the same layout every time
        self.assertTrue(all(j.offset == offsets[j.layout - 1] for j in jobs))
        # seqbench2 runs once per size; both runs of a repetition share a layout.
        for rep in range(1, 6):
            self.assertEqual(len({j.layout for j in jobs if j.exe == "seqbench2-int"
                                  and j.repetition == rep}), 1)
        pads = [j.env_pad for j in jobs]
        self.assertTrue(all(p % 16 == 0 and 0 <= p < 4096 for p in pads))
        self.assertGreater(len(set(pads)), len(pads) // 2)
        again = runner.plan(["gcc"], exes, [10, 100], 5, 1000, 100, offsets=offsets,
                            layout_seed=3)
        self.assertEqual([(j.layout, j.env_pad) for j in again], [(j.layout, j.env_pad) for j in jobs])
        single = runner.plan(["gcc"], exes, [10, 100], 5, 1000, 100)
        self.assertTrue(all((j.layout, j.offset, j.env_pad) == (1, 0, 0) for j in single))


class WeightedMedian(unittest.TestCase):
    # (values, layout of each, layout median, layout spread in percent)
    TABLE = [
        ([1, 2, 3, 4, 5], "abcde", 3, 400 / 3),
        # 5 runs over 4 layouts: the doubled layout's runs count half each.
        ([10.0, 10.2, 11.0, 12.0, 13.0], "aabcd", 11.5, 100 * (13 - 10.1) / 11.5),
        # A plain median (12) would let the doubled slow layout decide.
        ([20.0, 20.0, 10.0, 11.0, 12.0], "aabcd", 11.5, 100 * 10 / 11.5),
        ([1, 2, 3, 4], "aabb", 2.5, 100 * 2 / 2.5),
        ([7.0, 9.0], "aa", 8.0, None),
        ([7.0], "a", 7.0, None),
    ]

    def test_table(self):
        for values, groups, median, spread in self.TABLE:
            with self.subTest(values=values, groups=groups):
                self.assertAlmostEqual(layouts.layout_median(values, list(groups)), median)
                got = layouts.layout_spread(values, list(groups))
                if spread is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, spread)

    # (values, layout of each, err% and interval around the layout median).
    # Worked by hand: 5 runs over 4 layouts weigh 1/2, 1/2, 1, 1, 1, worth
    # 4^2 / 3.5 = 4.6 equal runs, so the interval is that of 4 runs (the
    # outermost quarter of the weight on each side, 87.5%), where the plain
    # range of 5 runs claims 93.75%.
    SPREAD = [
        # Median 11.5; distances 8.5, 8.5 (half weight each), 1.5, 0.5, 0.5:
        # half of the weight lies within (0.5 + 1.5) / 2 = 1. The plain
        # median (12) and its distances give 2 / 12.
        ([20.0, 20.0, 10.0, 11.0, 12.0], "aabcd", 100 * 1 / 11.5, (10.0, 20.0, 0.875)),
        # Median (102 + 119) / 2 = 110.5; distances 10.5 and 9.5 (half
        # weight), 8.5, 8.5, 9.5: within 9. 100 alone is under a quarter of
        # the weight, so the interval starts at 101.
        ([100.0, 101.0, 102.0, 119.0, 120.0], "aabcd", 100 * 9 / 110.5, (101.0, 120.0, 0.875)),
        # As many runs in every layout: the plain figures.
        ([1.0, 2.0, 3.0, 4.0], "aabb", 40.0, (1.0, 4.0, 0.875)),
    ]

    def test_err_and_interval_are_measured_around_the_layout_median(self):
        for values, groups, err, interval in self.SPREAD:
            with self.subTest(values=values, groups=groups):
                self.assertAlmostEqual(layouts.layout_error(values, list(groups)), err)
                got = layouts.layout_interval(values, list(groups))
                self.assertEqual(got[:2], interval[:2])
                self.assertAlmostEqual(got[2], interval[2])
        labels = ["o0-e16", "o0-e320", "o16-e0", "o32-e48", "o48-e4080"]
        s = cell([20.0, 20.0, 10.0, 11.0, 12.0], labels)
        self.assertAlmostEqual(s.median, 11.5)
        self.assertAlmostEqual(s.err, 100 / 11.5)
        self.assertEqual((s.ci_low, s.ci_high), (10.0, 20.0))
        self.assertAlmostEqual(s.ci_level, 0.875)
        plain = cell([20.0, 20.0, 10.0, 11.0, 12.0], [""] * 5)
        self.assertAlmostEqual(plain.err, 100 * 2 / 12)
        self.assertAlmostEqual(plain.ci_level, 0.9375)

    def test_cells_weigh_layouts_the_same(self):
        labels = ["o0-e16", "o0-e320", "o16-e0", "o32-e48", "o48-e4080"]
        wide = cell([20.0, 20.0, 10.0, 11.0, 12.0], labels)
        self.assertAlmostEqual(wide.median, 11.5)
        self.assertEqual(wide.layout_count, 4)
        self.assertAlmostEqual(wide.layout_spread, 100 * 10 / 11.5)
        narrow = cell([10.0, 10.1, 10.2, 10.3, 10.4], labels)
        self.assertAlmostEqual(narrow.layout_spread, 100 * 0.35 / 10.25)   # o0: 10.05
        plain = cell([20.0, 20.0, 10.0, 11.0, 12.0], [""] * 5)
        self.assertEqual((plain.median, plain.layout_spread, plain.layout_count), (12.0, None, 1))


def cell(values, labels):
    ms = [Measurement("seqbench1", "int", "gcc", "comb sort", 1000, 100, i + 1, v,
                      layout=label) for i, (v, label) in enumerate(zip(values, labels))]
    return summarize(ms, {})[0]


class PlacementMark(unittest.TestCase):
    # Two runs in each of four layouts. Both tables have the layouts'
    # medians 10.05, 11.05, 10.05, 10.55 and the cell median 10.3, so the
    # same spread, 1.0 / 10.3 = 9.7%. In the first the two runs of a layout
    # agree within 1% and the layouts differ; in the second the runs of
    # every layout lie 10 to 20% apart, which explains the spread.
    TWO_EACH = ["o0-e16", "o0-e32", "o16-e48", "o16-e64", "o32-e80", "o32-e96", "o48-e0",
                "o48-e112"]
    PLACEMENT = [10.0, 10.1, 11.0, 11.1, 10.0, 10.1, 10.5, 10.6]
    NOISE = [9.0, 11.1, 10.0, 12.1, 9.5, 10.6, 10.0, 11.1]

    def test_a_spread_is_marked_only_where_the_runs_show_the_layouts_differ(self):
        # (values, labels, p below or None, p above, marked)
        table = [
            (self.PLACEMENT, self.TWO_EACH, 0.001, 0.0, True),
            (self.NOISE, self.TWO_EACH, 1.0, 0.5, False),
            # One run per layout: nothing to weigh the layouts against.
            ([10.05, 11.05, 10.05, 10.55], ["o0-e0", "o16-e0", "o32-e0", "o48-e0"], None,
             None, False),
            # 5 runs over 4 layouts: only one layout has a second run, so
            # even a layout 30% slower is not marked.
            ([10.0, 10.0, 13.0, 10.0, 10.0], ["o0-e0", "o0-e16", "o16-e0", "o32-e0", "o48-e0"],
             None, None, False),
        ]
        for values, labels, below, above, marked in table:
            with self.subTest(values=values):
                s = cell(values, labels)
                self.assertGreater(s.layout_spread, 5)
                self.assertEqual(report.layout_spread_text(s), f" ⇔{s.layout_spread:.1f}%")
                if below is None:
                    self.assertIsNone(s.layout_p)
                else:
                    self.assertTrue(above < s.layout_p < below, s.layout_p)
                self.assertEqual(s.flags["layout_spread"], marked)
                self.assertEqual("§" in s.marks, marked)
        for values in (self.PLACEMENT, self.NOISE):
            self.assertAlmostEqual(cell(values, self.TWO_EACH).layout_spread, 100 / 10.3)
        marked = cell(self.PLACEMENT, self.TWO_EACH)
        self.assertIn("layout spread 9.7% > 5% over 4 layouts, beyond the runs' own noise "
                      "(p = 0.0004)", marked.notes)
        self.assertEqual(
            layouts.spread_headline([marked, cell(self.NOISE, self.TWO_EACH),
                                     cell([10.05, 11.05], ["o0-e0", "o16-e0"])]),
            "1 whose layouts' medians lie over 5% apart, further than their runs' noise "
            "(§: placement; of the 2 cells tested about 0 would be by chance)")
        # Layouts that differ beyond their noise but by 5% or less: not marked.
        close = cell([10.0, 10.0, 10.3, 10.3, 10.0, 10.0, 10.2, 10.2], self.TWO_EACH)
        self.assertFalse(close.flags["layout_spread"])

    def test_the_head_says_when_the_plan_cannot_tell_placement_from_noise(self):
        def head(repeat, count):
            return layouts.describe({"run": {"repeat": repeat, "layouts": {
                "count": count, "seed": 1, "offsets": layouts.offsets(count, 1)}}})
        sentence = ("With 5 runs over 4 layouts the spread includes the runs' own noise, so no "
                    "cell gets §; `--repeat 8` or more (two runs per layout) lets the tool tell "
                    "placement from noise.")
        self.assertTrue(head(5, 4).endswith(" " + sentence))
        self.assertIn("With 3 runs over 2 layouts", head(3, 2))
        for repeat, count in [(8, 4), (6, 4), (4, 2)]:
            self.assertNotIn("includes the runs' own noise", head(repeat, count))
        self.assertIsNone(head(5, 1))
        self.assertEqual([layouts.plan_sizes(r, 4) for r in (3, 5, 6, 8)],
                         [[1, 1, 1, 0], [2, 1, 1, 1], [2, 2, 1, 1], [2, 2, 2, 2]])


class PooledCompare(unittest.TestCase):
    def write(self, name, runs):
        """runs.csv of one cell: (µs, code offset) per run."""
        directory = os.path.join(self.tmp, name)
        os.mkdir(directory)
        with open(os.path.join(directory, "runs.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["program", "type", "preset", "allocator", "case", "n", "reps",
                        "us_per_sort", "layout"])
            for i, (us, offset) in enumerate(runs):
                w.writerow(["seqbench1", "int", "gcc", "glibc", "comb sort", 1000, 100,
                            "" if us is None else us, f"o{offset}-e{16 * i}"])
        return directory

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-layouts-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_placement_only_builds_compare_as_equal_and_a_real_difference_shows(self):
        # A's code at offset 0 and 32 runs fast, at 16 and 48 slow; B's code
        # lies 32 bytes further on, so its layouts take each other's places.
        a = self.write("a", [(100, 0), (101, 0), (120, 16), (102, 32), (119, 48)])
        b = self.write("b", [(102, 0), (103, 0), (119, 16), (100, 32), (121, 48)])
        slower = self.write("c", [(125, 0), (126.25, 0), (150, 16), (127.5, 32), (148.75, 48)])
        # A: 100 and 101 weigh 1/2 each, so the median lies halfway between
        # 102 and 119 (110.5); B likewise between 103 and 119 (111).
        (same,) = compare.compare(a, b).comparisons
        self.assertAlmostEqual(same.median_a, 110.5)
        self.assertAlmostEqual(same.median_b, 111.0)
        self.assertAlmostEqual(same.ratio, 111 / 110.5)
        # The interval of the layout median: 100 alone holds under a quarter
        # of the weight (its layout ran twice), so it starts at 101.
        self.assertEqual(same.interval_a[:2], (101, 120))
        self.assertFalse(same.apart)
        self.assertGreater(same.p, 0.5)
        (real,) = compare.compare(a, slower).comparisons
        self.assertAlmostEqual(real.ratio, 1.25)
        self.assertTrue(real.apart)
        self.assertAlmostEqual(real.p, 2 / 252)             # 5 against 5, every B run slower

    def test_a_run_without_a_time_takes_no_layout_from_the_others(self):
        # A's runs of the test above and, in layout 16, one more that printed
        # no time or not a finite one: the cell keeps its median of 110.5
        # weighing every layout the same (a plain median of its five times
        # would be 102), and B/A is the same as without it.
        a = [(100, 0), (101, 0), (120, 16), (102, 32), (119, 48)]
        b = self.write("b", [(102, 0), (103, 0), (119, 16), (100, 32), (121, 48)])
        for k, missing in enumerate([None, "nan", "inf"]):
            with self.subTest(us=missing):
                (c,) = compare.compare(self.write(f"a{k}", a[:2] + [(missing, 16)] + a[2:]),
                                       b).comparisons
                self.assertEqual(c.a, [100, 101, 120, 102, 119])
                self.assertAlmostEqual(c.median_a, 110.5)
                self.assertAlmostEqual(c.ratio, 111 / 110.5)


class VariantBuild(unittest.TestCase):
    def fake_cmake(self, script: str) -> str:
        """A directory holding a cmake that runs script (a shell line in
        which $CALLS is the file it may append to)."""
        tmp = tempfile.mkdtemp(prefix="seqbench-layouts-build-")
        self.addCleanup(shutil.rmtree, tmp)
        fake = os.path.join(tmp, "cmake")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\nCALLS={tmp}/calls\n{script}\n")
        os.chmod(fake, 0o755)
        return tmp

    def test_the_build_is_configured_again_only_for_other_offsets(self):
        tmp = self.fake_cmake('echo "$*" >> $CALLS')
        build_dir = os.path.join(tmp, "build")
        os.mkdir(build_dir)
        with open(os.path.join(build_dir, "CMakeCache.txt"), "w") as f:
            f.write("SEQBENCH_CODE_OFFSETS:STRING=16;4144\n")
        open(os.path.join(build_dir, "Makefile"), "w").close()     # configured
        preset = presets.Preset("gcc", build_dir, True)
        log = os.path.join(tmp, "log")
        with mock.patch.dict(os.environ, {"PATH": tmp + os.pathsep + os.environ["PATH"]}):
            layouts.build_variants(tmp, preset, ["seqbench1-int"], [16, 4144], log)
            layouts.build_variants(tmp, preset, ["seqbench1-int"], [32], log)
        self.assertEqual(support.read_text(os.path.join(tmp, "calls")).splitlines(), [
            "--build --preset gcc --target seqbench1-int seqbench1-int-offset-16 "
            "seqbench1-int-offset-4144",
            "--preset gcc -DSEQBENCH_CODE_OFFSETS=32",
            "--build --preset gcc --target seqbench1-int seqbench1-int-offset-32"])

    def test_builds_of_one_directory_take_turns(self):
        # A configure for other offsets in the middle of another tool's build
        # would take that build's targets away.
        tmp = self.fake_cmake("echo start >> $CALLS; sleep 0.2; echo end >> $CALLS")
        preset = presets.Preset("gcc", os.path.join(tmp, "build"), True)
        log = os.path.join(tmp, "log")
        with mock.patch.dict(os.environ, {"PATH": tmp + os.pathsep + os.environ["PATH"]}):
            builds = [threading.Thread(target=layouts.build_variants,
                                       args=(tmp, preset, ["seqbench1-int"], [o], log))
                      for o in (16, 32)]
            for b in builds:
                b.start()
            for b in builds:
                b.join()
        # Each build configures (a new directory) and builds: four calls.
        self.assertEqual(support.read_text(os.path.join(tmp, "calls")).split(),
                         ["start", "end"] * 4)


@unittest.skipUnless(shutil.which("cmake") and shutil.which("g++"), "cmake or g++ is missing")
class RealVariant(unittest.TestCase):
    """A variant built by the build itself lies where a run of several
    layouts looks for it, <build>/bin/offset-N/, and runs there: one
    program at one offset, in a build directory of its own."""

    def test_a_built_variant_is_found_and_run_where_the_run_looks(self):
        build = tempfile.mkdtemp(prefix="seqbench-variant-build-")
        self.addCleanup(shutil.rmtree, build)
        log = os.path.join(build, "build.log")
        # Configured as a run's build would be after build_variants set its
        # offsets, so that building the variant needs no preset.
        done = subprocess.run(["cmake", "-S", support.SOURCE_DIR, "-B", build,
                               "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=g++",
                               "-DSEQBENCH_BUILD_TESTS=OFF", "-DSEQBENCH_CODE_OFFSETS=48"],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        preset = presets.Preset("variant-test", build, False)
        layouts.build_variants(support.SOURCE_DIR, preset, ["seqbench2-int"], [48], log)
        # The run's second layout lies at offset 48.
        (job,) = [j for j in runner.plan([preset.name], ["seqbench2-int"], [100], 2, 1000, 100,
                                         offsets=[16, 48]) if j.offset == 48]
        where = job.bin_dir(preset.bin_dir)
        self.assertEqual(where, os.path.join(build, "bin", "offset-48"))
        self.assertIsNone(layouts.check_runs(where, "seqbench2-int", launch.command))
        with open(os.path.join(where, "seqbench2-int"), "rb") as f, \
                open(os.path.join(preset.bin_dir, "seqbench2-int"), "rb") as g:
            self.assertNotEqual(f.read(), g.read())
        results = runner.Results()
        runner.execute([job], {preset.name: preset.bin_dir}, os.path.join(build, "out"),
                       results, io.StringIO())
        self.assertEqual(results.failures, [])
        self.assertEqual(results.jobs_done, 1)
        self.assertTrue(results.measurements)
        self.assertTrue(all(m.us and m.us > 0 and m.layout == job.layout_label
                            for m in results.measurements))


class RunOverLayouts(unittest.TestCase):
    EXES = ["seqbench1-int", "seqbench2-int"]
    SEED = 11

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-layouts-run-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        support.write_fake_programs(self.bin, self.EXES)
        self.offsets = layouts.offsets(3, self.SEED)
        for o in self.offsets:
            os.mkdir(os.path.join(self.bin, f"offset-{o}"))
            support.write_fake_programs(os.path.join(self.bin, f"offset-{o}"), self.EXES)
        self.log = os.path.join(self.tmp, "log")

    def run_tool(self, *args, out="out", env=None):
        err = io.StringIO()
        argv = ["run", "--bin-dir", self.bin, "--preset", "fake", "--programs",
                ",".join(self.EXES), "--sizes", "10,100", "--elements", "1000", "--no-plots",
                "--out", os.path.join(self.tmp, out), *args]
        with mock.patch.dict(os.environ, dict(env or {}, FAKE_LOG=self.log)):
            status = main(argv, out=io.StringIO(), err=err)
        return status, err.getvalue(), os.path.join(self.tmp, out)

    def started(self):
        """(directory, padding) of every measured run the stand-ins logged."""
        if not os.path.exists(self.log):
            return []
        lines = [line.split(" ") for line in support.read_text(self.log).splitlines()]
        return [(os.path.basename(os.path.dirname(path)), int(pad))
                for path, pad, args in lines if args != "-1"]

    def planned(self, out):
        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        run = context["run"]
        return context, runner.plan(run["presets"], run["executables"], run["sizes"],
                                    run["repeat"], run["elements"], run["quadratic_limit"],
                                    run["allocators"], *layouts.planned(run))

    def test_runs_take_the_layouts_in_turn_each_with_its_own_environment(self):
        slow = self.offsets[1]
        status, err, out = self.run_tool("--layouts", "3", "--layout-seed", str(self.SEED),
                                         "--repeat", "4", "--warmup", "0",
                                         env={f"FAKE_SCALE_{slow}": "1.3"})
        self.assertEqual(status, 0, err)
        context, jobs = self.planned(out)
        self.assertEqual(context["run"]["layouts"]["offsets"], self.offsets)
        self.assertEqual(context["run"]["layouts"]["seed"], self.SEED)
        # Every run started the executable of its layout with its padding.
        self.assertEqual(self.started(), [(f"offset-{j.offset}", j.env_pad) for j in jobs])
        self.assertGreater(len({j.env_pad for j in jobs}), 1)
        runs = read_csv(os.path.join(out, "runs.csv"))
        by_seq = {j.seq: j for j in jobs}
        self.assertTrue(all(r["layout"] == by_seq[int(r["seq"])].layout_label for r in runs))
        for exe in self.EXES:
            program = exe.split("-")[0]
            per = collections.Counter(r["layout"].split("-")[0] for r in runs
                                      if r["program"] == program and r["n"] == "10"
                                      and r["case"] == runs[[x["program"] for x in runs]
                                                            .index(program)]["case"])
            self.assertEqual(sorted(per.values()), [1, 1, 2], exe)
        summary = read_csv(os.path.join(out, "summary.csv"))
        self.assertTrue(all(r["layouts"] == "3" for r in summary))
        # One layout is 1.3 times slower, but with 4 runs over 3 layouts only
        # one layout has two runs: the spread shows, unmarked, and the head
        # says so once.
        self.assertTrue(all(float(r["layout_spread_percent"]) > 5 and r["layout_spread"] == "false"
                            for r in summary))
        text = support.read_text(os.path.join(out, "report.md"))
        self.assertIn("- Layouts: each executable ran as 3 code-offset variants", text)
        self.assertRegex(text, r"[0-9.]+ [nµm]?s ±[0-9.]+% ⇔[0-9.]+%")
        sentence = "With 4 runs over 3 layouts the spread includes the runs' own noise"
        self.assertEqual(text.count(sentence), 1)
        self.assertNotIn("§ spread over layouts", text)
        page = support.read_text(os.path.join(out, "report.html"))
        self.assertEqual(page.count(html.escape(sentence)), 1)
        self.assertIn("<code>--repeat 6</code>", page)
        results = json.loads(support.read_text(os.path.join(out, "results.json")))
        self.assertIn(f"seed {self.SEED}", results["context"]["seqbench_layouts"])

    def test_a_layout_that_is_missing_or_does_not_run_is_refused_before_any_run(self):
        third = os.path.join(self.bin, f"offset-{self.offsets[2]}")
        shutil.rmtree(third)
        status, err, out = self.run_tool("--layouts", "3", "--layout-seed", str(self.SEED))
        self.assertEqual(status, 2)
        self.assertIn(f"preset fake: layout 3 of 3 (code offset {self.offsets[2]} bytes): no "
                      "executable seqbench1-int, seqbench2-int", err)
        self.assertIn(f"--layout-seed {self.SEED}", err)
        self.assertFalse(os.path.exists(os.path.join(out, "raw")))
        os.mkdir(third)
        support.write_fake_programs(third, self.EXES)
        broken = os.path.join(self.bin, f"offset-{self.offsets[0]}", "seqbench1-int")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho crashed >&2\nexit 3\n")
        status, err, out = self.run_tool("--layouts", "3", "--layout-seed", str(self.SEED),
                                         out="out2")
        self.assertEqual(status, 2, err)
        self.assertIn(f"preset fake: layout 1 of 3 (code offset {self.offsets[0]} bytes) cannot "
                      f"be run: {broken} -1 ended with status 3 without its usage line: crashed",
                      err)
        self.assertFalse(os.path.exists(os.path.join(out, "raw")))
        self.assertEqual(self.started(), [])

    def test_resume_keeps_each_runs_layout(self):
        args = ("--layouts", "3", "--layout-seed", str(self.SEED), "--repeat", "3",
                "--warmup", "0")
        status, err, out = self.run_tool(*args, env={"FAKE_FAIL": "seqbench2-int"})
        self.assertEqual(status, 1, err)
        first = len(read_csv(os.path.join(out, "raw", "index.csv")))
        err = io.StringIO()
        with mock.patch.dict(os.environ, {"FAKE_LOG": self.log}):
            status = main(["run", "--resume", out], out=io.StringIO(), err=err)
        self.assertEqual(status, 0, err.getvalue())
        _, jobs = self.planned(out)
        by_seq = {j.seq: j for j in jobs}
        runs = read_csv(os.path.join(out, "runs.csv"))
        self.assertEqual({int(r["seq"]) for r in runs}, set(by_seq))
        self.assertTrue(all(r["layout"] == by_seq[int(r["seq"])].layout_label for r in runs))
        # Every run in its layout; the failed one ran again after the resume.
        started = self.started()
        failed = by_seq[first]
        self.assertEqual(started[:first], [(f"offset-{by_seq[s].offset}", by_seq[s].env_pad)
                                           for s in range(1, first + 1)])
        self.assertEqual(started[first:], [(f"offset-{j.offset}", j.env_pad)
                                           for j in jobs[first - 1:]])
        self.assertEqual(failed.exe, "seqbench2-int")


class PaddedEnvironment(unittest.TestCase):
    """A run with layouts gets an environment of its own size: the padding is
    added to the environment it would have had, never put in its place. A
    program that lost PATH, HOME or WINEPREFIX would run (a Windows program
    through Wine) in another setting than its unpadded runs, or not at all."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-layouts-env-")
        self.addCleanup(shutil.rmtree, self.tmp)
        real = os.path.join(self.tmp, "real")
        os.mkdir(real)
        support.write_fake_programs(real, ["seqbench1-int"])
        self.log = os.path.join(self.tmp, "env.log")
        self.bin = os.path.join(self.tmp, "bin")
        # In each layout's directory a stand-in that writes down the
        # environment it was started with and runs the printing stand-in.
        for offset in (0, 16):
            d = os.path.join(self.bin, f"offset-{offset}")
            os.makedirs(d)
            path = os.path.join(d, "seqbench1-int")
            with open(path, "w") as f:
                f.write(f"#!{sys.executable} -S\n"
                        "import json, os, sys\n"
                        f"with open({self.log!r}, 'a') as f:\n"
                        "    f.write(json.dumps([os.path.basename(os.path.dirname(__file__)),\n"
                        "                        dict(os.environ)]) + '\\n')\n"
                        f"real = {os.path.join(real, 'seqbench1-int')!r}\n"
                        "os.execv(real, [real] + sys.argv[1:])\n")
            os.chmod(path, 0o755)

    def sweep(self, environments):
        jobs = runner.plan(["fake"], ["seqbench1-int"], [10], 4, 100, 10, offsets=[0, 16],
                           layout_seed=5)
        results = runner.Results()
        tool = {"HOME": os.path.join(self.tmp, "home"),
                "WINEPREFIX": os.path.join(self.tmp, "wine"), "SEQBENCH_TEST_TOOL_ONLY": "1"}
        with mock.patch.dict(os.environ, tool):
            runner.execute(jobs, {"fake": self.bin}, tempfile.mkdtemp(dir=self.tmp), results,
                           io.StringIO(), environments=environments)
            expected = dict(os.environ)
        self.assertEqual(results.failures, [])
        self.assertEqual(results.jobs_done, len(jobs))
        with open(self.log) as f:
            seen = [json.loads(line) for line in f]
        os.remove(self.log)
        self.assertEqual(sorted((d, len(env.get(layouts.ENV_NAME, ""))) for d, env in seen),
                         sorted((f"offset-{j.offset}", j.env_pad) for j in jobs))
        self.assertTrue(any(j.env_pad for j in jobs))
        return expected, [env for _, env in seen]

    def test_the_padding_is_added_to_the_tools_or_the_presets_environment(self):
        # No environment of the preset's own: the tool's, with the padding.
        tool, seen = self.sweep(None)
        for env in seen:
            for name in ("PATH", "HOME", "WINEPREFIX", "SEQBENCH_TEST_TOOL_ONLY"):
                self.assertEqual(env.get(name), tool[name], name)
        # A preset's environment (what an allocator's preload gives): that
        # one, with the padding, and nothing of the tool's that it lacks.
        own = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "WINEPREFIX": "/elsewhere",
               "LD_PRELOAD": ""}
        _, seen = self.sweep({("fake", "glibc"): own})
        for env in seen:
            self.assertEqual({k: env.get(k) for k in own}, own)
            self.assertNotIn("SEQBENCH_TEST_TOOL_ONLY", env)


@unittest.skipUnless(shutil.which("cmake"), "cmake is not installed")
class OffsetList(unittest.TestCase):
    """The build's list of code offsets: every item a decimal number of
    bytes, each once, so that a variant's name is its placement."""

    def test_an_offset_in_another_form_or_twice_is_refused_at_configure(self):
        import subprocess
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        for offsets, message in [("0160", '"0160" is not a number of bytes'),   # octal to as
                                 ("0;00", '"00" is not a number of bytes'),
                                 ("16;16", "16 is given twice"),
                                 ("8", "8 is not a multiple of 16")]:
            with self.subTest(offsets=offsets):
                build = tempfile.mkdtemp(prefix="seqbench-offsets-")
                self.addCleanup(shutil.rmtree, build)
                done = subprocess.run(["cmake", "-S", source, "-B", build,
                                       "-DSEQBENCH_BUILD_TESTS=OFF",
                                       f"-DSEQBENCH_CODE_OFFSETS={offsets}"],
                                      capture_output=True, text=True, timeout=120)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, " ".join(done.stderr.split()))


if __name__ == "__main__":
    unittest.main()
