"""The Slurm layer against a real one-host cluster (slurm_cluster): an array
runs every task with its own command line, environment and directory, and
nothing twice; a resubmit runs only what has not ended well; a cancelled
array resumes where it stopped. Skipped where the cluster cannot run."""
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Optional

import support  # noqa: F401
from slurm_cluster import Cluster
from seqbench_report.measurement import slurm, slurm_task
from seqbench_report.measurement.slurm import Settings, SlurmError, Task
from test_counts import BIN_DIR, skip_unless_counted, tool

CLUSTER = Cluster(cpus=4)
REASON = None
TIMEOUT = 60.0

# Prints what it was given; TASK_EXIT sets its status.
SHOW = """import json, os, sys
json.dump({"argv": sys.argv[1:], "value": os.environ.get("TASK_VALUE"), "cwd": os.getcwd(),
           "in_job": "SLURM_ARRAY_JOB_ID" in os.environ}, sys.stdout)
sys.stderr.write("said " + sys.argv[1])
sys.exit(int(os.environ.get("TASK_EXIT", "0")))
"""
# Sleeps, then adds a line to its run log: a run that was cut short adds none.
SLEEP = "import sys, time; time.sleep(2); open(sys.argv[1], 'a').write('ran\\n')"


def gcc_build_only() -> Optional[str]:
    """The cluster does not depend on the toolchain: its tests run with the
    gcc build's tests (the README's test command), not once per preset."""
    if BIN_DIR and os.path.realpath(os.path.dirname(BIN_DIR)) != os.path.realpath(
            os.path.join(support.SOURCE_DIR, "build")):
        return "the cluster is tested with the gcc build's tests"
    return None


def setUpModule():
    global REASON
    REASON = gcc_build_only() or CLUSTER.start()


def tearDownModule():
    CLUSTER.stop()


class OnTheCluster(unittest.TestCase):
    def setUp(self):
        if REASON is not None:
            self.skipTest(REASON)
        # A space and a % in the path: neither a shell nor Slurm's file
        # patterns may see them.
        self.work = tempfile.mkdtemp(prefix="slurm work 100% ")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.settings = Settings(time_limit="2")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def wait(self, job, tasks):
        return slurm.wait(job, tasks, self.work, self.settings, poll=0.2, timeout=TIMEOUT,
                          settle=0.2)


class AnArray(OnTheCluster):
    def show_task(self, k, env="own", exit_status=0, argv=None):
        os.makedirs(self.path("cwd", str(k)), exist_ok=True)
        if env == "own":
            env = {"PATH": os.environ["PATH"], "TASK_VALUE": f"v{k} '$HOME' `id`",
                   "TASK_EXIT": str(exit_status)}
        argv = argv or [sys.executable, "-c", SHOW, f"t{k}", "a b; echo $(x)", "*"]
        return Task(f"run-{k}", tuple(argv), env, self.path("out", f"{k}.out"),
                    self.path("out", f"{k}.err"), self.path("cwd", str(k)))

    def test_every_task_runs_as_given_and_a_resubmit_runs_only_what_did_not_end_well(self):
        good = [self.show_task(k) for k in range(10)] + [self.show_task(10, env=None)]
        failing = [self.show_task(11, exit_status=3),
                   self.show_task(12, argv=[self.path("no such program")])]
        tasks = good + failing
        job = slurm.submit(tasks, self.work, self.settings)
        outcomes = self.wait(job, tasks)
        self.assertEqual({i: (o.state, o.status) for i, o in outcomes.items()},
                         {**{t.id: ("done", 0) for t in good}, "run-11": ("failed", 3),
                          "run-12": ("failed", 127)})
        self.assertIn("cannot be started", outcomes["run-12"].error)
        for k, task in enumerate(tasks[:12]):
            with open(task.stdout, encoding="utf-8") as f:
                shown = json.load(f)
            own = task.env is not None
            self.assertEqual(shown, {"argv": [f"t{k}", "a b; echo $(x)", "*"],
                                     "value": f"v{k} '$HOME' `id`" if own else None,
                                     "cwd": task.cwd, "in_job": not own}, task.id)
            with open(task.stderr, encoding="utf-8") as f:
                self.assertEqual(f.read(), f"said t{k}")
        self.assertEqual(glob.glob(self.path("out", ".*")), [], "hidden files left behind")

        self.assertIsNone(slurm.submit(good, self.work, self.settings))
        changed = self.show_task(0, argv=[sys.executable, "-c", SHOW, "t0", "other"])
        self.assertEqual([t.id for t in slurm.pending([changed, *tasks], self.work)],
                         ["run-0", "run-11", "run-12"])

    def test_a_refused_submit_says_why(self):
        task = self.show_task(0)
        with self.assertRaisesRegex(SlurmError, "sbatch failed.*[Pp]artition"):
            slurm.submit([task], self.work, Settings(partition="nosuch"))
        with self.assertRaisesRegex(SlurmError, "not on PATH"):
            slurm.submit([task], self.work, Settings(sbatch=self.path("no-sbatch")))


class CancellingAndResuming(OnTheCluster):
    COUNT = 8

    def test_a_cancelled_array_resumes_with_the_rest_and_nothing_runs_twice(self):
        logs = [self.path("logs", f"{k}.log") for k in range(self.COUNT)]
        os.makedirs(self.path("logs"))
        tasks = [Task(f"sleep-{k}", (sys.executable, "-c", SLEEP, logs[k]), None,
                      self.path("out", f"{k}.out"), self.path("out", f"{k}.err"))
                 for k in range(self.COUNT)]

        def lines(path):
            try:
                with open(path, encoding="utf-8") as f:
                    return f.read().count("\n")
            except FileNotFoundError:
                return 0

        first = slurm.submit(tasks, self.work, self.settings, max_running=2)
        end = time.monotonic() + TIMEOUT
        while True:
            done = [t for t in tasks if slurm.outcome(t, self.work).state == "done"]
            running = list(slurm.active(first, self.settings).values()).count("RUNNING")
            # Past halfway with a task in its sleep, so that the cancel ends
            # one that runs as well as those that wait; and no task between
            # its log line and its marker.
            if (len(done) >= self.COUNT // 2 - 1 and running
                    and sum(map(lines, logs)) == len(done)):
                break
            self.assertLess(time.monotonic(), end, "the array did not get halfway")
            time.sleep(0.05)
        slurm.cancel(first, self.settings)
        outcomes = self.wait(first, tasks)
        states = [o.state for o in outcomes.values()]
        self.assertNotIn("failed", states)
        self.assertGreater(states.count("missing"), 0, "the cancel came too late")
        missing = [t for t in tasks if outcomes[t.id].state == "missing"]
        for t in missing:
            self.assertFalse(os.path.exists(t.stdout), f"{t.id} left an output")

        second = slurm.submit(tasks, self.work, self.settings, max_running=2)
        outcomes = self.wait(second, tasks)
        self.assertEqual({o.state for o in outcomes.values()}, {"done"})
        self.assertEqual([lines(p) for p in logs], [1] * self.COUNT)
        jobs = {t.id: slurm_task.read_marker(slurm_task.marker_path(
            slurm.state_dir(self.work), t.id))["job"] for t in tasks}
        self.assertEqual({i for i, j in jobs.items() if j == second}, {t.id for t in missing})


class SettingsFromTheEnvironment(unittest.TestCase):
    def test_settings(self):
        cases = [
            ({}, {}, Settings()),
            ({slurm.ENV_PARTITION: "fast", slurm.ENV_TIME: "30:00",
              slurm.ENV_OPTIONS: "--exclusive --comment='a b; c'"}, {},
             Settings("fast", "30:00", ("--exclusive", "--comment=a b; c"))),
            ({slurm.ENV_PARTITION: "fast"}, {"partition": "slow", "options": ["-N1"]},
             Settings("slow", None, ("-N1",))),
        ]
        for environ, given, expected in cases:
            with self.subTest(environ=environ, given=given):
                self.assertEqual(Settings.from_environment(environ, **given), expected)
        with self.assertRaisesRegex(SlurmError, slurm.ENV_OPTIONS):
            Settings.from_environment({slurm.ENV_OPTIONS: "'unclosed"})


if __name__ == "__main__":
    unittest.main()


class CountsRunOnTheCluster(OnTheCluster):
    """run --measure counts with --executor slurm: the same counts.csv as
    on this machine, and a cancelled array that a --resume completes with
    nothing run twice that had finished."""
    PLAN = ("run", "--measure", "counts", "--repeat", "1", "--no-plots", "--bin-dir", BIN_DIR,
            "--preset", "built")

    def setUp(self):
        super().setUp()
        skip_unless_counted()

    def test_the_cluster_counts_what_this_machine_counts(self):
        where = {}
        for executor in ("local", "slurm"):
            where[executor] = self.path(executor)
            r = tool(*self.PLAN, "--programs", "seqbench3-int", "--sizes", "10,100",
                     "--executor", executor, "--out", where[executor])
            self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(where["local"], "counts.csv"), "rb") as f:
            local = f.read()
        with open(os.path.join(where["slurm"], "counts.csv"), "rb") as f:
            self.assertEqual(f.read(), local)
        self.assertIn(b",bytes_asked_per_element", local)
        self.assertRegex(local.decode(), r"vector_of_pointers_to_list_elements,10,.*,0\.1,0,0,0,8\r?\n")
        # Nothing of the array is left among the raw outputs.
        left = [p for p in glob.glob(os.path.join(where["slurm"], "raw", "**", "*slurm*"),
                                     recursive=True)]
        self.assertEqual(left, [])

    def test_a_cancelled_array_resumes_with_the_rest(self):
        out = self.path("cut")
        argv = [sys.executable, support.TOOL, *self.PLAN, "--programs",
                "seqbench1-int,seqbench1-double,seqbench3-int,seqbench4-int",
                "--sizes", "10,100", "--executor", "slurm", "--out", out]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        markers = os.path.join(slurm.state_dir(os.path.join(out, "raw", ".slurm")),
                               slurm_task.MARKER_DIR)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and len(glob.glob(os.path.join(markers,
                                                                          "*.json"))) < 4:
            time.sleep(0.1)
        jobs = {line.split()[0] for line in subprocess.run(
            ["squeue", "-h", "-o", "%A"], capture_output=True, text=True).stdout.split()}
        for job in jobs:
            slurm.cancel(job)
        _, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn("a --resume runs it again", err)
        first = self.index(out)
        r = tool("run", "--resume", out, "--executor", "slurm")
        self.assertEqual(r.returncode, 0, r.stderr)
        again = self.index(out)
        # Every run once, those of the first array kept as they were.
        self.assertEqual(sorted(again), sorted(set(again)))
        self.assertEqual(len(again), 8)
        self.assertLessEqual(set(first), set(again))

    @staticmethod
    def index(out):
        with open(os.path.join(out, "raw", "index.csv"), newline="", encoding="utf-8") as f:
            return [row["seq"] for row in csv.DictReader(f) if row["status"] == "0"]
