"""The parser on captured outputs of the programs, and on outputs with one
fault each: every such fault must be refused with the line that shows it."""
import math
import unittest

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.measurement.parse import OutputError, expected_entries, parse_output
from seqbench_report.core.programs import PROGRAMS, EXECUTABLES

# Captured outputs: file, executable, arguments. seqbench4-smpclass-faults.out
# is seqbench4-smpclass.out with three fault lines put in (a correct program
# prints none); every other file is a program's output as it was.
FIXTURES = [
    ("seqbench1-int-na.out", "seqbench1-int", "10 1000 100 100 -na 1000 10"),
    ("seqbench1-double-zero-counts.out", "seqbench1-double", "-na 100 0 1000000000 0 10 1"),
    ("seqbench1-int-wide.out", "seqbench1-int", "50000 1"),
    ("seqbench2-string.out", "seqbench2-string", "1000 10"),
    ("seqbench2-int-zero-count.out", "seqbench2-int", "50 0"),
    ("seqbench2-double-defaults.out", "seqbench2-double", ""),
    ("seqbench3-string.out", "seqbench3-string", "100 10 1000 1"),
    ("seqbench3-smpclass-nan.out", "seqbench3-smpclass", "10 0 100 2"),
    ("seqbench4-int-nan-wide.out", "seqbench4-int", "5 0 1 1 1000000000 0"),
    ("seqbench4-smpclass.out", "seqbench4-smpclass", "10 100 100 10"),
    ("seqbench4-smpclass-faults.out", "seqbench4-smpclass", "10 100 100 10"),
]


def parse(name: str, exe: str, args: str):
    return parse_output(exe, args.split(), support.fixture(name))


class CapturedOutputs(unittest.TestCase):
    def test_every_capture_parses_into_its_rows_and_entries(self):
        for name, exe, args in FIXTURES:
            with self.subTest(name):
                out = parse(name, exe, args)
                program = PROGRAMS[exe.split("-")[0]]
                entries = expected_entries(program, args.split())
                self.assertEqual([(e.size, e.count) for e in out.entries],
                                 [(e.size, e.count) for e in entries])
                for row in out.rows:
                    self.assertEqual(len(row.cells), len(entries), row.case)

    def test_seqbench1_rows_and_the_cells_that_na_left_out(self):
        out = parse(*FIXTURES[0])
        self.assertEqual(out.sizeof, 4)
        self.assertEqual([r.case for r in out.rows], [c.name for c in PROGRAMS["seqbench1"].cases])
        bubble = out.rows[0]
        self.assertEqual([c.text for c in bubble.cells], ["0.462", "45.742", "---"])
        self.assertEqual([c.skipped for c in bubble.cells], [False, False, True])
        self.assertIsNone(bubble.cells[2].value)
        self.assertEqual(out.rows[-1].cells[2].value, 128.686)   # qsort at n=1000

    def test_seqbench1_without_quadratic_rows_infinite_cells_and_wide_heading(self):
        out = parse(*FIXTURES[1])
        self.assertEqual(out.rows[0].case, "comb sort")
        self.assertEqual(len(out.rows), 7)
        self.assertEqual(out.entries[1].size, 1000000000)        # "%9d" overflowed
        self.assertTrue(all(math.isinf(r.cells[0].value) for r in out.rows))
        self.assertEqual(out.rows[5].cells[2].value, 2.274)       # std::sort at n=10

    def test_a_cell_wider_than_its_field(self):
        out = parse(*FIXTURES[2])
        self.assertEqual(out.rows[0].cells[0].text, "11826165.268")
        self.assertEqual(out.rows[0].cells[0].value, 11826165.268)
        self.assertEqual(out.rows[1].cells[0].value, 1304543.611)

    def test_seqbench2_lines_take_the_finer_of_the_two_figures(self):
        out = parse(*FIXTURES[3])
        self.assertIsNone(out.sizeof)
        self.assertEqual([r.case for r in out.rows], [c.name for c in PROGRAMS["seqbench2"].cases])
        self.assertEqual(out.rows[0].cells[0].text, "259.396")
        self.assertAlmostEqual(out.rows[0].cells[0].value, 259.3964, places=9)  # from "%e"
        zero = parse(*FIXTURES[4])
        self.assertTrue(all(math.isinf(r.cells[0].value) for r in zero.rows))
        defaults = parse(*FIXTURES[5])
        self.assertEqual((defaults.entries[0].size, defaults.entries[0].count), (100, 1))
        self.assertAlmostEqual(defaults.rows[5].cells[0].value, 4.809)

    def test_seqbench3_rows_and_not_a_number_cells(self):
        out = parse(*FIXTURES[6])
        self.assertEqual(out.sizeof, 32)
        self.assertEqual([r.case for r in out.rows],
                         ["vectorを quick sort", "list  を quick sort", "std::list.sort",
                          "list要素へのポインタのvectorをsort"])
        self.assertEqual(out.rows[3].cells[1].value, 803.276)
        nan = parse(*FIXTURES[7])
        self.assertEqual(nan.sizeof, 64)
        self.assertTrue(all(math.isnan(r.cells[0].value) for r in nan.rows))
        self.assertEqual(nan.rows[2].cells[1].value, 17.863)

    def test_seqbench4_not_a_number_cells(self):
        out = parse(*FIXTURES[8])
        self.assertEqual(len(out.rows), 4)
        for row in out.rows:
            self.assertTrue(math.isnan(row.cells[0].value))
            self.assertEqual(row.cells[0].text, "-nan")
            self.assertTrue(math.isnan(row.cells[2].value))
        self.assertEqual(out.rows[1].cells[1].value, 0.080)

    def test_seqbench4_smpclass_rows_and_fault_lines(self):
        clean = parse(*FIXTURES[9])
        self.assertEqual(clean.sizeof, 64)
        self.assertEqual(len(clean.rows), 6)
        self.assertEqual(clean.rows[5].case, "intrusive_ptrのvectorを生ポインタソートで再構築")
        self.assertEqual(clean.faults, [])
        faulty = parse(*FIXTURES[10])
        self.assertEqual([(f.entry, f.kind, f.index) for f in faulty.faults],
                         [(0, "order", 3), (1, "refcount", 41), (1, "order", 57)])
        self.assertEqual([r.cells for r in faulty.rows], [r.cells for r in clean.rows])

    def test_labels_are_their_widths_in_cp932_bytes(self):
        for program in PROGRAMS.values():
            for case in program.cases:
                self.assertEqual(len(case.label_bytes()), program.label_width, case.label)


def _replace(data: bytes, old: bytes, new: bytes) -> bytes:
    assert old in data, old
    return data.replace(old, new, 1)


class RefusedOutputs(unittest.TestCase):
    """(what is wrong, fixture, how it is changed, line number named)."""
    S1 = FIXTURES[0]
    S4 = FIXTURES[9]
    CASES = [
        ("a label byte", S1, lambda d: _replace(d, b"insert sort(tarv)", b"insert sort(tarw)"), 11),
        ("a Japanese byte of a label", S4,
         lambda d: _replace(d, "再構築".encode("cp932"), "再講築".encode("cp932")), 9),
        ("a cell one byte narrow", S1, lambda d: _replace(d, b",      0.462,", b",     0.462,"), 8),
        ("a cell padded beyond its field",
         FIXTURES[2], lambda d: _replace(d, b",11826165.268,", b", 11826165.268,"), 6),
        ("a heading cell of another size", S1, lambda d: _replace(d, b"      100\x8c\xc2,",
                                                                  b"      200\x8c\xc2,"), 7),
        ("a missing cell", S1, lambda d: _replace(d, b"     64.828,\n", b"\n"), 17),
        ("an entry that is not the arguments'", S1,
         lambda d: _replace(d, b"\x8f\x88\x97\x9d\x89\xf1\x90\x94      1000",
                            b"\x8f\x88\x97\x9d\x89\xf1\x90\x94       999"), 3),
        ("a number where -na left a row out", S1,
         lambda d: _replace(d, b"        ---,\nselection", b"      1.000,\nselection"), 8),
        ("a line after the table", S1, lambda d: d + b"extra\n", 19),
        ("another program's header", S1, lambda d: _replace(d, b"seqbench1 :", b"seqbench3 :"), 2),
        ("seqbench2 figures that disagree", FIXTURES[3],
         lambda d: _replace(d, b"(2.593964e-04", b"(2.593974e-04"), 2),
        ("seqbench2 without its mu", FIXTURES[3],
         lambda d: _replace(d, "259.396μ".encode("cp932"), b"259.396u"), 2),
        ("seqbench2 microseconds one byte narrow", FIXTURES[3],
         lambda d: _replace(d, b":      259.396", b":     259.396"), 2),
        ("seqbench2 header of other arguments", FIXTURES[3],
         lambda d: _replace(d, b" 1000, ", b" 100, "), 1),
        ("seqbench2 case lines out of order", FIXTURES[3],
         lambda d: _replace(d, b"std::sort(arg2)      :", b"std::sort(arg3)      :"), 2),
        ("a seqbench3 label with the byte of another kana", FIXTURES[6],
         lambda d: _replace(d, "list  を".encode("cp932"), "list  が".encode("cp932")), 8),
        ("a fault line where seqbench3 prints none", FIXTURES[6],
         lambda d: _replace(d, b"        10\n", b"        10\nerror 1\n"), 4),
        ("a line that is no fault line", S4,
         lambda d: _replace(d, b"       100\n", b"       100\nerror x\n"), 4),
        ("a row missing", S4, lambda d: d[:d.rindex(b"intrusive_ptr")], None),
        ("an output cut short", S4, lambda d: d[:-3], None),
        ("an empty output", S4, lambda d: b"", None),
    ]

    def test_each_fault_is_refused_naming_its_line(self):
        for what, (name, exe, args), change, line_no in self.CASES:
            with self.subTest(what):
                data = change(support.fixture(name))
                with self.assertRaises(OutputError) as caught:
                    parse_output(exe, args.split(), data)
                self.assertEqual(caught.exception.line_no, line_no, str(caught.exception))
                if line_no is not None:
                    self.assertEqual(caught.exception.line, data.split(b"\n")[line_no - 1])
                    self.assertIn(f"line {line_no}:", str(caught.exception))


class Arguments(unittest.TestCase):
    def test_entries_as_each_program_reads_its_arguments(self):
        cases = [
            ("seqbench1", "1000 10 -na 100000 1", [(1000, 10, True), (100000, 1, False)]),
            ("seqbench1", "1000 10 -na", [(1000, 10, True), (10, 1, False)]),
            ("seqbench1", "100 -na 200 5", [(100, 0, True), (200, 5, True)]),
            ("seqbench1", "100 10 200", [(100, 10, True), (200, 1, True)]),
            ("seqbench2", "", [(100, 1, True)]),
            ("seqbench2", "500", [(500, 1, True)]),
            ("seqbench3", "100 5 200", [(100, 5, True), (200, 1, True)]),
            ("seqbench4", "1000 10 2000", [(1000, 10, True), (2000, 1, True)]),
        ]
        for program, args, want in cases:
            with self.subTest(program=program, args=args):
                got = expected_entries(PROGRAMS[program], args.split())
                self.assertEqual([(e.size, e.count, e.quadratic) for e in got], want)

    def test_seqbench1_ignores_pairs_past_128(self):
        got = expected_entries(PROGRAMS["seqbench1"], ["10", "1"] * 130)
        self.assertEqual(len(got), 128)


if __name__ == "__main__":
    unittest.main()
