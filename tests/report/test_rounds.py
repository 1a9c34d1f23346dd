"""Rounds beyond the plan on stand-in executables: a round in which the
machine changed speed is run again once and left out of every figure,
--resume rebuilds the plan with the rounds added, --precision adds rounds
until the median cell could show the difference asked or --max-repeat, and
the default repeat of a run of two variants rises to what a comparison of
their cells needs."""
import io
import json
import os
import re
import unittest
from unittest import mock

import support
from seqbench_report.core import allocators
from seqbench_report.judgement import comparison as compare
from seqbench_report.judgement import rounds
from seqbench_report.measurement import planned_runs as jobs_mod
from seqbench_report.cli import main
from seqbench_report.core.defaults import DEFAULT_ELEMENTS, DEFAULT_SIZES, quadratic_default
from seqbench_report.core.programs import EXECUTABLES
from test_cli import FakeProgramsTest, read_csv

EXES = ["seqbench3-int", "seqbench3-double", "seqbench3-string"]
CELLS = 3 * 4 * 2        # executables x cases x sizes


def context_of(out):
    return json.loads(support.read_text(os.path.join(out, "context.json")))


def index_rows(out):
    """The last row of every run raw/index.csv records, by seq."""
    rows = {}
    for r in read_csv(os.path.join(out, "raw", "index.csv")):
        rows[int(r["seq"])] = r
    return rows


def jemalloc_installed() -> bool:
    a = allocators.ALLOCATORS["jemalloc"]
    arch = allocators.host_arch()
    return allocators.package_version(a.package, arch) is not None and \
        os.path.isfile(allocators.library_path(a, arch) or "")


class RoundsTest(FakeProgramsTest):
    def sweep(self, *args, env=None, out="out", exes=EXES):
        return self.run_tool("--programs", ",".join(exes), "--warmup", "0", "--no-plots",
                             *args, out=out, env=env)


class SlowRounds(RoundsTest):
    def test_a_round_off_in_most_cells_runs_again_once_and_leaves_every_figure(self):
        # (rounds slowed, --repeat, replaced_rounds, what the summaries say)
        cases = [
            ("2", 3, {"2": 4},
             f"round 2 was run again as round 4: the machine changed speed in it (its runs "
             f"were off in {CELLS} of {CELLS} cells)"),
            # The round that ran again is off too: not chased further.
            ("2,4", 3, {"2": 4},
             "the machine changed speed in 2 of 4 rounds (round 2 and round 4, which ran it "
             "again): no steady round could be had"),
            # Each executable slow in two rounds of five, so that three rounds
            # are each off in two thirds of the cells: more than half of the
            # rounds, none run again.
            ("1:seqbench3-int,1:seqbench3-double,2:seqbench3-double,2:seqbench3-string,"
             "3:seqbench3-int,3:seqbench3-string", 5, {},
             "the machine changed speed in 3 of 5 rounds (rounds 1, 2 and 3, too many to run "
             "again): no steady round could be had"),
            # Off in the cells of one executable of three: not the machine.
            ("2:seqbench3-int", 3, {}, None),
        ]
        for slowed, repeat, replaced, said in cases:
            with self.subTest(slowed=slowed):
                status, err, out = self.sweep("--repeat", str(repeat), out=f"out-{slowed}",
                                              env={"FAKE_SLOW_ROUNDS": slowed})
                self.assertEqual(status, 0, err)
                context = context_of(out)
                run = context["run"]
                self.assertEqual(run["replaced_rounds"], replaced)
                self.assertEqual(run["repeat"], repeat)
                self.assertEqual(rounds.rounds_text(context), said)
                total = repeat + len(replaced)
                index = index_rows(out)
                self.assertEqual(sorted(int(r["repetition"]) for r in index.values()),
                                 sorted(list(range(1, total + 1)) * len(EXES)))
                # runs.csv keeps every round; every figure rests on those kept.
                runs = read_csv(os.path.join(out, "runs.csv"))
                self.assertEqual({int(r["run"]) for r in runs}, set(range(1, total + 1)))
                kept = set(range(1, total + 1)) - {int(k) for k in replaced}
                summary = read_csv(os.path.join(out, "summary.csv"))
                self.assertEqual(len(summary), CELLS)
                self.assertTrue(all(r["runs"] == str(repeat) for r in summary))
                cells = compare.read_layout_runs(out)
                self.assertTrue(all(sorted(r) == sorted(kept) for _, _, r in cells.values()))
                results = json.loads(support.read_text(os.path.join(out, "results.json")))
                # Each cell's kept runs, indexed by their place among its
                # rounds: the round run again takes the place of the one it
                # replaced, so the indexes stay within the repetitions.
                iterations = [b for b in results["benchmarks"] if b["run_type"] == "iteration"]
                self.assertEqual({b["repetition_index"] for b in iterations}, set(range(repeat)))
                self.assertEqual(len(iterations), CELLS * repeat)
                if slowed == "2":
                    record, = run["slow_rounds"]
                    self.assertEqual(record, {
                        "round": 2, "share": 1.0, "cells": CELLS, "of": CELLS, "replaced_by": 4,
                        "replacement": {"share": 0.0, "cells": 0, "of": CELLS, "slow": False}})
                    # The slow runs are gone from the figures: no cell has an outlier.
                    self.assertTrue(all(r["outlier"] == "false" and r["min_us"] == r["max_us"]
                                        for r in summary))
                    # Round 4 ran round 2's executables with its arguments.
                    by_round = {}
                    for r in index.values():
                        by_round.setdefault(r["repetition"], []).append(
                            (r["executable"], r["arguments"], r["layout"]))
                    self.assertEqual(by_round["4"], by_round["2"])
                    self.assertIn("round 2 is off in 24 of 24 cells: the machine changed speed "
                                  "in it; it runs again as round 4", err)
                if slowed == "2,4":
                    self.assertTrue(run["slow_rounds"][0]["replacement"]["slow"])
                    self.assertIn("round 4, which ran round 2 again, is off too", err)
                if not replaced and said:
                    self.assertEqual([(r["round"], r["replaced_by"]) for r in run["slow_rounds"]],
                                     [(1, None), (2, None), (3, None)])
                if said is None:
                    self.assertEqual(run["slow_rounds"], [])

    def test_resume_rebuilds_the_plan_with_the_rounds_added(self):
        env = {"FAKE_SLOW_ROUNDS": "2"}
        status, err, whole = self.sweep("--repeat", "3", env=env, out="whole")
        self.assertEqual(status, 0, err)
        expected = index_rows(whole)
        repeat_seqs = sorted(s for s, r in expected.items() if r["repetition"] == "4")
        self.assertEqual(len(repeat_seqs), len(EXES))
        # The plan of the context is the plan that ran, round 4 included.
        jobs = jobs_mod.plan_jobs(context_of(whole)["run"])
        self.assertEqual({j.seq: (j.exe, " ".join(j.args), str(j.repetition)) for j in jobs},
                         {s: (r["executable"], r["arguments"], r["repetition"])
                          for s, r in expected.items()})
        # Stopped before the round run again had run; and before the check
        # that chose it was recorded.
        for forget_check in (False, True):
            with self.subTest(forget_check=forget_check):
                status, err, out = self.sweep("--repeat", "3", env=env,
                                              out=f"cut-{forget_check}")
                self.assertEqual(status, 0, err)
                index = os.path.join(out, "raw", "index.csv")
                lines = support.read_text(index).splitlines(keepends=True)
                with open(index, "w", encoding="utf-8") as f:
                    f.writelines(line for line in lines
                                 if not re.search(r"-r4\.out,", line))
                context = context_of(out)
                context["state"].update(complete=False, status="interrupted")
                if forget_check:
                    for key in ("slow_rounds", "replaced_rounds"):
                        del context["run"][key]
                with open(os.path.join(out, "context.json"), "w", encoding="utf-8") as f:
                    json.dump(context, f)
                err_text = io.StringIO()
                with mock.patch.dict(os.environ, env):
                    status = main(["run", "--resume", out, "--no-plots"], out=io.StringIO(),
                                  err=err_text)
                self.assertEqual(status, 0, err_text.getvalue())
                ran = [int(m) for m in re.findall(r"^\[(\d+)/\d+\]", err_text.getvalue(), re.M)]
                self.assertEqual(sorted(ran), repeat_seqs)
                got = index_rows(out)
                self.assertEqual({s: (r["file"], r["arguments"], r["repetition"])
                                  for s, r in got.items()},
                                 {s: (r["file"], r["arguments"], r["repetition"])
                                  for s, r in expected.items()})
                self.assertEqual(context_of(out)["run"]["replaced_rounds"], {"2": 4})
                self.assertTrue(context_of(out)["state"]["complete"])
                self.assertTrue(all(r["runs"] == "3" for r in
                                    read_csv(os.path.join(out, "summary.csv"))))

    def test_a_round_run_again_takes_the_layouts_of_the_round_it_replaces(self):
        run = {"presets": ["fake"], "allocators": ["glibc"], "variants": [["fake", "glibc"]],
               "executables": ["seqbench1-int", "seqbench2-int"], "sizes": [10, 100],
               "repeat": 4, "planned_repeat": 3, "elements": 1000, "quadratic_limit": 100,
               "layouts": {"count": 3, "seed": 1, "offsets": [0, 16, 32]},
               "replaced_rounds": {"2": 4}, "calibration": 1, "measure": ["time"]}
        jobs = jobs_mod.plan_jobs(run)
        planned = jobs_mod.plan_jobs({**run, "repeat": 3, "replaced_rounds": {}})
        # The jobs planned keep their numbers; the rounds added follow them.
        self.assertEqual([(j.seq, j.identity) for j in jobs[:len(planned)]],
                         [(j.seq, j.identity) for j in planned])
        self.assertEqual([j.seq for j in jobs], list(range(1, len(jobs) + 1)))

        def round_of(r):
            return [(j.preset, j.exe, j.args, j.offset, j.layout, j.env_pad)
                    for j in jobs if j.repetition == r and not j.alone_after]
        self.assertEqual(round_of(4), round_of(2))
        # Round 5, added by --precision, takes the layouts in turn as any round.
        self.assertEqual([j.layout for j in jobs if j.repetition == 5],
                         [2, 3, 3])          # seqbench1-int, then seqbench2-int twice
        self.assertTrue(all(j.raw_name.endswith(f"-r{j.repetition}.out") for j in jobs
                            if not j.alone_after))


class Precision(RoundsTest):
    def test_rounds_are_added_until_the_precision_is_reached_or_max_repeat(self):
        # (options, environment, whether the precision is reached)
        cases = [
            (("--repeat", "3", "--precision", "3%"), {}, True),
            (("--repeat", "3", "--precision", "0.5", "--max-repeat", "8"), {}, False),
        ]
        if jemalloc_installed():
            cases.append((("--precision", "4", "--max-repeat", "16", "--allocator",
                           "glibc,jemalloc"), {}, None))
        for options, env, met in cases:
            with self.subTest(options=options):
                status, err, out = self.sweep(*options, out=f"out-{len(options)}-{met}",
                                              exes=EXES[:2], env={"FAKE_JITTER": "0.05", **env})
                self.assertEqual(status, 0, err)
                run = context_of(out)["run"]
                record = run["precision"]
                asked = float(options[options.index("--precision") + 1].rstrip("%")) / 100
                self.assertEqual((record["asked"], record["done"], record["rounds"]),
                                 (asked, True, run["repeat"]))
                history = record["history"]
                # One record per round count, from the planned rounds on; each
                # short of the precision but the last where it was reached.
                self.assertEqual([h[0] for h in history],
                                 list(range(run["planned_repeat"], run["repeat"] + 1)))
                self.assertTrue(all(v is None or v > asked for _, v in history[:-1]))
                if met is None:
                    met = record["met"]
                self.assertEqual(record["met"], met)
                if met:
                    self.assertLessEqual(history[-1][1], asked)
                    self.assertLess(run["repeat"], record["max_repeat"])
                    self.assertIn(f"--precision {rounds.percent(asked)}: reached", err)
                else:
                    self.assertEqual(run["repeat"], record["max_repeat"])
                    self.assertIn("not reached", err)
                self.assertGreater(run["repeat"], run["planned_repeat"])
                self.assertEqual(record["reached"], history[-1][1])
                # Every round added ran, and every figure rests on them all.
                rounds_run = {int(r["repetition"]) for r in index_rows(out).values()}
                self.assertEqual(rounds_run, set(range(1, run["repeat"] + 1)))
                self.assertTrue(all(r["runs"] == str(run["repeat"]) for r in
                                    read_csv(os.path.join(out, "summary.csv"))))

    def test_options_that_cannot_be_taken_are_refused_before_any_run(self):
        cases = [
            (("--max-repeat", "9"), "--max-repeat bounds the rounds --precision adds"),
            (("--precision", "0"), "--precision must be a percentage above 0 and below 100"),
            (("--precision", "100%"), "--precision must be a percentage above 0 and below 100"),
            (("--precision", "two"), "not 'two'"),
            (("--precision", "2", "--repeat", "5", "--max-repeat", "4"),
             "--max-repeat 4 is below --repeat 5"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                status, err, out = self.sweep(*options, out="refused")
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(out))


class DefaultRepeat(RoundsTest):
    def test_the_default_plan_needs_14_rounds_for_a_comparison(self):
        cells = rounds.plan_cells(EXECUTABLES, DEFAULT_SIZES,
                                  quadratic_default(DEFAULT_SIZES, DEFAULT_ELEMENTS))
        self.assertEqual((cells, rounds.comparison_repeat(cells)), (354, 14))
        # seqbench1 leaves its four quadratic sorts out above the limit.
        self.assertEqual(rounds.plan_cells(["seqbench1-int"], [10, 100, 1000], 100), 11 * 2 + 7)

    def test_two_variants_without_repeat_take_the_rounds_a_comparison_needs(self):
        # (options, rounds planned, what the plan line says)
        cases = [((), 5, "x 5 repetitions into")]
        if jemalloc_installed():
            cases += [
                (("--allocator", "glibc,jemalloc"), 9,
                 "x 9 repetitions (the fewest with which a comparison of their 8 cells can "
                 "call one)"),
                (("--allocator", "glibc,jemalloc", "--repeat", "3"), 3,
                 "judges 8 cells: a first call at a 5% false discovery rate needs p <= 0.0063, "
                 "which 9 rounds can reach at the fewest; with 3 rounds no cell can be called "
                 "(--repeat 9 or more)"),
            ]
        for options, repeat, said in cases:
            with self.subTest(options=options):
                status, err, out = self.sweep(*options, out=f"out-{len(options)}",
                                              exes=["seqbench3-int"])
                self.assertEqual(status, 0, err)
                self.assertEqual(context_of(out)["run"]["repeat"], repeat)
                self.assertIn(said, err)
                self.assertEqual({r["run"] for r in read_csv(os.path.join(out, "runs.csv"))},
                                 {str(r) for r in range(1, repeat + 1)})


if __name__ == "__main__":
    unittest.main()


class SlowRule(unittest.TestCase):
    """Which rounds are slow, on hand-made cells of six rounds: a round off
    in more than half of the cells, or in a quarter or more and three times
    as many as any other round."""

    @staticmethod
    def cells(off):
        """20 cells, six rounds each; off maps a round to the cells (by
        index) in which it ran at 1.5 times the others' time."""
        from seqbench_report.measurement.records import Measurement
        from seqbench_report.judgement.summary import summarize
        ms = []
        for i in range(20):
            for r in range(1, 7):
                us = 10.0 * (1 + 0.002 * r) * (1.5 if i in off.get(r, ()) else 1.0)
                ms.append(Measurement("seqbench3", "int" if i % 2 else "double", "gcc",
                                      f"case{i}", 100, 10, r, us))
        return summarize(ms, {})

    def test_slow_rounds(self):
        table = [
            ({1: range(11)}, [1]),                       # more than half
            ({1: range(8)}, [1]),                        # 40%, the others none
            ({1: range(8), 2: range(8, 11)}, []),        # 40% against 15%: not apart
            ({1: range(4)}, []),                         # 20%: a few cells
            ({1: range(1, 17, 2)}, []),                  # 40%, one executable's runs alone
        ]
        for off, slow in table:
            with self.subTest(off=off):
                self.assertEqual([s.round for s in rounds.slow_rounds(self.cells(off))], slow)
