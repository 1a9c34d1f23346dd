"""The allocations of the timed intervals: the preloaded counter on a probe
of known allocations, the intervals dealt out to the cases, and a real
counts run's figures against what the programs' code allocates."""
import os
import shutil
import subprocess
import tempfile
import unittest

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.measurement import allocations, counts
from test_counts import BIN_DIR, skip_unless_counted, temp_dir, tool, word_size
from test_cli import read_csv

# A probe of known allocations. Its intervals, each between two reads of
# CLOCK_MONOTONIC as the programs' are:
#   1. 7 new of an int and their 7 deletes, 3 mallocs (of 10, 20, 30 bytes)
#      and 2 frees, a realloc to 100 bytes and its free (the realloc counts
#      as a malloc call, the free as one more free);
#   2. nothing, with allocations on both sides of it;
#   3. in a forked child that ends with _exit, as a case runs: one new[] of
#      5 longs and its delete[].
PROBE = r"""
#include <cstdlib>
#include <ctime>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

static void tick() { timespec t; clock_gettime(CLOCK_MONOTONIC, &t); }
static void* volatile sink;

int main() {
  sink = std::malloc(1000);           // outside any interval
  std::free(sink);
  tick();
  for (int k = 0; k < 7; ++k) { int* p = new int(k); sink = p; delete p; }
  void* a = std::malloc(10); void* b = std::malloc(20); void* c = std::malloc(30);
  sink = a; sink = b; sink = c;
  std::free(a); std::free(b);
  c = std::realloc(c, 100); sink = c;
  std::free(c);
  tick();
  sink = new int(1);                  // between intervals
  tick();
  tick();
  delete static_cast<int*>(sink);
  pid_t child = fork();
  if (child == 0) {
    tick();
    long* q = new long[5]; sink = q; delete[] q;
    tick();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status == 0 ? 0 : 1;
}
"""


class Counter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        compiler = shutil.which("g++")
        if compiler is None:
            raise unittest.SkipTest("g++ is not installed")
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-alloc-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        source = os.path.join(cls.tmp, "probe.cpp")
        with open(source, "w") as f:
            f.write(PROBE)
        cls.probe = os.path.join(cls.tmp, "probe")
        # -fno-builtin keeps the compiler from taking out the pairs of
        # allocation and release it can see through.
        subprocess.run([compiler, "-O2", "-fno-builtin", "-o", cls.probe, source], check=True)
        cls.counter = allocations.counter_for(cls.probe, cls.tmp)
        if cls.counter is None:
            raise unittest.SkipTest("the counter cannot be built here")

    def test_each_interval_counts_its_own_calls_and_bytes(self):
        log = os.path.join(self.tmp, "probe.log")
        env = allocations.environment(dict(os.environ), self.counter, log)
        subprocess.run([self.probe], env=env, check=True)
        # new, malloc (other code), delete, free (other code), bytes.
        self.assertEqual(allocations.read_log(log), [
            [7, 4, 7, 3, 7 * 4 + 10 + 20 + 30 + 100],
            [0, 0, 0, 0, 0],
            [1, 0, 1, 0, 5 * 8],
        ])

    def test_a_log_that_is_not_whole_is_none(self):
        path = os.path.join(self.tmp, "damaged.log")
        for text in ("", "seqbench-alloc 1\n1 2 3 4", "seqbench-alloc 2\n1 2 3 4 5\n",
                     "seqbench-alloc 1\n1 2 x 4 5\n", "seqbench-alloc 1\n1 2 3 4\n"):
            with self.subTest(text=text):
                with open(path, "w") as f:
                    f.write(text)
                self.assertIsNone(allocations.read_log(path))
        self.assertIsNone(allocations.read_log(os.path.join(self.tmp, "absent.log")))


class ByCase(unittest.TestCase):
    def test_intervals_are_dealt_out_by_each_case_s_number(self):
        def records(*ks):
            return [{counts.INTERVALS: k} if k is not None else {} for k in ks]

        log = [[1, 0, 1, 0, 8], [2, 0, 2, 0, 16], [0, 1, 0, 1, 3], [5, 5, 5, 5, 5]]
        table = [
            ("one each", records(1, 1, 1, 1), [[1, 0, 1, 0, 8], [2, 0, 2, 0, 16],
                                               [0, 1, 0, 1, 3], [5, 5, 5, 5, 5]]),
            ("uneven", records(3, 0, 1), [[3, 1, 3, 1, 27], [0] * 5, [5, 5, 5, 5, 5]]),
            ("too few intervals", records(2, 3), None),
            ("too many", records(2, 1), None),
            ("a record that does not say", records(2, None, 2), None),
        ]
        for what, recs, expected in table:
            with self.subTest(what):
                got = allocations.by_case(log, recs)
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertEqual([[g[f] for f in counts.ALLOCATIONS] for g in got], expected)
        self.assertIsNone(allocations.by_case(None, records(1)))


class RealRun(unittest.TestCase):
    """A counts run of seqbench3-int, seqbench4-int and seqbench4-smpclass at
    n=1000: each case's allocations per sort against what its code asks
    for."""
    N = 1000

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        # A space and a % in the path: neither valgrind's file names nor LD_PRELOAD
        # may take them apart.
        cls.tmp = temp_dir(cls, "seqbench alloc 100% run-")
        if allocations.counter_for(os.path.join(BIN_DIR, "seqbench3-int"), cls.tmp) is None:
            raise unittest.SkipTest("these programs cannot take the counter of allocations "
                                    "(a sanitizer's allocator, or no C compiler for them)")
        cls.out = os.path.join(cls.tmp, "out")
        r = tool("run", "--measure", "counts", "--programs",
                 "seqbench3-int,seqbench4-int,seqbench4-smpclass", "--sizes", str(cls.N),
                 "--repeat", "1", "--bin-dir", BIN_DIR, "--preset", "built", "--no-plots",
                 "--out", cls.out)
        if r.returncode != 0:
            raise AssertionError(f"status {r.returncode}: {r.stderr}")
        cls.rows = {(row["program"] + "-" + row["type"], row["case_key"]): row
                    for row in read_csv(os.path.join(cls.out, "counts.csv"))}

    def per_sort(self, exe, key):
        row = self.rows[(exe, key)]
        return [round(float(row[f"{a}_per_element"]) * self.N, 6) for a in counts.ALLOCATIONS]

    def test_each_case_allocates_what_its_code_asks_for(self):
        n, pointer = self.N, word_size() // 8
        # Per sort: new, malloc, delete, free, bytes.
        table = [
            # The list sorts relink nodes and allocate nothing.
            ("seqbench3-int", "std_list_sort", [0, 0, 0, 0, 0]),
            ("seqbench3-int", "list_quick_sort", [0, 0, 0, 0, 0]),
            ("seqbench3-int", "vector_quick_sort", [0, 0, 0, 0, 0]),
            # One vector of a pointer per element, released after the end
            # tick.
            ("seqbench3-int", "vector_of_pointers_to_list_elements",
             [1, 0, 0, 0, pointer * n]),
            ("seqbench4-int", "pointer_vector_only", [1, 0, 0, 0, pointer * n]),
            # The pointers, then the new vector of values; the pointers and
            # the old values freed before the end tick.
            ("seqbench4-int", "pointer_sort_rebuild", [2, 0, 2, 0, (pointer + 4) * n]),
            ("seqbench4-int", "value_vector", [0, 0, 0, 0, 0]),
            ("seqbench4-int", "shared_ptr_vector", [0, 0, 0, 0, 0]),
            # Raw pointers and a vector of intrusive pointers: no record is
            # copied or freed.
            ("seqbench4-smpclass", "intrusive_rebuild_by_raw_pointers",
             [2, 0, 2, 0, 2 * pointer * n]),
            ("seqbench4-smpclass", "intrusive_ptr_vector", [0, 0, 0, 0, 0]),
        ]
        for exe, key, expected in table:
            with self.subTest(exe=exe, case=key):
                self.assertEqual(self.per_sort(exe, key), expected)

    def test_the_summary_and_report_show_them(self):
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as f:
            report = f.read()
        self.assertIn("the calls that allocate (a: operator new", report)
        self.assertRegex(report, r"\| sort pointers only \| [^|]* · 0\.00100 a · [48]\.00 B \|")
        # A case that allocates nothing says nothing of it.
        self.assertRegex(report, r"\| list::sort \| [^|·]*·[^|·]* i ·[^|·]* m \|")
