"""report.html of a run that counted: its charts name the counted figure on
every axis and no time unit, the head states the cost model from the
weights the figures were reckoned with, the marks of runs that disagree
carry their reason, and a run that also timed keeps its times first."""
import html
import re
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.measurement import counts
from seqbench_report.judgement import count_cells as cells_mod
from seqbench_report.measurement.counts import EVENTS
from seqbench_report.writers.page import report_page
from seqbench_report.measurement.records import Measurement
from seqbench_report.judgement.summary import summarize
from test_verdict import measurements

CONTEXT = {"run": {"presets": ["gcc"], "allocators": ["glibc"], "measure": ["counts"],
                   "counts": {"valgrind": "3.19.0", "repeat": 2, "pairs": [[10, 10], [100, 1]],
                              "caches": {"I1": {"bytes": 32768, "ways": 8, "line_bytes": 64},
                                         "LL": {"bytes": 8 << 20, "ways": 16,
                                                "line_bytes": 64}}}},
           "machine": {}, "presets": {}}
# Weights no default has, so that a page that prints its own is caught.
WEIGHTS = {"instruction": 1, "l1_miss": 7, "ll_miss": 70, "mispredict": 13}
TIME_UNIT = re.compile(r"\d ?(ns|µs|ms|s)\b|\b(ns|µs|ms)\b|time")


def events(ir, l1=0, ll=0, mispredicts=0):
    e = dict.fromkeys(EVENTS, 0)
    e.update(Ir=ir, D1mr=l1, DLmr=ll, Bc=ir // 5, Bcm=mispredicts)
    return e


def count_measurements(second_run=None):
    """seqbench3-int's vector quick sort and list::sort at n=10 (10 sorts)
    and 100 (1 sort): run once, or twice where second_run gives the Ir of
    list::sort's second run at n=100 (the others repeat exactly)."""
    ms = []
    for case, scale in (("vectorを quick sort", 1), ("std::list.sort", 2)):
        for n, count in ((10, 10), (100, 1)):
            for run in (1, 2) if second_run else (1,):
                ir = second_run if (run, case, n) == (2, "std::list.sort", 100) else 1000 * scale
                ms.append(Measurement("seqbench3", "int", "gcc", case, n, count, run, None,
                                      counts=events(ir, 10 * scale, scale, 2 * n * scale)))
    return ms


def charts_of(page):
    """(aria-label, the rotated y title, the x title, the whole SVG) of
    each chart."""
    out = []
    for svg in re.findall(r"<svg .*?</svg>", page, re.S):
        label = html.unescape(re.search(r'aria-label="([^"]*)"', svg).group(1))
        # A strip of runs has no y title: its rows name the cases.
        y = re.search(r'class="axis" transform="[^"]*rotate\(-90\)"[^>]*>([^<]*)<', svg)
        y = y.group(1) if y else None
        x = re.search(r'class="axis" x="[^"]*" y="[^"]*" text-anchor="middle">([^<]*)<',
                      svg).group(1)
        out.append((label, y, x, svg))
    return out


class CountsOnlyPage(unittest.TestCase):
    def page(self, second_run=None):
        with mock.patch.dict(counts.COST, WEIGHTS, clear=True):
            cells = cells_mod.summarize(count_measurements(second_run), 2 if second_run else 1)
            return report_page([], CONTEXT, "complete", True, count_cells=cells)

    def test_every_chart_names_the_counted_figure_and_no_time(self):
        found = charts_of(self.page())
        self.assertEqual([(label.split(":")[1].split(",")[0].strip(), re.sub(r" \(\w+ scale\)",
                                                                            "", y))
                          for label, y, _, _ in found],
                         [("estimated cycles per element", "estimated cycles per element"),
                          ("each case's estimated cycles over vector quick sort at the same n "
                           "(below 1 is cheaper)", "estimated cycles over vector quick sort"),
                          ("mispredicted branches per element",
                           "mispredicted branches per element")])
        for label, _, x, svg in found:
            with self.subTest(chart=label):
                self.assertEqual(x, "n (elements per sort)")
                self.assertIsNone(TIME_UNIT.search(re.sub(r"<[^>]+>", " ", svg)))

    def test_the_head_states_the_model_the_figures_were_reckoned_with(self):
        page = self.page()
        self.assertIn("estimated cycles = 1 per instruction + 7 per L1 miss + 70 per LL miss + "
                      "13 per mispredicted branch", page)
        self.assertIn("valgrind 3.19.0", page)
        self.assertIn("I1 32 KiB 8-way, LL 8 MiB 16-way, 64-byte lines", page)
        # vector quick sort at n=100: (1000 + 7·10 + 70·1 + 13·200) / 100 per element.
        self.assertRegex(page, r'<tr title="vector quick sort[^"]*n = 100,[^"]*"><td>vector '
                               r'quick sort</td>(<td>[^<]*</td>){5}<td>37.4</td>')
        # Counts do not vary: the ranking has no ±, list::sort costs twice as much.
        self.assertIn("vector quick sort 37.4 estimated cycles; list::sort 2.00×", page)
        self.assertNotIn("±", re.search(r'<table class="rank">.*?</table>', page, re.S).group())

    def test_the_head_says_whether_the_runs_agree_in_place_of_noise(self):
        for second, said in ((None, "each of the 4 cells ran once (`--repeat 2`"),
                             (2000, "counts repeat exactly: 4 of 4 cells ran twice and agree"),
                             (2020, "1 of 4 cells that ran twice differ beyond 0.01% in "
                                    "instructions")):
            with self.subTest(second_run=second):
                page = self.page(second)
                self.assertIn(said.replace("`--repeat 2`", "<code>--repeat 2</code>"), page)
                self.assertNotIn("noise unknown", page)
                self.assertNotIn("Noise:", page)

    def test_a_cell_whose_runs_disagree_shows_its_mark_with_the_reason(self):
        page = self.page(2020)
        reason = "≠ its 2 runs differ: instructions by 1%"
        # In the table, after its estimated cycles, on its point in every chart, and counted
        # in the ranking.
        self.assertRegex(page, r'<td>[0-9.]+<span class="r">2\.0\d×</span><span class="mark" '
                               f'title="{reason}[^"]*">≠</span></td>')
        self.assertEqual(page.count('<text class="flag"'), 3)
        self.assertEqual(len(re.findall(r"<title>list::sort[^<]*n = 100,[^<]*" + reason, page)),
                         3)
        self.assertIn("1 marked</span>", page)


class TimeAndCountsPage(unittest.TestCase):
    def test_the_times_come_first_and_the_counts_follow_each_program(self):
        context = {**CONTEXT, "run": {**CONTEXT["run"], "measure": ["time", "counts"],
                                      "presets": ["gcc", "clang"]}}
        page = report_page(summarize(measurements(), {}), context, "complete", True,
                           count_cells=cells_mod.summarize(count_measurements(), 1))
        self.assertLess(page.index("<h3>By time</h3>"),
                        page.index("<h3>By counts: estimated cycles</h3>"))
        self.assertIn('<a href="#seqbench3-int-counts">seqbench3-int</a>', page)
        self.assertIn("Noise: the run was", page)
        self.assertIn("Measured: times, and counts in runs of their own", page)
        # seqbench3-int: its time charts (one per preset: time, baseline, runs; clang
        # over gcc), then its three counts charts under its own heading; the counts
        # charts name no time.
        section = page[page.index('<h2 id="seqbench3-int">'):]
        labels = [label for label, _, _, _ in charts_of(section)]
        self.assertEqual([lb.split(": ")[1].split(" ")[0] for lb in labels],
                         ["time", "time", "each", "each", "each", "every", "every",
                          "estimated", "each", "mispredicted"])
        self.assertLess(section.index("seqbench3-int (clang): each case over its time under gcc"),
                        section.index('<h3 id="seqbench3-int-counts">'))
        for label, _, _, svg in charts_of(section[section.index("-counts"):]):
            with self.subTest(chart=label):
                self.assertIsNone(TIME_UNIT.search(re.sub(r"<[^>]+>", " ", svg)))


if __name__ == "__main__":
    unittest.main()
