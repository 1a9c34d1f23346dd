"""results.json and export: the schema field by field on a small real run,
read by the real compare.py; aggregates against summary.csv; export of a
directory written before the allocator and results.json existed."""
import datetime
import io
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest

import support
from seqbench_report.core import allocators
from seqbench_report.cli import main
from test_allocators import installed
from test_cli import FakeProgramsTest, read_csv
from test_real_programs import built_programs

COMPARE_PY = "/usr/share/benchmark/compare.py"
ITERATION_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                  "repetitions", "repetition_index", "threads", "iterations", "real_time",
                  "cpu_time", "time_unit", "label"}
AGGREGATE_KEYS = ITERATION_KEYS - {"repetition_index"} | {"aggregate_name", "aggregate_unit"}
AGGREGATES = ("mean", "median", "stddev", "cv")
NAME = re.compile(r"seqbench[1-4]-[a-z]+/[a-z0-9_]+/[0-9]+/preset:[a-z0-9_-]+/allocator:[a-z]+")


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def compare_py_interpreter():
    """A Python that can run compare.py (it needs scipy), or None."""
    for python in ("/usr/bin/python3", sys.executable):
        if os.access(python, os.X_OK) and subprocess.run(
                [python, "-c", "import scipy.stats, numpy"], capture_output=True).returncode == 0:
            return python
    return None


def preloadable(bin_dir, exes):
    """Whether jemalloc can run under this build's programs (not under a
    sanitizer, nor 32-bit ones without its i386 package)."""
    if not installed("jemalloc"):
        return False
    try:
        allocators.resolve("jemalloc", "built",
                           allocators.inspect(os.path.join(bin_dir, exes[0])))
    except allocators.AllocatorError:
        return False
    return True


def cell_name(row, names=None):
    from seqbench_report.writers.results_json import case_key
    return (f"{row['program']}-{row['type']}/{case_key(row['program'], row['case'])}/{row['n']}"
            f"/preset:{row['preset']}/allocator:{row['allocator']}")


class RealRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bin_dir = os.environ.get("SEQBENCH_BIN_DIR")
        exes = built_programs(bin_dir) if bin_dir and os.path.isdir(bin_dir) else []
        exes = [e for e in exes if e in ("seqbench2-int", "seqbench3-int")]
        if not exes:
            raise unittest.SkipTest("SEQBENCH_BIN_DIR has no built seqbench2-int or seqbench3-int")
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-report-json-")
        cls.allocators = ["glibc"] + (["jemalloc"] if preloadable(bin_dir, exes) else [])
        cls.dirs = []
        for name in ("a", "b"):
            out = os.path.join(cls.tmp, name)
            err = io.StringIO()
            status = main(["run", "--bin-dir", bin_dir, "--preset", "built", "--programs",
                           ",".join(exes), "--allocator", ",".join(cls.allocators), "--sizes",
                           "10,100", "--elements", "1000", "--repeat", "3", "--no-plots",
                           "--out", out], out=io.StringIO(), err=err)
            assert status == 0, err.getvalue()
            cls.dirs.append(out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_schema_field_by_field(self):
        data = load(os.path.join(self.dirs[0], "results.json"))
        self.assertEqual(set(data), {"context", "benchmarks"})
        c = data["context"]
        datetime.datetime.fromisoformat(c["date"])
        for key, kind in (("host_name", str), ("executable", str), ("num_cpus", int),
                          ("mhz_per_cpu", int), ("cpu_scaling_enabled", bool),
                          ("caches", list), ("load_avg", list), ("library_build_type", str)):
            self.assertIsInstance(c[key], kind, key)
        self.assertTrue(c["host_name"] and c["num_cpus"] > 0)
        self.assertEqual(len(c["load_avg"]), 3)
        for cache in c["caches"]:
            self.assertEqual(set(cache), {"type", "level", "size", "num_sharing"})
            self.assertIn(cache["type"], ("Data", "Instruction", "Unified"))
        self.assertIn(c["library_build_type"], ("release", "debug"))
        self.assertEqual((c["seqbench_presets"], c["seqbench_allocators"]),
                         ("built", ",".join(self.allocators)))
        self.assertIn("built: ", c["seqbench_toolchains"])
        self.assertNotIn("seqbench_note", c)

        # The runs of the rounds kept, each cell's in order (a round the run
        # replaced stays in runs.csv only).
        replaced = {int(r) for r in load(os.path.join(self.dirs[0], "context.json"))["run"].get(
            "replaced_rounds", {})}
        runs = [r for r in read_csv(os.path.join(self.dirs[0], "runs.csv"))
                if int(r["run"]) not in replaced]
        by_run, seen = {}, {}
        for r in sorted(runs, key=lambda r: int(r["run"])):
            name = cell_name(r, self.allocators)
            by_run[(name, seen.get(name, 0))] = r
            seen[name] = seen.get(name, 0) + 1
        records = data["benchmarks"]
        self.assertEqual(sum(r["run_type"] == "iteration" for r in records), len(runs))
        for r in records:
            with self.subTest(name=r["name"]):
                self.assertTrue(r["name"].isascii())
                self.assertEqual(r["time_unit"], "ns")
                self.assertEqual((r["repetitions"], r["threads"]), (3, 1))
                self.assertEqual(r["real_time"], r["cpu_time"])
                self.assertIsNotNone(NAME.fullmatch(r["run_name"]), r["run_name"])
                if r["run_type"] == "iteration":
                    self.assertEqual(set(r), ITERATION_KEYS)
                    self.assertEqual(r["name"], r["run_name"])
                    row = by_run[(r["name"], r["repetition_index"])]
                    self.assertEqual(r["iterations"], int(row["reps"]))
                    self.assertAlmostEqual(r["real_time"], 1000 * float(row["us_per_sort"]),
                                           places=6)
                else:
                    self.assertEqual(r["run_type"], "aggregate")
                    self.assertEqual(set(r), AGGREGATE_KEYS)
                    self.assertEqual(r["name"], f"{r['run_name']}_{r['aggregate_name']}")
                    self.assertEqual(r["iterations"], 3)
                    self.assertEqual(r["aggregate_unit"],
                                     "percentage" if r["aggregate_name"] == "cv" else "time")
        # Each cell: its runs in order, then the four aggregates; families
        # and instances numbered in that order.
        names = [r["name"] for r in records]
        for i in range(0, len(records), 7):
            base = records[i]["run_name"]
            self.assertEqual(names[i:i + 7], [base] * 3 + [f"{base}_{a}" for a in AGGREGATES])
            self.assertEqual([r["repetition_index"] for r in records[i:i + 3]], [0, 1, 2])
        order = [(r["family_index"], r["per_family_instance_index"]) for r in records]
        self.assertEqual(order, sorted(order))
        self.assertEqual(len(set(names)), len(records) // 7 * 5)

    def test_aggregates_equal_summary_csv(self):
        data = load(os.path.join(self.dirs[0], "results.json"))
        aggregates = {(r["run_name"], r["aggregate_name"]): r["real_time"]
                      for r in data["benchmarks"] if r["run_type"] == "aggregate"}
        # The figures rest on the rounds kept: runs.csv also holds a round
        # the run replaced, where the machine changed speed in it.
        replaced = {int(r) for r in load(os.path.join(self.dirs[0], "context.json"))["run"].get(
            "replaced_rounds", {})}
        runs = [r for r in read_csv(os.path.join(self.dirs[0], "runs.csv"))
                if int(r["run"]) not in replaced]
        summary = read_csv(os.path.join(self.dirs[0], "summary.csv"))
        self.assertEqual(len(aggregates), 4 * len(summary))
        for row in summary:
            name = cell_name(row, self.allocators)
            values = [float(r["us_per_sort"]) for r in runs
                      if cell_name(r, self.allocators) == name]
            with self.subTest(name=name):
                for aggregate, column in (("median", "median_us"), ("mean", "mean_us"),
                                          ("stddev", "sd_us")):
                    self.assertAlmostEqual(aggregates[(name, aggregate)],
                                           1000 * float(row[column]),
                                           delta=1e-6 * float(row[column]))
                # summary.csv gives the CV to four significant digits; it is 0
                # where every run printed the same time.
                self.assertAlmostEqual(aggregates[(name, "cv")] * 100, float(row["cv_percent"]),
                                       delta=5e-4 * float(row["cv_percent"]))
                self.assertAlmostEqual(aggregates[(name, "mean")],
                                       1000 * statistics.fmean(values), places=6)
                self.assertAlmostEqual(aggregates[(name, "stddev")],
                                       1000 * statistics.stdev(values), places=6)

    def test_compare_py_reads_two_runs_with_one_line_per_common_name(self):
        python = compare_py_interpreter()
        if not os.path.isfile(COMPARE_PY) or python is None:
            self.skipTest(f"{COMPARE_PY} or a Python with scipy is missing (Debian packages "
                          "libbenchmark-tools and python3-scipy; tools/bootstrap installs them)")
        a, b = (os.path.join(d, "results.json") for d in self.dirs)
        r = subprocess.run([python, COMPARE_PY, "--no-color", "benchmarks", a, b],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        lines = r.stdout.splitlines()
        self.assertTrue(lines[1].startswith("Benchmark "), lines[:3])
        shown = [line.split()[0] for line in lines[3:] if line.strip()]
        records = load(a)["benchmarks"]
        common = {x["name"] for x in records} & {x["name"] for x in load(b)["benchmarks"]}
        self.assertEqual(set(shown) - {"OVERALL_GEOMEAN"},
                         common | {n + "_pvalue" for n in common if NAME.fullmatch(n)})
        for name in common:
            # A line per run pair for a cell's runs, one for each aggregate.
            self.assertEqual(shown.count(name), 3 if NAME.fullmatch(name) else 1, name)


class NamesPairAcrossShapes(unittest.TestCase):
    """A run of one preset and a run of two: compare.py pairs the cells of
    the preset they share, by name, and shows times under a microsecond."""

    @staticmethod
    def write(path, presets):
        from seqbench_report.writers import results_json
        from seqbench_report.measurement.records import Measurement
        from seqbench_report.judgement.summary import summarize
        ms = [Measurement("seqbench3", "int", preset, case, n, 1000 // n, r, us * (1 + r / 50))
              for preset in presets
              for case, us in (("std::list.sort", 0.25), ("vectorを quick sort", 0.5))
              for n in (10, 100) for r in (1, 2, 3)]
        context = {"machine": {"date": "2026-12-21T17:00:00+00:00"},
                   "run": {"presets": presets, "allocators": ["glibc"]}, "presets": {}}
        results_json.write(path, ms, summarize(ms, {}), context)
        return {r["run_name"] for r in load(path)["benchmarks"]}

    def test_a_one_preset_run_pairs_with_a_two_preset_run(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-names-")
        self.addCleanup(shutil.rmtree, tmp)
        one, two = os.path.join(tmp, "one.json"), os.path.join(tmp, "two.json")
        names_one, names_two = self.write(one, ["gcc"]), self.write(two, ["gcc", "clang"])
        self.assertEqual(len(names_one), 4)
        self.assertEqual(names_one, {n for n in names_two if "/preset:gcc/" in n})
        self.assertIn("seqbench3-int/std_list_sort/10/preset:gcc/allocator:glibc", names_one)
        python = compare_py_interpreter()
        if not os.path.isfile(COMPARE_PY) or python is None:
            self.skipTest(f"{COMPARE_PY} or a Python with scipy is missing (Debian packages "
                          "libbenchmark-tools and python3-scipy; tools/bootstrap installs them)")
        r = subprocess.run([python, COMPARE_PY, "--no-color", "benchmarks", one, two],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split() for line in r.stdout.splitlines()[3:] if line.strip()]
        shown = {row[0] for row in rows} - {"OVERALL_GEOMEAN"}
        self.assertEqual({n for n in shown if not n.endswith(("_pvalue", "_mean", "_median",
                                                              "_stddev", "_cv"))}, names_one)
        # Times in ns: the 0.25 µs sort of n=10 shows as 255 ns, not as 0.
        first = next(row for row in rows if row[0] == "seqbench3-int/std_list_sort/10/"
                     "preset:gcc/allocator:glibc")
        self.assertEqual(first[3:5], ["255", "255"], r.stdout)


class Export(FakeProgramsTest):
    def test_a_directory_written_before_allocators_gains_their_column_and_results_json(self):
        old = os.path.join(support.FIXTURES, "run-before-allocators")
        work = os.path.join(self.tmp, "old")
        shutil.copytree(old, work)
        os.remove(os.path.join(work, "report.md"))
        err = io.StringIO()
        self.assertEqual(main(["export", work, "--format", "csv,json,md"], out=io.StringIO(),
                              err=err), 0, err.getvalue())
        self.assertIn("wrote results.json, runs.csv, summary.csv, faults.csv, report.md",
                      err.getvalue())
        # Every figure of the old files comes back, under today's column
        # names; the free-text flags gave way to true/false columns.
        for name in ("runs.csv", "summary.csv", "faults.csv"):
            renamed = {} if name == "faults.csv" else {"size": "n", "count": "reps",
                                                       "repetition": "run"}
            before, after = (read_csv(os.path.join(d, name)) for d in (old, work))
            with self.subTest(file=name):
                self.assertEqual({r["allocator"] for r in after}, {"glibc"})
                self.assertEqual([{renamed.get(k, k): v for k, v in r.items() if k != "flags"}
                                  for r in before],
                                 [{renamed.get(k, k): r[renamed.get(k, k)] for k in b
                                   if k != "flags"} for r, b in zip(after, before)])
        data = load(os.path.join(work, "results.json"))
        names = {r["run_name"] for r in data["benchmarks"]}
        self.assertIn("seqbench4-smpclass/intrusive_rebuild_by_raw_pointers/100/preset:gcc/"
                      "allocator:glibc", names)
        self.assertIn("seqbench2-int/quick_sort_bidi_arg3/10/preset:gcc/allocator:glibc", names)
        self.assertEqual(len(names), len(read_csv(os.path.join(old, "summary.csv"))))
        self.assertEqual(data["context"]["host_name"], "")
        self.assertIn("did not record host_name, caches, load_avg",
                      data["context"]["seqbench_note"])
        report = support.read_text(os.path.join(work, "report.md"))
        self.assertIn("**Faults: 4 fault lines**", report)
        self.assertIn("for 8 of 8 runs", report)
        self.assertIn("rewritten by seqbench-report export", report)

    def test_export_writes_what_the_run_wrote(self):
        status, err, out = self.run_tool("--repeat", "2", "--programs",
                                         "seqbench3-int,seqbench2-int", "--no-plots")
        self.assertEqual(status, 0, err)
        written = {n: support.read_text(os.path.join(out, n))
                   for n in ("results.json", "runs.csv", "summary.csv")}
        for n in written:
            os.remove(os.path.join(out, n))
        self.assertEqual(main(["export", out, "--format", "json,csv"], out=io.StringIO(),
                              err=io.StringIO()), 0)
        for n, text in written.items():
            self.assertEqual(support.read_text(os.path.join(out, n)), text, n)

    def test_bad_exports_are_refused(self):
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        for argv, message in ((["export", empty], "not a result directory (no context.json)"),
                              (["export", os.path.join(self.tmp, "none")], "no such directory"),
                              (["export", empty, "--format", "xml"],
                               "--format takes json, csv, md, html")):
            with self.subTest(argv=argv):
                err = io.StringIO()
                self.assertEqual(main(argv, out=io.StringIO(), err=err), 2)
                self.assertIn(message, err.getvalue())


if __name__ == "__main__":
    unittest.main()
