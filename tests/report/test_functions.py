"""Costs per function: callgrind's names as a C++ reader writes them (a
table of real names from the records of the 13 programs), a small record
read function by function, and `run --measure counts` on real programs:
each case's records kept under profiles/, functions.csv written from them
(and again by export), and every cell's functions adding up to its
figures."""
import csv
import gzip
import os
import re
import shutil
import subprocess
import unittest

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.measurement import counts, profiles
from seqbench_report.measurement.function_names import base_name, short_name
from test_counts import BIN_DIR, skip_unless_counted, temp_dir, tool
from test_cli import read_csv

V = "std::vector<int, std::allocator<int> >"
IT = f"__gnu_cxx::__normal_iterator<int*, {V} >"
S = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"

# (callgrind's name, as written here): every rule on names from the programs.
NAMES = (
    ("SmpClass::operator=(SmpClass const&) [clone .isra.0]", "SmpClass::operator=(const SmpClass&)"),
    (f"void quick_sort<{IT}, std::less<int> >({IT}, {IT}, std::less<int>) [clone .isra.0]'2",
     "quick_sort(std::vector<int>::iterator, std::vector<int>::iterator, std::less<int>)"),
    ("void quick_sort<__gnu_cxx::__normal_iterator<std::shared_ptr<int>*, std::vector<std::"
     "shared_ptr<int>, std::allocator<std::shared_ptr<int> > > >, ptr_less<std::shared_ptr<int> "
     "> >(__gnu_cxx::__normal_iterator<std::shared_ptr<int>*, std::vector<std::shared_ptr<int>, "
     "std::allocator<std::shared_ptr<int> > > >, __gnu_cxx::__normal_iterator<std::shared_ptr<"
     "int>*, std::vector<std::shared_ptr<int>, std::allocator<std::shared_ptr<int> > > >, "
     "ptr_less<std::shared_ptr<int> >) [clone .isra.0]",
     "quick_sort(std::vector<std::shared_ptr<int>>::iterator, "
     "std::vector<std::shared_ptr<int>>::iterator, ptr_less<std::shared_ptr<int>>)"),
    (f"std::__cxx11::list<{S}, std::allocator<{S} > >::sort()", "std::list<std::string>::sort()"),
    (f"{S}::_M_assign({S} const&)", "std::string::_M_assign(const std::string&)"),
    ("void std::__introsort_loop<int*, long, __gnu_cxx::__ops::_Iter_less_iter>(int*, int*, "
     "long, __gnu_cxx::__ops::_Iter_less_iter) [clone .isra.0]'2",
     "std::__introsort_loop(int*, int*, long, std::less<>)"),
    ("void std::__insertion_sort<double*, __gnu_cxx::__ops::_Iter_comp_iter<std::less<double> "
     "> >(double*, double*, __gnu_cxx::__ops::_Iter_comp_iter<std::less<double> >) "
     "[clone .isra.0]", "std::__insertion_sort(double*, double*, std::less<double>)"),
    ("void rebuild_by_pointer_sort<int>(std::vector<int, std::allocator<int> >&)",
     "rebuild_by_pointer_sort(std::vector<int>&)"),
    ("int qsort_cmp<int>(void const*, void const*)", "qsort_cmp<int>(const void*, const void*)"),
    ("SmpClass* std::__do_uninit_copy<SmpClass const*, SmpClass*>(SmpClass const*, SmpClass "
     "const*, SmpClass*)", "std::__do_uninit_copy(const SmpClass*, const SmpClass*, SmpClass*)"),
    ("std::vector<boost::intrusive_ptr<SmpClass>, std::allocator<boost::intrusive_ptr<SmpClass> "
     "> >::reserve(unsigned long)", "std::vector<boost::intrusive_ptr<SmpClass>>::reserve("
     "unsigned long)"),
    ("void array_sorts_detail::partition_sort<int, quick_sort<int>(int*, unsigned long)::"
     "{lambda(int*, unsigned long)#1}>(int*, unsigned long, unsigned long, quick_sort<int>(int*, "
     "unsigned long)::{lambda(int*, unsigned long)#1}) [clone .isra.0]'2",
     "array_sorts_detail::partition_sort(int*, unsigned long, unsigned long, quick_sort(int*, "
     "unsigned long)::{lambda(int*, unsigned long)#1})"),
    ("run_case_frame<(anonymous namespace)::run_entry(St&)::{lambda()#1}>((anonymous namespace)"
     "::run_entry(St&)::{lambda()#1})::{lambda(void*)#1}::_FUN(void*)",
     "run_case_frame((anonymous namespace)::run_entry(St&)::{lambda()#1})::{lambda(void*)#1}::"
     "_FUN(void*)"),
    ("operator new(unsigned long)", "operator new(unsigned long)"),
    ("clock_gettime@@GLIBC_2.17", "clock_gettime"),
    ("msort_with_tmp.part.0'2", "msort_with_tmp"),
    ("(below main)", "(below main)"),
)


class Names(unittest.TestCase):
    def test_the_programs_names_read_as_a_reader_writes_them(self):
        for raw, want in NAMES:
            with self.subTest(raw=raw[:60]):
                self.assertEqual(short_name(raw), want)

    def test_copies_and_levels_of_one_function_share_its_name(self):
        self.assertEqual(base_name("f(int) [clone .isra.0] [clone .constprop.1]'3"), "f(int)")


# A record of two functions in callgrind's compressed form: main calls f
# twice from line 7; f's cost lines use relative positions, its second
# line code inlined from a header.
RECORD = """# callgrind format
version: 1
positions: line
events: Ir Dr
summary: 112 20

desc: Trigger: Client Request: case 1 intervals 1
fl=(1) /src/a.cpp
fn=(1) main
5 10 2
+2 3
cfl=(1)
cfn=(2) f(int) [clone .isra.0]
calls=2 20
* 90 18
fn=(2)
20 40 8
fi=(2) /usr/include/h.h
-17 50 10
"""


class ReadRecord(unittest.TestCase):
    def test_self_inclusive_calls_and_source_of_each_function(self):
        p = profiles.parse(RECORD)
        self.assertEqual(p.description, "case 1 intervals 1")
        main, f = p.functions["main"], p.functions["f(int)"]
        # main, called by no function here, lies at its first cost line; f
        # where main's calls enter it, not at the earlier line of code
        # inlined into it from its own file.
        self.assertEqual((main.self_events, main.source), ({"Ir": 13, "Dr": 2}, "a.cpp:5"))
        self.assertEqual((f.self_events, f.source), ({"Ir": 90, "Dr": 18}, "a.cpp:20"))
        found = {x.name: x for x in profiles.net(p, None)}
        self.assertEqual(found["main"].inclusive, {**{e: 0 for e in counts.EVENTS},
                                                   "Ir": 103, "Dr": 20})
        self.assertEqual(found["f(int)"].calls, 2)
        # The summary's 9 instructions no function carries make a row.
        self.assertEqual(found[profiles.NO_FUNCTION].self_events["Ir"], 9)

    def test_self_events_by_source_file_inlined_code_under_its_own(self):
        p = profiles.parse(RECORD)
        frame = profiles.parse(RECORD.replace("summary: 112 20", "summary: 16 2")
                               .split("cfl=(1)")[0].replace("5 10 2\n+2 3", "5 10 1"))
        net = profiles.net_files(p, frame)
        self.assertEqual({f: e["Ir"] for f, e in profiles.net_files(p, None).items()},
                         {"a.cpp": 13 + 40, "h.h": 50, profiles.NO_FILE: 9})
        # The frame's 10 instructions in a.cpp and its 6 charged to no
        # function come off, file by file.
        self.assertEqual({f: e["Ir"] for f, e in net.items()},
                         {"a.cpp": 43, "h.h": 50, profiles.NO_FILE: 3})


class FunctionsOfARun(unittest.TestCase):
    """run --measure counts of two programs at n=10 and 1000."""

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        cls.out = os.path.join(temp_dir(cls, "seqbench-functions-"), "run")
        r = tool("run", "--measure", "counts", "--programs", "seqbench4-smpclass,seqbench2-int",
                 "--sizes", "10,1000", "--repeat", "1", "--bin-dir", BIN_DIR, "--preset",
                 "built", "--no-plots", "--out", cls.out)
        if r.returncode != 0:
            raise AssertionError(f"status {r.returncode}: {r.stderr}")
        cls.stdout = r.stdout
        cls.cells = read_csv(os.path.join(cls.out, "counts.csv"))
        cls.functions = read_csv(os.path.join(cls.out, "functions.csv"))

    def test_every_cell_keeps_its_records_whole_and_compressed(self):
        for c in self.cells:
            exe = f"{c['program']}-{c['type']}"
            rel = profiles.profile_path("built", c["allocator"], exe, c["case_key"], int(c["n"]),
                                        1)
            for path in (rel, profiles.frame_path(rel)):
                with gzip.open(os.path.join(self.out, path), "rt", encoding="utf-8") as f:
                    text = f.read()
                self.assertTrue(text.startswith("# callgrind format"), path)
                self.assertIn("fn=", text)
                self.assertRegex(text, r"Trigger: Client Request: (case|frame) \d+ intervals")

    def test_a_kept_record_opens_in_callgrind_annotate(self):
        annotate = shutil.which("callgrind_annotate")
        if annotate is None:
            self.skipTest("callgrind_annotate is not installed (Debian package valgrind)")
        rel = profiles.profile_path("built", "glibc", "seqbench2-int", "quick_sort_arg2", 1000, 1)
        plain = os.path.join(self.out, "quick_sort.callgrind")
        with gzip.open(os.path.join(self.out, rel), "rb") as f, open(plain, "wb") as g:
            g.write(f.read())
        text = subprocess.run([annotate, "--inclusive=no", "--auto=no", plain],
                              capture_output=True, text=True, timeout=60, check=True).stdout
        # The sort's own function carries most of the interval.
        rows = [line for line in text.splitlines() if re.match(r"\s*[\d,]+ ", line)]
        self.assertTrue(rows, text)
        self.assertRegex(rows[1] if "PROGRAM TOTALS" in rows[0] else rows[0],
                         r"\bquick_sort<", text)

    def test_the_functions_self_counts_add_up_to_the_cells_figures(self):
        # Against the figures net of the frame: the frame's functions come
        # off the case's, and the events callgrind charges to no function
        # make a row, so that the sums miss only where a rare counter of the
        # frame exceeds the case's (counts.csv shows 0 there).
        by_cell = {}
        for row in self.functions:
            by_cell.setdefault((row["case_key"], row["n"], row["program"], row["type"]),
                               []).append(row)
        self.assertEqual(len(by_cell), len(self.cells))
        for c in self.cells:
            rows = by_cell[(c["case_key"], c["n"], c["program"], c["type"])]
            elements = int(c["n"]) * int(c["reps"])
            for figure in counts.FIGURES:
                total = float(c[f"{figure}_per_element"])
                got = sum(float(r[f"self_{figure}_per_element"]) for r in rows)
                with self.subTest(case=c["case_key"], n=c["n"], figure=figure):
                    self.assertLessEqual(abs(got - total), 0.001 * abs(total) + 2 / elements)

    def test_the_summary_names_what_dominates_each_program(self):
        lines = [line for line in self.stdout.splitlines()
                 if "% of estimated cycles in " in line]
        self.assertEqual(len(lines), 2, self.stdout)
        self.assertTrue(lines[0].strip().startswith("seqbench2-int "), lines)
        self.assertRegex(lines[1], r"seqbench4-smpclass .*: \d+% of estimated cycles in \S")

    def test_each_function_of_the_programs_own_code_has_the_place_it_is_defined(self):
        # Where the build has debug information (preset gcc): every function
        # of the source tree, save lambdas, names its file and a line at
        # most three below the line that declares it.
        exe = os.path.join(BIN_DIR, "seqbench2-int")
        with open(exe, "rb") as f:
            if b".debug_line" not in f.read():
                self.skipTest(f"{exe} has no debug information")
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        checked = set()
        for row in self.functions:
            m = re.match(r"(?:[\w:]+::)?(\w+)\(", row["function"].replace(
                "(anonymous namespace)::", ""))
            if m is None or "{lambda" in row["function"] or not row["source"]:
                continue
            name, (base, line) = m.group(1), row["source"].rsplit(":", 1)
            paths = [os.path.join(root, d, base) for d in (row["program"], "common")]
            paths = [p for p in paths if os.path.exists(p)]
            if not paths:
                continue        # the C++ library's or the C library's
            with open(paths[0], encoding="utf-8") as f:
                text = f.read().splitlines()
            above = text[max(int(line) - 4, 0):int(line)]
            with self.subTest(row["program"], function=row["function"], source=row["source"]):
                self.assertTrue(any(re.search(rf"\b{name}\(", t) for t in above), above)
            checked.add(name)
        self.assertTrue({"quick_sort", "bidi_quick_sort", "run_value_sort", "run"} <= checked,
                        checked)
        self.assertFalse([r["function"] for r in self.functions
                          if r["function"].startswith("quick_sort(") and not r["source"]])

    def test_export_writes_functions_csv_again_from_the_kept_records(self):
        path = os.path.join(self.out, "functions.csv")
        with open(path, "rb") as f:
            before = f.read()
        os.remove(path)
        r = tool("export", self.out, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        header = next(csv.reader(before.decode("utf-8").splitlines()))
        self.assertIn("self_est_cycles_per_element", header)


if __name__ == "__main__":
    unittest.main()
