"""The --fail-if gate of compare and ab: how a limit reads (and which are
refused, before anything runs), the check of limits against paired counts
and timed cells, the lines it prints, and compare's exit status on two
real counts runs, one with 2% more instructions in one cell."""
import io
import math
import os
import shutil
import tempfile
import unittest

import support  # noqa: F401
from seqbench_report.cli import main
from seqbench_report.core import limits as limits_mod
from seqbench_report.core.errors import BadInput
from seqbench_report.judgement import comparison as compare
from seqbench_report.judgement import gate as gate_mod
from seqbench_report.judgement.significance import Comparison, judge_times
from seqbench_report.measurement import counts
from seqbench_report.writers import gate_text
from test_counts import BIN_DIR, counts_skip_reason
from test_counts_compare import EVENTS, cells, events, result_of, rewritten

FORM = "a limit reads [PROGRAM:]FIGURE>+N% (a rise), FIGURE<-N% (a fall)"


class Parsing(unittest.TestCase):
    def test_good_limits(self):
        R, F, E = limits_mod.RISE, limits_mod.FALL, limits_mod.EITHER
        # (text, figure, direction, fraction, program, type, as written back)
        rows = [
            ("instructions>+1%", "instructions", R, 0.01, None, None, "instructions>+1%"),
            ("est_cycles>+0.5%", "est_cycles", R, 0.005, None, None, "est_cycles>+0.5%"),
            (" l1d_misses < -5 % ", "l1d_misses", F, 0.05, None, None, "l1d_misses<-5%"),
            ("instructions>±1%", "instructions", E, 0.01, None, None, "instructions>±1%"),
            ("instructions>+-1", "instructions", E, 0.01, None, None, "instructions>±1%"),
            ("seqbench1:instructions>+1%", "instructions", R, 0.01, "seqbench1", None,
             "seqbench1:instructions>+1%"),
            ("seqbench3-string:branches>+.25%", "branches", R, 0.0025, "seqbench3", "string",
             "seqbench3-string:branches>+0.25%"),
            ("time>+5%", "time", R, 0.05, None, None, "time>+5%"),
            ("instructions>+0%", "instructions", R, 0.0, None, None, "instructions>+0%"),
            ("instructions>+250%", "instructions", R, 2.5, None, None, "instructions>+250%"),
        ]
        for text, figure, direction, fraction, program, type_name, shown in rows:
            with self.subTest(text):
                limit = limits_mod.parse_limit(text)
                self.assertEqual((limit.figure, limit.direction, limit.program,
                                  limit.type_name, limit.shown),
                                 (figure, direction, program, type_name, shown))
                self.assertAlmostEqual(limit.fraction, fraction)
        # The figures a limit names are the counts figures, the allocations
        # and time.
        self.assertEqual(limits_mod.COUNT_FIGURES, counts.FIGURES)
        self.assertEqual(limits_mod.ALLOCATION_FIGURES, counts.ALLOCATIONS)

    def test_bad_limits_are_refused_naming_the_form(self):
        rows = [
            ("", "empty"), ("   ", "empty"),
            ("cycles>+1%", "unknown figure 'cycles'"),
            ("Instructions>+1%", "unknown figure 'Instructions'"),
            (">+1%", "no figure"),
            ("instructions>1%", "no sign before the number"),
            ("instructions+1%", "no > or <"),
            ("instructions", "no > or <"),
            ("instructions>+%", "no number"),
            ("instructions>+one%", "'one' is not a number"),
            ("instructions>+1.2.3%", "'1.2.3' is not a number"),
            ("instructions>+1%%", "not a limit"),
            ("instructions<+1%", "<+ says neither a rise (>+) nor a fall (<-)"),
            ("instructions>-1%", ">- says neither"),
            ("instructions<±1%", "<± says neither"),
            ("l1d_misses<-100%", "a fall of 100% or more cannot happen"),
            ("seqbench9:instructions>+1%", "unknown program 'seqbench9'"),
            ("seqbench1-float:instructions>+1%", "unknown program 'seqbench1-float'"),
            (":instructions>+1%", "unknown program ''"),
        ]
        for text, why in rows:
            with self.subTest(text):
                with self.assertRaises(BadInput) as caught:
                    limits_mod.parse_limit(text)
                self.assertEqual(str(caught.exception).splitlines(),
                                 [str(caught.exception)])
                self.assertIn(f"--fail-if {text!r}: {why}", str(caught.exception))
                self.assertIn(FORM, str(caught.exception))
        with self.assertRaisesRegex(BadInput, "given twice"):
            limits_mod.parse_limits(["instructions>+1%", "instructions > +1"])
        self.assertEqual(limits_mod.parse_limits(None), [])

    def test_a_limit_the_measures_cannot_check_is_refused(self):
        time, ir = limits_mod.parse_limits(["time>+5%", "instructions>+1%"])
        limits_mod.check_measures([time, ir], ["time", "counts"])
        for limit, measures in ((ir, ["time"]), (time, ["counts"])):
            with self.subTest(limit.text):
                with self.assertRaisesRegex(BadInput, "needs --measure "):
                    limits_mod.check_measures([limit], measures)


NONE = dict.fromkeys(counts.ALLOCATIONS, 0)


def gate(result, *texts):
    return gate_mod.check(result, limits_mod.parse_limits(texts))


class CountsCells(unittest.TestCase):
    """The four counts cells of seqbench1-int at n = 1000 (std::sort, qsort,
    quick sort, comb sort), B changed in some."""

    def result(self, **changes):
        return result_of(cells(), cells(changes))

    def breaches(self, changes, *texts):
        # A's qsort allocates 8 bytes a run, in no call (as a side that counted
        # its allocations, next to B's).
        a = {"qsort": {**EVENTS, **NONE, "bytes_asked": 8}}
        return [(b.case, b.limit.figure) for b in gate(result_of(cells(a), cells(changes)),
                                                       *texts).breaches]

    def test_a_breach_one_just_within_a_decrease_and_one_program(self):
        rows = [
            ("2% more instructions breaks +1%", {"qsort": events(Ir=1.02)},
             ["instructions>+1%"], [("qsort", "instructions")]),
            ("0.99% more is within +1%", {"qsort": events(Ir=1.0099)},
             ["instructions>+1%"], []),
            ("fewer instructions break no rise", {"qsort": events(Ir=0.5)},
             ["instructions>+1%"], []),
            ("6% fewer L1d misses break -5%", {"comb sort": events(D1mr=0.94, D1mw=0.94)},
             ["l1d_misses<-5%"], [("comb sort", "l1d_misses")]),
            ("4% fewer are within -5%", {"comb sort": events(D1mr=0.96, D1mw=0.96)},
             ["l1d_misses<-5%"], []),
            ("more L1d misses break no fall", {"comb sort": events(D1mr=2.0)},
             ["l1d_misses<-5%"], []),
            ("either way: a fall and a rise", {"qsort": events(Ir=1.02),
                                               "comb sort": events(Ir=0.97)},
             ["instructions>±1%"], [("comb sort", "instructions"), ("qsort", "instructions")]),
            ("a program's limit covers its cells", {"qsort": events(Ir=1.02)},
             ["seqbench1:instructions>+1%", "seqbench1-int:instructions>+1.5%"],
             [("qsort", "instructions"), ("qsort", "instructions")]),
            ("another type's limit covers none of them", {"qsort": events(Ir=1.02)},
             ["seqbench1-double:instructions>+1%"], []),
            # One or two cache misses more in a whole run of the cell are
            # no change (as compare marks none): 2 more of 1000 LL
            # instruction misses, 0.2%.
            ("a rare counter's two events", {"qsort": events(ILmr=1.002)},
             ["lli_misses>+0.1%"], []),
            ("a rare counter's five events", {"qsort": events(ILmr=1.005)},
             ["lli_misses>+0.1%"], [("qsort", "lli_misses")]),
            # Allocations are exact: one call more in a run is a change, and
            # from none to some is past any rise.
            ("one new more in a run", {"qsort": {**EVENTS, **NONE, "new_calls": 1}},
             ["new_calls>+0%"], [("qsort", "new_calls")]),
            ("fewer bytes break no rise", {"qsort": {**EVENTS, **NONE}},
             ["bytes_asked>+0%"], []),
            ("a side without allocations is not checked", {"qsort": EVENTS},
             ["new_calls>+0%"], []),
        ]
        for what, changes, texts, expected in rows:
            with self.subTest(what):
                self.assertEqual(self.breaches(changes, *texts), expected)

    def test_breaches_come_furthest_first_and_read_as_one_line_each(self):
        result = result_of(cells(), cells({"qsort": events(Ir=1.02),
                                           "comb sort": events(Ir=1.25)}))
        checked = gate(result, "instructions>+1%", "est_cycles>+0.5%")
        self.assertTrue(checked.broken)
        self.assertEqual(checked.checked, {"instructions>+1%": 4, "est_cycles>+0.5%": 4})
        pasts = [b.past for b in checked.breaches]
        self.assertEqual(pasts, sorted(pasts, reverse=True))
        self.assertEqual([(b.case, b.limit.figure) for b in checked.breaches][0],
                         ("comb sort", "instructions"))
        a = EVENTS_IR / 10_000
        lines = gate_text.lines(checked)
        self.assertEqual(lines[0], "seqbench-report: --fail-if: 2 cells broke a limit "
                                   "(4 breaches), furthest past it first:")
        self.assertEqual(len(lines), 5)
        self.assertIn(f"  seqbench1-int comb sort n=1000: instructions {a:.0f} → "
                      f"{a * 1.25:.0f} per element (+25.0%), limit instructions>+1%", lines)
        self.assertIn(f"  seqbench1-int qsort n=1000: instructions {a:.0f} → {a * 1.02:.0f} "
                      "per element (+2.00%), limit instructions>+1%", lines)

    def test_nothing_broken_is_one_line_and_a_limit_that_checked_nothing_breaks(self):
        result = result_of(cells(), cells({"qsort": events(Ir=1.005)}))
        passed = gate(result, "instructions>+1%", "seqbench1:l1d_misses<-5%")
        self.assertFalse(passed.broken)
        self.assertEqual(gate_text.lines(passed), [
            "seqbench-report: --fail-if: no limit broken (instructions>+1%: 4 cells; "
            "seqbench1:l1d_misses<-5%: 4 cells checked)"])
        self.assertEqual(gate_text.lines(gate(result)), [])
        # A gate that checked nothing did not pass: another program's limit,
        # time in a comparison of counts alone.
        missed = gate(result, "seqbench2:instructions>+1%", "time>+5%")
        self.assertTrue(missed.broken)
        self.assertEqual(gate_text.lines(missed), [
            "seqbench-report: --fail-if: seqbench2:instructions>+1% checked no cell: no "
            "paired counts cell of seqbench2",
            "seqbench-report: --fail-if: time>+5% checked no cell: no paired timed cell"])


EVENTS_IR = events()["Ir"]


def timed(ratio, rounds=20, noise=0.002, case="bubble sort"):
    """A paired timed cell of seqbench1-int at n = 1000: A 100 µs a sort in
    every round, B ratio times that, each round moved by up to noise."""
    a = [100.0] * rounds
    b = [100.0 * ratio * (1 + noise * math.sin(3 * r)) for r in range(rounds)]
    return Comparison("seqbench1", "int", case, 1000, 10, "gcc", "gcc", a, b,
                      rounds_a=list(range(rounds)), rounds_b=list(range(rounds)), paired=True)


class TimedCells(unittest.TestCase):
    def test_only_a_cell_called_slower_with_its_interval_past_the_limit_breaks_it(self):
        rows = [
            ("10% slower, steady", [timed(1.10)], "time>+5%", ["bubble sort"]),
            ("10% slower, past a 9% limit by its interval too", [timed(1.10)], "time>+9%",
             ["bubble sort"]),
            ("10% slower, its interval not past 10%", [timed(1.10)], "time>+10%", []),
            ("10% faster breaks a fall of 5%", [timed(0.90)], "time<-5%", ["bubble sort"]),
            ("10% faster breaks no rise", [timed(0.90)], "time>+5%", []),
            # A ratio of 1.08 whose rounds scatter by 30%: not called slower.
            ("noisy", [timed(1.08, noise=0.3)], "time>+5%", []),
            # Furthest first: 0.90 lies further below 0.95 than 1.10 above 1.05.
            ("either way", [timed(1.10), timed(0.90, case="qsort")], "time>±5%",
             ["qsort", "bubble sort"]),
        ]
        for what, comparisons, text, expected in rows:
            with self.subTest(what):
                judge_times(comparisons)
                checked = gate(compare.Result(comparisons, compare.Unpaired(), None, None), text)
                self.assertEqual([b.case for b in checked.breaches], expected)
                self.assertEqual(checked.checked[text], len(comparisons))
        judge_times([c := timed(1.10)])
        (line,) = gate_text.lines(gate(compare.Result([c], compare.Unpaired(), None, None),
                                       "time>+5%"))[1:]
        self.assertRegex(line, r"^  seqbench1-int bubble sort n=1000: time 100 ns → 110 ns per "
                               r"element \(\+10\.0% \[\+9\.\d+%, \+10\.\d+%\]\), limit time>\+5%$")

    def test_a_cell_of_one_round_cannot_be_judged(self):
        comparisons = [timed(2.0, rounds=1)]
        judge_times(comparisons)
        checked = gate(compare.Result(comparisons, compare.Unpaired(), None, None), "time>+5%")
        self.assertEqual((checked.breaches, checked.checked), ([], {"time>+5%": 0}))
        self.assertEqual([why for _, why in checked.unchecked],
                         ["no paired timed cell has the two rounds or more a verdict needs"])


class Commands(unittest.TestCase):
    def test_a_bad_limit_runs_nothing(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-gate-")
        self.addCleanup(shutil.rmtree, tmp)
        fresh = os.path.join(tmp, "fresh")
        cases = [
            (["compare", tmp, tmp, "--fail-if", "instructions>1%"], "no sign"),
            (["compare", tmp, tmp, "--fail-if", ""], "empty"),
            (["ab", "HEAD", "HEAD", "--measure", "counts", "--fail-if", "cache>+1%"],
             "unknown figure 'cache'"),
            # Time alone (the default) cannot check a counter, nor counts time.
            (["ab", "HEAD", "HEAD", "--fail-if", "instructions>+1%"],
             "instructions needs --measure counts, and this run measures time"),
            (["ab", "HEAD", "HEAD", "--measure", "counts", "--fail-if", "time>+5%"],
             "time needs --measure time"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                err = io.StringIO()
                self.assertEqual(main(argv + ["--out", fresh], out=io.StringIO(), err=err), 2)
                self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertFalse(os.path.exists(fresh))


class RealCountsRuns(unittest.TestCase):
    """compare's exit status on a small counts run against an identical
    copy and against one whose records of one case say 2% more
    instructions."""

    @classmethod
    def setUpClass(cls):
        reason = counts_skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-report-gate-runs-")
        cls.a = os.path.join(cls.tmp, "a")
        err = io.StringIO()
        status = main(["run", "--measure", "counts", "--bin-dir", BIN_DIR, "--preset", "gcc",
                       "--programs", "seqbench1-int", "--sizes", "100", "--elements", "1000",
                       "--no-plots", "--out", cls.a], out=io.StringIO(), err=err)
        assert status == 0, err.getvalue()
        cls.same = os.path.join(cls.tmp, "same")
        shutil.copytree(cls.a, cls.same)

        def more_instructions(rows):
            # The first case the program ran: bubble sort.
            ir = rows[0].index("Ir")
            rows[1][ir] = str(round(int(rows[1][ir]) * 1.02))
            return rows

        cls.more = rewritten(cls.a, os.path.join(cls.tmp, "more"), more_instructions)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def run_compare(self, b, *limits):
        out, dest = io.StringIO(), os.path.join(self.tmp, "cmp-" + os.path.basename(b))
        argv = ["compare", self.a, b, "--out", dest]
        for limit in limits:
            argv += ["--fail-if", limit]
        status = main(argv, out=out, err=io.StringIO())
        with open(os.path.join(dest, "compare.csv"), encoding="utf-8") as f:
            written = f.read()
        return status, out.getvalue().splitlines(), written

    def test_the_exit_status_follows_the_limits(self):
        plain = self.run_compare(self.more)
        self.assertEqual(plain[0], 0)
        status, lines, written = self.run_compare(self.more, "instructions>+1%",
                                                  "est_cycles>+10%")
        self.assertEqual(status, 1)
        # Everything written as without the gate, its lines after the summary.
        self.assertEqual(written, plain[2])
        self.assertEqual(lines[:len(plain[1])], plain[1])
        self.assertEqual(lines[len(plain[1]):][0], "seqbench-report: --fail-if: 1 cell broke a "
                                                   "limit (1 breach), furthest past it first:")
        (line,) = lines[len(plain[1]) + 1:]
        self.assertRegex(line, r"^  seqbench1-int bubble sort n=100: instructions [0-9.]+ → "
                               r"[0-9.]+ per element \(\+2\.00%\), limit instructions>\+1%$")
        # 2% is within a limit of 2.5%, and the identical copy breaks nothing.
        for b, limit in ((self.more, "instructions>+2.5%"), (self.same, "instructions>±0%")):
            with self.subTest(b=os.path.basename(b), limit=limit):
                status, lines, _ = self.run_compare(b, limit)
                self.assertEqual(status, 0)
                self.assertEqual(lines[-1], f"seqbench-report: --fail-if: no limit broken "
                                            f"({limits_mod.parse_limit(limit).shown}: 11 cells "
                                            "checked)")


if __name__ == "__main__":
    unittest.main()
