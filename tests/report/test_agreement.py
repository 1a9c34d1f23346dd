"""Counts set against times: the rank correlation, and the pairs of cases
whose times lie clearly apart but whose estimated cycles order them the
other way, each named with its likely cause."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))

from seqbench_report.judgement import agreement
from seqbench_report.judgement import count_cells as cells_mod  # noqa: E402
from seqbench_report.judgement.summary import Summary  # noqa: E402


def timed(case, n, ns_per_element, type_name="int"):
    s = Summary("seqbench4", type_name, "gcc", case, n, 1, [ns_per_element * n / 1000.0])
    s.median = ns_per_element * n / 1000.0
    return s


def counted(case, n, cycles, ll=0.0, type_name="int"):
    c = cells_mod.CountCell("seqbench4", type_name, "gcc", case, n, 3)
    c.per_element = {"est_cycles": cycles, "lli_misses": 0.0, "lld_misses": ll}
    return c


CASES = ["vectorを sort", "vector要素へのポインタのvectorのみをsort",
         "ポインタでソートして、その結果でvector再構築", "shared_ptrのvectorを sort"]


class Correlation(unittest.TestCase):
    def test_spearman_on_hand_worked_samples(self):
        for xs, ys, rho in [([1, 2, 3, 4], [10, 20, 30, 40], 1.0),
                            ([1, 2, 3, 4], [40, 30, 20, 10], -1.0),
                            ([1, 2, 3, 4], [1, 3, 2, 4], 0.8),
                            # a tie shares its ranks: (1, 2.5, 2.5, 4) against (1, 2, 3, 4)
                            ([1, 2, 2, 4], [1, 2, 3, 4], 0.9486832980505138)]:
            with self.subTest(xs=xs, ys=ys):
                self.assertAlmostEqual(agreement.spearman(xs, ys), rho)
        self.assertIsNone(agreement.spearman([1, 2], [1, 2]))       # too few
        self.assertIsNone(agreement.spearman([1, 2, 3], [5, 5, 5]))  # no spread

    def test_cells_pair_across_repetition_counts_and_small_n_stays_out(self):
        # The counts cells sort 3 times per run, the timed ones once: they
        # pair all the same, and only n >= 1000 enters the correlation.
        cells = [timed(c, n, t * n) for n in (100, 1000) for c, t in zip(CASES, (1, 2, 3, 4))]
        count_cells = [counted(c, n, t * n) for n in (100, 1000)
                       for c, t in zip(CASES, (1, 2, 4, 3))]
        found = agreement.pairs(cells, count_cells)
        self.assertEqual(len(found), 8)
        rho, used = agreement.correlation(found)
        self.assertEqual(used, 4)
        self.assertAlmostEqual(rho, 0.8)


class Orders(unittest.TestCase):
    def orders(self, times, cycles, ll=(0, 0, 0, 0), type_name="int"):
        cells = [timed(c, 100000, t, type_name) for c, t in zip(CASES, times)]
        count_cells = [counted(c, 100000, y, m, type_name) for c, y, m in zip(CASES, cycles, ll)]
        (order,) = agreement.program_orders(agreement.pairs(cells, count_cells))
        return order

    def test_the_same_order_names_no_pair(self):
        order = self.orders([10, 20, 30, 40], [100, 210, 290, 500])
        self.assertTrue(order.same_order)
        self.assertEqual(order.discords, [])

    def test_cases_close_in_time_may_swap_unnamed(self):
        order = self.orders([10, 10.5, 30, 40], [110, 100, 290, 500])
        self.assertFalse(order.same_order)
        self.assertEqual(order.discords, [])
        self.assertIn("within 1.10× in time", agreement._verdict(order))

    def test_a_clear_pair_ordered_otherwise_is_named_with_its_cause(self):
        for cycles, ll, type_name, cause in [
                ([100, 300, 299.5, 500], (0, 0, 0, 0), "int", "the same work"),
                ([100, 300, 250, 500], (0, 0, 0.3, 0), "int", "memory-bound (0.3 LL misses"),
                ([100, 300, 250, 500], (0, 0, 0, 0), "string", "heap-heavy"),
                ([100, 300, 250, 500], (0, 0, 0, 0), "int", "branch predictor")]:
            with self.subTest(cause=cause):
                order = self.orders([10, 20, 30, 40], cycles, ll, type_name)
                self.assertEqual(len(order.discords), 1)
                d = order.discords[0]
                self.assertEqual((d.faster.time.case, d.slower.time.case), (CASES[1], CASES[2]))
                self.assertIn(cause, d.reason)

    def test_the_lines_and_the_section_say_it(self):
        cells = [timed(c, 100000, t) for c, t in zip(CASES, (10, 20, 30, 40))]
        count_cells = [counted(c, 100000, y) for c, y in zip(CASES, (100, 300, 250, 500))]
        text = "\n".join(agreement.lines(cells, count_cells))
        self.assertIn("seqbench4-int n=100k: 1 pair ordered otherwise", text)
        self.assertIn("sort pointers only 1.50× faster than sort pointers, rebuild in time, "
                      "1.20× costlier in estimated cycles", text)
        section = agreement.report_lines(cells, count_cells)
        self.assertEqual(section[0], "## Counts against time")
        self.assertIn("| seqbench4-int | 100k | 4 | 1 pair ordered otherwise | 0.80 |", section)
        self.assertEqual(agreement.lines(cells, []), [])


if __name__ == "__main__":
    unittest.main()
