"""How a stop request ends the running programs: at once, every one of
them, also a program that was being started when it came, and by SIGKILL a
program that does not end by itself; and what the tool keeps of a sweep
that a signal stops."""
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.measurement.stopper import Stopper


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

    def test_a_stop_sends_sigterm_to_every_running_program(self):
        # Each program ends on SIGTERM with a status of its own choosing; one
        # that never saw it would die by the SIGKILL that comes later.
        tmp = tempfile.mkdtemp(prefix="seqbench-stop-")
        self.addCleanup(shutil.rmtree, tmp)
        stopper = Stopper()
        procs = [stopper.start(["sh", "-c", f"trap 'exit {status}' TERM; : > {tmp}/{status}; "
                                            "while :; do sleep 0.05; done"],
                               None, None, subprocess.DEVNULL, subprocess.DEVNULL)
                 for status in (7, 8)]
        while len(os.listdir(tmp)) < 2:       # both shells have set their trap
            time.sleep(0.01)
        stopper._handle(signal.SIGTERM, None)
        ended = {stopper.wait_any().pid: None for _ in procs}
        self.assertEqual(set(ended), {p.pid for p in procs})
        self.assertEqual([p.returncode for p in procs], [7, 8])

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


class StagingLeftByAKilledTool(unittest.TestCase):
    def test_the_next_run_removes_a_dead_tools_staging_and_keeps_a_live_ones(self):
        from seqbench_report.measurement import builds as builds_mod
        top = tempfile.mkdtemp(prefix="seqbench-staging-test-")
        self.addCleanup(shutil.rmtree, top)
        ended = subprocess.Popen(["true"])
        ended.wait()
        dead = os.path.join(top, f"{builds_mod.STAGING_PREFIX}{ended.pid}-abc123")
        live = os.path.join(top, f"{builds_mod.STAGING_PREFIX}{os.getpid()}-def456")
        other = os.path.join(top, "someone-elses")
        for d in (dead, live, other):
            os.makedirs(os.path.join(d, "logs"))
        self.assertEqual(builds_mod.remove_stale_staging(top), [os.path.basename(dead)])
        self.assertEqual(sorted(os.listdir(top)), sorted(os.path.basename(d)
                                                         for d in (live, other)))


# A stand-in for the program that a stop finds running: once started it
# writes "started" to the log named by STOP_LOG and waits for SIGTERM, which
# it writes down too; then with STOP_MODE=finish it prints its whole output
# as the program would and ends well, with STOP_MODE=die it dies by the
# signal. Asked for its usage line (-1) it answers at once.
_HOLDING = """#!{python} -S
import os, signal, sys, time
real = {real!r}
if sys.argv[1:] != ["-1"]:
    got = []
    signal.signal(signal.SIGTERM, lambda signum, frame: got.append(signum))
    with open(os.environ["STOP_LOG"], "a") as log:
        log.write("started\\n")
    while not got:
        time.sleep(0.02)
    with open(os.environ["STOP_LOG"], "a") as log:
        log.write("SIGTERM\\n")
    if os.environ["STOP_MODE"] == "die":
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(30)
os.execv(real, [real] + sys.argv[1:])
"""


class StoppingTheTool(unittest.TestCase):
    """SIGINT or SIGTERM to the tool while a program runs, one run at a time:
    the three runs of the plan are seqbench1-int (done before the stop),
    seqbench3-int (running when it comes) and seqbench4-int (never started)."""
    EXES = ["seqbench1-int", "seqbench3-int", "seqbench4-int"]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-stop-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        real = os.path.join(self.tmp, "real")
        os.mkdir(self.bin)
        os.mkdir(real)
        support.write_fake_programs(self.bin, ["seqbench1-int", "seqbench4-int"])
        support.write_fake_programs(real, ["seqbench3-int"])
        held = os.path.join(self.bin, "seqbench3-int")
        with open(held, "w") as f:
            f.write(_HOLDING.format(python=sys.executable,
                                    real=os.path.join(real, "seqbench3-int")))
        os.chmod(held, 0o755)

    def stop(self, mode, signum):
        """Runs the tool into self.out until seqbench3-int has started, sends
        it signum and returns its exit status, stderr and what the held
        program logged."""
        self.out = os.path.join(self.tmp, f"out-{mode}-{signum.name}")
        self.log = self.out + ".log"
        proc = subprocess.Popen(
            [sys.executable, support.TOOL, "run", "--bin-dir", self.bin, "--preset", "fake",
             "--programs", ",".join(self.EXES), "--sizes", "10", "--elements", "100",
             "--repeat", "1", "--warmup", "0", "--jobs", "1", "--no-plots", "--out", self.out],
            env=dict(os.environ, STOP_LOG=self.log, STOP_MODE=mode),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + 60
        while not (os.path.exists(self.log) and "started" in support.read_text(self.log)):
            self.assertIsNone(proc.poll(), "the tool ended before seqbench3-int started")
            self.assertLess(time.monotonic(), deadline, "seqbench3-int never started")
            time.sleep(0.02)
        proc.send_signal(signum)
        _, err = proc.communicate(timeout=60)
        return proc.returncode, err, support.read_text(self.log).split()

    def index(self):
        with open(os.path.join(self.out, "raw", "index.csv"), newline="",
                  encoding="utf-8") as f:
            return [(r["executable"], r["status"]) for r in csv.DictReader(f)]

    def hidden(self):
        return [os.path.join(d, n) for d, _, names in os.walk(self.out) for n in names
                if n.startswith(".")]

    def test_the_running_program_gets_the_signal_and_leaves_nothing_half_written(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                status, err, logged = self.stop("die", signum)
                self.assertEqual(status, 130, err)
                # Passed on as SIGTERM, not left to the SIGKILL that follows.
                self.assertEqual(logged, ["started", "SIGTERM"])
                self.assertIn(f"seqbench-report: {signum.name}: interrupted after 1 of 3 runs",
                              err)
                self.assertEqual(self.index(), [("seqbench1-int", "0")])
                self.assertEqual(self.hidden(), [])
                self.assertEqual(sorted(os.listdir(os.path.join(self.out, "raw", "fake"))),
                                 ["seqbench1-int-r1.out"])
                state = json.loads(support.read_text(os.path.join(self.out,
                                                                  "context.json")))["state"]
                self.assertEqual((state["jobs_done"], state["jobs_planned"]), (1, 3))

    def test_a_run_that_ends_well_during_the_stop_is_kept(self):
        status, err, logged = self.stop("finish", signal.SIGTERM)
        self.assertEqual(status, 130, err)
        self.assertEqual(logged, ["started", "SIGTERM"])
        self.assertIn("interrupted after 2 of 3 runs", err)
        self.assertEqual(self.index(), [("seqbench1-int", "0"), ("seqbench3-int", "0")])
        self.assertTrue(os.path.getsize(os.path.join(self.out, "raw", "fake",
                                                     "seqbench3-int-r1.out")) > 0)
        with open(os.path.join(self.out, "runs.csv"), newline="", encoding="utf-8") as f:
            self.assertEqual(sorted({(r["program"], r["type"]) for r in csv.DictReader(f)}),
                             [("seqbench1", "int"), ("seqbench3", "int")])
        self.assertEqual(self.hidden(), [])


if __name__ == "__main__":
    unittest.main()
