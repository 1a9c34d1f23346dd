"""The pages as text: nothing that could fetch, one chart per kind and
program, the marks with their reasons, the sections other parts add."""
import csv
import os
import re
import shutil
import tempfile
import unittest
from html.parser import HTMLParser
from unittest import mock

import support  # noqa: F401
from seqbench_report.core import allocators
from seqbench_report.judgement import comparison as compare
from seqbench_report.measurement import context as context_mod, counts
from seqbench_report.judgement import count_cells as cells_mod
from seqbench_report.writers import compare_page as page, report
from seqbench_report.writers.page import report_page, sections_html
from seqbench_report.measurement.records import Measurement
from seqbench_report.judgement.summary import summarize
from test_counts_page import CONTEXT as COUNTS_CONTEXT, WEIGHTS, count_measurements
from test_verdict import measurements


class ReportPage(unittest.TestCase):
    def test_a_page_that_stands_alone(self):
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"]},
                   "machine": {}, "presets": {}}
        text = report_page(summarize(measurements(), {}), context, "complete", True,
                           extra=sections_html(["## Runs at once", "- **2** at once",
                                                "| program | n |", "|---|---:|",
                                                "| seqbench3 | 10 |"]))
        self.assertNotIn("<script", text)
        self.assertEqual(set(re.findall(r"https?://[^\"' ]+", text)),
                         {"http://www.w3.org/2000/svg"})
        self.assertNotRegex(text, r"<(link|img|iframe|object)\b")
        # seqbench2-int: time, baseline and runs; seqbench3-int, two presets: a chart
        # of each per preset, and clang over gcc.
        self.assertEqual(re.findall(r'aria-label="(seqbench[0-9]-int) \((\w+)\): (\w+)', text),
                         [("seqbench2-int", "gcc", "time"), ("seqbench2-int", "gcc", "each"),
                          ("seqbench2-int", "gcc", "every"),
                          ("seqbench3-int", "gcc", "time"), ("seqbench3-int", "clang", "time"),
                          ("seqbench3-int", "gcc", "each"), ("seqbench3-int", "clang", "each"),
                          ("seqbench3-int", "clang", "each"),
                          ("seqbench3-int", "gcc", "every"), ("seqbench3-int", "clang", "every")])
        self.assertIn("seqbench3-int (clang): each case over its time under gcc", text)
        # The noisy std::sort cell: its mark with the reason, in the table and on the chart.
        self.assertIn('<span class="mark" title="err 20.0% &gt; 5%">†</span>', text)
        self.assertIn('<text class="flag"', text)
        self.assertIn("<h2>Runs at once</h2><ul><li><strong>2</strong> at once</li></ul>"
                      "<table><thead><tr><th>program</th><th>n</th></tr></thead><tbody><tr>"
                      "<td>seqbench3</td><td>10</td></tr></tbody></table>", "".join(
                          sections_html(["## Runs at once", "- **2** at once", "| program | n |",
                                         "|---|---:|", "| seqbench3 | 10 |"])))
        self.assertIn("<h2>Runs at once</h2>", text)
        # The program's label on hover of the English name.
        self.assertIn('<td title="list  を quick sort">list quick sort</td>', text)

    def test_beyond_two_variants_the_first_is_drawn_and_the_others_summed_up(self):
        ms = [Measurement("seqbench3", "int", p, c, n, 10, r, us * (1 + i / 10), a)
              for i, (p, a) in enumerate([("gcc", "glibc"), ("gcc", "jemalloc"),
                                          ("clang", "glibc"), ("clang", "jemalloc")])
              for c, us in (("std::list.sort", 1.0), ("vectorを quick sort", 0.5))
              for n in (10, 100) for r in (1, 2)]
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc", "jemalloc"]},
                   "machine": {}, "presets": {}}
        text = report_page(summarize(ms, {}), context, "complete", True)
        self.assertEqual(re.findall(r'aria-label="([^:]+): (\w+ \w+)', text),
                         [("seqbench3-int (gcc/glibc)", "time per"),
                          ("seqbench3-int (gcc/glibc)", "each case"),
                          ("seqbench3-int", "each variant"),
                          ("seqbench3-int (gcc/glibc)", "every run")])
        # gcc/jemalloc is 1.1 times gcc/glibc in every case.
        self.assertIn("gcc/jemalloc, n = 10: geometric mean 1.10× over 2 cases", text)
        self.assertEqual(text.count("<h3>seqbench3-int, "), 4)

    def test_the_charts_of_a_row_share_their_axes(self):
        # Under clang one case takes ten times as long: each chart drawn on
        # its own would take other ticks, and the row would not read alike.
        ms = [Measurement("seqbench3", "int", p, c, n, 10, r,
                          us * (10 if (p, c) == ("clang", "vectorを quick sort") else 1)
                          * (1 + r / 100))
              for p in ("gcc", "clang")
              for c, us in (("std::list.sort", 1.0), ("vectorを quick sort", 0.5))
              for n in (10, 100) for r in (1, 2)]
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"]},
                   "machine": {}, "presets": {}}
        text = report_page(summarize(ms, {}), context, "complete", True)
        rows = {}
        for label, body in re.findall(r'<svg class="chart[^"]*"[^>]*aria-label="([^"]*)"[^>]*>'
                                      r'(.*?)</svg>', text, re.S):
            rows.setdefault(re.sub(r"\((gcc|clang)\)", "(P)", label), []).append(
                re.findall(r'<text class="tick"[^>]*>([^<]*)</text>', body))
        kinds = {k.split(": ")[1].split(" ")[0] for k, row in rows.items() if len(row) == 2}
        self.assertEqual(kinds, {"time", "each", "every"})
        for label, row in rows.items():
            with self.subTest(label):
                self.assertTrue(all(ticks == row[0] for ticks in row), row)


class Sight(HTMLParser):
    """A page's text as a reader meets it: what shows on opening the page
    (a closed <details> shows its summary only) and what lies folded in a
    closed <details>; the charts' own text aside."""
    def __init__(self, text: str):
        super().__init__()
        self.details: list = []       # per <details> open around the text: whether it is open
        self.summary = self.skip = 0
        self.shown: list = []
        self.folded: list = []
        self.feed(text)
        self.shown, self.folded = " ".join(self.shown), " ".join(self.folded)

    def handle_starttag(self, tag, attrs):
        if tag == "details":
            self.details.append("open" in dict(attrs))
        self.summary += tag == "summary"
        self.skip += tag in ("svg", "style", "title")

    def handle_endtag(self, tag):
        if tag == "details":
            self.details.pop()
        self.summary -= tag == "summary"
        self.skip -= tag in ("svg", "style", "title")

    def handle_data(self, data):
        if self.skip or not data.strip():
            return
        closed = not all(self.details) and not self.summary
        (self.folded if closed else self.shown).append(" ".join(data.split()))


def timed_context(machine=None, warnings=()):
    return {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"], "repeat": 5,
                    "elements": 2000, "warmup": 1, "pairs": [[10, 100], [100, 10], [1000, 1]]},
            "machine": {"date": "2027-01-02T04:00:00+00:00", "host_name": "box",
                        "cpu_model": "CPU X", "logical_cpus": 4, "usable_cpus": "0-3",
                        "kernel": "Linux 7", **(machine or {})},
            "presets": {"gcc": {"compiler_version": "g++ 12", "build_type": "Release"},
                        "clang": {"compiler_version": "clang++ 16", "build_type": "Release"}},
            "state": {"seconds": 42, "jobs_done": 30, "jobs_planned": 60},
            "warnings": list(warnings)}


def noisy_measurements():
    """seqbench3-int's four cases at six sizes, every cell noisy (err%
    20%): a run most of whose cells carry the same mark."""
    return [Measurement("seqbench3", "int", "gcc", case, n, 10, r, us * n * f)
            for case, us in (("std::list.sort", 1.0), ("vectorを quick sort", 0.5),
                             ("list  を quick sort", 0.7), ("list要素へのポインタのvectorをsort", 0.9))
            for n in (10, 20, 50, 100, 200, 500)
            for r, f in enumerate((1.0, 1.3, 0.8, 1.2, 0.9), 1)]


class ResultsFirst(unittest.TestCase):
    """report.html opens with its results: the title, one line of what ran,
    the ranking, then the charts and tables; how the run was made, its noise
    and the advice follow them, folded in closed <details>, every fact of
    them kept."""

    def pages(self):
        governor = context_mod.governor_warning({"frequency_governors": ["powersave"],
                                                 "usable_cpus": "0-3", "logical_cpus": 4})
        timed = report_page(
            summarize(measurements(), {}),
            timed_context(warnings=[governor, "--elements 2000 is smaller than n=10000"]),
            "interrupted after 30 of 60 runs", False, ["the CSV files are UTF-8"],
            sections_html(["Builds: 2 presets in 0:42, apart from the runs' wall time.", "",
                           "## Runs at once and their neighbours", "", "- 2 runs at once"]))
        with mock.patch.dict(counts.COST, WEIGHTS, clear=True):
            counted = report_page([], COUNTS_CONTEXT, "complete: 2 of 2 runs", True,
                                  count_cells=cells_mod.summarize(count_measurements(), 1))
        # (page, its first line, shown in the results, folded in the set-up)
        return [
            (timed, "Interrupted after 30 of 60 runs — seqbench2-int and seqbench3-int, gcc, "
                    "clang with glibc, n = 10 to 1000.",
             ["seqbench2-int n = 100 tie (the intervals overlap): quick_sort 40.0 ns",
              "Runs at once and their neighbours", "2 runs at once", "Time per element, in grey"],
             ["Date: 2027-01-02T04:00:00+00:00", "Machine: box: CPU X, 4 logical CPUs",
              "Toolchain gcc: g++ 12", "Toolchain clang: clang++ 16", "Allocators: glibc",
              "Sweep: n × sorts per run 10×100, 100×10, 1000×1; 5 runs of each executable",
              "Wall time: 0:42 for 30 of 60 runs",
              "Warning: the CPU frequency governor is powersave, not 'performance'",
              "Warning: --elements 2000 is smaller than n=10000", "Note: the CSV files are UTF-8",
              "Builds: 2 presets in 0:42",
              "Noise: the run was somewhat noisy: 1 of 18 cells noisy (err% over 5%)",
              "Marks: † noisy"]),
            (counted, "Complete: 2 of 2 runs — seqbench3-int, gcc with glibc, n = 10 to 100, "
                      "counts only.",
             ["seqbench3-int n = 100 vector quick sort 37.4 estimated cycles; list::sort 2.00×",
              "Per element sorted; in grey"],
             ["Measured: counts, not times: every program ran under callgrind (valgrind 3.19.0)",
              "Cost model: estimated cycles = 1 per instruction + 7 per L1 miss",
              "Counts: counts repeat exactly", "Every counts figure is per element sorted"]),
        ]

    def test_the_results_lead_and_the_set_up_is_folded_below_them(self):
        for text, line, results, set_up in self.pages():
            with self.subTest(line=line):
                seen = Sight(text)
                # The title, the line of what ran, then straight to the ranking.
                self.assertTrue(seen.shown.startswith(
                    f"seqbench report {line} How it ran ↓ Fastest case per program"), seen.shown)
                for said in results:
                    self.assertIn(said, seen.shown)
                for fact in set_up:
                    self.assertIn(fact, seen.folded)
                    self.assertNotIn(fact, seen.shown)
                # The set-up, folded, after the last chart, where the first line links.
                self.assertLess(text.rindex("<svg"), text.index('<details id="setup">'))
                self.assertIn('<a class="small" href="#setup">', text)
                self.assertNotIn("<details open", text)
        self.assertIn('<span class="state incomplete">Interrupted', self.pages()[0][0])

    def test_advice_is_given_once_whichever_lines_give_it(self):
        def page(cells, usable, governors):
            machine = {"usable_cpus": usable, "frequency_governors": governors,
                       "load_avg": [3.0]}
            context = timed_context(machine, [context_mod.governor_warning(
                {**timed_context()["machine"], **machine})])
            context["run"]["presets"] = ["gcc"]
            return report_page(summarize(cells, {}), context, "complete", True)

        # (cells, the CPUs the run could use, the governors, times "taskset" is said)
        cases = (("noisy throughout", noisy_measurements(), "0-3", ["powersave"], 1),
                 ("quiet", measurements(), "0-3", None, 1),
                 ("quiet, pinned", measurements(), "2,3", None, 0))
        for name, cells, usable, governors, pin in cases:
            with self.subTest(name):
                text = page(cells, usable, governors)
                seen = Sight(text)
                self.assertEqual(text.count("taskset"), pin)
                self.assertEqual(len(re.findall(r"set the (CPU )?(frequency )?governor", text,
                                                re.I)), 1)
                self.assertLessEqual(len(re.findall(r"run when", text)), 1)
                self.assertLessEqual(len(re.findall(r"raise <code>--repeat|--repeat 9", text)),
                                     1)
                # The governor's fact stays with the set-up, its remedy in the advice.
                self.assertRegex(seen.folded, r"Warning: the CPU frequency governor (is|could)")
                advice = text[text.index('<details id="advice">'):]
                self.assertRegex(advice, r"(?i)set the (CPU )?(frequency )?governor")
                self.assertEqual(advice.count("taskset"), pin)


class PagePolicy(unittest.TestCase):
    """Every page the tool writes carries the policy that keeps it to
    itself: nothing loads from anywhere (no script, font, frame or fetch),
    styles only from the page and images only as data. A page opened from
    disk must not reach the network, whatever a label or a path in it says."""
    POLICY = {"default-src": ["'none'"], "style-src": ["'unsafe-inline'"], "img-src": ["data:"]}

    def policies(self, text):
        found = re.findall(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)">', text)
        return [{d.split()[0]: d.split()[1:] for d in p.split(";") if d.strip()} for p in found]

    def test_report_and_compare_pages_allow_nothing_from_elsewhere(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-page-policy-")
        self.addCleanup(shutil.rmtree, tmp)
        dirs = []
        for name, scale in (("a", 1.0), ("b", 1.1)):
            d = os.path.join(tmp, name)
            os.mkdir(d)
            with open(os.path.join(d, "runs.csv"), "w", newline="", encoding="utf-8") as f:
                w = csv.writer(f)
                w.writerow(["program", "type", "preset", "allocator", "case", "n", "reps",
                            "us_per_sort"])
                for r in range(3):
                    w.writerow(["seqbench1", "int", "gcc", "glibc",
                                "comb sort", 1000, 100, scale * (100 + r)])
            dirs.append(d)
        result = compare.compare(*dirs)
        self.assertEqual(len(result.comparisons), 1)
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"]},
                   "machine": {}, "presets": {}}
        pages = {"report.html": report_page(summarize(measurements(), {}), context, "complete",
                                            True),
                 "compare.html": page.compare_page(result, *dirs, result.differences(),
                                                   result.geometric_mean()),
                 "compare.html of times against counts": page.sections_page(
                     "seqbench: times against counts", ["# Times", "", "- agree"])}
        for name, text in pages.items():
            with self.subTest(page=name):
                self.assertEqual(self.policies(text), [self.POLICY])
                head = text[:text.index("</head>")]
                self.assertIn("Content-Security-Policy", head)


class MisleadingLines(unittest.TestCase):
    def test_pinning_is_advised_only_to_a_run_that_was_not_pinned(self):
        for usable, advised in (("0-14", True), ("7-9", False), (None, True)):
            machine = {"frequency_governors": ["powersave"], "usable_cpus": usable,
                       "logical_cpus": 15}
            with self.subTest(usable=usable):
                warning = context_mod.governor_warning(machine)
                self.assertIn("not 'performance'", warning)
                self.assertEqual("taskset" in warning, advised)

    def test_a_windows_build_runs_its_own_c_runtime_not_glibcs_package(self):
        info = allocators.resolve("glibc", "mingw64",
                                  allocators.Target(None, kind="Windows executable")).context()
        context = {"presets": {"mingw64": {"allocators": {"glibc": info}}}}
        self.assertEqual(report.allocator_text("glibc", context, ["mingw64"]),
                         "glibc (mingw64: the programs' own C runtime (not Linux programs), "
                         "nothing preloaded)")


if __name__ == "__main__":
    unittest.main()


class CpusTaken(unittest.TestCase):
    def test_the_cpus_a_run_took_are_those_it_was_pinned_to(self):
        from seqbench_report.measurement import context as context_mod
        machine = {"usable_cpus": "0-14"}
        table = [
            # --cpus 5-9, one run at a time: the runs on one CPU, the tool on another.
            ([{"run_cpus": [5], "tool_cpu": 6}],
             "this run's programs ran on CPU 5, the tool on 6, of 0-14 it could use"),
            ([{"run_cpus": [5, 7], "tool_cpu": 6}, {"run_cpus": [8], "tool_cpu": 6}],
             "this run's programs ran on CPUs 5,7-8, the tool on 6, of 0-14 it could use"),
            ([], "this run could use 0-14"),
        ]
        for sessions, text in table:
            with self.subTest(text=text):
                self.assertEqual(context_mod.cpus_text(
                    {"machine": machine, "state": {"sessions": sessions}}), text)


class BuildsLine(unittest.TestCase):
    def test_two_revisions_of_one_preset_are_one_preset_built_twice(self):
        from seqbench_report.measurement import calibration
        table = [
            ({"presets": ["gcc@1a2b3c4", "gcc@5d6e7f8"], "revisions": [{}, {}]},
             "Builds: 1 preset at 2 revisions in 0:42"),
            ({"presets": ["gcc", "clang"], "revisions": []}, "Builds: 2 presets in 0:42"),
        ]
        for run, text in table:
            with self.subTest(text=text):
                lines = calibration.report_lines(None, {"run": {**run, "build_seconds": 42}})
                self.assertTrue(any(line.startswith(text + ",") for line in lines), lines)
