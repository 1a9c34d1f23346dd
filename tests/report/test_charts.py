"""The charts' scale rules and markers, read from the SVG they draw: a
ratio axis turns logarithmic past a span of 3, a wide interval does not
squash the lines, a point's mark stays inside the plot, and a comparison's
bar that runs past its axis ends in a marker the legend names."""
import re
import unittest

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.writers import charts


class Axes(unittest.TestCase):
    def test_ratio_axis_is_logarithmic_past_a_span_of_three(self):
        cases = [([0.5, 1.0, 1.4], False), ([0.4, 1.0, 1.3], True), ([0.11, 0.2, 1.0], True),
                 ([0.9, 1.1], False), ([1.0, 3.5], True)]
        for values, log in cases:
            with self.subTest(values=values):
                axis = charts.y_axis(values, span=charts.RATIO_LOG_SPAN)
                self.assertEqual(axis.log, log)
                self.assertLessEqual(axis.low, min(values))
                self.assertGreaterEqual(axis.high, max(values))
                # A log axis ends at round values near the data, not a decade away.
                if log:
                    self.assertLess(axis.high / axis.low, 10 * max(values) / min(values))
                    self.assertGreaterEqual(len(axis.ticks), 3)

    def test_a_wide_interval_is_cut_where_the_lines_keep_the_plot(self):
        points = [charts.Point(n, 1.0 + i / 10, 0.02, 40.0) for i, n in enumerate((10, 100, 1000))]
        svg = charts.line_chart("t", [charts.Series("a", points)], "n", "r", charts.ratio_tick,
                                reference=1.0, span=charts.RATIO_LOG_SPAN)
        ticks = [t for t in re.findall(r'class="tick"[^>]*>([^<]+)<', svg) if "×" in t]
        values = [float(t.rstrip("×")) for t in ticks]
        self.assertGreaterEqual(min(values), 0.5)
        self.assertLessEqual(max(values), 2.0)


class Text(unittest.TestCase):
    """Text a chart draws without font metrics: a title in lines that fit
    the chart, legend keys that leave room for one another."""
    TITLE = ("seqbench1-int: the time of one sort per element against n, every case of the "
             "run with its interval")

    def test_a_line_breaks_before_the_word_that_would_make_it_too_wide(self):
        for width in (60, 150, 250, 380):
            with self.subTest(width=width):
                lines = charts.wrap(self.TITLE, width, 13)
                self.assertEqual(" ".join(lines), self.TITLE)
                for line in lines:
                    if " " in line:          # a single word wider than width stands alone
                        self.assertLessEqual(charts.text_width(line, 13), width, line)
                # Each line took every word that fits.
                for line, after in zip(lines, lines[1:]):
                    self.assertGreater(charts.text_width(f"{line} {after.split()[0]}", 13), width)
        svg = charts.line_chart(self.TITLE, [charts.Series("a", [charts.Point(10, 1.0)])], "n",
                                "t", str)
        titles = re.findall(r'<text class="title"[^>]*>([^<]+)<', svg)
        self.assertGreater(len(titles), 1)
        for line in titles:
            self.assertLessEqual(charts.text_width(line, 13), charts.WIDTH - 20, line)

    def test_legend_keys_in_a_row_leave_room_for_each_other(self):
        # Each key is a swatch, then its name: a name ends before the next
        # key's swatch begins, and the last one within the chart.
        key = re.compile(r'<g class="key">(?:<title>[^<]*</title>)?<line x1="([0-9.]+)"'
                         r'.*?<text x="([0-9.]+)" y="([0-9.]+)">([^<]+)</text></g>')
        for length in range(6, 48, 3):
            with self.subTest(length=length):
                series = [charts.Series(f"{i}" + "x" * (length - 1), [charts.Point(10, 1.0)],
                                        colour=i) for i in range(5)]
                svg = charts.line_chart("t", series, "n", "t", str)
                keys = [(float(a), float(b), float(c), name) for a, b, c, name in key.findall(svg)]
                self.assertEqual(len(keys), 5)
                rows = {}
                for swatch, start, y, name in keys:
                    rows.setdefault(y, []).append((swatch, start + charts.text_width(name)))
                for row in rows.values():
                    row.sort()
                    for (_, end), (swatch, _) in zip(row, row[1:]):
                        self.assertLess(end, swatch)
                    self.assertLessEqual(row[-1][1], charts.WIDTH - 10)


class RatioRow(unittest.TestCase):
    def test_bars_past_the_axis_end_in_a_marker_the_legend_counts(self):
        bars = [charts.Bar(r, r / 1.1, r * 1.1, "same", "") for r in (0.9, 1.0, 1.1)]
        for extra, past in ((charts.Bar(1.05, 0.01, 80.0, "same", ""), 2), (None, 0)):
            with self.subTest(past=past):
                svg = charts.ratio_row_chart("t", bars + ([extra] if extra else []), "B/A")
                self.assertEqual(svg.count('<polygon class="past"'), past + (1 if past else 0))
                self.assertEqual(f"runs past the axis ({past})" in svg, bool(past))


class Marks(unittest.TestCase):
    def test_the_mark_of_a_point_at_the_plots_top_or_right_edge_stays_inside_the_plot(self):
        # A ratio of 4.9 lies about 3 units under the log axis's top tick (5x), and the
        # largest n lies about 15 units left of the plot's right edge: a mark drawn up
        # and to the right of either point would stand outside the plot.
        points = [charts.Point(10, 1.0), charts.Point(100, 4.9, mark="?"),
                  charts.Point(100000, 2.0, mark="†°‡")]
        svg = charts.line_chart("t", [charts.Series("a", points)], "n", "r", charts.ratio_tick,
                                reference=1.0, span=charts.RATIO_LOG_SPAN)
        x, y, w, h = map(float, re.search(
            r'class="plot" x="([-0-9.]+)" y="([-0-9.]+)" width="([-0-9.]+)" '
            r'height="([-0-9.]+)"', svg).groups())
        marks = re.findall(r'<text class="flag" x="([-0-9.]+)" y="([-0-9.]+)"'
                           r'( text-anchor="end")?>([^<]+)</text>', svg)
        self.assertEqual(len(marks), 2)
        for tx, ty, end, mark in marks:
            with self.subTest(mark=mark):
                width = charts.text_width(mark)
                left = float(tx) - (width if end else 0)
                # The text's box: its font size above the baseline, a third of it below.
                self.assertGreaterEqual(float(ty) - charts.FONT, y)
                self.assertLessEqual(float(ty) + charts.FONT / 3, y + h)
                self.assertGreaterEqual(left, x)
                self.assertLessEqual(left + width, x + w)


if __name__ == "__main__":
    unittest.main()


class PointsWithoutAFigure(unittest.TestCase):
    def test_a_point_that_is_not_a_number_is_left_out(self):
        from seqbench_report.writers.charts import Point, Series, line_chart
        svg = line_chart("t", [Series("a", [Point(10, 1.0), Point(100, float("nan")),
                                            Point(1000, 3.0)])], "n", "y", str)
        self.assertEqual(svg.count('class="point"'), 2)
        self.assertNotIn("nan", svg.lower().replace("nan ", ""))
