"""The progress of a sweep: one rewritten line on a terminal, a line per
run elsewhere, and a time left that the warm-up makes right."""
import io
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.measurement import progress as progress_mod
from seqbench_report.measurement.progress import Progress
from seqbench_report.measurement.jobs import plan, warm_up_jobs


class Terminal(io.StringIO):
    def isatty(self):
        return True


# Seconds one run of each executable takes, far from the relative costs
# that stand in before anything has run.
SECONDS = {"seqbench1-int": 4.0, "seqbench2-string": 0.5, "seqbench3-smpclass": 1.0}


def sweep():
    jobs = plan(["gcc"], list(SECONDS), [10, 100], 3, 1000, 100)
    return jobs, warm_up_jobs(jobs, 1)


class Lines(unittest.TestCase):
    def test_a_terminal_gets_one_line_rewritten_and_messages_between(self):
        jobs, _ = sweep()
        out = Terminal()
        p = Progress(jobs, out)
        for i, job in enumerate(jobs[:3]):
            p.before(i, job)
            p.after(job, 1.0)
        p.messages.write("FAULT: something\n")
        p.finish()
        text = out.getvalue()
        self.assertEqual(text.count("\n"), 1)                   # the message's own
        self.assertEqual(text.count("\r\x1b[K"), 4)             # 2 redraws, the message, the end
        self.assertIn("\r\x1b[KFAULT: something\n[3/", text)     # the line comes back after it
        self.assertTrue(text.endswith("\r\x1b[K"))

    def test_elsewhere_a_line_per_run(self):
        jobs, _ = sweep()
        out = io.StringIO()
        p = Progress(jobs, out)
        for i, job in enumerate(jobs):
            p.before(i, job)
        p.finish()
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), len(jobs))
        self.assertTrue(lines[0].startswith(f"[1/{len(jobs)}] elapsed 0:00, left ?: gcc/glibc "
                                            "seqbench1-int"))
        self.assertNotIn("\r", out.getvalue())
        self.assertIs(p.messages, out)


class TimeLeft(unittest.TestCase):
    def test_right_from_the_first_run_after_the_warm_up(self):
        jobs, warm = sweep()
        p = Progress(jobs, io.StringIO())
        for job in warm:
            p.warmed_up(job, SECONDS[job.exe])
        truth = sum(SECONDS[j.exe] for j in jobs)
        self.assertAlmostEqual(p.estimate_left(0), truth)
        for i, job in enumerate(jobs[:2]):
            p.after(job, SECONDS[job.exe])
            self.assertAlmostEqual(p.estimate_left(i + 1),
                                   sum(SECONDS[j.exe] for j in jobs[i + 1:]))

    def test_before_any_run_the_relative_costs_stand_in(self):
        jobs, _ = sweep()
        p = Progress(jobs, io.StringIO())
        self.assertIsNone(p.estimate_left(0))
        p.after(jobs[0], 4.0)        # seqbench1-int: 4 s for a cost of 0.55
        self.assertEqual(jobs[3].exe, "seqbench3-smpclass")
        with mock.patch.dict(progress_mod.RELATIVE_COST, {"seqbench3-smpclass": 1.1}):
            self.assertAlmostEqual(p.estimate_left(3) - p.estimate_left(4), 8.0, places=6)


if __name__ == "__main__":
    unittest.main()


class TimeLeftOfCounts(unittest.TestCase):
    def test_counts_runs_are_not_reckoned_by_the_timed_runs(self):
        from seqbench_report.measurement.jobs import plan_counts
        jobs, warm = sweep()
        counted = plan_counts(list(SECONDS), [10, 100], 1, 1000, 100, [("gcc", "glibc")], [0],
                              len(jobs) + 1)
        p = Progress(jobs + counted, io.StringIO())
        for job in warm:
            p.warmed_up(job, SECONDS[job.exe])
        # No counts run has ended: each is reckoned at SIMULATED times its
        # timed cost, not at a timed run's time.
        timed_left = sum(SECONDS[j.exe] for j in jobs)
        self.assertGreater(p.estimate_left(0), timed_left + 10 * SECONDS["seqbench3-smpclass"])
        # Once one has, the counts runs go by it.
        for job in counted:
            p.after(job, 30.0)
        self.assertAlmostEqual(p.estimate_left(len(jobs)), 30.0 * len(counted))
