"""Counts: callgrind's records of real runs of this build's programs
(SEQBENCH_BIN_DIR) read, kept and paired with the programs' outputs; the cost
model and the agreement of two runs on hand-worked figures; `run --measure
counts` end to end; and what it refuses before running anything."""
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report.measurement import counts, launch
from seqbench_report.judgement import count_cells as cells_mod
from seqbench_report.writers import counts_text
from seqbench_report.cli import main
from seqbench_report.measurement.parse import parse_output
from seqbench_report.core.programs import PROGRAMS
from seqbench_report.measurement.records import Measurement
from test_cli import expected_cells, read_csv

BIN_DIR = os.environ.get("SEQBENCH_BIN_DIR")


def counts_skip_reason():
    """Why this machine cannot count the build's programs (None: it can)."""
    if not BIN_DIR or not os.path.isdir(BIN_DIR):
        return "SEQBENCH_BIN_DIR names no build's bin directory"
    if counts.valgrind_version() is None:
        return f"valgrind is not installed (Debian package {counts.PACKAGE})"
    if not counts.marked(launch.build_dir_of(BIN_DIR)):
        return f"the build of {BIN_DIR} does not mark its timed intervals for callgrind"
    refusal = counts.build_refusal(launch.build_dir_of(BIN_DIR))
    if refusal:
        return f"the build of {BIN_DIR} cannot be counted: {refusal}"
    return None


# Most instructions one interval's frame may count, by word size.
FRAME_MOST = {64: 100, 32: 300}


def word_size(exe="seqbench1-int"):
    """32 or 64: the ELF class of the build's executables."""
    with open(os.path.join(BIN_DIR, exe), "rb") as f:
        return 32 if f.read(5)[4:5] == b"\x01" else 64


def skip_unless_counted():
    reason = counts_skip_reason()
    if reason:
        raise unittest.SkipTest(reason)


def temp_dir(owner, prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    owner.addClassCleanup(shutil.rmtree, path)
    return path


def counted_run(owner, exe, args):
    """A real program run under callgrind as the tool runs it: its output and
    the directory of its callgrind files."""
    record_dir = temp_dir(owner, "seqbench-counts-")
    env = launch.bound_environments({}, [("p", "a")])[("p", "a")]
    r = subprocess.run(counts.command([os.path.join(BIN_DIR, exe), *args], record_dir),
                       capture_output=True, timeout=120, env=env)
    if r.returncode != 0:
        raise AssertionError(f"{exe} {' '.join(args)} under callgrind: status {r.returncode}, "
                             f"{r.stderr!r}")
    return r.stdout, record_dir


def callgrind_files(record_dir):
    return sorted(n for n in os.listdir(record_dir) if n.startswith("callgrind.out."))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class RealRecords(unittest.TestCase):
    """seqbench2-int 100 3: six cases in one process, each in a child of it."""
    ARGS = ["100", "3"]

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        output, cls.dir = counted_run(cls, "seqbench2-int", cls.ARGS)
        cls.parsed = parse_output("seqbench2-int", cls.ARGS, output)
        cls.records = counts.read_records(cls.dir)

    def test_each_case_has_one_record_with_every_event(self):
        cases = len(self.parsed.rows)
        self.assertEqual(cases, len(PROGRAMS["seqbench2"].cases_for("int")))
        by_case, others = {}, 0
        for name in callgrind_files(self.dir):
            dump = counts.parse_dump(read(os.path.join(self.dir, name)))
            if dump is None:
                # A process's last file, written at its end, is no case's.
                others += 1
                continue
            key = (dump.kind, dump.number)
            self.assertNotIn(key, by_case)
            by_case[key] = dump
        self.assertEqual(sorted(by_case), sorted((kind, k) for k in range(1, cases + 1)
                                                 for kind in ("case", "frame")))
        self.assertGreaterEqual(others, 1)
        for (kind, number), dump in by_case.items():
            events = dump.events
            self.assertEqual(tuple(events), counts.EVENTS)
            self.assertTrue(all(isinstance(v, int) and v >= 0 for v in events.values()), events)
            # seqbench2 times each case's sorts in one interval, and its
            # frame is as many empty intervals.
            self.assertEqual(dump.intervals, 1, (kind, number))
            # Every interval reads, writes, branches and misses a cache line.
            for e in ("Ir", "Dr", "Dw", "Bc", "I1mr") + (("Bcm", "D1mr") if kind == "case" else ()):
                self.assertGreater(events[e], 0, (kind, number, e))
        for number in range(1, cases + 1):
            frame = by_case["frame", number].events
            # The marks, two tick reads and a call: some tens of instructions
            # (32-bit glibc's clock read takes about 80).
            self.assertLess(frame["Ir"], FRAME_MOST[word_size()], number)
            self.assertEqual(self.records[number - 1], {
                **by_case["case", number].events, counts.INTERVALS: 1,
                **{counts.FRAME + e: v for e, v in frame.items()}})

    def test_records_survive_their_csv(self):
        text = counts.records_text(self.records)
        self.assertEqual(text.splitlines()[0], ",".join(counts.RECORD_COLUMNS))
        self.assertEqual(len(text.splitlines()), 1 + len(self.records))
        self.assertEqual(counts.parse_records_text(text), self.records)

    def test_a_damaged_records_csv_is_refused(self):
        allocated = [{**r, **dict.fromkeys(counts.ALLOCATIONS, 3)} for r in self.records]
        self.assertEqual(counts.parse_records_text(counts.records_text(allocated)), allocated)
        lines = counts.records_text(allocated).splitlines(keepends=True)
        cut = lines[2].rstrip("\n").rsplit(",", 1)[0] + "\n"
        fields = lines[1].split(",")
        not_whole = ",".join([fields[0], "1.5", *fields[2:]])

        def blanked(column: str) -> str:
            row = lines[2].rstrip("\n").split(",")
            row[counts.RECORD_COLUMNS.index(column)] = ""
            return "".join(lines[:2]) + ",".join(row) + "\n" + "".join(lines[3:])

        damaged = {
            "empty": "",
            "another header": lines[0].replace("Ir", "instructions") + "".join(lines[1:]),
            "a row cut short": "".join(lines[:2]) + cut + "".join(lines[3:]),
            "a row out of place": lines[0] + lines[2] + lines[1] + "".join(lines[3:]),
            "a count not a whole number": lines[0] + not_whole + "".join(lines[2:]),
            "part of a frame": blanked(counts.FRAME + counts.EVENTS[-1]),
            "part of its allocations": blanked(counts.ALLOCATIONS[-1]),
        }
        for what, text in damaged.items():
            with self.subTest(what):
                with self.assertRaises(counts.CountsError):
                    counts.parse_records_text(text)

    def test_damaged_callgrind_files_are_refused(self):
        names = callgrind_files(self.dir)
        dumps = {n: counts.parse_dump(read(os.path.join(self.dir, n))) for n in names}
        numbered = {d.number: n for n, d in dumps.items() if d is not None and d.kind == "case"}
        frames = {d.number: n for n, d in dumps.items() if d is not None and d.kind == "frame"}

        def copy():
            path = tempfile.mkdtemp(prefix="seqbench-counts-damaged-", dir=self.dir)
            for n in names:
                shutil.copy(os.path.join(self.dir, n), path)
            return path

        def cut_before_summary(path):
            name = os.path.join(path, numbered[2])
            text = read(name)
            with open(name, "w", encoding="utf-8") as f:
                f.write(text[:text.index("\nsummary:")])

        def not_callgrind(path):
            with open(os.path.join(path, numbered[2]), "w", encoding="utf-8") as f:
                f.write("==1== valgrind's log, not a record\n")

        def twice(path):
            shutil.copy(os.path.join(path, numbered[2]), os.path.join(path, "callgrind.out.1.9"))

        def one_missing(path):
            os.remove(os.path.join(path, numbered[2]))

        def a_frame_missing(path):
            os.remove(os.path.join(path, frames[2]))

        def a_frame_of_other_intervals(path):
            name = os.path.join(path, frames[2])
            text = read(name).replace("frame 2 intervals 1", "frame 2 intervals 3")
            with open(name, "w", encoding="utf-8") as f:
                f.write(text)

        for damage in (cut_before_summary, not_callgrind, twice, one_missing, a_frame_missing,
                       a_frame_of_other_intervals):
            with self.subTest(damage.__name__):
                path = copy()
                damage(path)
                with self.assertRaises(counts.CountsError):
                    counts.read_records(path)


class RealPairing(unittest.TestCase):
    """seqbench1-int 100 3 -na 1000 1: the quadratic rows run at n=100 only."""
    ARGS = ["100", "3", "-na", "1000", "1"]

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        output, record_dir = counted_run(cls, "seqbench1-int", cls.ARGS)
        cls.parsed = parse_output("seqbench1-int", cls.ARGS, output)
        cls.records = counts.read_records(record_dir)
        cases = PROGRAMS["seqbench1"].cases_for("int")
        cls.quadratic = [r for r, c in enumerate(cases) if c.quadratic]

    def test_the_cases_run_entry_by_entry_and_the_left_out_rows_have_no_record(self):
        rows = len(self.parsed.rows)
        self.assertEqual(len(self.quadratic), 4)
        self.assertEqual([r for r in range(rows) if self.parsed.rows[r].cells[1].skipped],
                         self.quadratic)
        order = counts.case_order(self.parsed)
        self.assertEqual(order, [(r, 0) for r in range(rows)]
                         + [(r, 1) for r in range(rows) if r not in self.quadratic])
        self.assertEqual(len(self.records), len(order))

    def test_each_record_goes_to_its_cell(self):
        paired = counts.pair(self.parsed, self.records)
        self.assertEqual(len(paired), len(self.records))
        # 1000 elements sorted once take several times the instructions of
        # 100 sorted three times: a record paired with the wrong entry shows.
        for r in range(len(self.parsed.rows)):
            if r not in self.quadratic:
                self.assertGreater(paired[(r, 1)]["Ir"], 2 * paired[(r, 0)]["Ir"], r)
        # The quadratic sorts at n=100 cost more than the n log n ones.
        slowest_fast = max(paired[(r, 0)]["Ir"] for r in range(len(self.parsed.rows))
                           if r not in self.quadratic)
        self.assertGreater(paired[(self.quadratic[0], 0)]["Ir"], slowest_fast)

    def test_a_number_of_records_that_does_not_fit_is_refused(self):
        for records in (self.records[:-1], self.records + self.records[:1], []):
            with self.subTest(len(records)):
                with self.assertRaisesRegex(counts.CountsError,
                                            f"recorded {len(records)} cases, the output shows "
                                            f"{len(self.records)}"):
                    counts.pair(self.parsed, records)


class RecordOrder(unittest.TestCase):
    def test_records_are_in_the_order_of_their_case_numbers_not_their_file_names(self):
        # One process's dumps numbered past 9 (.10 sorts before .2), and the
        # children's pids wrapped (300 sorts before 32767): case k counts k
        # instructions.
        names = {1: "callgrind.out.32767", 2: "callgrind.out.300", 3: "callgrind.out.301.2",
                 **{k: f"callgrind.out.301.{k}" for k in range(4, 12)}}
        record_dir = tempfile.mkdtemp(prefix="seqbench-counts-order-")
        self.addCleanup(shutil.rmtree, record_dir)
        for number, name in names.items():
            for kind, suffix in (("case", ""), ("frame", ".f")):
                values = events(Ir=number if kind == "case" else 100 + number)
                with open(os.path.join(record_dir, name + suffix), "w", encoding="utf-8") as f:
                    f.write(f"# callgrind format\nversion: 1\ncmd: seqbench1-int\n"
                            f"desc: Trigger: Client Request: {kind} {number} intervals 1\n"
                            f"events: {' '.join(values)}\n"
                            f"summary: {' '.join(map(str, values.values()))}\n")
        records = counts.read_records(record_dir)
        self.assertEqual([r["Ir"] for r in records], list(range(1, 12)))
        self.assertEqual([r[counts.FRAME + "Ir"] for r in records], list(range(101, 112)))


def events(**given):
    """All thirteen events, 0 unless given."""
    return {e: given.get(e, 0) for e in counts.EVENTS}


class CostModel(unittest.TestCase):
    W = counts.COST

    def test_estimated_cycles_of_a_hand_worked_table(self):
        w = self.W
        table = [
            # Instructions alone; data reads and writes are not priced.
            (events(Ir=1000, Dr=400, Dw=200), 1000 * w["instruction"]),
            # 10 L1 data misses of which 4 also miss LL: every one pays the
            # L1 price, the 4 the LL price as well.
            (events(D1mr=7, D1mw=3, DLmr=3, DLmw=1), 10 * w["l1_miss"] + 4 * w["ll_miss"]),
            # Instruction misses are priced as data misses are.
            (events(I1mr=6, ILmr=2), 6 * w["l1_miss"] + 2 * w["ll_miss"]),
            # Branches cost nothing; mispredicted ones, of both kinds, do.
            (events(Bc=500, Bcm=3, Bi=50, Bim=2), 5 * w["mispredict"]),
            (events(Ir=20000, Dr=9000, Dw=4000, I1mr=2, D1mr=30, D1mw=10, ILmr=1, DLmr=5,
                    DLmw=2, Bc=3000, Bcm=150, Bi=10, Bim=4),
             20000 * w["instruction"] + 42 * w["l1_miss"] + 8 * w["ll_miss"]
             + 154 * w["mispredict"]),
        ]
        for given, expected in table:
            with self.subTest(given={k: v for k, v in given.items() if v}):
                self.assertAlmostEqual(counts.estimated_cycles(given), expected)
                self.assertAlmostEqual(counts.figures(given)[counts.CYCLES], expected)

    def test_each_counter_sums_its_events(self):
        got = counts.figures(events(Ir=20000, Dr=9000, Dw=4000, I1mr=2, D1mr=30, D1mw=10,
                                    ILmr=1, DLmr=5, DLmw=2, Bc=3000, Bcm=150, Bi=10, Bim=4))
        self.assertEqual({k: v for k, v in got.items() if k != counts.CYCLES},
                         {"instructions": 20000, "l1i_misses": 2, "l1d_misses": 40,
                          "lli_misses": 1, "lld_misses": 7, "branches": 3000,
                          "conditional_mispredicts": 150, "indirect_branches": 10,
                          "indirect_mispredicts": 4})
        self.assertEqual(list(got), list(counts.FIGURES))

    def test_per_element_is_over_n_times_the_repetitions(self):
        for total, size, count, expected in [(6000, 100, 3, 20.0), (5000, 1000, 10, 0.5),
                                             (7, 1, 1, 7.0), (100, 0, 3, None),
                                             (100, 10, 0, None)]:
            with self.subTest(size=size, count=count):
                self.assertEqual(cells_mod.per_element(total, size, count), expected)

    def test_a_cell_is_net_of_its_frame_and_keeps_the_gross(self):
        w = self.W
        frame = events(Ir=480, Bcm=2, D1mr=3)
        cell = cells_mod.CountCell("seqbench3", "int", "gcc", "vector quick sort", 10, 50)
        cell.events = [{**events(Ir=10000, Bcm=10, D1mr=1), counts.INTERVALS: 10,
                        **{counts.FRAME + e: v for e, v in frame.items()}}]
        cells_mod.judge(cell)
        self.assertTrue(cell.framed)
        self.assertEqual(cell.per_element["instructions"], (10000 - 480) / 500)
        self.assertEqual(cell.per_element["conditional_mispredicts"], 8 / 500)
        # The frame met more misses than the work's intervals: none is left.
        self.assertEqual(cell.per_element["l1d_misses"], 0)
        self.assertAlmostEqual(cell.per_element[counts.CYCLES],
                               (9520 * w["instruction"] + 8 * w["mispredict"]) / 500)
        self.assertEqual(cell.gross_per_element["instructions"], 10000 / 500)
        self.assertEqual(cell.frame()["instructions"], 48)
        row = dict(zip(counts_text.CSV_COLUMNS, counts_text.csv_rows([cell])[0]))
        self.assertEqual((row["instructions_per_element"], row["gross_instructions_per_element"],
                          row["net_of_frame"]), ("19.04", "20", "true"))
        # A record made before the frame was counted is taken as it is.
        cell.events = [events(Ir=10000)]
        cells_mod.judge(cell)
        self.assertFalse(cell.framed)
        self.assertEqual(cell.per_element, cell.gross_per_element)

    def test_a_cell_takes_the_median_run_per_element(self):
        w = self.W
        cell = cells_mod.CountCell("seqbench1", "int", "gcc", "quick sort", 10, 50)
        cell.events = [events(Ir=Ir, Bcm=m) for Ir, m in ((9000, 30), (10000, 10), (12000, 20))]
        cells_mod.judge(cell)
        self.assertEqual(cell.per_element["instructions"], 10000 / 500)
        self.assertEqual(cell.per_element["conditional_mispredicts"], 20 / 500)
        # Each run's cycles, then their median: the middle run in cycles.
        cycles = sorted(Ir * w["instruction"] + m * w["mispredict"]
                        for Ir, m in ((9000, 30), (10000, 10), (12000, 20)))
        self.assertAlmostEqual(cell.per_element[counts.CYCLES], cycles[1] / 500)
        # Two runs: the mean of the two.
        cell.events = cell.events[:2]
        cells_mod.judge(cell)
        self.assertEqual(cell.per_element["instructions"], 9500 / 500)


class Agreement(unittest.TestCase):
    # Cycles mostly instructions, so that the small changes below stay
    # within the cycles' own tolerance.
    BASE = dict(Ir=1000000, Dr=300000, Dw=100000, I1mr=100, D1mr=10000, D1mw=2000, ILmr=50,
                DLmr=1000, DLmw=200, Bc=150000, Bcm=10000, Bi=1000, Bim=100)

    def judged(self, *changes):
        cell = cells_mod.CountCell("seqbench1", "int", "gcc", "quick sort", 1000, 10, planned=2)
        cell.events = [events(**{**self.BASE, **c}) for c in changes]
        cells_mod.judge(cell)
        return cell

    def test_two_runs_are_marked_only_beyond_the_tolerances(self):
        self.assertEqual((cells_mod.AGREE["instructions"], cells_mod.AGREE_OTHER), (0.0001, 0.001))
        table = [
            ("the same", {}, set()),
            ("instructions 0.005% apart", {"Ir": 1000050}, set()),
            ("instructions 0.02% apart", {"Ir": 1000200}, {"instructions"}),
            ("L1 data misses 0.09% apart", {"D1mr": 10000 + 11}, set()),
            ("L1 data misses 0.2% apart", {"D1mr": 10000 + 24}, {"l1d_misses"}),
            ("mispredictions 0.05% apart", {"Bcm": 10005}, set()),
            ("indirect branches 1% apart", {"Bi": 1010}, {"indirect_branches"}),
        ]
        for what, change, marked in table:
            with self.subTest(what):
                cell = self.judged({}, change)
                self.assertEqual(set(cell.disagree), marked)
                self.assertEqual(cell.marks, cells_mod.DISAGREE_MARK if marked else "")
                row = dict(zip(counts_text.CSV_COLUMNS, counts_text.csv_rows([cell])[0]))
                self.assertEqual(row["runs_agree"], "false" if marked else "true")

    def test_a_difference_is_measured_largest_over_smallest(self):
        cell = self.judged({"Ir": 1000200}, {}, {"Ir": 1000100})
        self.assertAlmostEqual(cell.disagree["instructions"], 200 / 1000000)
        self.assertAlmostEqual(cells_mod.largest_spreads([cell])["instructions"], 200 / 1000000)
        self.assertEqual(cell.marks, cells_mod.DISAGREE_MARK)


class CountsInLayouts(unittest.TestCase):
    """A cell counted in two code layouts, two rounds in each: where the code
    lies moves the caches' figures, so runs agree or not within a layout,
    and the runs planned are the rounds in every layout."""
    BASE = Agreement.BASE

    def cell(self, *runs):
        """runs: (round, layout 0 or 1, L1 data read misses)."""
        from seqbench_report.measurement import layouts
        offsets = layouts.offsets(2, 1)
        run = {"layouts": layouts.context_record(2, 1, offsets),
               "counts": {"repeat": 2, "layouts": 2}}
        measurements = [Measurement("seqbench1", "int", "gcc", "quick sort", 1000, 10, r, None,
                                    layout=layouts.label(offsets[k], 64 * r),
                                    counts=events(**{**self.BASE, "D1mr": misses}))
                        for r, k, misses in runs]
        cells = cells_mod.summarize(measurements, counts.planned_runs(run))
        self.assertEqual(len(cells), 1)
        return cells[0]

    def test_runs_agree_within_a_layout_and_a_short_cell_is_marked(self):
        apart = [(1, 0, 10000), (1, 1, 10500), (2, 0, 10000), (2, 1, 10500)]
        table = [
            # Layouts apart whose runs agree: no disagreement.
            ("layouts apart", apart, set(), ""),
            # One layout's two runs apart: their own difference, not the
            # larger one the layouts would make pooled.
            ("runs of a layout apart", [(1, 0, 10000), (1, 1, 11000), (2, 0, 10500),
                                        (2, 1, 11000)], {"l1d_misses"}, cells_mod.DISAGREE_MARK),
            # One layout's second round missing: 3 runs of the 4 planned.
            ("a run short", apart[:3], set(), cells_mod.SHORT_MARK),
        ]
        for what, runs, disagree, marks in table:
            with self.subTest(what):
                cell = self.cell(*runs)
                self.assertEqual((cell.n_runs, cell.planned), (len(runs), 4))
                self.assertEqual(set(cell.disagree) - {counts.CYCLES}, disagree)
                self.assertEqual(cell.marks, marks)
                if disagree:
                    self.assertAlmostEqual(cell.disagree["l1d_misses"],
                                           500 / (10000 + self.BASE["D1mw"]))


def tool(*args):
    return subprocess.run([sys.executable, support.TOOL, *args], capture_output=True, text=True,
                          timeout=300)


class CountsPlan(unittest.TestCase):
    def test_every_layouts_run_is_told_apart_when_read_back(self):
        # The counts runs of one round take every layout with the same
        # arguments: raw/index.csv must tell them apart, or a resume or an
        # export keeps one layout's runs of each cell and drops the others.
        from seqbench_report.measurement import runner
        jobs = runner.plan_counts(["seqbench1-int"], [10, 100], 2, 1000, 100,
                                  [("gcc", "glibc")], [2096, 960], 1)
        self.assertEqual(len(jobs), 2 * 2 * 2)
        self.assertEqual(len({j.identity for j in jobs}), len(jobs))
        out = tempfile.mkdtemp(prefix="seqbench-counts-plan-")
        self.addCleanup(shutil.rmtree, out)
        os.makedirs(os.path.join(out, "raw"))
        index = runner.Index(os.path.join(out, "raw", "index.csv"))
        for j in jobs:
            index.add([j.seq, f"raw/{j.raw_name}", j.preset, j.exe, " ".join(j.args),
                       j.repetition, "0", "1.0", j.allocator, "", j.layout_label, "", "false",
                       j.measure])
        results = runner.Results()
        runner.read_back(jobs, out, results, io.StringIO())
        # Every row found its own job: each raw output is missing, so each
        # run is a failure to run again, and none was taken for another.
        self.assertEqual(len(results.failures), len(jobs))


class CountsRun(unittest.TestCase):
    """run --measure counts on seqbench1-int at n=10 and 1000, two runs per
    cell, once with two runs at a time and once with one."""
    SIZES = [10, 1000]

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        cls.tmp = temp_dir(cls, "seqbench-counts-run-")
        cls.out = {}
        for jobs in ("2", "1"):
            out = os.path.join(cls.tmp, f"jobs{jobs}")
            r = tool("run", "--measure", "counts", "--programs", "seqbench1-int", "--sizes",
                     ",".join(map(str, cls.SIZES)), "--repeat", "2", "--jobs", jobs,
                     "--bin-dir", BIN_DIR, "--preset", "built", "--no-plots", "--out", out)
            if r.returncode != 0:
                raise AssertionError(f"--jobs {jobs}: status {r.returncode}: {r.stderr}")
            cls.out[jobs] = out

    def cells(self, jobs):
        return read_csv(os.path.join(self.out[jobs], "counts.csv"))

    def test_every_cell_counts_the_same_in_both_its_runs(self):
        for jobs, out in self.out.items():
            with self.subTest(jobs=jobs):
                limit = json.loads(read(os.path.join(out, "context.json")))[
                    "run"]["counts"]["quadratic_limit"]
                cells = self.cells(jobs)
                self.assertEqual(len(cells), expected_cells(["seqbench1-int"], self.SIZES, limit))
                for c in cells:
                    self.assertEqual((c["runs"], c["runs_agree"], c["disagreeing"]),
                                     ("2", "true", ""), c)
                # Not only within the tolerances: the records are the same.
                by_run = {}
                for row in read_csv(os.path.join(out, "raw", "index.csv")):
                    self.assertEqual((row["measure"], row["status"]), ("counts", "0"), row)
                    text = read(counts.counts_path(os.path.join(out, row["file"])))
                    by_run.setdefault(row["arguments"], {})[row["repetition"]] = text
                self.assertEqual(len(by_run), len(self.SIZES))
                for arguments, texts in by_run.items():
                    self.assertEqual(texts["1"], texts["2"], arguments)
                    self.assertGreater(len(counts.parse_records_text(texts["1"])), 0)

    def test_the_frame_is_taken_off_said_once_and_kept_gross(self):
        cells = self.cells("1")
        for c in cells:
            self.assertEqual(c["net_of_frame"], "true", c)
            if c["n"] != "10":
                continue      # the figures' six digits leave too little of the frame
            # seqbench1 times a case in one interval: one frame per cell.
            frame = (float(c["gross_instructions_per_element"])
                     - float(c["instructions_per_element"])) * int(c["n"]) * int(c["reps"])
            self.assertTrue(20 < frame < FRAME_MOST[word_size()], (c["case"], c["n"], frame))
        with open(os.path.join(self.out["1"], "report.md"), encoding="utf-8") as f:
            said = [line for line in f if "Frame:" in line]
        self.assertEqual(len(said), 1, said)
        self.assertRegex(said[0], r"taken off its figures .*: \d+ instructions, .* per interval "
                                  r"in seqbench1")

    def test_one_run_at_a_time_counts_what_two_at_a_time_count(self):
        def figures(jobs):
            return {(c["case"], c["n"]): {k: v for k, v in c.items() if k.endswith("_per_element")}
                    for c in self.cells(jobs)}
        self.assertEqual(figures("2"), figures("1"))

    def test_resuming_it_as_a_time_run_is_refused(self):
        out = self.out["1"]

        def state():
            return {os.path.join(d, n): os.path.getmtime(os.path.join(d, n))
                    for d, _, names in os.walk(out) for n in names}

        before = state()
        err = io.StringIO()
        status = main(["run", "--resume", out, "--measure", "time"], out=io.StringIO(), err=err)
        self.assertEqual(status, 2)
        self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
        self.assertIn("leave out --measure", err.getvalue())
        self.assertEqual(state(), before)


class Refusals(unittest.TestCase):
    """What --measure counts refuses: one line, status 2, nothing run, built,
    installed or written."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-counts-refused-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        support.write_fake_programs(self.bin, ["seqbench1-int"])
        self.log = os.path.join(self.tmp, "ran.log")
        self.out = os.path.join(self.tmp, "out")
        # Neither a build nor an install may start.
        for name in ("seqbench_report.measurement.builds.build_presets", "seqbench_report.measurement.extras.install"):
            patcher = mock.patch(name, side_effect=AssertionError(f"{name} was called"))
            patcher.start()
            self.addCleanup(patcher.stop)

    def refused(self, *args, valgrind="3.19.0"):
        err = io.StringIO()
        with mock.patch.object(counts, "valgrind_version", return_value=valgrind), \
                mock.patch.dict(os.environ, {"FAKE_LOG": self.log}):
            status = main(["run", "--programs", "seqbench1-int", "--sizes", "10",
                           "--out", self.out, *args], out=io.StringIO(), err=err)
        self.assertEqual(status, 2, err.getvalue())
        self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
        self.assertFalse(os.path.exists(self.log), "a program ran")
        self.assertFalse(os.path.exists(self.out), "the result directory was made")
        return err.getvalue()

    def test_without_valgrind(self):
        for measure in ("counts", "time,counts"):
            with self.subTest(measure):
                err = self.refused("--measure", measure, "--bin-dir", self.bin, "--preset",
                                   "fake", valgrind=None)
                self.assertIn("needs valgrind's callgrind, which is not installed", err)
                self.assertIn(f"Debian package {counts.PACKAGE}", err)

    def test_a_build_without_the_marks_is_told_why(self):
        # A revision whose build never asked for the marks predates counts;
        # a build that asked and found no headers wants the package, and the
        # preset's own name to configure.
        revision = "revision HEAD~40 (b8d5957 'Add the list sorts')"
        table = [({}, revision, "revision HEAD~40 (b8d5957 'Add the list sorts') predates counts"),
                 ({"SEQBENCH_COUNTS_MARKED": "OFF"}, revision, "`cmake --preset gcc`"),
                 ({}, None, f"Debian package {counts.PACKAGE}")]
        for cache, rev, said in table:
            with self.subTest(cache=cache, revision=rev):
                build = tempfile.mkdtemp(dir=self.tmp)
                with open(os.path.join(build, "CMakeCache.txt"), "w", encoding="utf-8") as f:
                    f.writelines(f"{k}:BOOL={v}\n" for k, v in cache.items())
                text = counts.unmarked_build("gcc", build, rev)
                self.assertIn(said, text)
                self.assertNotIn("@", text)

    def test_presets_whose_programs_cannot_be_counted(self):
        for preset, why in (("sanitize", "sanitizer"), ("mingw64", "Wine")):
            with self.subTest(preset):
                err = self.refused("--measure", "counts", "--preset", preset)
                self.assertTrue(err.startswith(f"seqbench-report: --measure counts cannot run "
                                               f"preset {preset}: "), err)
                self.assertIn(why, err)


class FrameTakenOff(unittest.TestCase):
    """seqbench3 times every sort as an interval of its own: at n = 10 the
    marks and tick reads of 100 intervals are a seventh of a record. Taken
    off, what is left is the sort's own cost, as callgrind_annotate gives the
    sort's functions."""

    SORT = re.compile(r"\bbidi_(?:quick|insert)_sort<")

    def test_vector_quick_sort_at_n_10_counts_the_sort_alone(self):
        skip_unless_counted()
        annotate = shutil.which("callgrind_annotate")
        if annotate is None:
            self.skipTest("callgrind_annotate is not installed (Debian package valgrind)")
        output, record_dir = counted_run(self, "seqbench3-int", ["10", "100"])
        parsed = parse_output("seqbench3-int", ["10", "100"], output)
        order = counts.case_order(parsed)
        first = [r.case for r in parsed.rows][order[0][0]]
        self.assertIn("vector", first)
        record = counts.read_records(record_dir)[0]
        self.assertEqual(record[counts.INTERVALS], 100)
        (name,) = [n for n in callgrind_files(record_dir)
                   if (counts.parse_dump(read(os.path.join(record_dir, n))) or ("",)) [:2]
                   == ("case", 1)]
        text = subprocess.run([annotate, "--threshold=100", "--inclusive=no", "--auto=no",
                               os.path.join(record_dir, name)], capture_output=True, text=True,
                              timeout=60, check=True).stdout
        alone = sum(int(line.split()[0].replace(",", "")) for line in text.splitlines()
                    if re.match(r"\s*[\d,]+ ", line) and self.SORT.search(line))
        self.assertGreater(alone, 0)
        net = counts.figures(record)["instructions"]
        gross = counts.gross_figures(record)["instructions"]
        self.assertGreater(gross / alone, 1.1)
        # Within 0.5% on x86-64; 32-bit code's empty interval pushes other
        # arguments and sets up its PIC register otherwise than the sort's
        # caller does, a few instructions a sort.
        self.assertLess(abs(net / alone - 1), 0.005 if word_size() == 64 else 0.01,
                        (net, alone, gross))


class NothingBindsInAnInterval(unittest.TestCase):
    """The string sorts call into libstdc++, whose own calls (to memcpy, to
    free) would bind on first use, inside a case's interval: every run binds
    its libraries at start, so no case's record counts the loader's lazy
    binding."""

    def test_no_case_record_counts_the_dynamic_loaders_binding(self):
        skip_unless_counted()
        for exe, args in (("seqbench2-string", ["100", "1"]), ("seqbench3-string", ["10", "3"]),
                          ("seqbench4-string", ["10", "3"])):
            with self.subTest(exe):
                _, record_dir = counted_run(self, exe, args)
                cases = [read(os.path.join(record_dir, n)) for n in callgrind_files(record_dir)]
                cases = [t for t in cases if counts.parse_dump(t) is not None]
                self.assertGreater(len(cases), 0)
                self.assertEqual([t for t in cases if "_dl_fixup" in t
                                  or "_dl_runtime_resolve" in t], [])


class NoHeapCleanUpInAnInterval(unittest.TestCase):
    def test_no_case_record_counts_the_heaps_merging_of_what_the_setup_freed(self):
        """seqbench4-smpclass builds its values, freeing many small blocks,
        before each case's interval, whose first allocation is a large one:
        the merge of those blocks is paid before the interval opens."""
        skip_unless_counted()
        _, record_dir = counted_run(self, "seqbench4-smpclass", ["1000", "1"])
        cases = [read(os.path.join(record_dir, n)) for n in callgrind_files(record_dir)]
        cases = [t for t in cases if (counts.parse_dump(t) or ("",))[0] == "case"]
        self.assertEqual(len(cases), len(PROGRAMS["seqbench4"].cases_for("smpclass")))
        self.assertEqual([t for t in cases if "malloc_consolidate" in t], [])


class CountedLayouts(unittest.TestCase):
    def test_counts_take_one_layout_unless_the_plan_asks_for_more(self):
        from seqbench_report.measurement import layouts
        from seqbench_report.measurement import planned_runs as jobs_mod
        offsets = layouts.offsets(4, 1)
        run = {"presets": ["gcc"], "executables": ["seqbench1-int"], "sizes": [10, 100],
               "repeat": 1, "measure": ["counts"],
               "layouts": layouts.context_record(4, 1, offsets)}
        # (the counts plan's layouts, the offsets its runs take); a plan
        # recorded before counts took one layout counted in all of them.
        for asked, taken in ((1, offsets[:1]), (4, offsets), (None, offsets)):
            with self.subTest(asked=asked):
                plan = {"repeat": 1, "elements": 10000, "quadratic_limit": 100,
                        **({"layouts": asked} if asked else {})}
                jobs = jobs_mod.plan_jobs({**run, "counts": plan})
                self.assertEqual(sorted({j.offset for j in jobs}), sorted(taken))
                self.assertEqual(len(jobs), 2 * len(taken))
                self.assertEqual(counts.planned_runs({**run, "counts": plan}), len(taken))


class OneMeaningPerName(unittest.TestCase):
    def test_mispredicted_branches_are_both_kinds_and_a_counter_says_which_it_is(self):
        # The summary's m and the page's "mispredicted branches" sum both
        # kinds; each counter names its own kind.
        self.assertEqual(counts.TITLES["conditional_mispredicts"],
                         "mispredicted conditional branches")
        self.assertEqual(counts.TITLES["indirect_mispredicts"], "mispredicted indirect branches")
        self.assertNotIn("mispredicts", counts.FIGURES)
        from seqbench_report.writers import verdict
        cells = cells_mod.summarize([Measurement("seqbench1", "int", "gcc", "qsort", 100, 10, 1,
                                              None, counts=dict.fromkeys(counts.EVENTS, 100))])
        head = verdict.count_lines(cells, {"run": {"presets": ["gcc"]}})[0]
        self.assertIn("[m]ispredicted branches, conditional and indirect", head)


if __name__ == "__main__":
    unittest.main()


class StartingDirectory(unittest.TestCase):
    """Under callgrind the directory a program starts in moves a count now
    and then (a mispredicted branch of seqbench1-double's bubble sort at
    n = 10): the counts runs start in one directory, wherever the tool is
    started."""

    def test_the_counts_do_not_depend_on_where_the_tool_was_started(self):
        skip_unless_counted()
        tmp = temp_dir(self, "seqbench-counts-cwd-")
        found = []
        for k, cwd in enumerate((tmp, support.SOURCE_DIR)):
            out = os.path.join(tmp, f"out{k}")
            r = subprocess.run([sys.executable, support.TOOL, "run", "--measure", "counts",
                                "--programs", "seqbench1-double", "--sizes", "10",
                                "--bin-dir", BIN_DIR, "--preset", "built", "--no-plots",
                                "--out", out], cwd=cwd, capture_output=True, text=True,
                               timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "counts.csv"), "rb") as f:
                found.append(f.read())
        self.assertEqual(found[0], found[1])
