"""Mann-Whitney U on cases worked out by hand, and the noise flags."""
import unittest

import support  # noqa: F401
from seqbench_report.runner import Measurement
from seqbench_report.stats import coefficient_of_variation, mann_whitney_u, significance_mark
from seqbench_report.summary import summarize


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

    def test_large_samples_use_the_normal_approximation(self):
        a = [float(i) for i in range(30)]
        self.assertLess(mann_whitney_u(a, [x + 100 for x in a])[1], 1e-9)
        # Same values shifted by less than their spacing: no difference.
        self.assertGreater(mann_whitney_u(a, [x + 0.5 for x in a])[1], 0.8)

    def test_marks(self):
        self.assertEqual([significance_mark(p) for p in (None, 0.2, 0.04, 0.008, 0.0001)],
                         ["", "", "*", "**", "***"])


class NoiseFlags(unittest.TestCase):
    def cell(self, values, size=1000, resolution=1.0):
        ms = [Measurement("seqbench2", "int", "gcc", "std::sort(arg2)", size, 10, i + 1, v)
              for i, v in enumerate(values)]
        (s,) = summarize(ms, {"gcc": resolution})
        return s

    def test_flags_and_their_reasons(self):
        quiet = self.cell([100.0, 101.0, 99.0, 100.0, 100.5])
        self.assertEqual(quiet.flags, [])
        self.assertEqual(quiet.median, 100.0)
        self.assertAlmostEqual(quiet.ns_per_element, 100.0)
        noisy = self.cell([100.0, 120.0, 90.0, 100.0, 100.0])
        self.assertEqual(len(noisy.flags), 1)
        self.assertIn("CV", noisy.flags[0])
        # 1000 ticks of 1 ns are 1 us: 0.9 us per sort is flagged, 1.1 is not.
        self.assertIn("tick resolution", self.cell([0.9] * 5).flags[0])
        self.assertEqual(self.cell([1.1] * 5).flags, [])
        self.assertEqual(self.cell([1.1] * 5, resolution=2.0).flags[0][:5], "1.100")
        dashes = self.cell([None, 5.0, 5.0])
        self.assertIn("no time (---) in 1 of 3", dashes.flags[0])
        self.assertEqual(dashes.median, 5.0)
        self.assertIn("not a finite number in 2 of 2", self.cell([float("nan"), float("inf")])
                      .flags[0])

    def test_coefficient_of_variation(self):
        self.assertAlmostEqual(coefficient_of_variation([9.0, 11.0]), 100 * 1.4142135623730951 / 10)
        self.assertIsNone(coefficient_of_variation([3.0]))


if __name__ == "__main__":
    unittest.main()
