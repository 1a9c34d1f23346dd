"""How a stop request ends the running programs: at once, also a program
that was being started when it came, and by SIGKILL a program that does
not end by itself."""
import signal
import subprocess
import time
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.runner import Stopper


class EndingThePrograms(unittest.TestCase):
    def start_and_wait(self, stopper, command):
        t0 = time.monotonic()
        proc = stopper.start(command, None, None, subprocess.DEVNULL, subprocess.DEVNULL)
        self.assertIs(stopper.wait_any(), proc)
        return proc.returncode, time.monotonic() - t0

    def test_a_signal_while_the_program_starts_ends_it_at_once(self):
        stopper = Stopper()
        real = subprocess.Popen

        def popen(*args, **kwargs):
            proc = real(*args, **kwargs)
            stopper._handle(signal.SIGINT, None)     # before the stopper knows the program
            return proc

        with mock.patch("subprocess.Popen", popen):
            status, seconds = self.start_and_wait(stopper, ["sleep", "30"])
        self.assertEqual(status, -signal.SIGTERM)
        self.assertLess(seconds, 2.0)
        self.assertEqual(stopper.signal_name, "SIGINT")

    def test_a_program_that_ignores_sigterm_is_killed_soon_after(self):
        stopper = Stopper()
        previous = signal.signal(signal.SIGALRM,
                                 lambda s, f: stopper._handle(signal.SIGTERM, None))
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        signal.setitimer(signal.ITIMER_REAL, 0.3)      # the stop request, 0.3 s in
        with mock.patch.object(Stopper, "KILL_AFTER", 0.5):
            status, seconds = self.start_and_wait(stopper,
                                                  ["sh", "-c", "trap '' TERM; sleep 30"])
        self.assertEqual(status, -signal.SIGKILL)
        self.assertGreaterEqual(seconds, 0.8)
        self.assertLess(seconds, 3.0)


if __name__ == "__main__":
    unittest.main()


class StagingLeftByAKilledTool(unittest.TestCase):
    def test_the_next_run_removes_a_dead_tools_staging_and_keeps_a_live_ones(self):
        import os
        import shutil
        import tempfile
        from seqbench_report import run as run_mod
        top = tempfile.mkdtemp(prefix="seqbench-staging-test-")
        self.addCleanup(shutil.rmtree, top)
        ended = subprocess.Popen(["true"])
        ended.wait()
        dead = os.path.join(top, f"{run_mod.STAGING_PREFIX}{ended.pid}-abc123")
        live = os.path.join(top, f"{run_mod.STAGING_PREFIX}{os.getpid()}-def456")
        other = os.path.join(top, "someone-elses")
        for d in (dead, live, other):
            os.makedirs(os.path.join(d, "logs"))
        self.assertEqual(run_mod.remove_stale_staging(top), [os.path.basename(dead)])
        self.assertEqual(sorted(os.listdir(top)), sorted(os.path.basename(d)
                                                         for d in (live, other)))
