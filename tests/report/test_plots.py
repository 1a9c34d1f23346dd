"""The gnuplot script of one program and type."""
import unittest

import support  # noqa: F401
from seqbench_report.plots import script
from seqbench_report.runner import Measurement
from seqbench_report.summary import summarize


def cells(times, runs=1):
    """seqbench3-int cells of presets p and q: times[case index] in us at
    n=10 and 1000, each run r taking r% longer than the first."""
    ms = []
    cases = ["vectorを quick sort", "list  を quick sort", "std::list.sort",
             "list要素へのポインタのvectorをsort"]
    for preset in ("p", "q"):
        for case, (small, large) in zip(cases, times):
            for r in range(runs):
                ms.append(Measurement("seqbench3", "int", preset, case, 10, 100, r + 1,
                                      small * (1 + r / 100)))
                ms.append(Measurement("seqbench3", "int", preset, case, 1000, 1, r + 1,
                                      large * (1 + r / 100)))
    return summarize(ms, {})


class Script(unittest.TestCase):
    def test_one_line_per_case_and_preset_with_english_names_for_png_only(self):
        text = script("seqbench3-int", cells([(1, 20000)] * 4), ["p", "q"], True)
        svg, png = text.split("set terminal pngcairo")
        self.assertEqual(svg.count("title \"list要素へのポインタのvectorをsort (q)\""), 1)
        self.assertEqual(png.count("title \"vector of pointers to list elements (q)\""), 1)
        self.assertEqual(svg.count(" dt 2 "), 4)                 # preset q dashed
        self.assertIn("set logscale y 10", text)             # 100 to 20000 ns: a wide range
        # ns per element, with the interval of the median (one run: none).
        self.assertIn("$s0 << EOD\n10 100 100 100\n1000 20000 20000 20000\nEOD", text)
        self.assertIn("median of 1 runs", text)

    def test_bars_span_the_interval_of_each_median(self):
        # Three runs of 1, 1.01 and 1.02 us at n=10: median 101 ns per
        # element, interval the range 100 to 102.
        text = script("seqbench3-int", cells([(1, 200)] * 4, runs=3), ["p"], False)
        self.assertIn("$s0 << EOD\n10 101 100 102\n1000 202 200 204\nEOD", text)
        self.assertIn("using 1:2:3:4 with yerrorlines", text)
        self.assertIn("median of 3 runs; bars: interval of the median", text)

    def test_allocators_get_a_dash_pattern_each_under_each_preset(self):
        ms = [Measurement("seqbench3", "int", "p", "std::list.sort", n, 1, 1, us, allocator)
              for n, us in ((10, 1), (1000, 200)) for allocator in ("glibc", "jemalloc")]
        text = script("seqbench3-int", summarize(ms, {}), ["p"], False, ["glibc", "jemalloc"])
        self.assertIn("dt 1 title \"std::list.sort (glibc)\"", text)
        self.assertIn("dt 2 title \"std::list.sort (jemalloc)\"", text)
        self.assertNotIn("(p", text)

    def test_a_narrow_range_keeps_a_linear_axis_from_zero(self):
        text = script("seqbench3-int", cells([(1, 120)] * 4), ["p"], False)
        self.assertIn("set yrange [0:126]", text)          # 5% above the highest point
        self.assertNotIn("(p)", text)


if __name__ == "__main__":
    unittest.main()
