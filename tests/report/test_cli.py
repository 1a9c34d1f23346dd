"""The command as a whole, on stand-in executables: a sweep's files and how
their rows add up, faults and failures, bad input, and compare."""
import csv
import io
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import support
from seqbench_report.cli import main
from seqbench_report.core.programs import EXECUTABLES, PROGRAMS, split_executable
from seqbench_report.core.units import ratio_text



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
        self.stdout = io.StringIO()
        with mock.patch.dict(os.environ, env or {}):
            status = main(argv, out=self.stdout, err=err)
        return status, err.getvalue(), os.path.join(self.tmp, out)


class Sweep(FakeProgramsTest):
    def test_files_exist_and_rows_add_up(self):
        status, err, out = self.run_tool("--repeat", "2", "--quadratic-limit", "10")
        self.assertEqual(status, 0, err)
        runs = read_csv(os.path.join(out, "runs.csv"))
        summary = read_csv(os.path.join(out, "summary.csv"))
        cells = expected_cells(EXECUTABLES, [10, 100], 10)
        self.assertEqual(len(summary), cells)
        self.assertEqual(len(runs), 2 * cells)
        self.assertTrue(all(r["runs"] == "2" for r in summary))
        self.assertEqual({r["run"] for r in runs}, {"1", "2"})
        # seqbench1's quadratic rows only at n=10, counts are elements / n.
        bubble = [r for r in summary if r["case"] == "bubble sort"]
        self.assertEqual({(r["n"], r["reps"], r["case_key"]) for r in bubble},
                         {("10", "100", "bubble_sort")})
        self.assertEqual({(r["n"], r["reps"]) for r in summary}, {("10", "100"), ("100", "10")})
        # Every run row says which run of the plan it came from, and when.
        seqs = sorted({int(r["seq"]) for r in runs})
        self.assertEqual(seqs, list(range(1, 2 * (len(EXECUTABLES) + 3) + 1)))
        self.assertTrue(all(r["started"].startswith("20") and r["fault"] == "false" for r in runs))
        self.assertEqual({r["case_key"] for r in runs if r["program"] == "seqbench4"
                          and r["type"] == "smpclass"},
                         {"pointer_vector_only", "value_vector", "pointer_sort_rebuild",
                          "shared_ptr_vector", "intrusive_ptr_vector",
                          "intrusive_rebuild_by_raw_pointers"})
        # Times are what the stand-ins print: 0.846 us for the first row at n=10.
        first = next(r for r in summary if r["program"] == "seqbench3" and r["n"] == "10")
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
        # One unrecorded warm-up run of each executable comes first.
        self.assertEqual(err.count("[warm-up "), len(EXECUTABLES))
        self.assertLess(err.index("[warm-up 13/13]"), err.index("[1/"))

        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        self.assertEqual(context["presets"]["fake"]["sizeof_type"]["seqbench4-smpclass"], 64)
        self.assertNotIn("seqbench2-int", context["presets"]["fake"]["sizeof_type"])
        self.assertGreater(context["presets"]["fake"]["tick_counter"]["resolution_ns"], 0)
        self.assertEqual(context["run"]["pairs"], [[10, 100], [100, 10]])
        self.assertEqual(context["state"]["message"], f"complete: {2 * runs_per_round} of "
                         f"{2 * runs_per_round} runs")
        self.assertTrue(context["state"]["complete"])
        self.assertGreater(context["state"]["seconds"], 0)
        for k in ("host_name", "memory_bytes", "load_avg", "caches", "smt", "boost"):
            self.assertIn(k, context["machine"])
        self.assertRegex(context["commit"] or "0" * 40, "^[0-9a-f]{40}$")

        report = support.read_text(os.path.join(out, "report.md"))
        for exe in EXECUTABLES:
            self.assertIn(f"## {exe}\n", report)
        # Time per element in scaled units, the ratio to the baseline beside it.
        self.assertIn("| std::sort | 396 ns ±0.0% | 671 ns ±0.0% |", report)
        self.assertIn("| qsort | 430 ns ±0.0% (1.09×) | 737 ns ±0.0% (1.10×) |", report)
        self.assertIn("Median time per element over 2 runs.", report)
        self.assertIn(f"**Noise: the run was quiet.** 0 of {cells} cells are noisy", report)
        self.assertIn("Faults: none.", report)
        for exe in EXECUTABLES:
            for name in (f"{exe}.svg", f"{exe}-baseline.svg"):
                self.assertTrue(support.read_text(os.path.join(out, "plots", name)).startswith(
                    "<?xml"), name)
        self.assertIn("](plots/seqbench4-smpclass.svg)", report)
        self.assertIn('<svg class="chart"', support.read_text(os.path.join(out, "report.html")))
        # The summary on stdout: a line per executable, the noise, the page.
        summary = self.stdout.getvalue().splitlines()
        self.assertLessEqual(len(summary), 25)
        # The wall time is whatever this machine took: only its form is fixed.
        self.assertRegex(summary[0], rf"^seqbench-report: complete: {2 * runs_per_round} of "
                                     rf"{2 * runs_per_round} runs in \d+:\d\d$")
        self.assertIn("  seqbench3-int      vector quick sort 71.6 ns; list quick sort 1.93× "
                      "±0.0%, list::sort 2.86× ±0.0%, sort pointers to list 3.79× ±0.0%",
                      summary)
        self.assertEqual(summary[-1], f"Report: {os.path.join(out, 'report.html')}")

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
        # The cells of the faulty entry (n=10 of seqbench4-string) are marked.
        marked = {(r["type"], r["n"]) for r in read_csv(os.path.join(out, "summary.csv"))
                  if r["fault"] == "true"}
        self.assertEqual(marked, {("string", "10")})
        self.assertEqual({r["fault"] for r in read_csv(os.path.join(out, "runs.csv"))
                          if r["type"] == "string" and r["n"] == "10"}, {"true"})
        self.assertIn("| sort shared_ptr | 188 ns ±? (1.58×) ?¤! | 271 ns ±? (1.96×) ? |", report)
        # The sweep went on past the fault.
        self.assertEqual(len(read_csv(os.path.join(out, "runs.csv"))),
                         expected_cells([e for e in EXECUTABLES if e.startswith("seqbench4")],
                                        [10, 100], 0))

    def test_a_failing_program_stops_the_run_or_with_keep_going_not(self):
        # 13 executables and seqbench2 twice make 16 runs a round; the
        # failing seqbench3-int is the 9th.
        for keep_going, done, message in [
                (False, 8, "stopped by a failure after 8 of 16 runs"),
                (True, 15, "finished with 1 failed run: 15 of 16 runs done")]:
            with self.subTest(keep_going=keep_going):
                status, err, out = self.run_tool("--repeat", "1", "--no-plots",
                                                 *(["--keep-going"] if keep_going else []),
                                                 out=f"out-{keep_going}",
                                                 env={"FAKE_FAIL": "seqbench3-int"})
                self.assertEqual(status, 1)
                self.assertIn("fake seqbench3-int 10 100 100 10 exited with status 3: "
                              "not enough memory.", err)
                report = support.read_text(os.path.join(out, "report.md"))
                self.assertIn(f"**This run is incomplete: {message}.**", report)
                self.assertIn("**Failures: 1**", report)
                context = json.loads(support.read_text(os.path.join(out, "context.json")))
                self.assertEqual((context["state"]["jobs_done"], context["state"]["message"]),
                                 (done, message))
                self.assertGreater(context["state"]["seconds"], 0)
                self.assertEqual(len(context["state"]["failures"]), 1)
                programs = {r["program"] + "-" + r["type"]
                            for r in read_csv(os.path.join(out, "summary.csv"))}
                self.assertNotIn("seqbench3-int", programs)
                self.assertEqual("seqbench4-smpclass" in programs, keep_going)

    def test_an_output_that_does_not_fit_names_program_arguments_and_line(self):
        status, err, _ = self.run_tool("--repeat", "1", "--no-plots",
                                       env={"FAKE_GARBLE": "seqbench2-double"})
        self.assertEqual(status, 1)
        self.assertIn("fake seqbench2-double 10 100: the output does not fit: line 2: "
                      "expected the line 'std::sort(arg2)': 'std::sorT(arg2)", err)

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
            # Each cell moved as the machine did: whatever the test against
            # the drift makes of the printed digits, no cell lies beyond it.
            self.assertEqual(r["apart"], "false")
        text = support.read_text(os.path.join(dest, "compare.md"))
        # Two separate runs whose every cell moved by 1.5×: the machine's
        # drift as far as they can tell, said first; no cell is called
        # slower for it, though every one is marked by the rank test.
        self.assertIn("| std::sort | 100 | 71.6 ns ± 0 → 107 ns ± 0: not significant (B/A 1.50× "
                      "[1.50×, 1.50×], not beyond the drift and scatter of the cells, 1.00× to "
                      "1.50×; these runs could show 50.0%) |", text)
        self.assertLess(text.index("the machine's drift between them is 1.50×"),
                        text.index("**Overall: the geometric mean of B/A over 6 cells is 1.50× "
                                   "[1.50×, 1.50×]**"))
        self.assertIn("0 of 6 cells lie apart: 0 slower in B, 0 faster, 6 not significant (6 of "
                      "them beyond 1 but not beyond the drift and scatter)", text)
        self.assertNotIn("Unpaired", text)
        # stdout has the summary, not the file.
        lines = out.getvalue().splitlines()
        # The answer first (nothing moved), then the drift before any verdict.
        self.assertEqual(lines[:2], ["seqbench-report compare: what moved, B against A:",
                                     "  no difference: no case moved in time beyond the "
                                     "machine's drift of 1.50× (the median cell could show 50% "
                                     "in time)"])
        self.assertTrue(lines[2].startswith("seqbench-report compare: A and B are separate runs, "
                                            "and their cells moved together: the machine's drift "
                                            "between them is 1.50×"), lines[2])
        said = " ".join(" ".join(lines).split())
        self.assertIn("an interleaved run (two presets, two allocators or two revisions in one "
                      "run: `run --rev`, `ab`) is the fair comparison", said)
        self.assertIn("Time: 6 paired cells, verdicts from two separate runs, unpaired, called at "
                      "a 5% false discovery rate over 6 cells: 0 slower in B, 0 faster, 6 not "
                      "significant (6 of them beyond 1 but not beyond the drift and scatter)",
                      said)
        self.assertIn("suite-wide geometric mean of B/A 1.50× [1.50×, 1.50×] (below 1: B is "
                      "faster; the bracket is the 95% Student t interval of the mean over the "
                      "cells: it says how alike the cells moved, not how sure either run is)", said)
        self.assertLess(said.index("Time: 6 paired cells"), said.index("suite-wide geometric"))
        self.assertIn("per program: seqbench2-int 1.50× [1.50×, 1.50×]", said)
        self.assertNotIn("most slower in B", said)
        self.assertEqual(lines[-1], f"Report: {os.path.join(dest, 'compare.html')}")
        self.assertTrue(lines[-2].startswith("What differs (A / B): date "))


class Interruption(FakeProgramsTest):
    EXES = ["seqbench1-int", "seqbench2-int", "seqbench3-int", "seqbench4-int"]

    def start(self, out, *args):
        """The tool in a process group of its own, on stand-ins that sleep."""
        env = dict(os.environ, FAKE_SLEEP="0.2")
        return subprocess.Popen(
            [sys.executable, support.TOOL, "run", "--bin-dir", self.bin, "--preset", "fake",
             "--programs", ",".join(self.EXES), "--sizes", "10,100", "--elements", "1000",
             "--repeat", "2", "--warmup", "0", "--no-plots", "--out", out, *args],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True)

    def wait_for_runs(self, out, k):
        index = os.path.join(out, "raw", "index.csv")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(index) and len(read_csv(index)) >= k:
                return
            time.sleep(0.02)
        self.fail("the runs did not start")

    def running_stand_ins(self):
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if self.bin.encode() in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found

    def test_a_signal_leaves_a_marked_directory_that_resume_finishes(self):
        # 5 runs a round (seqbench2 runs once per size), 10 in all; the
        # signal comes during the 4th.
        for name, send in [("SIGINT to the group", lambda p: os.killpg(p.pid, signal.SIGINT)),
                           ("SIGTERM", lambda p: p.send_signal(signal.SIGTERM))]:
            with self.subTest(name):
                out = os.path.join(self.tmp, name.replace(" ", "-"))
                proc = self.start(out)
                self.wait_for_runs(out, 3)
                send(proc)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 130, err)
                self.assertNotIn("Traceback", err)
                context = json.loads(support.read_text(os.path.join(out, "context.json")))
                state = context["state"]
                k = state["jobs_done"]
                self.assertIn(k, (3, 4))
                message = f"interrupted after {k} of 10 runs"
                self.assertEqual((state["complete"], state["message"]), (False, message))
                self.assertIn(f"**This run is incomplete: {message}.** Every figure below comes "
                              f"from the runs that were done; see the run counts. "
                              f"`tools/seqbench-report run --resume {out}` finishes it.",
                              support.read_text(os.path.join(out, "report.md")))
                report = support.read_text(os.path.join(out, "report.md"))
                self.assertIn("Median time per element over 1 run.", report)
                self.assertIn("| bubble sort | 84.6 ns ±? (1 of 2 runs) (0.214×) ?# |", report)
                runs = read_csv(os.path.join(out, "runs.csv"))
                self.assertEqual(sorted({int(r["seq"]) for r in runs}), list(range(1, k + 1)))
                summary = read_csv(os.path.join(out, "summary.csv"))
                self.assertTrue(summary and all(r["runs"] == "1" and r["short"] == "true"
                                                for r in summary))
                # No stand-in is left running.
                time.sleep(0.3)
                self.assertEqual(self.running_stand_ins(), [])

                r = subprocess.run([sys.executable, support.TOOL, "run", "--resume", out],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"resuming {out}: {k} of 10 runs were done", r.stderr)
                context = json.loads(support.read_text(os.path.join(out, "context.json")))
                self.assertEqual(context["state"]["message"], "complete: 10 of 10 runs")
                self.assertEqual(len(context["state"]["sessions"]), 2)
                runs = read_csv(os.path.join(out, "runs.csv"))
                self.assertEqual(len(runs), 2 * expected_cells(self.EXES, [10, 100], 100))
                self.assertEqual(sorted({int(r["seq"]) for r in runs}), list(range(1, 11)))
                report = support.read_text(os.path.join(out, "report.md"))
                self.assertNotIn("incomplete", report)
                self.assertIn("Median time per element over 2 runs.", report)
                r = subprocess.run([sys.executable, support.TOOL, "run", "--resume", out],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2)
                self.assertIn("the run is complete", r.stderr)


class Warnings(FakeProgramsTest):
    def test_builds_whose_times_do_not_stand_for_optimised_code(self):
        from seqbench_report.measurement.presets import build_warning
        cases = [
            ({"build_type": "Release", "compile_flags": "-O2 -DNDEBUG -std=c++17"}, None),
            ({"build_type": "Sanitize", "cxx_flags": "",
              "build_type_flags": "-O1 -g -fsanitize=address,undefined"},
             "built with sanitizers (-fsanitize=address,undefined)"),
            ({"build_type": "Debug", "compile_flags": "-g"}, "not optimised (build type Debug, "
                                                            "no -O flag)"),
            ({"build_type": "Release", "compile_flags": "-O2 -O0"}, "not optimised (build type "
                                                                   "Release, -O0)"),
            ({"build_type": None}, None),               # nothing known: nothing said
        ]
        for info, message in cases:
            with self.subTest(info=info):
                got = build_warning("p", info)
                if message is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(message, got)

    def test_elements_fewer_than_a_size_are_said(self):
        status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                         "--no-plots", "--sizes", "10,1000", "--elements", "50")
        self.assertEqual(status, 0, err)
        self.assertIn("--elements 50 is smaller than n=1000: a run sorts one block", err)
        context = json.loads(support.read_text(os.path.join(out, "context.json")))
        self.assertTrue(any("smaller than n=1000" in w for w in context["warnings"]))
        self.assertIn("smaller than n=1000", support.read_text(os.path.join(out, "report.md")))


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
        status = main(["compare", tmp, tmp, "--a-preset", "p", "--b-preset", "q"],
                      out=io.StringIO(), err=io.StringIO())
        self.assertEqual(status, 0)
        # Beside the run, named after it and both presets.
        dest = os.path.join(os.path.dirname(tmp), "compare-" + os.path.basename(tmp) + "-p-vs-q")
        self.addCleanup(shutil.rmtree, dest, True)
        text = support.read_text(os.path.join(dest, "compare.md"))
        # The presets took turns within each round: B/A is read from the four
        # rounds' ratios 8/10, 9/11, 13/12, 7/13. Only 13/12 lies above 1,
        # with the smallest log: 4 of the 16 sign patterns are as far from
        # the centre, p = 0.25; four rounds give 93.75% at best, too few for
        # any call (a first call over one cell needs p <= 0.05: six rounds).
        self.assertIn("| list::sort | 100 | 115 ns ± 10 → 85.0 ns ± 10: not significant (B/A 0.805× "
                      "[0.538×, 1.08×]; 4 rounds are too few to show any) | 0.25 |  |", text)
        self.assertIn("- time cannot tell: too few rounds for any cell to be called: a first call "
                      "over 1 cell needs p <= 0.05, which 6 rounds can reach", text)
        # Two presets of one run took turns: no drift is taken off.
        self.assertNotIn("separate runs", text)
        self.assertIn("## seqbench3-int (p → q)", text)
        # One run's two presets share its date: nothing to tell apart there.
        self.assertNotIn("| date |", text)
        rows = read_csv(os.path.join(dest, "compare.csv"))
        self.assertEqual([(r["preset_a"], r["preset_b"], r["u"], r["p_value"]) for r in rows],
                         [("p", "q", "", "0.25")])
        # A run against itself is refused unless two of its presets are named.
        for presets in ([], ["--a-preset", "p"], ["--a-preset", "p", "--b-preset", "p"]):
            err = io.StringIO()
            self.assertEqual(main(["compare", tmp, os.path.join(tmp, "."), *presets],
                                  out=io.StringIO(), err=err), 2)
            self.assertIn("are the same run", err.getvalue())


def write_run(directory, cells, context=None):
    """A result directory by hand: cells maps (case, n, reps) to the runs'
    microseconds of seqbench3-int, preset gcc."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "runs.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["program", "type", "preset", "case", "n", "reps", "run", "us_per_sort"])
        for (case, n, reps), values in cells.items():
            for r, v in enumerate(values, 1):
                w.writerow(["seqbench3", "int", "gcc", case, n, reps, r, v])
    if context is not None:
        with open(os.path.join(directory, "context.json"), "w", encoding="utf-8") as f:
            json.dump(context, f)


def context(date, compiler, sizeof):
    return {"machine": {"date": date, "host_name": "h", "cpu_model": "cpu"},
            "run": {"elements": 100000, "repeat": 3},
            "presets": {"gcc": {"compiler_version": compiler, "build_type": "Release",
                                "sizeof_type": {"seqbench3-int": sizeof}}},
            "state": {"complete": True}}


class Compare(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_pairs_on_every_part_of_the_key_and_names_what_differs(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        write_run(a, {("std::list.sort", 10, 10000): [1.0, 1.1, 1.2],
                      ("std::list.sort", 100, 1000): [10.0, 10.5, 11.0],
                      ("vectorを quick sort", 100, 1000): [5.0, 5.1, 5.2]},
                  context("2026-01-01", "g++ 12", 4))
        write_run(b, {("std::list.sort", 10, 5): [3.0, 3.3, 3.6],        # other reps
                      ("std::list.sort", 100, 1000): [12.0, 12.5, 13.0],
                      ("vectorを quick sort", 100, 1000): [5.0, 5.15, 5.3],
                      ("std::list.sort", 1000, 100): [99.0, 99.0, 99.0]},   # only in B
                  context("2026-01-02", "g++ 13", 8))
        out = io.StringIO()
        dest = os.path.join(self.tmp, "cmp")
        self.assertEqual(main(["compare", a, b, "--out", dest], out=out, err=io.StringIO()), 0)
        text = support.read_text(os.path.join(dest, "compare.md"))
        head = text[:text.index("**Overall")]
        for row in ["| date | 2026-01-01 | 2026-01-02 |",
                    "| compiler (gcc) | g++ 12 | g++ 13 |",
                    '| sizeof(TYPE) (gcc) | {"seqbench3-int": 4} | {"seqbench3-int": 8} |']:
            self.assertIn(row, head)
        self.assertNotIn("| host |", head)
        self.assertIn("**Unpaired: 1 cells only in A, 2 only in B**", text)
        self.assertIn("- seqbench3-int: 1 only in A, 2 only in B; the repetition counts differ "
                      "(n×reps 10×10000 in A, 10×5 in B)", text)
        rows = read_csv(os.path.join(dest, "compare.csv"))
        self.assertEqual([(r["case_key"], r["n"], r["reps"], r["ratio_b_over_a"], r["apart"])
                          for r in rows],
                         [("vector_quick_sort", "100", "1000", "1.0098", "false"),
                          ("std_list_sort", "100", "1000", "1.19048", "false")])
        # Three against three runs reach p = 0.1 at best; a first call over
        # two cells needs 0.025.
        self.assertIn("**With 3 and 3 runs no cell can be called** across 2 cells (the smallest p "
                      "the test can give is 0.1, a first call needs 0.025): 5 runs on each side "
                      "would (`--repeat 5`).", text)
        # ln 1.0098 and ln 1.1905: mean 0.0921, sd 0.1163, t(0.975, 1) 12.706.
        logs = [math.log(5.15 / 5.1), math.log(12.5 / 10.5)]
        half = 12.706204736 * statistics.stdev(logs) / math.sqrt(2)
        mean = statistics.fmean(logs)
        self.assertIn(f"over 2 cells is {ratio_text(math.exp(mean))} "
                      f"[{ratio_text(math.exp(mean - half))}, "
                      f"{ratio_text(math.exp(mean + half))}]**", text)
        # Without --out, beside both, named after both.
        self.assertEqual(main(["compare", a, b], out=io.StringIO(), err=io.StringIO()), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "compare-a-vs-b", "compare.html")))
        self.assertIn("0 of 2 cells lie apart", text)

    def test_no_cell_in_common_is_refused_with_the_counts(self):
        a, b = os.path.join(self.tmp, "a"), os.path.join(self.tmp, "b")
        write_run(a, {("std::list.sort", 10, 10000): [1.0, 1.1]})
        write_run(b, {("std::list.sort", 10, 5): [1.0, 1.1]})
        err = io.StringIO()
        self.assertEqual(main(["compare", a, b], out=io.StringIO(), err=err), 2)
        self.assertIn("no cell in common (1 cells only in A, 1 only in B)", err.getvalue())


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
            (["run", "--preset", "gcc,,", "--out", fresh], "--preset must be a comma-separated"),
            (["run", "--preset", "gcc", "--preset", "gcc", "--out", fresh], "'gcc' twice"),
            (["run", "--programs", "seqbench3,", "--out", fresh], "without empty items"),
            (["run", "--programs", " ", "--out", fresh], "without empty items"),
            (["run", "--warmup", "-1", "--out", fresh], "--warmup must be a non-negative"),
            (["run", "--resume", empty], "not a result directory"),
            (["run", "--resume", empty, "--repeat", "3"], "leave out --repeat"),
            (["run", "--sizes", "10,10", "--out", fresh], "twice"),
            (["run", "--sizes", "3000000000", "--out", fresh], "at most 2147483647"),
            (["run", "--repeat", "0", "--out", fresh], "--repeat must be a positive integer"),
            # An empty value is a value, refused as such, not the default.
            *[(["run", option, "", "--out", fresh], f"{option} must be a {kind} integer, "
               "not ''")
              for option, kind in (("--jobs", "positive"), ("--repeat", "positive"),
                                   ("--warmup", "non-negative"), ("--elements", "positive"),
                                   ("--layouts", "positive"), ("--layout-seed", "non-negative"),
                                   ("--calibration", "non-negative"))],
            # A range as large as this is refused before it is made.
            (["run", "--cpus", "0-99999999999", "--out", fresh],
             "--cpus: CPU 99999999999 does not exist here"),
            (["run", "--out", full], "exists and is not empty (use --force"),
            (["run", "--out", a_file], "exists and is not a directory"),
            (["run", "--bin-dir", empty, "--preset", "x", "--out", fresh], "no executable"),
            # Refused before git is asked for the revision.
            (["run", "--rev", "no-such-rev", "--bin-dir", self.bin, "--preset", "fake",
              "--out", fresh], "--rev builds each revision: it cannot run the executables of "
             "--bin-dir"),
            (["run", "--frobnicate"], "unrecognized arguments"),
            ([], "give a command"),
            (["compare", empty, self.results], "not a result directory"),
            (["compare", empty, os.path.join(self.tmp, "nowhere")], "no such directory"),
            (["compare", self.results, support.FIXTURES + "/run-before-allocators",
              "--a-preset", "gcc"], "no cell of preset 'gcc' (it has fake)"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                err = io.StringIO()
                self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertFalse(os.path.exists(fresh), "bad input must not start a run")

    def test_an_empty_value_is_refused_as_a_bad_value(self):
        # An option given with nothing is not an option left out: it is
        # refused in one line, status 2, before anything is built or run,
        # and no result directory is made (not even the default one).
        fresh = os.path.join(self.tmp, "fresh")
        out_dir = os.path.join(support.SOURCE_DIR, "out")
        before = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else []
        cases = [
            (["run", "--programs", ""], "--programs must be a comma-separated list without "
                                        "empty items, not ''"),
            (["run", "--sizes", ""], "--sizes must be a comma-separated list"),
            (["run", "--preset", ""], "--preset must be a comma-separated list"),
            (["run", "--allocator", ""], "--allocator must be a comma-separated list"),
            (["run", "--measure", ""], "--measure must be a comma-separated list"),
            (["run", "--precision", ""], "--precision must be a percentage"),
            (["run", "--precision", "2", "--max-repeat", ""],
             "--max-repeat must be a positive integer, not ''"),
            (["run", "--quadratic-limit", ""], "--quadratic-limit must be a non-negative "
                                               "integer, not ''"),
            (["run", "--rev", ""], "--rev must name revisions"),
            (["run", "--cpus", ""], "--cpus names no CPU"),
            (["run", "--bin-dir", ""], "--bin-dir must name a directory, not ''"),
            (["run", "--out", ""], "--out must name a directory, not ''"),
            (["run", "--resume", ""], "--resume must name a directory, not ''"),
            (["ab", "HEAD", "--programs", ""], "--programs must be a comma-separated list"),
            (["ab", "HEAD", "--out", ""], "--out must name a directory, not ''"),
            (["export", self.tmp, "--format", ""], "--format takes json, csv, md, html"),
        ]
        for argv, message in cases:
            argv = argv + (["--out", fresh] if argv[0] != "export" and "--out" not in argv
                           and "--resume" not in argv else [])
            with self.subTest(argv=argv):
                err = io.StringIO()
                self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
                self.assertFalse(os.path.exists(fresh), "bad input must not start a run")
        self.assertEqual(sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else [], before)

    def test_compare_refuses_an_option_given_empty(self):
        # An empty choice names nothing: neither all cells nor a cell of
        # the name "", and no output directory beside B.
        results = os.path.join(self.tmp, "results")
        os.mkdir(results)
        with open(os.path.join(results, "runs.csv"), "w", encoding="utf-8") as f:
            f.write("program,type,preset,case,size,count,repetition,us_per_sort\n"
                    "seqbench3,int,fake,std::list.sort,10,100,1,1.5\n")
        for option, what in (("--a-preset", "a preset"), ("--b-preset", "a preset"),
                             ("--a-allocator", "an allocator"), ("--b-allocator", "an allocator"),
                             ("--a-rev", "a revision"), ("--b-rev", "a revision"),
                             ("--out", "a directory")):
            with self.subTest(option=option):
                err = io.StringIO()
                self.assertEqual(main(["compare", results, results, option, ""],
                                      out=io.StringIO(), err=err), 2, err.getvalue())
                self.assertIn(f"{option} must name {what}, not ''", err.getvalue())
                self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
        self.assertFalse([d for d in os.listdir(self.tmp) if d.startswith("compare-")])

    def test_a_damaged_presets_file_is_named_in_one_line(self):
        from unittest import mock
        from seqbench_report.measurement import plan as plan_mod
        fresh = os.path.join(self.tmp, "never-made")
        for text, message in [('{"configurePresets": [{"name": "gcc", ', "not valid JSON"),
                              ('{"configurePresets": [{"binaryDir": "b"}]}',
                               "configurePresets[0] has no name"),
                              ('[]', "not a presets file (its top level is not an object)"),
                              (b'{"configurePresets": [{"name": "g\xffcc"}]}', "not UTF-8")]:
            with self.subTest(text=text):
                source = tempfile.mkdtemp(dir=self.tmp)
                with open(os.path.join(source, "CMakeUserPresets.json"),
                          "wb" if isinstance(text, bytes) else "w") as f:
                    f.write(text)
                err = io.StringIO()
                with mock.patch.object(plan_mod, "SOURCE_DIR", source):
                    self.assertEqual(main(["run", "--out", fresh], out=io.StringIO(), err=err), 2)
                self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
                self.assertIn("CMakeUserPresets.json: " + message, err.getvalue())
                self.assertFalse(os.path.exists(fresh))

    def test_two_presets_of_one_build_are_refused(self):
        # A user preset that inherits gcc's binaryDir and adds a flag would
        # build into gcc's directory: refused before anything is built.
        from unittest import mock
        from seqbench_report.measurement import presets as presets_mod
        from seqbench_report.measurement import builds as builds_mod
        from seqbench_report.measurement import plan as plan_mod
        source = tempfile.mkdtemp(dir=self.tmp)
        shutil.copy(os.path.join(support.SOURCE_DIR, "CMakePresets.json"), source)
        with open(os.path.join(source, "CMakeUserPresets.json"), "w", encoding="utf-8") as f:
            json.dump({"version": 6, "configurePresets": [
                {"name": "mine", "inherits": "gcc",
                 "cacheVariables": {"CMAKE_CXX_FLAGS": "-march=native"}}]}, f)
        fresh = os.path.join(self.tmp, "never-made")
        err = io.StringIO()
        with mock.patch.object(plan_mod, "SOURCE_DIR", source), \
                mock.patch.object(builds_mod, "build_presets") as build:
            status = main(["run", "--preset", "gcc,mine", "--out", fresh], out=io.StringIO(),
                          err=err)
        self.assertEqual(status, 2, err.getvalue())
        self.assertIn(f"presets gcc and mine both build into {source}/build", err.getvalue())
        build.assert_not_called()
        self.assertFalse(os.path.exists(fresh))
        # A preset with a directory of its own whose programs came out
        # byte-identical to gcc's (here: the same files) is refused once built.
        built = os.environ.get("SEQBENCH_BIN_DIR")
        if built:
            copy = tempfile.mkdtemp(dir=self.tmp)
            os.symlink(built, os.path.join(copy, "bin"))
            with open(os.path.join(source, "CMakeUserPresets.json"), "w",
                      encoding="utf-8") as f:
                json.dump({"version": 6, "configurePresets": [
                    {"name": "gcc", "binaryDir": os.path.dirname(built)},
                    {"name": "mine", "inherits": "gcc", "binaryDir": copy}]}, f)
            err = io.StringIO()
            with mock.patch.object(plan_mod, "SOURCE_DIR", source), \
                    mock.patch.object(builds_mod, "build_presets",
                                      return_value=(["gcc", "mine"], {}, 0.0)):
                status = main(["run", "--preset", "gcc,mine", "--programs", "seqbench3-int",
                               "--layouts", "1", "--out", fresh], out=io.StringIO(), err=err)
            self.assertEqual(status, 2, err.getvalue())
            self.assertIn("presets gcc and mine built byte-identical programs", err.getvalue())
            self.assertFalse(os.path.exists(fresh))
        same = {"a.exe": "sha256:1", "b.exe": "sha256:2"}
        table = [({"gcc": same, "mine": dict(same)}, "presets gcc and mine built byte-identical"),
                 ({"gcc": same, "mine": {**same, "b.exe": "sha256:3"}}, None),
                 ({"gcc": same, "clang": {"a.exe": "sha256:9", "b.exe": "sha256:8"},
                   "mine": dict(same)}, "presets gcc and mine built byte-identical")]
        for executables, message in table:
            with self.subTest(list(executables)):
                said = presets_mod.identical_builds(list(executables), executables)
                if message is None:
                    self.assertIsNone(said)
                else:
                    self.assertIn(message, said)

    def test_force_removes_nothing_of_a_run_that_began_writing_after_the_check(self):
        # Two runs into one directory both pass the check before their
        # builds; the one that takes the directory first keeps it whole, and
        # the other, with --force, is refused without removing anything.
        import fcntl
        from seqbench_report.measurement import builds as builds_mod
        status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                         "--no-plots", out="shared")
        self.assertEqual(status, 0, err)
        before = sorted(os.listdir(out))
        held = []

        def other_run_starts(*args, **kwargs):
            fd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            held.append(fd)
            return real(*args, **kwargs)
        real = builds_mod.environments
        with mock.patch.object(builds_mod, "environments", other_run_starts):
            status, err, _ = self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                           "--no-plots", "--force", out="shared")
        for fd in held:
            os.close(fd)
        self.assertEqual(status, 2, err)
        self.assertIn("another seqbench-report is writing into it", err)
        self.assertEqual(sorted(os.listdir(out)), before)

    def test_force_empties_what_an_earlier_run_left(self):
        status, err, out = self.run_tool("--repeat", "2", "--programs", "seqbench3-int,seqbench2",
                                         "--no-plots", out="forced")
        self.assertEqual(status, 0, err)
        # Stale things of the tool's own, and one of the user's.
        for d in ("plots", "compare-with-old", os.path.join("raw", "gone")):
            os.makedirs(os.path.join(out, d))
            open(os.path.join(out, d, "stale.svg"), "w").close()
        open(os.path.join(out, "mine.txt"), "w").close()
        self.assertEqual(self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                       "--no-plots", out="forced")[0], 2)
        status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench3-int",
                                         "--no-plots", "--force", out="forced")
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(out)), ["context.json", "faults.csv", "mine.txt",
                                                   "raw", "report.html", "report.md", "results.json",
                                                   "runs.csv", "summary.csv"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "raw", "fake"))),
                         ["seqbench3-int-r1.out"])
        self.assertEqual({r["program"] for r in read_csv(os.path.join(out, "runs.csv"))},
                         {"seqbench3"})


if __name__ == "__main__":
    unittest.main()


class BindNow(FakeProgramsTest):
    def test_every_run_binds_its_libraries_at_start(self):
        from seqbench_report.measurement import runner
        seen = []
        start = runner.Stopper.start

        def recording(stopper, command, env, *rest, **kw):
            seen.append((env or os.environ).get("LD_BIND_NOW"))
            return start(stopper, command, env, *rest, **kw)

        with mock.patch.object(runner.Stopper, "start", recording):
            status, err, out = self.run_tool("--repeat", "1", "--programs", "seqbench2-int")
        self.assertEqual(status, 0, err)
        # The warm-up runs and the measured ones, every one.
        self.assertGreaterEqual(len(seen), 2)
        self.assertEqual(set(seen), {"1"})
        self.assertIs(json.loads(support.read_text(os.path.join(out, "context.json")))["run"][
            "bind_now"], True)
