"""The costs per function of a sort whose calls are known: tests/counts_probe
(sort_probe.cpp) run under callgrind with the report tool's own options, its
records read with the tool's own reader of functions (measurement.profiles).

  test_sort_probe.py --marked ON|OFF PROBE

An insertion sort of n ints in descending order calls its comparator
n(n-1)/2 times. The comparator's calls must be exactly that; its self
instructions the same whole number per call at every n; the sort's own self
instructions a fixed number per comparison (each moves one element) plus a
fixed number per element; and the functions' self counts must add up to the
case's record less its frame's.

Exit status 77 (CTest's skip) when valgrind is not installed or the build
does not mark its intervals, with the reason on stdout.
"""
import shutil
import subprocess
import sys
import tempfile
import unittest

import probe_harness
from probe_harness import counting_skip_reason, word_size
from seqbench_report.measurement import counts, profiles  # noqa: E402
SIZES = (40, 10, 100, 70)
COMPARATOR = "(anonymous namespace)::probe_less(const int*, const int*)"
SORT = "(anonymous namespace)::probe_sort(int*, unsigned long)"

PROBE = ""
MARKED = ""


def skip_reason():
    if PROBE and word_size(PROBE) != 64:
        # 32-bit PIC code calls a thunk for its GOT from the comparator, and
        # its size_t is unsigned int: the known shape below is x86-64's.
        return "skipped: the probe's known shape is that of x86-64 code"
    return counting_skip_reason(MARKED)


class SortUnderCallgrind(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        record_dir = tempfile.mkdtemp(prefix="seqbench-sort-probe-")
        cls.addClassCleanup(shutil.rmtree, record_dir)
        r = subprocess.run(counts.command([PROBE, *map(str, SIZES)], record_dir),
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"the probe under callgrind ended with status "
                                 f"{r.returncode}: {r.stderr}")
        cls.output = r.stdout
        cls.records = counts.read_records(record_dir)
        found = profiles.dump_files(record_dir)
        cls.cases = {}
        for k, n in enumerate(SIZES, 1):
            with open(found[("case", k)], encoding="utf-8") as f:
                case = profiles.parse(f.read())
            with open(found[("frame", k)], encoding="utf-8") as f:
                frame = profiles.parse(f.read())
            cls.cases[n] = {x.name: x for x in profiles.net(case, frame)}

    def test_the_output_counts_every_pair(self):
        self.assertEqual(self.output, "".join(f"case {k}: n {n}, compared {n * (n - 1) // 2}\n"
                                              for k, n in enumerate(SIZES, 1)))

    def test_the_comparator_is_called_once_per_pair_at_a_fixed_cost(self):
        per_call = set()
        for n, functions in self.cases.items():
            less = functions[COMPARATOR]
            self.assertEqual(less.calls, n * (n - 1) // 2, n)
            self.assertEqual(less.self_events["Ir"] % less.calls, 0, n)
            per_call.add(less.self_events["Ir"] // less.calls)
            # It calls nothing: inclusive is self.
            self.assertEqual(less.inclusive, less.self_events, n)
        self.assertEqual(len(per_call), 1, per_call)
        self.assertGreater(per_call.pop(), 2)

    def test_the_sort_costs_a_fixed_sum_per_comparison_and_per_element(self):
        # self = a * comparisons + b * (n - 1) + c: three sizes fix a, b, c,
        # the fourth must fit them.
        def own(n):
            return self.cases[n][SORT].self_events["Ir"]

        def pairs(n):
            return n * (n - 1) // 2
        (n1, n2, n3), n4 = (10, 40, 70), 100
        rows = [(pairs(n), n - 1, 1, own(n)) for n in (n1, n2, n3)]
        # Solve the 3x3 system by elimination (the values are small integers).
        det = _det([r[:3] for r in rows])
        coefficients = []
        for col in range(3):
            m = [list(r[:3]) for r in rows]
            for i in range(3):
                m[i][col] = rows[i][3]
            coefficients.append(_det(m) / det)
        a, b, c = coefficients
        for x in (a, b, c):
            self.assertTrue(abs(x - round(x)) < 1e-9, coefficients)
        self.assertEqual(round(a) * pairs(n4) + round(b) * (n4 - 1) + round(c), own(n4))
        self.assertGreater(a, 0)
        # The sort's inclusive counts hold the comparator's.
        for n, functions in self.cases.items():
            self.assertEqual(functions[SORT].inclusive["Ir"],
                             own(n) + functions[COMPARATOR].self_events["Ir"], n)

    def test_the_self_counts_add_up_to_the_record_less_its_frame(self):
        for n, record in zip(SIZES, self.records):
            functions = self.cases[n]
            for e in counts.EVENTS:
                self.assertEqual(sum(f.self_events[e] for f in functions.values()),
                                 record[e] - record[counts.FRAME + e], (n, e))
            # What is left beside the sort and its comparator is the few
            # instructions of the marks: the frame came off.
            rest = sum(f.self_events["Ir"] for name, f in functions.items()
                       if name not in (SORT, COMPARATOR))
            self.assertLessEqual(abs(rest), 10, (n, {k: v.self_events["Ir"]
                                                     for k, v in functions.items()}))


def _det(m):
    return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))


if __name__ == "__main__":
    sys.exit(probe_harness.main(sys.modules[__name__], skip_reason))
