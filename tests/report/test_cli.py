"""The command as a whole, on stand-in executables: a sweep's files and how
their rows add up, faults and failures, bad input, and compare."""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report.cli import main
from seqbench_report.programs import EXECUTABLES, PROGRAMS, split_executable

HAVE_GNUPLOT = shutil.which("gnuplot") is not None


def expected_cells(exes, sizes, quadratic_limit):
    """Cells one sweep yields: every row at every size, except seqbench1's
    quadratic rows above the limit."""
    total = 0
    for exe in exes:
        program, type_name = split_executable(exe)
        for case in program.cases_for(type_name):
            total += sum(1 for n in sizes if not (case.quadratic and n > quadratic_limit))
    return total


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


class FakeProgramsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        support.write_fake_programs(self.bin, EXECUTABLES)

    def run_tool(self, *args, out="out", env=None):
        err = io.StringIO()
        argv = ["run", "--bin-dir", self.bin, "--preset", "fake", "--sizes", "10,100",
                "--elements", "1000", "--out", os.path.join(self.tmp, out), *args]
        with mock.patch.dict(os.environ, env or {}):
            status = main(argv, out=io.StringIO(), err=err)
        return status, err.getvalue(), os.path.join(self.tmp, out)


class Sweep(FakeProgramsTest):
    def test_files_exist_and_rows_add_up(self):
        status, err, out = self.run_tool("--repeat", "2", "--quadratic-limit", "10")
        self.assertEqual(status, 0 if HAVE_GNUPLOT else 2, err)
        runs = read_csv(os.path.join(out, "runs.csv"))
        summary = read_csv(os.path.join(out, "summary.csv"))
        cells = expected_cells(EXECUTABLES, [10, 100], 10)
        self.assertEqual(len(summary), cells)
        self.assertEqual(len(runs), 2 * cells)
        self.assertTrue(all(r["runs"] == "2" for r in summary))
        self.assertEqual({r["repetition"] for r in runs}, {"1", "2"})
        # seqbench1's quadratic rows only at n=10, counts are elements / n.
        bubble = [r for r in summary if r["case"] == "bubble sort"]
        self.assertEqual({(r["size"], r["count"]) for r in bubble}, {("10", "100")})
        self.assertEqual({(r["size"], r["count"]) for r in summary}, {("10", "100"), ("100", "10")})
        # Times are what the stand-ins print: 0.846 us for the first row at n=10.
        first = next(r for r in summary if r["program"] == "seqbench3" and r["size"] == "10")
        self.assertEqual((first["median_us"], first["ns_per_element"]), ("0.846", "84.6"))

        index = read_csv(os.path.join(out, "raw", "index.csv"))
        runs_per_round = len(EXECUTABLES) + 3      # seqbench2 runs once per size
        self.assertEqual(len(index), 2 * runs_per_round)
        self.assertEqual([r["repetition"] for r in index],
                         ["1"] * runs_per_round + ["2"] * runs_per_round)
        for r in index:
            self.assertTrue(os.path.getsize(os.path.join(out, r["file"])) > 0, r["file"])
        self.assertIn(f"[{2 * runs_per_round}/{2 * runs_per_round}]", err)
        self.assertIn("left ~", err)

        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        self.assertEqual(context["presets"]["fake"]["sizeof_type"]["seqbench4-smpclass"], 64)
        self.assertNotIn("seqbench2-int", context["presets"]["fake"]["sizeof_type"])
        self.assertGreater(context["presets"]["fake"]["tick_counter"]["resolution_ns"], 0)
        self.assertEqual(context["run"]["pairs"], [[10, 100], [100, 10]])

        report = support.read_text(os.path.join(out, "report.md"))
        for exe in EXECUTABLES:
            self.assertIn(f"## {exe}\n", report)
        self.assertIn("| std::sort | 3.959 (1.00×) | 67.082 (1.00×) |", report)
        self.assertIn("(1.00×)", report)
        self.assertIn("Faults: none.", report)
        if HAVE_GNUPLOT:
            for exe in EXECUTABLES:
                for ext in ("svg", "png"):
                    self.assertTrue(os.path.getsize(os.path.join(out, "plots", f"{exe}.{ext}")))
            self.assertIn("](plots/seqbench4-smpclass.svg)", report)

    def test_fault_lines_are_reported_and_fail_the_run(self):
        status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench4",
                                         "--no-plots", env={"FAKE_FAULT": "seqbench4-string"})
        self.assertEqual(status, 1)
        faults = read_csv(os.path.join(out, "faults.csv"))
        self.assertEqual([(f["executable"], f["entry_size"], f["kind"], f["index"]) for f in faults],
                         [("seqbench4-string", "10", "order", "2"),
                          ("seqbench4-string", "10", "refcount", "5")])
        self.assertIn("FAULT: fake seqbench4-string 10 100 100 10", err)
        report = support.read_text(os.path.join(out, "report.md"))
        self.assertIn("**Faults: 2 fault lines**", report)
        self.assertIn("`error 2 : > `", report)
        # The sweep went on past the fault.
        self.assertEqual(len(read_csv(os.path.join(out, "runs.csv"))),
                         expected_cells([e for e in EXECUTABLES if e.startswith("seqbench4")],
                                        [10, 100], 0))

    def test_a_failing_program_stops_the_run_and_is_named(self):
        status, err, out = self.run_tool("--repeat", "1", "--no-plots",
                                         env={"FAKE_FAIL": "seqbench3-int"})
        self.assertEqual(status, 1)
        self.assertIn("fake seqbench3-int 10 100 100 10 exited with status 3: "
                      "not enough memory.", err)
        report = support.read_text(os.path.join(out, "report.md"))
        self.assertIn("**The run stopped early:**", report)

    def test_an_output_that_does_not_fit_names_program_arguments_and_line(self):
        status, err, _ = self.run_tool("--repeat", "1", "--no-plots",
                                       env={"FAKE_GARBLE": "seqbench2-double"})
        self.assertEqual(status, 1)
        self.assertIn("fake seqbench2-double 10 100: the output does not fit: line 2: "
                      "expected the line 'std::sort(arg2)': 'std::sorT(arg2)", err)

    def test_without_gnuplot_everything_but_the_plots_and_status_2(self):
        empty = os.path.join(self.tmp, "empty-path")
        os.mkdir(empty)
        out = os.path.join(self.tmp, "out")
        r = subprocess.run([sys.executable, support.TOOL, "run", "--bin-dir", self.bin,
                            "--preset", "fake", "--sizes", "10", "--elements", "100",
                            "--repeat", "1", "--programs", "seqbench3-int", "--out", out],
                           env={"PATH": empty}, capture_output=True, text=True)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("gnuplot not found", r.stderr)
        for name in ("runs.csv", "summary.csv", "context.json", "report.md"):
            self.assertTrue(os.path.exists(os.path.join(out, name)), name)
        self.assertFalse(os.path.exists(os.path.join(out, "plots")))
        self.assertIn("gnuplot was not found", support.read_text(os.path.join(out, "report.md")))

    def test_compare_marks_a_consistent_slowdown(self):
        common = ("--repeat", "5", "--programs", "seqbench2-int", "--sizes", "100", "--no-plots")
        self.assertEqual(self.run_tool(*common, out="a")[0], 0)
        self.assertEqual(self.run_tool(*common, out="b", env={"FAKE_SCALE": "1.5"})[0], 0)
        a, b, dest = (os.path.join(self.tmp, d) for d in ("a", "b", "cmp"))
        out = io.StringIO()
        self.assertEqual(main(["compare", a, b, "--out", dest], out=out, err=io.StringIO()), 0)
        rows = read_csv(os.path.join(dest, "compare.csv"))
        self.assertEqual(len(rows), expected_cells(["seqbench2-int"], [100], 0))
        for r in rows:
            self.assertAlmostEqual(float(r["ratio_b_over_a"]), 1.5, delta=0.002)
            self.assertAlmostEqual(float(r["p_value"]), 2 / 252)   # U = 0 of 5 against 5
            self.assertEqual(r["significance"], "**")
        self.assertIn("| std::sort(arg2) | 100 | 7.158 | 10.737 | 1.500 | 0.00794 | ** |",
                      out.getvalue())
        self.assertEqual(out.getvalue(), support.read_text(os.path.join(dest, "compare.md")))


class CompareWithinOneRun(unittest.TestCase):
    def test_two_presets_of_one_interleaved_run(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        with open(os.path.join(tmp, "runs.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["program", "type", "preset", "case", "size", "count", "repetition",
                        "us_per_sort"])
            for rep, (p, q) in enumerate([(10, 8), (11, 9), (12, 13), (13, 7)], 1):
                w.writerow(["seqbench3", "int", "p", "std::list.sort", 100, 10, rep, p])
                w.writerow(["seqbench3", "int", "q", "std::list.sort", 100, 10, rep, q])
        out = io.StringIO()
        status = main(["compare", tmp, tmp, "--a-preset", "p", "--b-preset", "q"], out=out,
                      err=io.StringIO())
        self.assertEqual(status, 0)
        # Medians 11.5 and 8.5. U of p is 12.5 (13 against 13 is a tie, one
        # half); 16 of the 70 splits of the pooled midranks lie as far from 8.
        self.assertIn("| std::list.sort | 100 | 11.500 | 8.500 | 0.739 | 0.229 |  |",
                      out.getvalue())
        self.assertIn("## seqbench3-int (p → q)", out.getvalue())
        rows = read_csv(os.path.join(tmp, "compare-with-" + os.path.basename(tmp) + "-p-vs-q",
                                     "compare.csv"))
        self.assertEqual([(r["preset_a"], r["preset_b"], r["u"]) for r in rows], [("p", "q", "12.5")])
        # Without a choice each preset is paired with itself.
        out = io.StringIO()
        self.assertEqual(main(["compare", tmp, tmp, "--out", os.path.join(tmp, "same")], out=out,
                              err=io.StringIO()), 0)
        self.assertEqual(out.getvalue().count("| 1.000 | 1 |"), 2)


class BadInput(FakeProgramsTest):
    def test_each_bad_input_has_a_message_and_status_2(self):
        full = os.path.join(self.tmp, "full")
        os.mkdir(full)
        open(os.path.join(full, "x"), "w").close()
        a_file = os.path.join(full, "x")
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        fresh = os.path.join(self.tmp, "fresh")
        self.results = os.path.join(self.tmp, "results")
        os.mkdir(self.results)
        with open(os.path.join(self.results, "runs.csv"), "w", encoding="utf-8") as f:
            f.write("program,type,preset,case,size,count,repetition,us_per_sort\n"
                    "seqbench3,int,fake,std::list.sort,10,100,1,1.5\n")
        cases = [
            (["run", "--programs", "seqbench5", "--out", fresh], "unknown program 'seqbench5'"),
            (["run", "--programs", "seqbench2-smpclass", "--out", fresh], "unknown program"),
            (["run", "--preset", "nosuch", "--out", fresh], "unknown preset 'nosuch'"),
            (["run", "--sizes", "10,abc", "--out", fresh], "positive integer, not 'abc'"),
            (["run", "--sizes", "0", "--out", fresh], "positive integer, not '0'"),
            (["run", "--sizes", "-5", "--out", fresh], "positive integer"),
            (["run", "--sizes", "1e3", "--out", fresh], "positive integer"),
            (["run", "--sizes", "10,,100", "--out", fresh], "comma-separated list"),
            (["run", "--sizes", "10,10", "--out", fresh], "twice"),
            (["run", "--sizes", "3000000000", "--out", fresh], "at most 2147483647"),
            (["run", "--repeat", "0", "--out", fresh], "--repeat must be a positive integer"),
            (["run", "--out", full], "exists and is not empty (use --force"),
            (["run", "--out", a_file], "exists and is not a directory"),
            (["run", "--bin-dir", empty, "--preset", "x", "--out", fresh], "no executable"),
            (["run", "--frobnicate"], "unrecognized arguments"),
            ([], "give a command"),
            (["compare", empty, empty], "not a result directory"),
            (["compare", empty, os.path.join(self.tmp, "nowhere")], "no such directory"),
            (["compare", self.results, self.results, "--a-preset", "gcc"],
             "no cell of preset 'gcc' (it has fake)"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                err = io.StringIO()
                self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertFalse(os.path.exists(fresh), "bad input must not start a run")

    def test_force_writes_into_a_non_empty_directory(self):
        status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                         "--no-plots", out="forced")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                       "--no-plots", out="forced")[0], 2)
        self.assertEqual(self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                       "--no-plots", "--force", out="forced")[0], 0)


if __name__ == "__main__":
    unittest.main()
