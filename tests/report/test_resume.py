"""What a sweep leaves when it is stopped, and how --resume finishes it:
a SIGKILL at any moment, failed runs over two resumes, a signal before the
first run ends and after the last, a rerun into an unfinished directory,
and a context.json that is damaged or edited by hand."""
import copy
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import support
from seqbench_report.storage import files
from seqbench_report.measurement import presets, runner
from seqbench_report.storage import result_dir
from seqbench_report.cli import main
from test_cli import FakeProgramsTest, expected_cells, read_csv

EXES = ["seqbench1-int", "seqbench2-int", "seqbench3-int", "seqbench4-int"]
PER_ROUND = 5            # seqbench2 runs once per size


def context_of(out):
    return json.loads(support.read_text(os.path.join(out, "context.json")))


def ran(err):
    """The seq numbers of the measured runs a session's progress lines show."""
    return [int(m) for m in re.findall(r"^\[(\d+)/\d+\]", err, re.M)]


class ResumeTest(FakeProgramsTest):
    def sweep(self, *args, out="out", env=None):
        return self.run_tool("--programs", ",".join(EXES), "--warmup", "0", "--no-plots",
                             *args, out=out, env=env)

    def resume(self, out, *args, env=None):
        err = io.StringIO()
        with mock.patch.dict(os.environ, env or {}):
            status = main(["run", "--resume", out, "--no-plots", *args], out=io.StringIO(),
                          err=err)
        return status, err.getvalue()

    def assert_whole_sweep(self, out, repeat):
        runs = read_csv(os.path.join(out, "runs.csv"))
        self.assertEqual(len(runs), repeat * expected_cells(EXES, [10, 100], 100))
        keys = [(r["program"], r["type"], r["case"], r["n"], r["run"]) for r in runs]
        self.assertEqual(len(set(keys)), len(keys), "a run is in runs.csv twice")
        self.assertEqual(sorted({int(r["seq"]) for r in runs}),
                         list(range(1, repeat * PER_ROUND + 1)))
        left = [n for _, _, names in os.walk(out) for n in names if files.is_temporary(n)]
        self.assertEqual(left, [], "a hidden temporary file is left")
        state = context_of(out)["state"]
        self.assertEqual((state["complete"], state["status"], state["message"]),
                         (True, "complete", f"complete: {repeat * PER_ROUND} of "
                                            f"{repeat * PER_ROUND} runs"))


class Killed(ResumeTest):
    def wait_for(self, out, runs_ended):
        """Until context.json exists and raw/index.csv has runs_ended rows."""
        index = os.path.join(out, "raw", "index.csv")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(out, "context.json")) and (
                    runs_ended == 0 or os.path.exists(index)
                    and len(read_csv(index)) >= runs_ended):
                return
            time.sleep(0.01)
        self.fail(f"{runs_ended} runs did not end")

    def test_a_sigkill_at_any_moment_leaves_a_run_that_resume_finishes(self):
        # While the first run runs, and after 3 and 8 of the 10 runs.
        for runs_ended in (0, 3, 8):
            with self.subTest(runs_ended=runs_ended):
                out = os.path.join(self.tmp, f"killed-{runs_ended}")
                proc = subprocess.Popen(
                    [sys.executable, support.TOOL, "run", "--bin-dir", self.bin, "--preset",
                     "fake", "--programs", ",".join(EXES), "--sizes", "10,100", "--elements",
                     "1000", "--repeat", "2", "--warmup", "0", "--no-plots", "--out", out],
                    env=dict(os.environ, FAKE_SLEEP="1" if runs_ended == 0 else "0.1"),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.wait_for(out, runs_ended)
                proc.kill()
                proc.wait()
                if runs_ended == 0:
                    self.assertFalse(os.path.exists(os.path.join(out, "raw", "index.csv")))
                state = context_of(out)["state"]
                self.assertEqual((state["status"], state["complete"]), ("running", False))
                status, err = self.resume(out)
                self.assertEqual(status, 0, err)
                self.assert_whole_sweep(out, repeat=2)


def children_of(pid):
    """The processes whose parent is pid, from /proc."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(b")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == pid:
            found.append(int(name))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
    except OSError:
        return False
    return text[text.rfind(b")") + 2:].split()[0] != b"Z"


class KilledWithRunsInFlight(ResumeTest):
    def test_the_programs_end_with_the_tool(self):
        out = os.path.join(self.tmp, "killed")
        proc = subprocess.Popen(
            [sys.executable, support.TOOL, "run", "--bin-dir", self.bin, "--preset", "fake",
             "--programs", ",".join(EXES), "--sizes", "10", "--elements", "1000",
             "--repeat", "1", "--warmup", "0", "--jobs", "2", "--calibration", "0",
             "--no-plots", "--out", out],
            env=dict(os.environ, FAKE_SLEEP="30"), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        programs = []
        while time.monotonic() < deadline and len(programs) < 2:
            programs = children_of(proc.pid)
            time.sleep(0.02)
        self.assertEqual(len(programs), 2, "two runs at once did not start")
        proc.kill()
        proc.wait()
        time.sleep(0.3)
        self.assertEqual([p for p in programs if alive(p)], [],
                         "programs outlived the tool by 0.3 s")


class KilledDuringABuild(unittest.TestCase):
    def test_the_build_and_the_processes_it_started_end_with_the_tool(self):
        """A build is cmake, make and compilers: all of them end with the
        tool, not cmake alone."""
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        pids = os.path.join(tmp, "pids")
        # A stand-in for cmake --build: a shell (make) with two compilers.
        build = (f"echo $$ > {pids}.tmp; sleep 60 & echo $! >> {pids}.tmp; "
                 f"sleep 60 & echo $! >> {pids}.tmp; mv {pids}.tmp {pids}; wait")
        tool = subprocess.Popen(
            [sys.executable, "-c", "import sys; from seqbench_report.measurement import presets; "
             "presets._call(['sh', '-c', sys.argv[1]], '.', sys.stdout)", build],
            env=dict(os.environ, PYTHONPATH=support.TOOLS),
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(pids) and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(pids) as f:
            started = [int(t) for t in f.read().split()]
        self.assertEqual(len(started), 3)
        self.assertTrue(all(alive(p) for p in started))
        tool.kill()
        tool.wait()
        time.sleep(0.3)
        self.assertEqual([p for p in started if alive(p)], [],
                         "the build outlived the tool by 0.3 s")


class FailedRuns(ResumeTest):
    def test_failed_runs_run_again_and_a_run_done_once_is_not_run_again(self):
        # seqbench3-int (seq 4) and seqbench4-int (seq 5) fail: 3 of 5 done.
        status, err, out = self.sweep("--repeat", "1", "--keep-going",
                                      env={"FAKE_FAIL": "seqbench3-int,seqbench4-int"})
        self.assertEqual(status, 1, err)
        self.assertEqual(context_of(out)["state"]["jobs_done"], 3)
        # A directory that holds only the logs of a run that never started
        # is taken as empty.
        logs_only = os.path.join(self.tmp, "logs-only")
        os.makedirs(os.path.join(logs_only, "logs"))
        status, err, _ = self.sweep("--repeat", "1", out="logs-only")
        self.assertEqual(status, 0, err)
        # A new run into an unfinished run is pointed to --resume.
        again = self.sweep("--repeat", "1")
        self.assertEqual(again[0], 2)
        self.assertIn(f"--out {out}: holds an unfinished run (finished with 2 failed runs: 3 of "
                      f"5 runs done); `tools/seqbench-report run --resume {out}` finishes it",
                      again[1])

        # Neither a new run nor a resume writes into it while another holds it.
        held = result_dir.lock(out)
        try:
            self.assertIn(f"--out {out}: another seqbench-report is writing into it",
                          self.sweep("--repeat", "1", "--force")[1])
            status, err = self.resume(out)
            self.assertEqual(status, 2)
            self.assertIn(f"{out}: another seqbench-report is writing into it", err)
        finally:
            os.close(held)

        # The first resume runs both again; seqbench4-int fails once more.
        status, err = self.resume(out, "--keep-going", env={"FAKE_FAIL": "seqbench4-int"})
        self.assertEqual(status, 1, err)
        self.assertIn(f"resuming {out}: 3 of 5 runs were done", err)
        self.assertEqual(ran(err), [4, 5])
        state = context_of(out)["state"]
        self.assertEqual((state["jobs_done"], state["complete"], len(state["failures"])),
                         (4, False, 1))
        # The second runs seqbench4-int alone.
        status, err = self.resume(out)
        self.assertEqual(status, 0, err)
        self.assertIn(f"resuming {out}: 4 of 5 runs were done", err)
        self.assertEqual(ran(err), [5])
        self.assert_whole_sweep(out, repeat=1)
        self.assertEqual(len(context_of(out)["state"]["sessions"]), 3)
        # Each try of a run is in the index: seq 4 twice, seq 5 three times.
        index = read_csv(os.path.join(out, "raw", "index.csv"))
        self.assertEqual([(r["seq"], r["status"]) for r in index if r["seq"] in ("4", "5")],
                         [("4", "3"), ("5", "3"), ("4", "0"), ("5", "3"), ("5", "0")])


class Signals(ResumeTest):
    def with_signal(self, when, *args, out="out"):
        """A sweep in which SIGINT arrives: 'start N' as the Nth run starts,
        'after last' as the last run is recorded."""
        real_start, real_execute = runner.Stopper.start, runner.execute
        calls = []

        def start(stopper, command, *args, **kwargs):
            calls.append(command)
            if when == f"start {len(calls)}":
                stopper._handle(signal.SIGINT, None)
            return real_start(stopper, command, *args, **kwargs)

        def execute(*a, **kw):
            inner, stopper = kw["after_run"], kw["stopper"]

            def after_run(results):
                inner(results)
                if when == "after last" and results.jobs_done == results.jobs_planned:
                    stopper._handle(signal.SIGINT, None)
            return real_execute(*a, **dict(kw, after_run=after_run))

        with mock.patch.object(runner.Stopper, "start", start), \
                mock.patch.object(runner, "execute", execute):
            return self.sweep("--repeat", "1", *args, out=out)

    def test_a_signal_on_the_last_run_stops_it_and_one_after_it_stops_nothing(self):
        status, err, out = self.with_signal("start 5", out="last")
        self.assertEqual(status, 130, err)
        state = context_of(out)["state"]
        self.assertEqual((state["message"], state["interrupted_by"]),
                         ("interrupted after 4 of 5 runs", "SIGINT"))

        status, err, out = self.with_signal("after last", out="after")
        self.assertEqual(status, 0, err)
        self.assert_whole_sweep(out, repeat=1)
        self.assertIsNone(context_of(out)["state"]["interrupted_by"])

    def test_a_signal_before_the_first_run_ends_leaves_the_directory_as_it_was(self):
        fresh = os.path.join(self.tmp, "fresh")
        status, err, _ = self.with_signal("start 1", out="fresh")
        self.assertEqual(status, 130, err)
        self.assertIn("interrupted before any run ended; no result was written", err)
        self.assertFalse(os.path.exists(fresh))
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        self.assertEqual(self.with_signal("start 1", out="empty")[0], 130)
        self.assertEqual(os.listdir(empty), [])
        # And so the same command runs as if nothing had happened.
        status, err, _ = self.sweep("--repeat", "1", out="empty")
        self.assertEqual(status, 0, err)
        self.assert_whole_sweep(empty, repeat=1)

    def test_ctrl_c_during_a_build_ends_it_at_once_and_leaves_no_logs(self):
        def build(source_dir, preset, targets, log_path, **kwargs):
            with open(log_path, "ab") as log:
                log.write(b"$ cmake --build\n")
                presets._call(["sleep", "30"], source_dir, log)

        def interrupt(signum, frame):
            raise KeyboardInterrupt

        previous = signal.signal(signal.SIGALRM, interrupt)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        known = {"p": presets.Preset("p", os.path.join(self.tmp, "build-p"), True)}
        for existing in (False, True):
            with self.subTest(existing=existing):
                out = os.path.join(self.tmp, f"built-{existing}")
                if existing:
                    os.mkdir(out)
                err = io.StringIO()
                t0 = time.monotonic()
                signal.setitimer(signal.ITIMER_REAL, 0.3)      # Ctrl-C, 0.3 s in
                with mock.patch.object(presets, "load_presets", return_value=known), \
                        mock.patch.object(presets, "build", build):
                    status = main(["run", "--preset", "p", "--layouts", "1", "--out", out],
                                  out=io.StringIO(), err=err)
                self.assertLess(time.monotonic() - t0, 5.0)
                self.assertEqual(status, 130, err.getvalue())
                self.assertIn("no result was written", err.getvalue())
                self.assertEqual(os.path.exists(out), existing)
                if existing:
                    self.assertEqual(os.listdir(out), [])


class ChangedRuns(ResumeTest):
    """A complete run whose files are then changed or damaged: export and
    compare refuse it, naming the runs, and write nothing; --resume runs the
    changed runs again."""

    def setUp(self):
        super().setUp()
        status, err, self.out = self.sweep("--repeat", "1")
        self.assertEqual(status, 0, err)
        self.index = os.path.join(self.out, "raw", "index.csv")
        self.written = {n: support.read_text(os.path.join(self.out, n))
                        for n in ("context.json", "report.md", "results.json", "runs.csv")}

    def command(self, *argv):
        err = io.StringIO()
        return main(list(argv), out=io.StringIO(), err=err), err.getvalue()

    def assert_nothing_written(self):
        for name, text in self.written.items():
            self.assertEqual(support.read_text(os.path.join(self.out, name)), text, name)

    def test_each_row_records_the_digest_of_the_files_it_names(self):
        import hashlib
        rows = read_csv(self.index)
        self.assertEqual(len(rows), PER_ROUND)
        for row in rows:
            with open(os.path.join(self.out, row["file"]), "rb") as f:
                data = f.read()
            self.assertEqual(row["digest"], "sha256:" + hashlib.sha256(data).hexdigest())
            self.assertEqual(row["counts_digest"], "")

    def test_a_digit_changed_in_a_raw_output_is_refused_then_run_again(self):
        raw = os.path.join(self.out, "raw", "fake", "seqbench3-int-r1.out")
        with open(raw, "rb") as f:
            data = f.read()
        at = re.search(rb"\d\.\d", data).start()
        with open(raw, "wb") as f:
            f.write(data[:at] + (b"8" if data[at:at + 1] == b"9" else b"9") + data[at + 1:])
        for argv in (["export", self.out], ["compare", self.out, self.out]):
            status, err = self.command(*argv)
            self.assertEqual(status, 2, err)
            self.assertIn("1 run recorded there cannot be read back", err)
            self.assertIn("seqbench3-int-r1.out", err)
            self.assertIn("changed after the run wrote it", err)
        self.assert_nothing_written()
        # Run again on a slower machine, its output is not its first try's:
        # its own digest, the index's last row for it, is the one checked.
        status, err = self.resume(self.out, env={"FAKE_SCALE": "2"})
        self.assertEqual(status, 0, err)
        self.assertEqual(len(ran(err)), 1, err)           # that run alone, again
        tries = [r["digest"] for r in read_csv(self.index)
                 if r["file"] == "raw/fake/seqbench3-int-r1.out"]
        self.assertEqual(len(set(tries)), 2, tries)
        status, err = self.command("export", self.out)
        self.assertEqual(status, 0, err)
        status, err = self.resume(self.out)
        self.assertEqual(status, 2, err)
        self.assertIn("the run is complete; nothing to resume", err)
        self.assert_whole_sweep(self.out, 1)

    def test_a_damaged_index_is_refused_and_says_what_is_missing(self):
        text = support.read_text(self.index)
        header, *rows = text.splitlines(keepends=True)
        damages = {
            "header": (header.replace("executable", "exec") + "".join(rows),
                       f"{PER_ROUND} runs recorded there",
                       "line 2 of raw/index.csv names no run of the plan"),
            "row lost": (header + "".join(rows[:-1]), "1 run recorded there",
                         "1 more run that context.json records as done is not in "
                         "raw/index.csv"),
        }
        for name, (damaged, *said) in damages.items():
            with self.subTest(name):
                with open(self.index, "w", encoding="utf-8", newline="") as f:
                    f.write(damaged)
                status, err = self.command("export", self.out)
                self.assertEqual(status, 2, err)
                for text in said + ["nothing was written"]:
                    self.assertIn(text, err)
                self.assert_nothing_written()

    def test_an_index_without_digests_is_read_and_extended(self):
        """An index written by an earlier version: no digest columns. It is
        read as it is, and a resume's rows go under the current header."""
        rows = read_csv(self.index)
        old = [c for c in runner.INDEX_COLUMNS if c not in ("digest", "counts_digest")]
        lines = [runner._csv_line(old)] + [runner._csv_line([r[c] for c in old])
                                           for r in rows[:-1]]
        with open(self.index, "w", encoding="utf-8", newline="") as f:
            f.write("".join(lines))
        ctx = context_of(self.out)
        ctx["state"].update(complete=False, jobs_done=PER_ROUND - 1, status="interrupted")
        with open(os.path.join(self.out, "context.json"), "w", encoding="utf-8") as f:
            json.dump(ctx, f)
        status, err = self.resume(self.out)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(ran(err)), 1, err)
        index = read_csv(self.index)
        self.assertEqual(list(index[0]), runner.INDEX_COLUMNS)
        self.assertEqual([bool(r["digest"]) for r in index], [False] * (PER_ROUND - 1) + [True])
        self.assert_whole_sweep(self.out, 1)


class EditedContext(ResumeTest):
    """A resumable directory (two failed runs) whose context.json is then
    damaged or edited: --resume and export refuse it with one line."""

    def setUp(self):
        super().setUp()
        status, err, self.out = self.sweep("--repeat", "1", "--keep-going",
                                           env={"FAKE_FAIL": "seqbench3-int,seqbench4-int"})
        self.assertEqual(status, 1, err)
        self.context = context_of(self.out)

    def edited(self, edit):
        ctx = copy.deepcopy(self.context)
        edit(ctx)
        return json.dumps(ctx)

    def test_a_byte_that_is_not_utf8_in_the_run_files_is_named_in_one_line(self):
        with open(os.path.join(self.out, "raw", "index.csv"), "ab") as f:
            f.write(b"\xff\n")
        for argv in (["run", "--resume", self.out], ["export", self.out]):
            err = io.StringIO()
            self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
            # (after, for --resume, the line that says what it resumes)
            lines = [t for t in err.getvalue().splitlines() if "resuming" not in t]
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("raw/index.csv: not UTF-8 text", lines[0])
        other = os.path.join(self.tmp, "other")
        os.makedirs(other)
        with open(os.path.join(other, "runs.csv"), "wb") as f:
            f.write(b"program,type,preset,case,n,reps,us_per_sort\nseqbench3,int,fake,\xfe,10,1,1\n")
        err = io.StringIO()
        self.assertEqual(main(["compare", other, other, "--a-preset", "fake", "--b-preset",
                               "fake"], out=io.StringIO(), err=err), 2)
        self.assertIn("runs.csv: not UTF-8 text", err.getvalue())

    def test_each_damage_is_refused_with_what_is_wrong(self):
        def put(*path_value):
            *path, value = path_value

            def edit(ctx):
                node = ctx
                for k in path[:-1]:
                    node = node[k]
                node[path[-1]] = value
            return edit

        cases = [
            (self.edited(put("state", None)), "state must be an object, not null"),
            (self.edited(put("run", "sizes", [0])),
             "run.sizes must be a non-empty list of integers from 1 to 2147483647, not [0]"),
            (self.edited(put("run", "sizes", [])), "run.sizes must be a non-empty list"),
            (self.edited(put("run", "sizes", [10, 10])), "run.sizes lists a size twice"),
            (self.edited(put("run", "repeat", "3")),
             'run.repeat must be an integer from 1 to 1000, not "3"'),
            (self.edited(put("run", "repeat", 0)), "run.repeat must be an integer from 1"),
            (self.edited(put("run", "repeat", True)), "run.repeat must be an integer from 1"),
            (self.edited(put("run", "allocators", ["nosuch"])),
             "run.allocators holds 'nosuch', which this tool does not know (known: glibc, "),
            (self.edited(put("run", "executables", ["seqbench9-int"])),
             "run.executables holds 'seqbench9-int'"),
            (self.edited(put("run", "presets", [])), "run.presets must be a non-empty list"),
            (self.edited(put("run", "elements", 0)), "run.elements must be an integer from 1"),
            (self.edited(put("presets", "fake", None)), "presets.fake must be an object"),
            (self.edited(put("presets", "fake", "tick_counter", "resolution_ns", "x")),
             'presets.fake.tick_counter.resolution_ns must be a number, not "x"'),
            (self.edited(put("presets", "fake", "tick_counter", None)),
             "presets.fake.tick_counter must be an object, not null"),
            (self.edited(put("presets", "fake", "executables", None)),
             "presets.fake.executables must be an object, not null"),
            (self.edited(put("presets", "fake", "compiler_version", 1.5)),
             "presets.fake.compiler_version must be a text, not 1.5"),
            (self.edited(put("machine", None)), "machine must be an object, not null"),
            (self.edited(put("machine", "load_avg", "x")), "machine.load_avg must be a list"),
            (self.edited(put("run", "variants", [["fake", {}]])),
             "run.variants must be a list of [preset, allocator] pairs"),
            (self.edited(put("run", "warmup", 101)), "run.warmup must be an integer from 0 to 100"),
            (self.edited(put("run", "quadratic_limit", -5)),
             "run.quadratic_limit must be an integer from 0"),
            (self.edited(put("run", "pairs", [[10]])), "run.pairs must be a list of [n, "),
            (self.edited(put("run", "calibration", "2")), "run.calibration must be an integer"),
            (self.edited(put("run", "layouts", {"offsets": [], "seed": 1})),
             "run.layouts.offsets must be a non-empty list of byte offsets"),
            (self.edited(put("run", "layouts", {"offsets": [0], "seed": "x"})),
             "run.layouts.seed must be an integer"),
            (self.edited(put("state", "complete", "yes")),
             'state.complete must be true or false, not "yes"'),
            (self.edited(put("state", "sessions", None)), "state.sessions must be a list of "),
            (self.edited(put("state", "seconds", "x")), "state.seconds must be a number"),
            (self.edited(put("state", "narrowed", [{"program": "seqbench1", "width": "2"}])),
             "state.narrowed must be a list of {program, width} objects"),
            (self.edited(put("state", "placements", "x")), "state.placements must be a list"),
            (self.edited(put("presets", "fake", "sizeof_type", {"seqbench1-int": "4"})),
             "presets.fake.sizeof_type must map executables to sizes"),
            (self.edited(put("presets", "fake", "allocators", "glibc", None)),
             "presets.fake.allocators.glibc must be an object, not null"),
            (self.edited(put("machine", "caches", [1])),
             "machine.caches must be a list of objects"),
            (self.edited(put("machine", "cpu_mhz_now", {"min": "x"})),
             'machine.cpu_mhz_now.min must be a number, not "x"'),
            (self.edited(put("machine", "frequency_governors", "performance")),
             "machine.frequency_governors must be a list of texts"),
            (self.edited(put("warnings", None)), "warnings must be a list of texts, not null"),
            (self.edited(put("run", "measure", ["time", "ticks"])),
             'run.measure must be a non-empty list of time and counts, not ["time", "ticks"]'),
            (self.edited(put("run", "measure", ["counts"])), "run.counts must be an object"),
            ("[]", "the file must be an object, not []"),
            (json.dumps(self.context)[:200], "context.json is not JSON"),
            ("", "context.json is not JSON"),
            (b"{\"run\": \"\xff\"}", "context.json is not UTF-8 text"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with open(os.path.join(self.out, "context.json"), "wb") as f:
                    f.write(text if isinstance(text, bytes) else text.encode())
                for argv in (["run", "--resume", self.out], ["export", self.out]):
                    err = io.StringIO()
                    self.assertEqual(main(argv, out=io.StringIO(), err=err), 2, err.getvalue())
                    lines = err.getvalue().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(message, lines[0])
        # compare only shows what differs: a damaged context.json is no reason
        # to refuse, nor to fail.
        other = os.path.join(self.tmp, "other")
        shutil.copytree(self.out, other)
        with open(os.path.join(other, "context.json"), "w", encoding="utf-8") as f:
            json.dump({"presets": {"fake": "x"}, "machine": 5, "run": [], "state": None}, f)
        err = io.StringIO()
        self.assertEqual(main(["compare", self.out, other, "--out",
                               os.path.join(self.tmp, "cmp")], out=io.StringIO(), err=err),
                         0, err.getvalue())
        # What --resume needs beyond what export reads: where the programs
        # are, and the whole plan (a calibration left out would be taken as
        # none, and the resume would call a smaller plan complete).
        for text, message in [
                (self.edited(put("presets", "fake", "bin_dir", None)),
                 "presets.fake.bin_dir must be a text, not null"),
                *[(self.edited(lambda ctx, k=key: ctx["run"].pop(k)), f"run.{key} is missing")
                  for key in ("calibration", "layouts", "warmup")]]:
            with self.subTest(message=message):
                with open(os.path.join(self.out, "context.json"), "w", encoding="utf-8") as f:
                    f.write(text)
                err = io.StringIO()
                self.assertEqual(main(["run", "--resume", self.out], out=io.StringIO(),
                                      err=err), 2)
                self.assertIn(message, err.getvalue())


if __name__ == "__main__":
    unittest.main()
