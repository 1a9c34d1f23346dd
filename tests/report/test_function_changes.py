"""Which functions' counts changed between two counts runs that kept their
callgrind records: the functions' changes per cell from two function
tables, the cells grouped per case and the lines compare prints of them;
then a real counts run, copied, compared with its copy (nothing changed),
and with a copy whose kept record of one cell has more instructions in
one function."""
import gzip
import os
import re
import shutil
import unittest
from types import SimpleNamespace

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.judgement import comparison
from seqbench_report.judgement import function_changes as changes
from seqbench_report.judgement.functions import FunctionFigures
from seqbench_report.measurement import profiles
from seqbench_report.measurement.counts import FIGURES
from seqbench_report.measurement.function_names import base_name, short_name
from seqbench_report.writers import functions_text
from test_counts import BIN_DIR, skip_unless_counted, temp_dir, tool

INSTRUCTIONS = changes.FIGURE


def table(**instructions):
    """A function table: each named function's instructions per element."""
    return [FunctionFigures(name, "", {**{f: 0.0 for f in FIGURES}, INSTRUCTIONS: v},
                            {f: 0.0 for f in FIGURES}, 1.0)
            for name, v in instructions.items()]


def pair(case="comb sort", size=10, differs=True, program="seqbench1", preset="gcc"):
    """A paired counts cell as function_changes reads it."""
    cell = SimpleNamespace(program=program, type_name="int", case=case, size=size,
                           preset=preset, allocator="glibc")
    return SimpleNamespace(program=program, type_name="int", case=case, size=size,
                           preset_a=preset, preset_b=preset, allocator_a="glibc",
                           allocator_b="glibc", a=cell, b=cell, differs=differs,
                           group=(program, "int", preset, preset, "glibc", "glibc"))


class CellChanges(unittest.TestCase):
    def test_the_changed_functions_their_change_and_their_share(self):
        # (A's table, B's table, the changes largest first, the shares)
        rows = (
            (table(f=10.0, g=5.0, h=1.0), table(f=52.0, g=5.0, h=1.0),
             [("f", 42.0)], {"f": 1.0, "g": 0.0}),
            # A function only B runs, and one that gives back part.
            (table(f=10.0, g=5.0), table(f=13.0, g=4.0, new=2.0),
             [("f", 3.0), ("new", 2.0), ("g", -1.0)], {"f": 0.75, "new": 0.5, "g": -0.25}),
            # One that moved off and one that moved on: the cell's change is 0.
            (table(f=10.0), table(g=10.0), [("f", -10.0), ("g", 10.0)], {"f": 0.0, "g": 0.0}),
            (table(f=1.0), table(f=1.0), [], {"f": 0.0}),
        )
        for a, b, want, shares in rows:
            with self.subTest(want=want):
                cell = changes.cell_change(pair(), a, b)
                self.assertEqual([(f.name, f.delta) for f in cell.functions], want)
                self.assertAlmostEqual(cell.change, sum(d for _, d in want))
                for name, share in shares.items():
                    self.assertAlmostEqual(cell.share(name), share)

    def test_cells_group_per_case_across_their_sizes(self):
        compared = [pair("comb sort", 10), pair("comb sort", 100), pair("comb sort", 1000),
                    pair("bubble sort", 10), pair("bubble sort", 100, differs=False)]
        cells = [changes.cell_change(compared[k], table(f=1.0, g=1.0), table(f=1.0 + d, g=1.0 + e))
                 for k, d, e in ((2, 42.0, 0.0), (0, 41.0, 1.0), (1, 42.0, 0.0),
                                 (3, 0.0, 5.0))]
        found = changes.case_changes(compared, cells)
        self.assertEqual([(c.first.case, c.every_size, [x.comparison.size for x in c.cells])
                          for c in found],
                         [("comb sort", True, [10, 100, 1000]), ("bubble sort", False, [10])])
        self.assertEqual(found[0].changes(), [42.0, 42.0, 42.0])
        self.assertEqual([(n, [round(s, 4) for s in shares])
                          for n, shares in found[0].leading()],
                         [("f", [0.9762, 1.0, 1.0]), ("g", [0.0238, 0.0, 0.0])])

    def test_at_most_three_functions_are_named_the_largest_share_first(self):
        a = table(f=0.0, g=0.0, h=0.0, k=0.0)
        b = table(f=1.0, g=2.0, h=3.0, k=4.0)
        found = changes.case_changes([pair()], [changes.cell_change(pair(), a, b)])
        self.assertEqual([n for n, _ in found[0].leading()], ["k", "h", "g"])

    def test_only_cells_whose_work_differs_and_that_both_sides_kept(self):
        compared = [pair("comb sort", 10), pair("comb sort", 100, differs=False),
                    pair("bubble sort", 10)]
        kept = {("A", "comb sort"): table(f=1.0), ("B", "comb sort"): table(f=2.0),
                ("A", "bubble sort"): table(f=1.0)}
        asked = []

        def read(directory, cell, framed):
            asked.append((directory, cell.case, cell.size, framed))
            return kept.get((directory, cell.case), []), []

        found = changes.changes(compared, "A", "B", False, read)
        self.assertEqual(sorted(asked), [("A", "bubble sort", 10, False),
                                         ("A", "comb sort", 10, False),
                                         ("B", "bubble sort", 10, False),
                                         ("B", "comb sort", 10, False)])
        self.assertEqual([(c.first.case, c.every_size) for c in found], [("comb sort", False)])


class Lines(unittest.TestCase):
    def test_figures_and_ranges(self):
        for values, want in (([42.0], "+42"), ([42.0, 42.0001], "+42"), ([-3.5], "-3.5"),
                             ([40.9, 41.99, 42.0], "+40.9 to +42.0"),
                             ([41.991, 41.999], "+42"), ([9.991, 10.04], "+9.99 to +10.04"),
                             ([-2.0, 1.0], "-2.00 to +1.00"), ([0.00123], "+0.00123")):
            with self.subTest(values=values):
                self.assertEqual(functions_text.amount_text(values), want)
        for shares, want in (([1.0, 1.0], "100%"), ([0.9996, 1.0], "100%"),
                             ([0.991, 1.0], "99.1 to 100%"), ([-0.25], "-25%")):
            with self.subTest(shares=shares):
                self.assertEqual(functions_text.share_text(shares), want)

    def test_one_line_per_case_that_moved(self):
        compared = [pair("comb sort11", 10), pair("comb sort11", 100), pair("bubble sort", 10),
                    pair("bubble sort", 100)]
        # Where a side's build had debug information the function's place
        # follows it.
        placed = table(**{"comb_pass(int*)": 42.0})
        placed[0].source = "array_sorts.hpp:82"
        cells = [changes.cell_change(compared[0], table(**{"comb_pass(int*)": 1.0}), placed),
                 changes.cell_change(compared[1], table(**{"comb_pass(int*)": 1.0}),
                                     table(**{"comb_pass(int*)": 43.0})),
                 changes.cell_change(compared[3], table(a=1.0, b=1.0), table(a=4.0, b=2.0))]
        lines = functions_text.change_lines(changes.case_changes(compared, cells))
        self.assertEqual(lines[0], "Functions: what changed the instructions of the cells "
                         "whose work differs (B less A, per element sorted, net of the frame):")
        self.assertEqual(lines[1:], [
            "seqbench1-int comb sort 11, every n: +41.0 to +42.0 instructions per element, "
            "100% in comb_pass(int*) (array_sorts.hpp:82)",
            "seqbench1-int bubble sort, n=100: +4 instructions per element, 75% in a, "
            "25% in b"])
        self.assertEqual(functions_text.change_lines([]), [])

    def test_a_program_under_two_pairs_of_variants_is_named_with_its_pair(self):
        compared = [pair(preset="gcc"), pair(preset="clang")]
        cells = [changes.cell_change(c, table(f=1.0), table(f=2.0)) for c in compared]
        lines = functions_text.change_lines(changes.case_changes(compared, cells), False)
        self.assertIn("with the frame", lines[0])
        self.assertTrue(lines[1].startswith("seqbench1-int (gcc → gcc) comb sort, every n:"),
                        lines)
        self.assertTrue(lines[2].startswith("seqbench1-int (clang → clang) comb sort"), lines)


def add_instructions(path: str, function: str, events: int) -> None:
    """Gives a function of a kept record events more instruction reads of
    its own: a cost line right after its first fn= line, at the position
    the record had there, and as many more in the record's summary."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        text = f.read()
    positions = len(re.search(r"^positions: (.*)$", text, re.M).group(1).split())
    names, out, done = {}, [], False
    events_line = re.search(r"^events: (.*)$", text, re.M).group(1).split()
    at = events_line.index("Ir")
    for line in text.splitlines():
        if line.startswith(("summary:", "totals:")):
            # The record's whole count grows by as much.
            head, *values = line.split()
            values[at] = str(int(values[at]) + events)
            line = " ".join([head, *values])
        out.append(line)
        # A name inline, or compressed: "(id) name" once, "(id)" afterwards.
        m = re.match(r"^c?fn=(?:\((\d+)\))? ?(.*)$", line)
        if m is None:
            continue
        number, raw = m.groups()
        if raw:
            name = short_name(base_name(raw))
            if number:
                names[number] = name
        else:
            name = names.get(number)
        if not done and line.startswith("fn=") and name == function:
            out.append(" ".join(["*"] * positions + [str(events)]))
            done = True
    assert done, function
    with gzip.open(path, "wt", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


class RealRuns(unittest.TestCase):
    """run --measure counts of one program at n=10, copied as A and B."""

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        top = temp_dir(cls, "seqbench-fchanges-")
        cls.a, cls.b = os.path.join(top, "a"), os.path.join(top, "b")
        r = tool("run", "--measure", "counts", "--programs", "seqbench2-int", "--sizes", "10",
                 "--repeat", "1", "--bin-dir", BIN_DIR, "--preset", "built", "--no-plots",
                 "--out", cls.a)
        if r.returncode != 0:
            raise AssertionError(f"status {r.returncode}: {r.stderr}")
        shutil.copytree(cls.a, cls.b)
        cls.top = top

    def test_a_run_against_its_copy_names_no_function(self):
        r = tool("compare", self.a, self.b, "--out", os.path.join(self.top, "same"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Functions:", r.stdout)
        with open(os.path.join(self.top, "same", "compare.md"), encoding="utf-8") as f:
            self.assertNotIn("Functions:", f.read())
        result = comparison.compare(self.a, self.b)
        self.assertTrue(result.counts)
        self.assertEqual(result.function_changes, [])
        # Taken as differing, the same records still show no function changed.
        for c in result.counts:
            c.beyond = {INSTRUCTIONS: 1.5}
        self.assertEqual(changes.changes(result.counts, self.a, self.b), [])

    def test_the_function_given_more_instructions_carries_the_whole_change(self):
        b = os.path.join(self.top, "edited")
        shutil.copytree(self.a, b)
        result = comparison.compare(self.a, b)
        target = next(c for c in result.counts if c.case.startswith("std::sort"))
        rel = target.b.profiles[0]
        case = profiles.read(b, rel)
        costliest = max(case.functions.values(), key=lambda f: f.self_events.get("Ir", 0)).name
        add_instructions(os.path.join(b, rel), costliest, 5000)
        target.beyond = {INSTRUCTIONS: 1.5}
        found = changes.changes(result.counts, self.a, b)
        self.assertEqual(len(found), 1)
        cell = found[0].cells[0]
        self.assertIs(cell.comparison, target)
        self.assertEqual([f.name for f in cell.functions], [costliest])
        self.assertAlmostEqual(cell.change, 5000 / (target.size * target.count))
        self.assertAlmostEqual(cell.share(costliest), 1.0)
        line = functions_text.change_lines(found)[1]
        place = case.functions[costliest].source
        self.assertEqual(cell.functions[0].source, place)
        self.assertTrue(line.endswith(f": +{5000 / (target.size * target.count):g} instructions "
                                      f"per element, 100% in {costliest}"
                                      + (f" ({place})" if place else "")), line)
        # Without B's records, nothing is said of the cell.
        shutil.rmtree(os.path.join(b, profiles.PROFILES))
        self.assertEqual(changes.changes(result.counts, self.a, b), [])


if __name__ == "__main__":
    unittest.main()
