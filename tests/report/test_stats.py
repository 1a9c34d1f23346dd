"""The statistics on cases worked out by hand, and the flags of a cell."""
import csv
import json
import math
import os
import shutil
import tempfile
import unittest

import support  # noqa: F401
from seqbench_report.judgement import comparison as compare
from seqbench_report.writers import compare_markdown, texts
from seqbench_report.writers import compare_page as page, compare_text as verdict
from seqbench_report.judgement.significance import Comparison
from seqbench_report.writers.report import write_summary
from seqbench_report.measurement.records import Measurement
from seqbench_report.core.stats import (MAD_TO_SD, anova_p, coefficient_of_variation, geometric_mean_interval,
                                   mann_whitney_u, median_interval, outliers, relative_error,
                                   runs_for_significance, significance_mark, smallest_p,
                                   student_t_quantile, u_test_normal)
from seqbench_report.judgement.summary import summarize
from seqbench_report.core.units import ratio_text


class MannWhitney(unittest.TestCase):
    def test_exact_two_sided_p_values(self):
        # (a, b, U of a, p). Split of 3+3 values: 20 ways; U counts are
        # 1,1,2,3,3,3,3,2,1,1 for U = 0..9. Split of 5+5: 252 ways.
        cases = [
            ([1, 2, 3], [4, 5, 6], 0.0, 2 / 20),            # U = 0 or 9
            ([4, 5, 6], [1, 2, 3], 9.0, 2 / 20),
            ([1, 3, 5], [2, 4, 6], 3.0, 14 / 20),           # U <= 3 or U >= 6
            ([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], 0.0, 2 / 252),
            # Ties: midranks 1, 2.5, 2.5, 4; rank sums of the 6 pairs are
            # 3.5, 3.5, 5, 5, 6.5, 6.5 around 5, so 4 of 6 are as far as 3.5.
            ([1, 2], [2, 3], 0.5, 4 / 6),
            ([7, 7, 7], [7, 7, 7], 4.5, 1.0),
            ([1], [2], 0.0, 1.0),
        ]
        for a, b, u, p in cases:
            with self.subTest(a=a, b=b):
                got_u, got_p = mann_whitney_u(a, b)
                self.assertEqual(got_u, u)
                self.assertAlmostEqual(got_p, p, places=12)

    def test_normal_approximation(self):
        # No ties: U = 0, mean 9/2, variance 3*3/12 * 7 = 5.25;
        # z = (4.5 - 0.5) / sqrt(5.25) = 1.7457431218879390, p = 2 (1 - Phi(z)).
        # Ties: ranks 1 | 3 3 3 | 5 6, U of a = 1 + 3 + 3 - 6 = 1; the tie term
        # is (27 - 3) / (6 * 5) = 0.8, variance 9/12 * (7 - 0.8) = 4.65,
        # z = 3 / sqrt(4.65) = 1.3912166872805190.
        cases = [
            ([1, 2, 3], [4, 5, 6], 0.0, 0.08085559837005),
            ([1, 2, 2], [2, 3, 4], 1.0, 0.16415972847852),
            ([5, 5], [5, 5], 2.0, 1.0),                     # no spread at all
        ]
        for a, b, u, p in cases:
            with self.subTest(a=a, b=b):
                got_u, got_p = u_test_normal(a, b)
                self.assertEqual(got_u, u)
                self.assertAlmostEqual(got_p, p, places=13)
        # Above 40 values the test itself takes the approximation.
        a = [float(i) for i in range(30)]
        self.assertEqual(mann_whitney_u(a, [x + 100 for x in a]),
                         u_test_normal(a, [x + 100 for x in a]))
        self.assertGreater(mann_whitney_u(a, [x + 0.5 for x in a])[1], 0.8)

    def test_marks_and_power(self):
        self.assertEqual([significance_mark(p) for p in (None, 0.2, 0.04, 0.008, 0.0001)],
                         ["", "", "*", "**", "***"])
        # 3 against 3 runs: at best 2 of the 20 splits, p = 0.1; 4 against 4
        # reach 2/70; one run needs 40 on the other side (2/41 < 0.05).
        self.assertAlmostEqual(smallest_p(3, 3), 0.1)
        self.assertEqual([runs_for_significance(n) for n in (1, 2, 3, 4, 5)], [40, 8, 5, 4, 3])


class Anova(unittest.TestCase):
    def test_f_test_of_samples_worked_by_hand(self):
        # [1,3] [5,7]: between 2(2-4)^2 + 2(6-4)^2 = 16, within 4, F = 16 / (4/2) = 8
        # on (1, 2) degrees of freedom, where P(F > f) = 1 - sqrt(f / (f + 2)).
        self.assertAlmostEqual(anova_p([[1, 3], [5, 7]]), 1 - math.sqrt(8 / 10))
        # [1,2] [3,4] [5,9]: between 31, within 9, F = 15.5 / 3 on (2, 3), where
        # P(F > f) = (1 + 2f / 3)^-1.5.
        self.assertAlmostEqual(anova_p([[1, 2], [3, 4], [5, 9]]), (1 + 31 / 9) ** -1.5)
        # No spread within: the means differ or they do not.
        self.assertEqual(anova_p([[2, 2], [3, 3]]), 0.0)
        self.assertEqual(anova_p([[2, 2], [2, 2]]), 1.0)
        for untestable in ([[1], [2]], [[1, 2]], []):
            self.assertIsNone(anova_p(untestable))


class RobustFigures(unittest.TestCase):
    def test_spread_and_interval_of_the_median(self):
        # (runs, err% = MAD / median, interval (low, high, level)). The level
        # of [x(k), x(n+1-k)] is 1 - 2 P(B <= k-1), B ~ binomial(n, 1/2).
        cases = [
            # Odd: median 3, deviations 2 1 0 1 97, MAD 1. Five runs reach
            # at most 1 - 2/32 = 93.75%, with the whole range.
            ([1, 2, 3, 4, 100], 100 / 3, (1, 100, 0.9375)),
            # Even: median 2.5, deviations 1.5 .5 .5 1.5, MAD 1.
            ([4, 1, 3, 2], 40.0, (1, 4, 0.875)),
            # Ties: median 5, deviations 0 0 0 1, MAD 0.
            ([5, 5, 6, 5], 0.0, (5, 6, 0.875)),
            # Six runs: the range holds 1 - 2/64 = 96.875%.
            ([6, 1, 5, 2, 4, 3], 100 * 1.5 / 3.5, (1, 6, 0.96875)),
            # Nine: k = 2 gives 1 - 2 * 10/512 = 96.09%, k = 3 only 82%.
            ([9, 1, 8, 2, 7, 3, 6, 4, 5], 40.0, (2, 8, 1 - 20 / 512)),
            # Ten: [x(2), x(9)] at 1 - 2 * 11/1024; median 5.5, MAD 2.5.
            (list(range(1, 11)), 100 * 2.5 / 5.5, (2, 9, 1 - 22 / 1024)),
            ([7.0], None, None),
        ]
        for runs, err, interval in cases:
            with self.subTest(runs=runs):
                got = relative_error(runs)
                if err is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, err, places=12)
                got = median_interval(runs)
                if interval is None:
                    self.assertIsNone(got)
                else:
                    self.assertEqual(got[:2], interval[:2])
                    self.assertAlmostEqual(got[2], interval[2], places=12)

    def test_outliers_need_distance_in_mads_and_in_percent(self):
        # Median 2.79, MAD 0.49: 11.74 and 5.27 lie over 4.45 MADs and 5% away.
        self.assertEqual(outliers([2.37, 11.74, 2.79, 5.27, 2.30], 4.45, 5.0), [1, 3])
        # MAD 0: any other value is many MADs away, but 1% is no outlier.
        self.assertEqual(outliers([100, 100, 100, 101, 100], 4.45, 5.0), [])
        self.assertEqual(outliers([100, 100, 100, 140, 100], 4.45, 5.0), [3])
        self.assertEqual(outliers([1, 50], 4.45, 5.0), [])

    def test_t_quantiles_and_the_geometric_mean_interval(self):
        # Table values of Student's t, 97.5% quantile.
        for df, t in [(1, 12.706204736), (4, 2.776445105), (30, 2.042272456)]:
            self.assertAlmostEqual(student_t_quantile(0.975, df), t, places=8)
        # Ratios 1, e, e^2: logs 0, 1, 2, mean 1, sd 1; half width
        # t(0.975, 2) / sqrt(3) = 4.302652730 / 1.732050808 = 2.484137.
        mean, low, high = geometric_mean_interval([1.0, math.e, math.e ** 2])
        self.assertAlmostEqual(mean, math.e)
        self.assertAlmostEqual(math.log(low), 1 - 2.4841377, places=6)
        self.assertAlmostEqual(math.log(high), 1 + 2.4841377, places=6)
        self.assertEqual(geometric_mean_interval([2.0]), (2.0, None, None))

    def test_coefficient_of_variation(self):
        self.assertAlmostEqual(coefficient_of_variation([9.0, 11.0]), 100 * 1.4142135623730951 / 10)
        self.assertIsNone(coefficient_of_variation([3.0]))


class Apart(unittest.TestCase):
    def test_intervals_apart_whichever_side_is_slower(self):
        # Five runs against five: the 96.8% interval of B/A runs from the
        # third smallest to the third largest of the 25 ratios of a B run to
        # an A run. Against 12..16, three ratios lie below 1 (12/13, 12/14,
        # 13/14) and three at 1: the interval holds 1.
        low, high, overlapping = [10, 11, 12, 13, 14], [20, 21, 22, 23, 24], [12, 13, 14, 15, 16]
        cases = [(low, high, True), (high, low, True), (low, overlapping, False),
                 (overlapping, low, False), ([10.0], high, None), (high, [10.0], None)]
        for a, b, apart in cases:
            with self.subTest(a=a, b=b):
                c = Comparison("seqbench3", "int", "std::list.sort", 100, 10, "p", "q", a, b)
                self.assertIs(c.apart, apart)


    def test_the_smallest_difference_each_cell_could_show(self):
        """Five runs 10..14 on both sides: the interval of B/A runs from the
        third smallest ratio, 11/14, to the third largest, 14/11; B's runs
        must rise by 3/11 (27.3%) or fall by 3/14 before it leaves out 1,
        and the larger is what the cell could show. The summary says it of
        the cells not apart."""
        runs = [10.0, 11.0, 12.0, 13.0, 14.0]
        c = Comparison("seqbench3", "int", "std::list.sort", 100, 10, "p", "q", runs, runs)
        self.assertAlmostEqual(c.detectable, 3 / 11)
        for factor, apart in ((1.27, False), (1.28, True), (0.79, False), (0.78, True)):
            moved = Comparison("seqbench3", "int", "std::list.sort", 100, 10, "p", "q", runs,
                               [x * factor for x in runs])
            self.assertIs(moved.apart, apart, factor)
        moved = Comparison("seqbench3", "int", "std::list.sort", 100, 10, "p", "q", runs,
                           [x * 1.28 for x in runs])
        self.assertIsNone(Comparison("seqbench3", "int", "std::list.sort", 100, 10, "p", "q",
                                     [10.0], runs).detectable)
        wide = Comparison("seqbench3", "int", "std::list.sort", 1000, 10, "p", "q",
                          [6.0, 9.0, 12.0, 15.0, 18.0], [6.0, 9.0, 12.0, 15.0, 18.0])
        # 6..18 on both sides: the interval runs from 9/18 to 18/9, so B
        # must double.
        text = texts.nothing_apart_text([c] * 9 + [wide])
        self.assertTrue(text.startswith("no difference larger than 27.3% found"), text)
        self.assertIn("the least certain 100.0%", text)
        self.assertTrue(texts.nothing_apart_text([moved, c]).startswith(
            "in the other 1 cell, no difference larger than 27.3% found"))


def cell(a, b, band=1.0, size=1000):
    c = Comparison("seqbench3", "int", "std::list.sort", size, 1, "p", "q", a, b)
    c.band = (1 / band, band)
    return c


class Verdicts(unittest.TestCase):
    """Each cell's verdict reads alone: A → B with each side's spread, then
    the change with its interval, or "not significant" with what the runs
    could have shown."""
    A = [58.0, 58.5, 59.0, 59.5, 60.0]      # µs per sort of 1000 elements: ns per element

    def test_verdicts_on_hand_made_cells(self):
        a = self.A
        table = [
            # Every B run above every A run: 1.04× slower; the interval is the
            # 3rd smallest and largest B/A of the 25 (1.04 * 58.5 / 60 = 1.014).
            (a, [x * 1.04 for x in a], 1.0, "slower",
             "59.0 ns ± 0.50 → 61.4 ns ± 0.52: 1.04× slower [1.01×, 1.07×]"),
            (a, [x * 0.8 for x in a], 1.0, "faster",
             "59.0 ns ± 0.50 → 47.2 ns ± 0.40: 1.25× faster [1.22×, 1.28×]"),
            # The same 1.04× between two runs that drifted by 1.05×.
            (a, [x * 1.04 for x in a], 1.05, "not significant",
             "59.0 ns ± 0.50 → 61.4 ns ± 0.52: not significant (B/A 1.04× [1.01×, 1.07×], not "
             "beyond the drift and scatter of the cells, 0.952× to 1.05×; these runs could show "
             "7.7%)"),
            # Interleaved runs that overlap.
            (a, [58.5, 59.0, 59.2, 59.8, 60.5], 1.0, "not significant",
             "59.0 ns ± 0.50 → 59.2 ns ± 0.60: not significant (B/A 1.00× [0.983×, 1.03×]; "
             "these runs could show 2.5%)"),
            ([59.0], a, 1.0, None, "59.0 ns → 59.0 ns ± 0.50: 1.00×, unknown: a side has fewer "
                                   "than 2 runs"),
        ]
        for a_runs, b_runs, band, verdict, text in table:
            with self.subTest(text=text):
                c = cell(a_runs, b_runs, band)
                self.assertEqual(c.verdict, verdict)
                self.assertEqual(texts.verdict_text(c), text)
        self.assertEqual(texts.verdict_counts([cell(a, [x * 1.04 for x in a]),
                                                 cell(a, [x * 1.04 for x in a], 1.05),
                                                 cell(a, a), cell([1.0], a)]),
                         "1 slower in B, 0 faster, 2 not significant (1 of them beyond 1 but not "
                         "beyond the drift and scatter), 1 without a verdict (fewer than 2 runs)")

    def test_the_ratio_interval_comes_from_the_runs(self):
        # 5 against 5: the 3rd smallest and 3rd largest of the 25 ratios, at
        # 1 - 2 * 4/252; the two medians' ranges would allow 58.5/60 to
        # 62.4/58 (0.975× to 1.08×).
        b = [58.5, 59.0, 59.2, 59.8, 60.5]
        low, high, level = cell(self.A, b).ratio_interval
        ratios = sorted(y / x for x in self.A for y in b)
        self.assertAlmostEqual(low, ratios[2])
        self.assertAlmostEqual(high, ratios[22])
        self.assertAlmostEqual(level, 1 - 8 / 252)


class Drift(unittest.TestCase):
    """Two separate runs whose cells all moved by 1.6× show the machine's
    drift, and no cell is called slower for it; a pair that did not move
    shows none."""
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def write(self, name, cells, load):
        directory = os.path.join(self.tmp, name)
        os.makedirs(directory)
        with open(os.path.join(directory, "runs.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["program", "type", "preset", "case", "n", "reps", "run", "us_per_sort"])
            for (case, n), values in cells.items():
                for r, v in enumerate(values, 1):
                    w.writerow(["seqbench3", "int", "gcc", case, n, 10, r, v])
        with open(os.path.join(directory, "context.json"), "w", encoding="utf-8") as f:
            json.dump({"machine": {"date": f"2027-01-02T0{len(name)}:00", "load_avg": [load[0]]},
                       "state": {"load_avg_at_end": [load[1]]}}, f)
        return directory

    def cells(self, factor=1.0, moved=None):
        """Eight cells of eight runs each, every B run `factor` times A's but
        for the cell `moved` (its own factor). Eight runs a side let the U
        test reach the p a first call over eight cells needs (0.05 / 8)."""
        out = {}
        for i, case in enumerate(("vectorを quick sort", "list  を quick sort", "std::list.sort",
                                  "list要素へのポインタのvectorをsort")):
            for n in (100, 1000):
                f = moved[1] if moved and moved[0] == (case, n) else factor
                base = 10.0 * (i + 1) * n / 100
                out[(case, n)] = [base * f * (1 + d / 100) for d in range(8)]
        return out

    def test_a_uniform_shift_is_drift_and_no_cell_is_slower_for_it(self):
        a = self.write("a", self.cells(), (6.6, 7.0))
        # B's machine slower, or as much faster: every cell moved alike but
        # the one that moved further, the only one called.
        for name, factor, moved, called in (("bb", 1.6, 2.4, "slower"),
                                            ("ccc", 1 / 1.6, 1 / 2.4, "faster")):
            with self.subTest(factor=factor):
                b = self.write(name, self.cells(factor, (("std::list.sort", 1000), moved)),
                               (17.9, 18.5))
                result = compare.compare(a, b)
                drift = result.drift
                self.assertTrue(drift.found)
                self.assertAlmostEqual(drift.factor, factor)
                self.assertAlmostEqual(drift.band[0], min(1.0, factor))
                self.assertAlmostEqual(drift.band[1], max(1.0, factor))
                self.assertEqual([(c.case, c.size, c.verdict) for c in result.comparisons
                                  if c.verdict in ("slower", "faster")],
                                 [("std::list.sort", 1000, called)])
                self.assertEqual(sum(1 for c in result.comparisons if c.within_drift), 7)
                lines = verdict.compare_lines(result, None)
                head = " ".join(" ".join(lines[:lines.index(next(x for x in lines
                                                                  if "geometric mean" in x))]
                                         ).split())
                # The drift comes first, with the load of both runs and the remedy.
                self.assertIn(f"the machine's drift between them is {ratio_text(factor)}", head)
                self.assertIn("load 6.6 → 7.0 in A, 17.9 → 18.5 in B", head)
                self.assertIn("an interleaved run (two presets, two allocators or two revisions "
                              "in one run", head)
                text = compare_markdown.markdown(result, a, b)
                self.assertLess(text.index("the machine's drift"), text.index("**Overall"))
                html = page.compare_page(result, a, b, result.differences(),
                                         result.geometric_mean())
                self.assertLess(html.index("the machine&#x27;s drift"),
                                html.index("geometric mean"))

    def test_runs_that_did_not_move_show_no_drift(self):
        # The cells scatter by ±1% each way: no shift they share.
        scattered = {k: [v * (1.01 if i % 2 else 0.99) for v in vs]
                     for i, (k, vs) in enumerate(self.cells().items())}
        result = compare.compare(self.write("a", self.cells(), (1.0, 1.0)),
                                 self.write("bb", scattered, (1.0, 1.0)))
        self.assertFalse(result.drift.found)
        # No drift is taken off, but a cell must still clear the cells'
        # scatter: three robust standard deviations of their log B/A.
        width = math.exp(3 * MAD_TO_SD * math.log(1.01))
        low, high = result.drift.band
        self.assertAlmostEqual(high, width, places=3)
        self.assertAlmostEqual(low, 1 / width, places=3)
        self.assertTrue(all(c.band == (low, high) for c in result.comparisons))
        self.assertEqual([c for c in result.comparisons if c.apart], [])
        self.assertIn("no drift is taken off", texts.drift_lines(result.drift)[0])


def measurements(program, values, size=1000, count=10, case="std::sort(arg2)", fault=()):
    return [Measurement(program, "int", "gcc", case, size, count, i + 1, v, fault=i + 1 in fault)
            for i, v in enumerate(values)]


class CellFlags(unittest.TestCase):
    def cell(self, values, program="seqbench2", resolution=1.0, read_cost=None, **kw):
        case = "std::sort(arg2)" if program == "seqbench2" else "std::list.sort"
        (s,) = summarize(measurements(program, values, case=case, **kw), {"gcc": resolution},
                         {"gcc": read_cost} if read_cost else None, planned_runs=5)
        return s

    def raised(self, s):
        return sorted(k for k, v in s.flags.items() if v)

    def test_noise_outliers_faults_and_missing_runs(self):
        cases = [
            ([100.0, 101.0, 99.0, 100.0, 100.5], {}, []),
            # One wild run: counted as an outlier, the cell is not noisy.
            ([100.0, 101.0, 99.0, 100.0, 190.0], {}, ["outlier"]),
            # Median 100, MAD 4: 3 robust standard deviations are 3 x 1.4826 x 4
            # = 17.8 from the median. 15 off is no outlier (though over 3 MADs),
            # 19 off is one.
            ([96.0, 100.0, 100.0, 104.0, 115.0], {}, []),
            ([96.0, 100.0, 100.0, 104.0, 81.0], {}, ["outlier"]),
            # The runs a user reported: MAD 0.49 over 2.79 is 17.6%, and two outliers.
            ([2.37, 11.74, 2.79, 5.27, 2.30], {}, ["noisy", "outlier"]),
            ([100.0, 120.0, 90.0, 110.0, 100.0, 80.0], {}, ["noisy"]),
            ([5.0], {}, ["short", "unknown_spread"]),
            ([None, 5.0, 5.0, 5.0, 5.0], {}, ["no_time"]),
            ([float("nan"), float("inf"), 1.0, 1.0, 1.0], {}, ["no_time"]),
            ([5.0] * 5, {"fault": (2,)}, ["fault"]),
        ]
        for values, kw, flags in cases:
            with self.subTest(values=values):
                s = self.cell(values, **kw)
                self.assertEqual(self.raised(s), flags, s.notes)
        s = self.cell([2.37, 11.74, 2.79, 5.27, 2.30])
        self.assertEqual(s.outlier_runs, [2, 4])
        self.assertIn("2 outlier runs (run 2: 11.740 µs, run 4: 5.270 µs)", s.notes)
        self.assertEqual(s.marks, "†°")

    def test_resolution_by_the_interval_each_program_times(self):
        # (program, us per sort with count 10, resolution ns, tick cost ns, flags).
        # seqbench2 reads the ticks around all 10 sorts: 0.5 us a sort is a
        # 5 us interval, 5000 ticks of 1 ns, and a 40 ns reading is 0.8% of
        # it; 0.05 us makes 500 ticks. seqbench3 reads them around each sort:
        # 0.2 us is 200 ticks and the reading 20% of it; 5 us keeps it under 1%.
        cases = [
            ("seqbench2", 0.5, 1.0, 40.0, []),
            ("seqbench2", 0.05, 1.0, 40.0, ["low_resolution", "tick_cost"]),
            ("seqbench2", 0.2, 5.0, None, ["low_resolution"]),
            ("seqbench3", 0.2, 1.0, 40.0, ["low_resolution", "tick_cost"]),
            ("seqbench3", 2.0, 1.0, 40.0, ["tick_cost"]),
            ("seqbench3", 5.0, 1.0, 40.0, []),
            ("seqbench3", 2.0, 1.0, None, []),          # cost unknown: not judged
        ]
        for program, us, resolution, cost, flags in cases:
            with self.subTest(program=program, us=us, resolution=resolution, cost=cost):
                s = self.cell([us] * 5, program, resolution, cost)
                self.assertEqual(self.raised(s), flags, s.notes)
        s = self.cell([2.0] * 5, "seqbench3", 1.0, 40.0)
        self.assertAlmostEqual(s.tick_cost, 2.0)
        self.assertEqual(s.timed_us, 2.0)
        self.assertEqual(self.cell([2.0] * 5, "seqbench2").timed_us, 20.0)


class SummaryFile(unittest.TestCase):
    def test_figures_of_a_cell_whose_runs_differ(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        cells = summarize(measurements("seqbench2", [12.0, 10.0, 30.0, 11.0], size=100),
                          {"gcc": 1.0}, {"gcc": 25.0}, planned_runs=5)
        path = os.path.join(tmp, "summary.csv")
        write_summary(path, cells, bom=True)
        with open(path, "rb") as f:
            self.assertTrue(f.read().startswith(b"\xef\xbb\xbf"))
        with open(path, newline="", encoding="utf-8-sig") as f:
            (row,) = list(csv.DictReader(f))
        # Median of 10 11 12 30 is 11.5; deviations 1.5 .5 .5 18.5, MAD 1.
        expected = {
            "case_key": "std_sort_arg2", "case": "std::sort(arg2)", "n": "100", "reps": "10",
            "runs": "4", "planned_runs": "5", "median_us": "11.5", "min_us": "10",
            "max_us": "30", "mean_us": "15.75", "err_percent": "8.696",
            "ci_low_us": "10", "ci_high_us": "30", "ci_level_percent": "87.5",
            "ns_per_element": "115", "timed_interval_us": "115", "outlier_runs": "1",
            "noisy": "true", "outlier": "true", "short": "true", "fault": "false",
            "flagged": "true",
        }
        self.assertEqual({k: row[k] for k in expected}, expected)
        # Mean 15.75, squared deviations 14.0625 33.0625 203.0625 22.5625.
        self.assertAlmostEqual(float(row["sd_us"]), math.sqrt(272.75 / 3), places=8)


if __name__ == "__main__":
    unittest.main()
