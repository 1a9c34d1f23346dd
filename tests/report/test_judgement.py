"""Verdicts on timed cells: paired by round where A and B took turns, the
cells of a comparison judged together at a false discovery rate, and the
lines a comparison leads with."""
import csv
import os
import random
import shutil
import tempfile
import unittest

import support  # noqa: F401
from seqbench_report.judgement import comparison as compare
from seqbench_report.writers import moves, texts, verdict
from seqbench_report.judgement.significance import Comparison, judge_times
from seqbench_report.core.stats import (benjamini_hochberg, rounds_for_p, signed_rank_p,
                                   walsh_interval)

INSERT, COMB, QUICK = "insert sort", "comb sort", "quick sort"


class PairedStatistics(unittest.TestCase):
    def test_signed_rank_test_and_interval(self):
        table = [
            # Five values all above 0: 1 of 32 sign patterns each way.
            ([1, 2, 3, 4, 5], 2 / 32),
            # The smallest below: T+ = 14 of 15; patterns with T+ <= 1 or >= 14: 4.
            ([-1, 2, 3, 4, 5], 4 / 32),
            # Zeros are left out; all zeros say nothing.
            ([0, 0, 1, 2, 3], 2 / 8),
            ([0.0, 0.0], 1.0),
        ]
        for values, p in table:
            with self.subTest(values=values):
                self.assertAlmostEqual(signed_rank_p(values), p)
        # Five values: every Walsh average, at the 93.75% five allow.
        estimate, low, high, level = walsh_interval([0.1, 0.2, 0.3, 0.15, 0.12])
        self.assertEqual((low, high, level), (0.1, 0.3, 1 - 2 / 32))
        self.assertAlmostEqual(estimate, 0.16)
        # 354 cells at 5%: a first call needs p <= 0.05 / 354, 14 rounds.
        self.assertEqual(rounds_for_p(0.05 / 354), 14)

    def test_benjamini_hochberg(self):
        # Ranks 1..4 of m = 5 against 0.01 k: the step-up takes the largest
        # rank that passes (3: 0.029 <= 0.03) and every one below it, even
        # the second, which alone would fail (0.021 > 0.02).
        chosen, found = benjamini_hochberg([0.029, 0.005, 0.021, None, 0.5])
        self.assertEqual((chosen, found), ([True, True, True, False, False], 3))
        self.assertEqual(benjamini_hochberg([0.2, 0.3]), ([False, False], 0))


def paired(a, b, case=INSERT, size=1000, type_name="int"):
    return Comparison("seqbench1", type_name, case, size, 10, "gcc~A", "gcc~B", a, b,
                      rounds_a=list(range(1, len(a) + 1)), rounds_b=list(range(1, len(b) + 1)),
                      paired=True)


class Paired(unittest.TestCase):
    def test_a_round_at_half_speed_on_both_sides_is_harmless(self):
        # Bubble sort int n=1000 of a same-commit A/B, the first two rounds
        # at half speed: the unpaired interval spans both speeds, the rounds'
        # ratios lie within 0.9988 and 1.0007.
        a = [4300.6, 4302.7, 2132.6, 2134.3, 2133.4]
        b = [4303.2, 4303.0, 2134.1, 2131.8, 2134.2]
        unpaired = Comparison("seqbench1", "int", "bubble sort", 1000, 10, "p", "q", a, b)
        low, high, _ = paired(a, b).ratio_interval
        self.assertGreater(low, 0.998)
        self.assertLess(high, 1.001)
        self.assertGreater(unpaired.ratio_interval[1], 1.9)

    def test_doubling_one_round_for_both_sides_changes_no_verdict(self):
        """Stored runs of two revisions over 14 rounds, insertion sort
        faster in B at two sizes: the same verdicts, intervals and could-show
        with round 3 at half speed on both sides."""
        rng = random.Random(7)
        cells = {}
        for case in (INSERT, COMB, QUICK):
            for n in (100, 1000, 10000):
                base = {INSERT: 30.0, COMB: 12.0, QUICK: 9.0}[case] * n / 100
                effect = 0.7 if case == INSERT and n >= 1000 else 1.0
                rounds = []
                for _ in range(14):
                    machine = rng.uniform(0.97, 1.03)
                    rounds.append((base * machine * rng.uniform(0.995, 1.005),
                                   base * machine * effect * rng.uniform(0.995, 1.005)))
                cells[(case, n)] = rounds
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)

        def judged(slow_round):
            directory = os.path.join(tmp, f"slow{slow_round}")
            os.makedirs(directory)
            with open(os.path.join(directory, "runs.csv"), "w", newline="",
                      encoding="utf-8") as f:
                w = csv.writer(f)
                w.writerow(["program", "type", "preset", "case", "n", "reps", "run",
                            "us_per_sort"])
                for (case, n), rounds in cells.items():
                    for r, (x, y) in enumerate(rounds, 1):
                        k = 2.0 if r == slow_round else 1.0
                        w.writerow(["seqbench1", "int", "p", case, n, 10, r, x * k])
                        w.writerow(["seqbench1", "int", "q", case, n, 10, r, y * k])
            result = compare.compare(directory, directory, "p", "q")
            return [(c.case, c.size, c.verdict, round(c.ratio, 12),
                     tuple(round(x, 12) for x in c.ratio_interval), c.detectable and
                     round(c.detectable, 12)) for c in result.comparisons], result

        steady, result = judged(0)
        slowed, _ = judged(3)
        self.assertEqual(slowed, steady)
        self.assertEqual([(c, n) for c, n, v, *_ in steady if v != "not significant"],
                         [(INSERT, 1000), (INSERT, 10000)])
        self.assertEqual(result.family.cells, 9)
        lines = texts.answer_lines(result)
        self.assertEqual(lines[0], "seqbench1 insertion sort: time 0.701× at n >= 1000")
        self.assertTrue(lines[1].startswith("no other case moved (the median cell could show "),
                        lines)

    def test_many_cells_without_a_difference_give_few_calls(self):
        """354 cells of 14 rounds, B the same as A but for noise within each
        round of up to 10%: a few calls at most; the same cells with ten
        changed by 15% find those ten."""
        rng = random.Random(11)
        same, moved = [], []
        for i in range(354):
            a = [100.0 * rng.uniform(0.5, 1.5) for _ in range(14)]
            noise = [rng.uniform(0.9, 1.1) for _ in range(14)]
            same.append(paired(a, [x * e for x, e in zip(a, noise)], size=i + 1))
            factor = 1.15 if i < 10 else 1.0
            moved.append(paired(a, [x * e * factor for x, e in zip(a, noise)], size=i + 1))
        judge_times(same)
        self.assertLessEqual(sum(1 for c in same if c.apart), 3)
        family = judge_times(moved)
        called = [c.size for c in moved if c.apart]
        self.assertEqual(called[:10], list(range(1, 11)))
        self.assertLessEqual(len(called), 11)
        self.assertEqual(family.found, len(called))


class CaseLines(unittest.TestCase):
    """The lines a comparison leads with: each case that moved, across its
    sizes and types, in both measures; what time could not see; and where
    counts and time disagree."""

    class Counted:
        """A counts comparison as moves reads it."""
        def __init__(self, case, size, instructions, cycles, type_name="int"):
            self.program, self.type_name, self.case, self.size = ("seqbench1", type_name,
                                                                  case, size)
            self.preset_a, self.preset_b = "gcc~A", "gcc~B"
            self.allocator_a = self.allocator_b = "glibc"
            self.ratios = {"instructions": instructions, "est_cycles": cycles}
            self.beyond = {f: r for f, r in self.ratios.items() if abs(r - 1) > 1e-3}
            self.cycles_ratio = cycles

        def ratio(self, figure):
            return self.ratios[figure]

    def timed(self, case, size, factor, type_name="int", spread=0.002):
        a = [100.0 + i for i in range(14)]
        b = [x * factor * (1 + spread * (-1) ** i) for i, x in enumerate(a)]
        c = paired(a, b, case, size, type_name)
        c.allocator_a = c.allocator_b = "glibc"
        return c

    def test_a_case_that_moved_in_both_measures_and_one_time_could_not_see(self):
        timed = [self.timed(INSERT, 10, 1.0), self.timed(INSERT, 100, 1.0, spread=0.3),
                 self.timed(INSERT, 1000, 0.72), self.timed(INSERT, 1000, 0.73, "double"),
                 self.timed(COMB, 1000, 1.0)]
        counted = [self.Counted(INSERT, 10, 1.14, 1.1), self.Counted(INSERT, 100, 0.69, 0.7),
                   self.Counted(INSERT, 1000, 0.63, 0.72),
                   self.Counted(INSERT, 1000, 0.65, 0.73, "double"),
                   self.Counted(COMB, 1000, 1.0, 1.0)]
        family = judge_times(timed)
        lines = moves.head_lines(timed, counted, family)
        self.assertEqual(len(lines), 2, lines)
        line = lines[0]
        self.assertTrue(line.startswith("seqbench1 insertion sort: 0.630-0.690× instructions at "
                                        "n >= 100, 1.14× at n = 10; time: "), line)
        self.assertIn("0.720-0.730× at n = 1000", line)
        self.assertIn("not seen at n <= 100 (could show", line)
        self.assertTrue(lines[1].startswith("no other case moved (the median cell could show"))
        # Counts say 0.70× at n = 100 and 1.10× at n = 10, where time saw
        # nothing it could not have missed: n = 10's tight interval holds 1,
        # not 1.10.
        said = moves.disagreement_lines(timed, counted)
        self.assertEqual(len(said), 1, said)
        self.assertTrue(said[0].startswith("seqbench1 insertion sort (int at n = 10): counts "
                                           "1.10× estimated cycles, time 1.00× ["), said)
        self.assertTrue(said[0].endswith("the simulated machine and this processor disagree on "
                                         "this change"))

    def test_nothing_moved_is_said_in_plain_words(self):
        timed = [self.timed(COMB, n, 1.0) for n in (100, 1000)]
        family = judge_times(timed)
        (line,) = moves.head_lines(timed, [], family)
        self.assertTrue(line.startswith("no difference: no case moved (the median cell could "
                                        "show "), line)
        # Five rounds over two cells cannot call one: said, not "no difference".
        few = [paired([1.0, 1.1, 1.2, 1.3, 1.4], [1.0, 1.1, 1.2, 1.3, 1.4]) for _ in range(2)]
        family = judge_times(few)
        self.assertEqual(moves.head_lines(few, [], family),
                         ["time cannot tell: too few rounds for any cell to be called: a first "
                          "call over 2 cells needs p <= 0.025, which 7 rounds can reach"])

    def test_the_run_summary_and_compare_agree(self):
        # The variant line of a run uses compare's verdicts.
        from seqbench_report.measurement.records import Measurement
        from seqbench_report.judgement.summary import summarize
        ms = []
        for r in range(1, 15):
            for preset, factor in (("gcc", 1.0), ("clang", 0.8)):
                for case in (INSERT, COMB):
                    us = (50.0 if case == INSERT else 20.0) * (1 + r / 100)
                    ms.append(Measurement("seqbench1", "int", preset, case, 1000, 10, r,
                                          us * (factor if case == INSERT else 1.0)))
        cells = summarize(ms, {})
        (line,) = verdict.variant_changes(cells, {"run": {"presets": ["gcc", "clang"]}})
        self.assertIn("1 faster and 0 slower (paired by round, at a 5% false discovery rate over "
                      "2 cells)", line)


if __name__ == "__main__":
    unittest.main()
