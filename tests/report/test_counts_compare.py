"""compare on counts: B/A per counter, a difference marked only beyond what
two runs of one build show, both kinds of a run that timed and counted in
sections of their own; results.json of counts read by compare.py; and
`compare` end to end on two real counts runs, one with its records altered."""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import support  # noqa: F401
from seqbench_report.core import units
from seqbench_report.judgement import comparison as compare
from seqbench_report.measurement import counts, runner
from seqbench_report.judgement import count_cells as cells_mod
from seqbench_report.writers import counts_text
from seqbench_report.writers import compare_csv, compare_markdown, results_json, texts
from seqbench_report.writers import compare_page as page, compare_text as verdict
from seqbench_report.cli import main
from seqbench_report.measurement.records import Measurement
from seqbench_report.judgement.summary import summarize
from test_cli import read_csv
from test_counts import BIN_DIR, counts_skip_reason
from test_results_json import COMPARE_PY, compare_py_interpreter

# The events of one cell's timed work; every counter far from zero, so that
# a change of a few parts in ten thousand is a whole number of events.
EVENTS = {"Ir": 10_000_000, "Dr": 3_000_000, "Dw": 1_000_000, "I1mr": 2_000, "D1mr": 40_000,
          "D1mw": 10_000, "ILmr": 1_000, "DLmr": 5_000, "DLmw": 1_000, "Bc": 2_000_000,
          "Bcm": 100_000, "Bi": 10_000, "Bim": 1_000}
CASES = ("std::sort", "qsort", "quick sort", "comb sort")


def events(**scale):
    """EVENTS with some events multiplied: events(Ir=1.0002)."""
    return {e: round(v * scale.get(e, 1.0)) for e, v in EVENTS.items()}


def cells(changes=None, runs=1, program="seqbench1", type_name="int", size=1000, count=10):
    """Counts cells of seqbench1-int, one per case of CASES; changes maps a
    case to the events of its runs (one dict, or a list of one per run, each
    events or (events, the run's code layout))."""
    ms = []
    for case in CASES:
        chosen = (changes or {}).get(case, EVENTS)
        per_run = chosen if isinstance(chosen, list) else [chosen] * runs
        for r, e in enumerate(per_run, 1):
            e, layout = e if isinstance(e, tuple) else (e, "")
            ms.append(Measurement(program, type_name, "gcc", case, size, count,
                                  r if not layout else 1, None, layout=layout, counts=dict(e)))
    return cells_mod.summarize(ms, len(per_run))


def compared(cells_a, cells_b):
    limits = compare.tolerance(cells_a, cells_b)
    by_b = {c.key: c for c in cells_b}
    return ({c.case: compare.judge(compare.CountComparison(c, by_b[c.key]), limits)
             for c in cells_a}, limits)


class RatiosAndTolerance(unittest.TestCase):
    def test_the_ratio_of_each_counter_is_b_over_a(self):
        b = events(Ir=1.5, Bcm=0.5, D1mr=2.0)
        c = compared(cells(), cells({"std::sort": b}))[0]["std::sort"]
        self.assertEqual(c.ratio("instructions"), 1.5)
        self.assertEqual(c.ratio("conditional_mispredicts"), 0.5)
        self.assertAlmostEqual(c.ratio("l1d_misses"), (80_000 + 10_000) / 50_000)
        self.assertEqual(c.ratio("branches"), 1.0)
        self.assertAlmostEqual(c.cycles_ratio, counts.estimated_cycles(b)
                               / counts.estimated_cycles(EVENTS))
        # Summed figures, as the page shows them: every mispredicted branch.
        self.assertAlmostEqual(c.ratio("conditional_mispredicts", "indirect_mispredicts"),
                               (50_000 + 1_000) / 101_000)
        # None on both sides is no difference; some only in B is infinitely more.
        self.assertEqual(compare.count_ratio(0.0, 0.0), 1.0)
        self.assertEqual(compare.count_ratio(0.0, 2.0), math.inf)

    def test_only_a_difference_beyond_the_tolerance_is_marked(self):
        one_run = {"std::sort": events(Ir=1.0002), "qsort": events(Ir=1.00005),
                   "quick sort": events(D1mr=1.002), "comb sort": events(D1mr=1.0005)}
        two_layouts = [(EVENTS, "o0-e0"), (events(D1mr=1.05), "o32-e0")]
        # (what, A's runs of std::sort, B's changes, the cells marked and the
        # counter each is marked in at least, the cells that ran twice)
        rows = [
            ("every cell ran once: the fixed limits, 0.01% in instructions and 0.1% in "
             "another counter", {}, one_run,
             {"std::sort": "instructions", "quick sort": "l1d_misses"}, 0),
            # Fewer in B is a difference as more is, by the same limits.
            ("every cell ran once, fewer events in B",
             {}, {"std::sort": events(Ir=0.9998), "qsort": events(Ir=0.99995),
                  "quick sort": events(D1mr=0.998), "comb sort": events(D1mr=0.9995)},
             {"std::sort": "instructions", "quick sort": "l1d_misses"}, 0),
            # Two runs of std::sort in A that agree exactly: any difference is one.
            ("two runs that agree", {"std::sort": [EVENTS, EVENTS]}, one_run,
             {"std::sort": "instructions", "qsort": "instructions",
              "quick sort": "l1d_misses", "comb sort": "l1d_misses"}, 1),
            # Two runs 1% apart in L1 data misses: B's 0.8% lies within that,
            # its 1.2% beyond.
            ("two runs 1% apart in L1 data misses",
             {"std::sort": [EVENTS, events(D1mr=1.0125)]},
             {"qsort": events(D1mr=1.01), "quick sort": events(D1mr=1.015)},
             {"quick sort": "l1d_misses"}, 1),
            # A run in each of two code layouts is not two runs of one build:
            # the fixed limits hold, and comb sort's 0.04% is within them.
            ("one run in each of two layouts", {"std::sort": two_layouts},
             {"std::sort": two_layouts, "quick sort": events(D1mr=1.002),
              "comb sort": events(D1mr=1.0005)},
             {"quick sort": "l1d_misses"}, 0),
        ]
        for what, runs_a, changes_b, marked, twice in rows:
            with self.subTest(what):
                result, limits = compared(cells(runs_a), cells(changes_b))
                self.assertEqual({case for case, c in result.items() if c.beyond}, set(marked))
                for case, figure in marked.items():
                    self.assertIn(figure, result[case].beyond)
                    # Only what changed: no branch count moved.
                    self.assertNotIn("branches", result[case].beyond)
                self.assertEqual(limits.measured, twice)
        self.assertIn("not measured here; taken as 0.01% in instructions and 0.1% in any "
                      "other counter", texts.tolerance_text(compare.tolerance(cells(), [])))
        self.assertIn("two runs of one build gave the same counts (1 cell ran more than once",
                      texts.tolerance_text(compare.tolerance(
                          cells({"std::sort": [EVENTS, EVENTS]}), [])))

    def test_placement_is_told_from_work_that_changed(self):
        """Caches and the predictor follow where code and data lie: with the
        same instructions and branches a cell moved by placement, whatever
        moved and by how much, and its work is the same; a change of one or
        two misses in a run of a cell is no change at all."""
        b = {"std::sort": events(Bcm=1.002), "qsort": events(I1mr=1.2, ILmr=0.9),
             "quick sort": events(Ir=1.01, Bcm=1.002), "comb sort": events(D1mr=1.5)}
        result, _ = compared(cells(), cells(b))
        self.assertEqual({k for k, c in result.items() if c.moved},
                         {"std::sort", "qsort", "comb sort"})
        self.assertEqual({k for k, c in result.items() if c.differs}, {"quick sort"})
        overall = compare.counts_overall(compare.Result(
            [], compare.Unpaired(), None, None, counts=list(result.values())))
        self.assertIn("3 more cells differ only in cache or predictor counts, with the same "
                      "instructions and branches: placement", texts.moved_text(overall))
        self.assertEqual(texts.differing_parts(overall),
                         "0 with fewer estimated cycles in B, 1 with more")
        # The work is the instructions and both kinds of branches: a change
        # of the branches alone is changed work too.
        b = {"std::sort": events(Bc=1.01), "qsort": events(Bi=0.99),
             "quick sort": events(Bcm=1.3, Bim=1.3)}
        work, _ = compared(cells(), cells(b))
        self.assertEqual({k for k, c in work.items() if c.differs}, {"std::sort", "qsort"})
        self.assertEqual({k for k, c in work.items() if c.moved}, {"quick sort"})
        overall = compare.counts_overall(compare.Result(
            [], compare.Unpaired(), None, None, counts=list(work.values())))
        self.assertTrue(texts.moved_text(overall).startswith("1 more cell differs only in "))
        # 1000 indirect mispredictions a run, 2 more in B (0.2%, beyond the
        # 0.1% limit) and 3 more: only the second is marked.
        for scale, marked in ((1.002, False), (1.003, True)):
            with self.subTest(scale=scale):
                result, _ = compared(cells(), cells({"qsort": events(Bim=scale)}))
                self.assertIs("indirect_mispredicts" in result["qsort"].beyond, marked)

    def test_a_ratio_near_1_shows_how_far_it_is(self):
        for ratio, text in ((1.0, "1×"), (1.0000011, "1.000001×"), (0.9999999, "1.000000×"),
                            (0.99986, "0.99986×"), (1.0014, "1.0014×"), (0.494, "0.494×"),
                            (math.inf, "∞"), (None, "—")):
            with self.subTest(ratio=ratio):
                self.assertEqual(units.count_ratio_text(ratio), text)


def result_of(cells_a, cells_b, timed=()):
    counted, limits = compared(cells_a, cells_b)
    context = {"machine": {"date": "2027-01-02T04:00:00+00:00"}, "run": {"measure": ["counts"]}}
    return compare.Result(list(timed), compare.Unpaired(), context, context, False,
                          list(counted.values()), compare.Unpaired(), limits)


class Writers(unittest.TestCase):
    """What the summary, compare.md, compare.csv and compare.html say of
    one cell that differs among four."""

    def setUp(self):
        self.result = result_of(cells(), cells({"qsort": events(Ir=1.25, Bcm=1.25)}))
        self.qsort = self.result.counts[1]

    def test_the_summary_names_the_tolerance_the_cell_and_the_means(self):
        lines = verdict.compare_lines(self.result, "compare.html")
        # The case that moved first, then the counts' figures.
        self.assertEqual(lines[:3], ["seqbench-report compare: what moved, B against A:",
                                     "  seqbench1 qsort: 1.25× instructions at n = 1000",
                                     "  no other case moved"])
        self.assertTrue(lines[3].startswith("seqbench-report compare: counts, B/A over 4 paired "
                                            "cells: estimated cycles per element, geometric "
                                            "mean "), lines)
        text = " ".join(" ".join(lines).split())      # wrapped lines as one text
        self.assertIn("counts repeat: every cell ran once", text)
        self.assertIn("1 of 4 cells differ beyond it (0 with fewer estimated cycles in B, 1 with "
                      "more); by counter: instructions 1, conditional mispredicts 1, est. cycles 1", text)
        cycles = self.qsort.cycles_ratio
        self.assertIn(f"per program: seqbench1-int {units.count_ratio_text(cycles ** 0.25)}",
                      text)
        self.assertIn(f"most more cycles in B: seqbench1-int qsort n=1000 "
                      f"{units.count_ratio_text(cycles)}", text)
        self.assertEqual(lines[-1], "Report: compare.html")

    def test_the_cells_that_allocate_differently_are_named_with_both_sides(self):
        alloc = dict.fromkeys(counts.ALLOCATIONS, 0)
        more = {**alloc, "new_calls": 20, "bytes_asked": 160}   # per run of 10 sorts of 1000
        table = [
            ("none counted", EVENTS, EVENTS, []),
            ("the same", {**EVENTS, **alloc}, {**EVENTS, **alloc}, []),
            ("one side counted", EVENTS, {**EVENTS, **more}, []),
            ("more in B", {**EVENTS, **alloc}, {**EVENTS, **more},
             ["1 cell allocates differently (calls that allocate, bytes asked for, A → B per "
              "element): seqbench1-int qsort n=1000 0 → 0.00200 a, 0 → 0.0160 B"]),
        ]
        for what, a, b, said in table:
            with self.subTest(what):
                result = result_of(cells({"qsort": a}), cells({"qsort": b}))
                self.assertEqual([c.case for c in result.counts if c.allocations_differ],
                                 ["qsort"] if said else [])
                text = " ".join(" ".join(verdict.compare_lines(result, None)).split())
                for line in said:
                    self.assertIn(line, text)
                if not said:
                    self.assertNotIn("allocate", text)

    def test_compare_csv_has_a_column_per_counter_ratio(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-counts-compare-")
        self.addCleanup(shutil.rmtree, tmp)
        path = os.path.join(tmp, "compare.csv")
        compare_csv.write_csv(path, [], self.result.counts)
        rows = read_csv(path)
        self.assertEqual(list(rows[0]), compare_csv.COLUMNS + compare_csv.COUNT_COLUMNS)
        by_case = {r["case"]: r for r in rows}
        self.assertEqual([r["measure"] for r in rows], ["counts"] * 4)
        self.assertEqual(float(by_case["qsort"]["instructions_ratio"]), 1.25)
        self.assertEqual(float(by_case["qsort"]["conditional_mispredicts_ratio"]), 1.25)
        self.assertEqual(float(by_case["qsort"]["indirect_mispredicts_ratio"]), 1.0)
        self.assertAlmostEqual(float(by_case["qsort"]["est_cycles_ratio"]),
                               self.qsort.cycles_ratio, places=9)
        self.assertEqual(by_case["qsort"]["beyond_tolerance"],
                         "instructions conditional_mispredicts est_cycles")
        self.assertEqual({r["differs"] for c, r in by_case.items() if c != "qsort"}, {"false"})
        self.assertEqual(by_case["std::sort"]["ratio_b_over_a"], "")

    def test_compare_md_and_html_show_the_counts_table(self):
        text = compare_markdown.markdown(self.result, "a", "b")
        self.assertIn("## Counts: B/A", text)
        (row,) = [line for line in text.splitlines() if line.startswith("| qsort | 1000 |")]
        shown = [units.count_ratio_text(self.qsort.ratio(*figures))
                 for _, figures in texts.SHOWN]
        self.assertEqual(shown[0], "1.25×")
        self.assertIn(" | ".join(shown), row)
        self.assertTrue(row.endswith(f"| instructions 1.25×, conditional mispredicts 1.25×, est. cycles "
                                     f"{shown[-1]} |"), row)
        html = page.compare_page(self.result, "a", "b", [], None)
        self.assertIn("<h2>Counts: B/A per counter</h2>", html)
        self.assertNotIn("Every paired cell", html)      # no timed cells, no times' chart
        # The cell that differs, once among those beyond and once among all.
        self.assertEqual(html.count('class="mark" title="beyond the tolerance: instructions'), 2)
        self.assertIn("<h3>Cells beyond the tolerance</h3>", html)

    def test_a_run_that_timed_and_counted_compares_both_apart(self):
        timed = [compare.Comparison("seqbench1", "int", case, 1000, 10, "gcc", "gcc",
                                    [50.0, 51.0, 52.0], [55.0, 56.1, 57.2]) for case in CASES]
        result = result_of(cells(), cells({"qsort": events(Ir=1.25)}), timed)
        lines = verdict.compare_lines(result, None)
        heads = [line for line in lines if line.startswith(("seqbench-report compare", "Time:"))]
        self.assertEqual(len(heads), 3, lines)
        self.assertIn("what moved", heads[0])
        self.assertIn("Time: 4 paired cells", heads[1])
        self.assertIn("counts, B/A over 4 paired cells", heads[2])
        said = " ".join(" ".join(lines).split())
        self.assertIn("suite-wide geometric mean of B/A 1.10×", said)
        text = compare_markdown.markdown(result, "a", "b")
        self.assertLess(text.index("\n## seqbench1-int (gcc → gcc)"),
                        text.index("\n## Counts: B/A"))
        html = page.compare_page(result, "a", "b", [], result.geometric_mean())
        self.assertLess(html.index("<h2>Times: every paired cell</h2>"),
                        html.index("<h2>Counts: B/A per counter</h2>"))


def write_results(path, count_cells, cells_timed=(), measurements=()):
    context = {"machine": {"date": "2027-01-02T04:00:00+00:00"},
               "run": {"presets": ["gcc"], "allocators": ["glibc"],
                       "measure": ["time", "counts"] if cells_timed else ["counts"],
                       "counts": {"repeat": 1, "elements": 10000, **counts.context_record()}},
               "presets": {}}
    results_json.write(path, list(measurements), list(cells_timed), context, count_cells)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class CountsInResultsJson(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-counts-json-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_a_record_per_counts_run_with_the_counters_and_no_time(self):
        ms = [Measurement("seqbench1", "int", "gcc", case, 1000, 10, r, 50.0 + r)
              for case in CASES for r in (1, 2, 3)]
        data = write_results(os.path.join(self.tmp, "r.json"), cells(runs=2), summarize(ms, {}),
                             ms)
        timed = [r for r in data["benchmarks"] if not r["name"].endswith("/est_cycles")]
        counted = [r for r in data["benchmarks"] if r["name"].endswith("/est_cycles")]
        self.assertEqual(len(counted), 2 * len(CASES))
        # The names of the counts keep them apart from the cell's timed records.
        self.assertEqual({r["run_name"] + "/est_cycles" for r in timed},
                         {r["name"] for r in counted})
        self.assertGreater(min(r["family_index"] for r in counted),
                           max(r["family_index"] for r in timed))
        r = counted[0]
        self.assertEqual((r["run_type"], r["iterations"], r["repetitions"], r["time_unit"]),
                         ("iteration", 10, 2, "ns"))
        self.assertEqual([x["repetition_index"] for x in counted[:2]], [0, 1])
        self.assertAlmostEqual(r["real_time"], counts.estimated_cycles(EVENTS) / 10)
        self.assertEqual(r["cpu_time"], r["real_time"])
        self.assertIn("not a time", r["label"])
        self.assertEqual(r["instructions"], 10_000_000 / (1000 * 10))
        self.assertEqual(r["l1d_misses"], 50_000 / (1000 * 10))
        self.assertEqual(set(counts.FIGURES) - set(r), set())
        c = data["context"]
        self.assertIn("estimated cycles per sort", c["seqbench_counts"])
        self.assertIn("not a time", c["seqbench_counts"])
        self.assertEqual(c["seqbench_counts_valgrind"], counts.valgrind_version() or "")
        size, ways, line = counts.GEOMETRY["LL"]
        self.assertIn(f"LL {size} B, {ways} ways, {line} B lines", c["seqbench_counts_caches"])
        self.assertIn(counts_text.cost_text(), c["seqbench_counts_cost_model"])
        self.assertIn("seqbench_times", c)

    def test_compare_py_compares_two_counts_runs_by_their_estimated_cycles(self):
        python = compare_py_interpreter()
        if not os.path.isfile(COMPARE_PY) or python is None:
            self.skipTest(f"{COMPARE_PY} or a Python with scipy is missing (Debian packages "
                          "libbenchmark-tools and python3-scipy; tools/bootstrap installs them)")
        a, b = os.path.join(self.tmp, "a.json"), os.path.join(self.tmp, "b.json")
        data_a = write_results(a, cells())
        self.assertNotIn("seqbench_times", data_a["context"])
        write_results(b, cells({"qsort": events(Ir=1.5)}))
        r = subprocess.run([python, COMPARE_PY, "--no-color", "benchmarks", a, b],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        rows = {row[0]: row for row in (line.split() for line in r.stdout.splitlines()[3:])
                if row}
        name = "seqbench1-int/qsort/1000/preset:gcc/allocator:glibc/est_cycles"
        self.assertEqual(set(rows) - {"OVERALL_GEOMEAN"},
                         {f"seqbench1-int/{k}/1000/preset:gcc/allocator:glibc/est_cycles"
                          for k in ("std_sort", "qsort", "quick_sort", "comb_sort")})
        change = counts.estimated_cycles(events(Ir=1.5)) / counts.estimated_cycles(EVENTS) - 1
        self.assertAlmostEqual(float(rows[name][1]), change, places=4)
        self.assertEqual(rows[name][3], f"{counts.estimated_cycles(EVENTS) / 10:.0f}")
        self.assertEqual(float(rows["seqbench1-int/std_sort/1000/preset:gcc/allocator:glibc/"
                                    "est_cycles"][1]), 0.0)


def rewritten(source, dest, change):
    """A copy of the counts run in source whose one records file change
    rewrote (rows in, rows out), its digest in the index following, as if
    the program had counted so."""
    shutil.copytree(source, dest)
    (path,) = [os.path.join(top, f) for top, _, names in os.walk(os.path.join(dest, "raw"))
               for f in names if f.endswith(".counts.csv")]
    with open(path, encoding="utf-8") as f:
        rows = change(list(csv.reader(f)))
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)
    index = os.path.join(dest, "raw", "index.csv")
    with open(index, newline="", encoding="utf-8") as f:
        table = list(csv.reader(f))
    column = table[0].index("counts_digest")
    with open(path, "rb") as f:
        table[1][column] = runner.digest(f.read())
    with open(index, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows(table)
    assert main(["export", dest, "--format", "json"], out=io.StringIO(),
                err=io.StringIO()) == 0
    return dest


class RealCountsRuns(unittest.TestCase):
    """One small counts run, a copy of it, and a copy whose callgrind
    records of one case say 1% more instructions."""

    @classmethod
    def setUpClass(cls):
        reason = counts_skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-report-counts-runs-")
        cls.a, cls.same, cls.more = (os.path.join(cls.tmp, d) for d in ("a", "same", "more"))
        err = io.StringIO()
        status = main(["run", "--measure", "counts", "--bin-dir", BIN_DIR, "--preset", "gcc",
                       "--programs", "seqbench1-int", "--sizes", "100", "--elements", "1000",
                       "--no-plots", "--out", cls.a], out=io.StringIO(), err=err)
        assert status == 0, err.getvalue()
        shutil.copytree(cls.a, cls.same)

        def more_instructions(rows):
            # The first case the program ran: bubble sort.
            ir = rows[0].index("Ir")
            rows[1][ir] = str(round(int(rows[1][ir]) * 1.01))
            return rows

        def before_the_frame(rows):
            # Records as the programs made them before they counted each
            # interval's frame: the events as counted, frame included.
            columns = ["case", *counts.EVENTS]
            return [columns] + [[row[rows[0].index(c)] for c in columns] for row in rows[1:]]

        cls.more = rewritten(cls.a, os.path.join(cls.tmp, "more"), more_instructions)
        cls.unframed = rewritten(cls.a, os.path.join(cls.tmp, "unframed"), before_the_frame)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_compare(self, b):
        out, dest = io.StringIO(), os.path.join(self.tmp, "cmp-" + os.path.basename(b))
        self.assertEqual(main(["compare", self.a, b, "--out", dest], out=out,
                              err=io.StringIO()), 0)
        return out.getvalue().splitlines(), read_csv(os.path.join(dest, "compare.csv")), dest

    def test_a_copy_is_equal_and_altered_records_differ_in_that_cell_only(self):
        lines, rows, _ = self.run_compare(self.same)
        self.assertEqual(lines[:3], ["seqbench-report compare: what moved, B against A:",
                                     "  no difference: no case moved in counts",
                                     "seqbench-report compare: counts, B/A over 11 paired cells: "
                                     "estimated cycles per element, geometric mean 1× (below 1: "
                                     "B does less)"])
        self.assertIn("  0 of 11 cells differ beyond it (0 with fewer estimated cycles in B, "
                      "0 with more)", lines)
        self.assertEqual({r[f"{f}_ratio"] for r in rows for f in counts.FIGURES}, {"1"})

        lines, rows, dest = self.run_compare(self.more)
        (changed,) = [r for r in rows if r["differs"] == "true"]
        self.assertEqual(changed["case_key"], "bubble_sort")
        self.assertAlmostEqual(float(changed["instructions_ratio"]), 1.01, places=4)
        self.assertEqual(changed["branches_ratio"], "1")
        self.assertIn("1 of 11 cells differ beyond it (0 with fewer estimated cycles in B, 1 with "
                      "more); by counter: instructions 1, est. cycles 1", " ".join(lines))
        with open(os.path.join(dest, "compare.html"), encoding="utf-8") as f:
            self.assertIn("Counts: B/A per counter", f.read())

    def test_a_counts_file_changed_behind_its_digest_is_refused_then_run_again(self):
        changed = os.path.join(self.tmp, "changed")
        shutil.copytree(self.a, changed)
        (path,) = [os.path.join(top, f) for top, _, names in os.walk(os.path.join(changed, "raw"))
                   for f in names if f.endswith(".counts.csv")]
        with open(path, encoding="utf-8") as f:
            rows = list(csv.reader(f))
        ir = rows[0].index("Ir")
        rows[1][ir] = str(int(rows[1][ir]) + 1)
        with open(path, "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\n").writerows(rows)
        for argv in (["export", changed], ["compare", self.a, changed]):
            with self.subTest(argv[0]):
                err = io.StringIO()
                self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
                self.assertIn("1 run recorded there cannot be read back", err.getvalue())
                self.assertIn("its counts file changed after the run wrote it", err.getvalue())
        err = io.StringIO()
        self.assertEqual(main(["run", "--resume", changed, "--no-plots"], out=io.StringIO(),
                              err=err), 0, err.getvalue())
        self.assertEqual(main(["export", changed], out=io.StringIO(), err=io.StringIO()), 0)
        lines, rows, _ = self.run_compare(changed)
        self.assertEqual({r["differs"] for r in rows}, {"false"})

    def test_records_without_their_frame_are_compared_as_counted(self):
        # A run whose records predate the frame's count holds the gross
        # figures only: the other side's are taken gross as well, and said.
        lines, rows, _ = self.run_compare(self.unframed)
        self.assertEqual({r["differs"] for r in rows}, {"false"})
        self.assertEqual({r[f"{f}_ratio"] for r in rows for f in counts.FIGURES}, {"1"})
        self.assertIn("the records of one side predate counting each interval's own frame",
                      " ".join(lines))
        # Two runs that both counted it need no such word.
        lines, _, _ = self.run_compare(self.same)
        self.assertNotIn("predate counting", " ".join(lines))

    def test_compare_py_reads_the_results_json_of_two_counts_runs(self):
        python = compare_py_interpreter()
        if not os.path.isfile(COMPARE_PY) or python is None:
            self.skipTest(f"{COMPARE_PY} or a Python with scipy is missing (Debian packages "
                          "libbenchmark-tools and python3-scipy; tools/bootstrap installs them)")
        r = subprocess.run([python, COMPARE_PY, "--no-color", "benchmarks",
                            os.path.join(self.a, "results.json"),
                            os.path.join(self.more, "results.json")],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        rows = [line.split() for line in r.stdout.splitlines()[3:] if line.strip()]
        self.assertEqual(len(rows), 12)       # 11 cells and the geometric mean
        moved = [row[0] for row in rows if float(row[1]) != 0 and row[0] != "OVERALL_GEOMEAN"]
        self.assertEqual(moved, ["seqbench1-int/bubble_sort/100/preset:gcc/allocator:glibc/"
                                 "est_cycles"])

    def test_a_timed_run_against_a_counts_run_sets_the_orders_side_by_side(self):
        timed, out_dir = os.path.join(self.tmp, "timed"), os.path.join(self.tmp, "t-vs-c")
        err = io.StringIO()
        status = main(["run", "--bin-dir", BIN_DIR, "--preset", "gcc", "--programs",
                       "seqbench1-int", "--sizes", "100", "--elements", "1000", "--repeat", "2",
                       "--warmup", "0", "--no-plots", "--out", timed], out=io.StringIO(), err=err)
        self.assertEqual(status, 0, err.getvalue())
        out = io.StringIO()
        self.assertEqual(main(["compare", timed, self.a, "--out", out_dir], out=out,
                              err=io.StringIO()), 0)
        text = out.getvalue()
        self.assertIn("Counts against time: ", text)
        # At n = 100 the eleven cases' times lie far enough apart (bubble
        # sort against std::sort) that the line judges their order.
        self.assertRegex(text, r"seqbench1-int n=100: (the same order|\d+ pairs? ordered "
                               r"otherwise)")
        with open(os.path.join(out_dir, "compare.md"), encoding="utf-8") as f:
            self.assertIn("## Counts against time", f.read())
        with open(os.path.join(out_dir, "compare.html"), encoding="utf-8") as f:
            self.assertIn("<h2>Counts against time</h2>", f.read())

if __name__ == "__main__":
    unittest.main()
