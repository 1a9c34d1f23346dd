"""The gnuplot script of one program and type."""
import unittest

import support  # noqa: F401
from seqbench_report.plots import script
from seqbench_report.runner import Measurement
from seqbench_report.summary import summarize


def cells(times):
    """seqbench3-int cells of presets p and q: times[case index] in us at n=10 and 1000."""
    ms = []
    cases = ["vectorを quick sort", "list  を quick sort", "std::list.sort",
             "list要素へのポインタのvectorをsort"]
    for preset in ("p", "q"):
        for case, (small, large) in zip(cases, times):
            ms.append(Measurement("seqbench3", "int", preset, case, 10, 100, 1, small))
            ms.append(Measurement("seqbench3", "int", preset, case, 1000, 1, 1, large))
    return summarize(ms, {})


class Script(unittest.TestCase):
    def test_one_line_per_case_and_preset_with_english_names_for_png_only(self):
        text = script("seqbench3-int", cells([(1, 20000)] * 4), ["p", "q"], 1, True)
        svg, png = text.split("set terminal pngcairo")
        self.assertEqual(svg.count("title \"list要素へのポインタのvectorをsort (q)\""), 1)
        self.assertEqual(png.count("title \"vector of pointers to list elements (q)\""), 1)
        self.assertEqual(svg.count(" dt 2 "), 4)                 # preset q dashed
        self.assertIn("set logscale y 10", text)             # 100 to 20000 ns: a wide range
        self.assertIn("$s0 << EOD\n10 100\n1000 20000\nEOD", text)  # ns per element

    def test_allocators_get_a_dash_pattern_each_under_each_preset(self):
        ms = [Measurement("seqbench3", "int", "p", "std::list.sort", n, 1, 1, us, allocator)
              for n, us in ((10, 1), (1000, 200)) for allocator in ("glibc", "jemalloc")]
        text = script("seqbench3-int", summarize(ms, {}), ["p"], 1, False, ["glibc", "jemalloc"])
        self.assertIn("dt 1 title \"std::list.sort (glibc)\"", text)
        self.assertIn("dt 2 title \"std::list.sort (jemalloc)\"", text)
        self.assertNotIn("(p", text)

    def test_a_narrow_range_keeps_a_linear_axis_from_zero(self):
        text = script("seqbench3-int", cells([(1, 120)] * 4), ["p"], 1, False)
        self.assertIn("set yrange [0:*]", text)
        self.assertNotIn("(p)", text)


if __name__ == "__main__":
    unittest.main()
