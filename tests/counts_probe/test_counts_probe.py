"""The counts of a timed interval whose work is known: tests/counts_probe
(counts_probe.cpp) run under callgrind with the report tool's own options
and read back with its own reader.

  test_counts_probe.py --marked ON|OFF PROBE

Each case of the probe counts a volatile to n inside its interval and to a
million before and after it. Its records must be one per case in the order
the cases ran; the loop must cost the same whole number of instructions per
step at every n (and exactly two data reads and one data write, as the
volatile demands); what is left over at a given n (the two tick reads and the
toggles) must be small and the same in every case, so that none of the two
million steps outside is counted; and two runs must count the same.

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
from seqbench_report.measurement import counts  # noqa: E402
# Out of order, so that a record matched to the wrong case shows; 0 has the
# interval hold the tick reads and the toggles alone.
SIZES = (3000, 0, 10000, 1000)
# What an interval may hold beyond the loop: two clock reads and two toggles.
CONSTANT_LIMIT = 200
# What may be left of it once the frame is taken off: the empty interval's
# call of its work against the probe's inline loop. 32-bit code sets up its
# PIC register and pushes its arguments around both calls of the clock, so
# the two frames differ by a few more instructions there.
FRAME_SLACK = {64: 10, 32: 24}

PROBE = ""
MARKED = ""


def expected_output(sizes):
    return "".join(f"case {k}: n {n}, counted {n}\n" for k, n in enumerate(sizes, 1))


def skip_reason():
    return counting_skip_reason(MARKED)


def run_counted(test, sizes):
    """The probe's output and records, run under callgrind as the report tool
    runs a program."""
    record_dir = tempfile.mkdtemp(prefix="seqbench-counts-probe-")
    test.addClassCleanup(shutil.rmtree, record_dir)
    r = subprocess.run(counts.command([PROBE, *map(str, sizes)], record_dir),
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError(f"the probe under callgrind ended with status {r.returncode}: "
                             f"{r.stderr}{counts.log_lines(record_dir)}")
    return r.stdout, counts.read_records(record_dir), counts.log_lines(record_dir)


class ProbeUnderCallgrind(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.runs = [run_counted(cls, SIZES) for _ in range(2)]
        cls.records = cls.runs[0][1]
        # The loop's cost per step from the cases at 1000 and 3000.
        by_n = dict(zip(SIZES, cls.records))
        cls.step = {e: (by_n[3000][e] - by_n[1000][e]) / 2000 for e in ("Ir", "Dr", "Dw", "Bc")}

    def test_one_record_per_case_and_the_output_unchanged(self):
        for output, records, said in self.runs:
            self.assertEqual(output, expected_output(SIZES))
            self.assertEqual(len(records), len(SIZES))
            self.assertEqual(said, [])

    def test_each_step_costs_the_same_whole_number_of_instructions(self):
        step = self.step
        self.assertTrue(float(step["Ir"]).is_integer() and step["Ir"] > 0, step)
        # The volatile is read for the test and read and written for the
        # increment: g++ reads it twice and writes once, clang++ increments it
        # in place, which callgrind counts as one write. One test, so one
        # branch, whatever the compiler.
        self.assertIn((step["Dr"], step["Dw"]), ((2, 1), (1, 1)), step)
        self.assertEqual(step["Bc"], 1, step)
        # The pair 1000, 10000 gives the same cost per step.
        by_n = dict(zip(SIZES, self.records))
        for e, per in step.items():
            self.assertEqual(by_n[10000][e] - by_n[1000][e], 9000 * per, e)

    def test_only_the_interval_is_counted(self):
        # What each case counts beyond its steps: the same in every case
        # with steps, and small; one of the million steps before or after
        # the interval counted would show. At n = 0 the loop only
        # tests.
        per = int(self.step["Ir"])
        left = {n: r["Ir"] - per * n for n, r in zip(SIZES, self.records)}
        constant = left[1000]
        self.assertEqual({left[n] for n in SIZES if n > 0}, {constant}, left)
        self.assertLess(constant, CONSTANT_LIMIT,
                        f"{constant} instructions in each interval beyond its {per} per step")
        self.assertLessEqual(left[0], constant, left)

    def test_the_frame_taken_off_leaves_the_loop_alone(self):
        # Each record carries its interval's frame, counted as an empty
        # interval; taken off, what is left beyond the steps is the loop's
        # entry and exit and the difference between the empty interval's
        # call of its work and the probe's own, a handful of instructions.
        per = int(self.step["Ir"])
        for n, record in zip(SIZES, self.records):
            self.assertEqual(record[counts.INTERVALS], 1, n)
            frame = record[counts.FRAME + "Ir"]
            self.assertGreater(frame, 20, n)
            left = counts.figures(record)["instructions"] - per * n
            self.assertLessEqual(abs(left), FRAME_SLACK[word_size(PROBE)],
                                 f"n = {n}: {left} instructions beyond the steps, the frame "
                                 f"of {frame} taken off")

    def test_two_runs_count_the_same(self):
        self.assertEqual(self.runs[0][1], self.runs[1][1])


class ProbeAlone(unittest.TestCase):
    def test_outside_valgrind_the_probe_runs_as_it_does_under_it(self):
        r = subprocess.run([PROBE, *map(str, SIZES)], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, expected_output(SIZES))


if __name__ == "__main__":
    sys.exit(probe_harness.main(sys.modules[__name__], skip_reason))
