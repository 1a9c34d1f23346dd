"""The pages as text: nothing that could fetch, one chart per kind and
program, the marks with their reasons, the sections other parts add."""
import csv
import os
import re
import shutil
import tempfile
import unittest

import support  # noqa: F401
from seqbench_report import allocators, compare, context as context_mod, page, report
from seqbench_report.page import report_page, sections_html
from seqbench_report.runner import Measurement
from seqbench_report.summary import summarize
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
