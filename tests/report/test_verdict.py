"""The summary printed at the end of run, on hand-made cells: a line per
program with the fastest case at the largest n and the others as multiples,
what a second preset changes, the noise, and the page."""
import dataclasses
import unittest

import support  # noqa: F401
from seqbench_report.measurement.records import Measurement
from seqbench_report.judgement.summary import summarize
from seqbench_report.writers.verdict import ranking, ranking_text, run_lines, variant_changes


def measurements():
    """seqbench3-int under presets gcc and clang at n=10 and 1000 (clang's
    list::sort faster than its vector quick sort at 1000), seqbench2-int at
    n=100 only (gcc), with a noisy cell; five runs each."""
    ms = []
    spread = (1.0, 1.01, 0.99, 1.02, 0.98)
    for preset, times in (("gcc", {"vectorを quick sort": (1.0, 100.0),
                                   "list  を quick sort": (2.0, 400.0),
                                   "std::list.sort": (1.5, 190.0),
                                   "list要素へのポインタのvectorをsort": (1.8, 150.0)}),
                          ("clang", {"vectorを quick sort": (1.0, 100.0),
                                     "list  を quick sort": (2.0, 400.0),
                                     "std::list.sort": (1.5, 90.0),
                                     "list要素へのポインタのvectorをsort": (1.8, 150.0)})):
        for case, (small, large) in times.items():
            for r, f in enumerate(spread, 1):
                ms.append(Measurement("seqbench3", "int", preset, case, 10, 100, r, small * f))
                ms.append(Measurement("seqbench3", "int", preset, case, 1000, 1, r, large * f))
    for case, us in (("std::sort(arg2)", 5.0), ("quick sort(arg2)", 4.0)):
        for r, f in enumerate((1.0, 1.3, 0.8, 1.2, 0.9) if case == "std::sort(arg2)" else spread,
                              1):
            ms.append(Measurement("seqbench2", "int", "gcc", case, 100, 10, r, us * f))
    return ms


class RunSummary(unittest.TestCase):
    def test_the_lines_of_a_hand_made_run(self):
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"]}}
        cells = summarize(measurements(), {})
        lines = run_lines(cells, context, "complete: 60 of 60 runs in 0:42", "out/x/report.html")
        self.assertEqual(lines, [
            "seqbench-report: complete: 60 of 60 runs in 0:42",
            "Fastest case at n=1000 (unless said), time per element; the others as multiples of "
            "it (gcc):",
            # std::sort's runs (4.0 to 6.5 µs) reach into quick_sort's (3.92 to
            # 4.08): the two cannot be told apart.
            "  seqbench2-int n=100 tie (the intervals overlap): quick_sort 40.0 ns, std::sort "
            "1.25× ±20%",
            "  seqbench3-int vector quick sort 100 ns; sort pointers to list 1.50× ±1.4%, "
            "list::sort 1.90× ±1.4%, list quick sort 4.00× ±1.4%",
            # clang's list::sort at n=1000 is faster in every one of the five
            # rounds, but over 8 cells a first call needs p <= 0.05 / 8,
            # which takes 9 rounds: the verdicts compare gives, said so.
            "clang against gcc: geometric mean 0.911× over 8 cells; 5 rounds are too few for any "
            "call over 8 cells (9 can); the fastest case changes in seqbench3-int (list::sort)",
            "Noise: the run was somewhat noisy: 1 of 18 cells noisy (err% over 5%), typical "
            "err% 1.0%; marked: 1 † noisy",
            "Report: out/x/report.html"])
        self.assertLessEqual(len(lines), 25)

    def test_a_long_list_of_cases_is_cut_to_the_slowest(self):
        ms = [Measurement("seqbench1", "int", "gcc", c, 1000, 10, r, us * (1 + r / 100))
              for r in (1, 2, 3)
              for c, us in (("bubble sort", 900.0), ("selection sort", 400.0),
                            ("insert sort", 200.0), ("insert sort(tarv)", 150.0),
                            ("comb sort", 60.0), ("comb sort11", 58.0), ("quick sort", 55.0),
                            ("quick+insert sort", 45.0), ("quick+insert(tarv)", 44.0),
                            ("std::sort", 46.0), ("qsort", 90.0))]
        lines = run_lines(summarize(ms, {}), {"run": {"presets": ["gcc"]}}, "complete", None)
        line = lines[2]
        self.assertLessEqual(len(line), 136)
        # std::sort, the baseline, stays named; the slowest too, and the room
        # left between them is too short for quick + insertion sort.
        self.assertEqual(line, "  seqbench1-int quick + early-exit insertion 44.9 ns; … std::sort "
                               "1.05× ±1.4%, … slowest bubble sort 20.5× ±1.4%")
        # std::sort, the baseline a reader looks for, far down the list: the
        # cut leaves it in, with gaps before and after it.
        slow = [dataclasses.replace(m, us=m.us * 95 / 46) if m.case == "std::sort" else m for m in ms]
        line = run_lines(summarize(slow, {}), {"run": {"presets": ["gcc"]}}, "complete",
                         None)[2]
        self.assertLessEqual(len(line), 136)
        self.assertIn("44.9 ns; … std::sort 2.16× ±1.4%, … slowest", line)
        self.assertTrue(line.endswith(", … slowest bubble sort 20.5× ±1.4%"), line)

    def test_a_program_without_cells_of_the_first_preset(self):
        # A run stopped early: seqbench2-int ran only under clang.
        ms = [m for m in measurements() if m.program == "seqbench3"]
        ms += [Measurement("seqbench2", "int", "clang", "std::sort(arg2)", 100, 10, r, 5.0)
               for r in (1, 2)]
        context = {"run": {"presets": ["gcc", "clang"], "allocators": ["glibc"]}}
        lines = run_lines(summarize(ms, {}), context, "stopped", None)
        self.assertTrue(any(line.startswith("  seqbench2-int ") for line in lines), lines)


class Ties(unittest.TestCase):
    """Cases whose intervals overlap the fastest case's are a tie, said so,
    and a variant whose fastest case lies within the first's tie does not
    change the verdict."""
    def cells(self, times, preset="gcc"):
        # Five runs of each seqbench3-int case at n = 1000, the times given.
        return summarize([Measurement("seqbench3", "int", preset, case, 1000, 10, r + 1, v)
                          for case, runs in times.items() for r, v in enumerate(runs)], {})

    def test_ties_and_a_clear_winner(self):
        v, l, s, p = ("vectorを quick sort", "list  を quick sort", "std::list.sort",
                      "list要素へのポインタのvectorをsort")
        table = [
            # Overlapping at 10.4 / 10.3: a tie of the first two, then the rest.
            ({v: [10, 10.1, 10.2, 10.3, 10.4], s: [10.3, 10.5, 10.6, 10.7, 10.8],
              l: [20, 20, 20, 20, 20]},
             "tie (the intervals overlap): vector quick sort 10.2 ns, list::sort 1.04× ±1.4%; "
             "then list quick sort 1.96× ±1.0%"),
            # Apart by a hair: no tie.
            ({v: [10, 10.1, 10.2, 10.3, 10.4], s: [10.5, 10.5, 10.6, 10.7, 10.8]},
             "vector quick sort 10.2 ns; list::sort 1.04× ±1.4%"),
            # Three in one tie, nothing after it.
            ({v: [10, 11, 12, 13, 14], s: [11, 12, 13, 14, 15], p: [9, 12, 12.5, 13, 16]},
             "tie (the intervals overlap): vector quick sort 12.0 ns, sort pointers to list "
             "1.04× ±9.2%, list::sort 1.08× ±11%"),
        ]
        for times, text in table:
            with self.subTest(text=text):
                _, ranked = ranking(self.cells(times), ("gcc", "glibc"))
                self.assertEqual(ranking_text(ranked), text)

    def test_a_new_winner_within_the_tie_changes_nothing(self):
        v, s = "vectorを quick sort", "std::list.sort"
        tied = {v: [10, 10.1, 10.2, 10.3, 10.4], s: [10.3, 10.5, 10.6, 10.7, 10.8]}
        apart = {v: [10, 10.1, 10.2, 10.3, 10.4], s: [10.5, 10.5, 10.6, 10.7, 10.8]}
        clang = {v: [12, 12, 12, 12, 12], s: [10.2] * 5}
        # gcc's list::sort ties with its vector quick sort: clang's list::sort
        # winning clearly is no change; against a clear gcc winner it is.
        for gcc, changed in ((tied, False), (apart, True)):
            with self.subTest(gcc=gcc):
                cells = self.cells(gcc) + self.cells(clang, "clang")
                (line,) = variant_changes(cells, {"run": {"presets": ["gcc", "clang"]}})
                self.assertIs("changes in seqbench3-int (list::sort)" in line, changed, line)


class FastestCase(unittest.TestCase):
    """The ranking of a program's cases (the summary's line and the page's
    table) is taken at the largest n where two cases or more have a time: a
    lone case there, the others without a time (a stopped run, a case that
    printed none), would be named fastest of one, beating nothing."""
    CASES = {"vectorを quick sort": 1.0, "list  を quick sort": 4.0, "std::list.sort": 2.0,
             "list要素へのポインタのvectorをsort": 1.5}

    def cells(self, timed):
        """seqbench3-int at n = 10, 100, 1000, three runs each; timed maps n to
        the cases with a time there (the others' runs printed none)."""
        ms = [Measurement("seqbench3", "int", "gcc", case, n, 10000 // n, r,
                          us * n * (1 + r / 100) if case in timed[n] else None)
              for n in (10, 100, 1000) for case, us in self.CASES.items() for r in (1, 2, 3)]
        return summarize(ms, {})

    def test_the_largest_n_where_two_cases_have_a_time(self):
        every = list(self.CASES)
        # (cases with a time at n = 10, 100, 1000) -> n ranked, cases fastest first
        table = [
            ((every, every, ["std::list.sort"]), 100,
             ["vectorを quick sort", "list要素へのポインタのvectorをsort", "std::list.sort",
              "list  を quick sort"]),
            ((every[:2], ["std::list.sort"], ["std::list.sort"]), 10,
             ["vectorを quick sort", "list  を quick sort"]),
            ((every[:2], every[1:3], every), 1000,
             ["vectorを quick sort", "list要素へのポインタのvectorをsort", "std::list.sort",
              "list  を quick sort"]),
            # One case with a time at every n: the smallest n, that case alone.
            ((["std::list.sort"],) * 3, 10, ["std::list.sort"]),
        ]
        for timed, n, order in table:
            with self.subTest(timed=timed):
                got_n, ranked = ranking(self.cells(dict(zip((10, 100, 1000), timed))),
                                        ("gcc", "glibc"))
                self.assertEqual(got_n, n)
                self.assertEqual([r.cell.case for r in ranked], order)
                self.assertEqual(ranked[0].ratio, 1.0)
        cells = self.cells({10: every, 100: every, 1000: ["std::list.sort"]})
        cells += summarize([Measurement("seqbench2", "int", "gcc", case, 1000, 10, r, us)
                            for case, us in (("std::sort(arg2)", 50.0),
                                             ("quick sort(arg2)", 40.0)) for r in (1, 2, 3)], {})
        lines = run_lines(cells, {"run": {"presets": ["gcc"]}}, "stopped", None)
        self.assertEqual(lines[1][:23], "Fastest case at n=1000 ")
        self.assertTrue(lines[3].startswith("  seqbench3-int n=100 vector quick sort 1.02 µs; "
                                            "sort pointers to list 1.50× "), lines[3])


if __name__ == "__main__":
    unittest.main()


class NoiseUnknown(unittest.TestCase):
    def test_the_advice_is_given_only_where_the_plan_lacked_the_runs(self):
        from seqbench_report.writers.verdict import noise_text
        cells = summarize([Measurement("seqbench2", "int", "gcc", "std::sort(arg2)", 100, 10, 1,
                                       5.0)], {})
        for repeat, advice in ((1, True), (5, False)):
            with self.subTest(repeat=repeat):
                text = noise_text(cells, {"run": {"repeat": repeat}})
                self.assertTrue(text.startswith("noise unknown"), text)
                self.assertIs("--repeat 5" in text, advice, text)
