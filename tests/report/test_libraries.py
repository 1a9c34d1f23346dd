"""What counts runs run against: the ELF build-id reader on real files and
on files that are not ELF; the record of a real counts run (the loader, libc,
libm, libstdc++, libgcc_s and the loader cache, as the programs load them)
and its check at the end of the runs; compare of near-copies of a run whose
records differ in one thing each; and two variants of identical executables
and libraries in one run, counted once with both variants' cells written."""
import csv
import hashlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401
from seqbench_report.judgement import comparison as compare
from seqbench_report.writers import compare_markdown, compare_text, texts
from seqbench_report.measurement import counts, libraries, runner
from seqbench_report.measurement import plan as plan_mod
from seqbench_report.cli import main
from test_cli import read_csv
from test_counts import BIN_DIR, counts_skip_reason

LIBC = "/lib/x86_64-linux-gnu/libc.so.6"


def readelf_build_id(path):
    """The build id binutils' readelf finds, or None without readelf."""
    if shutil.which("readelf") is None:
        return None
    text = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    for line in text.splitlines():
        if "Build ID:" in line:
            return line.split("Build ID:")[1].strip()
    return ""


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write_json(path, data):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(data, f)


def counts_run(out, *more, err=None):
    status = main(["run", "--measure", "counts", "--bin-dir", BIN_DIR, "--programs",
                   "seqbench1-int", "--sizes", "100", "--no-plots", "--out", out, *more],
                  out=io.StringIO(), err=err or io.StringIO())
    assert status == 0, (err.getvalue() if err else status)
    return read_json(os.path.join(out, "context.json"))


class BuildIds(unittest.TestCase):
    def test_the_build_id_of_elf_files_and_none_of_others(self):
        if not os.path.isfile(LIBC):
            self.skipTest(f"{LIBC} is not there")
        tmp = tempfile.mkdtemp(prefix="seqbench-build-id-")
        self.addCleanup(shutil.rmtree, tmp)
        with open(LIBC, "rb") as f:
            head = f.read(200)
        cut = os.path.join(tmp, "cut.so")       # an ELF header whose tables are gone
        with open(cut, "wb") as f:
            f.write(head)
        text = os.path.join(tmp, "notes.txt")
        with open(text, "w") as f:
            f.write("GNU build id\n" * 20)
        cases = [(LIBC, True), (cut, False), (text, False), (os.path.join(tmp, "gone"), False)]
        if os.path.isfile(libraries.LOADER_CACHE):
            cases.append((libraries.LOADER_CACHE, False))
        if BIN_DIR and os.path.isfile(os.path.join(BIN_DIR, "seqbench1-int")):
            cases.append((os.path.join(BIN_DIR, "seqbench1-int"), True))
        for path, has_one in cases:
            with self.subTest(path=path):
                found = libraries.build_id(path)
                if not has_one:
                    self.assertIsNone(found)
                    continue
                self.assertRegex(found, r"^[0-9a-f]{40}$")
                expected = readelf_build_id(path)
                if expected is not None:
                    self.assertEqual(found, expected)
        # A file without a build id is named by its digest instead.
        entry = libraries.describe_file(text)
        with open(text, "rb") as f:
            self.assertEqual(entry, {"path": os.path.realpath(text), "size": 260,
                                     "sha256": hashlib.sha256(f.read()).hexdigest()})


def plan(variants, digests, objects):
    """shared_plan of variants whose toolchains hold digests[preset] for
    seqbench1-int and whose records hold objects[label]."""
    toolchains = {p: {"executables": {"seqbench1-int": d}} for p, d in digests.items()}
    record = {"variants": {label: {"objects": o} for label, o in objects.items()}}
    return libraries.shared_plan(variants, ["seqbench1-int"], toolchains, [0], record)


class SharedPlan(unittest.TestCase):
    LIBC_A = {"libc.so.6": {"path": "/usr/lib/libc.so.6", "size": 1, "build_id": "aa"}}
    LIBC_B = {"libc.so.6": {"path": "/usr/lib/libc.so.6", "size": 1, "build_id": "bb"}}

    def test_only_identical_executables_against_identical_libraries_share(self):
        jemalloc = {**self.LIBC_A, "libjemalloc.so.2": {"path": "/j", "size": 2,
                                                        "build_id": "cc"}}
        cases = [
            ("identical", [("a", "glibc"), ("b", "glibc")], {"a": "d1", "b": "d1"},
             {"a": self.LIBC_A, "b": self.LIBC_A}, {"seqbench1-int": {"b": "a"}}),
            ("other executable", [("a", "glibc"), ("b", "glibc")], {"a": "d1", "b": "d2"},
             {"a": self.LIBC_A, "b": self.LIBC_A}, {}),
            ("other libc", [("a", "glibc"), ("b", "glibc")], {"a": "d1", "b": "d1"},
             {"a": self.LIBC_A, "b": self.LIBC_B}, {}),
            ("other allocator", [("a", "glibc"), ("a", "jemalloc")], {"a": "d1"},
             {"a": self.LIBC_A, "a/jemalloc": jemalloc}, {}),
            ("no record", [("a", "glibc"), ("b", "glibc")], {"a": "d1", "b": "d1"},
             {"a": self.LIBC_A}, {}),
            ("three, two alike", [("a", "glibc"), ("b", "glibc"), ("c", "glibc")],
             {"a": "d1", "b": "d2", "c": "d1"},
             {"a": self.LIBC_A, "b": self.LIBC_A, "c": self.LIBC_A},
             {"seqbench1-int": {"c": "a"}}),
        ]
        for name, variants, digests, objects, expected in cases:
            with self.subTest(name):
                self.assertEqual(plan(variants, digests, objects), expected)


class RealRecord(unittest.TestCase):
    """A small real counts run: what it records it ran against; and one
    whose libc changes between the two records."""

    @classmethod
    def setUpClass(cls):
        reason = counts_skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-libraries-")
        cls.a = os.path.join(cls.tmp, "a")
        cls.context = counts_run(cls.a)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_record_names_each_library_as_the_program_loads_it(self):
        record = self.context["run"]["counts"]["libraries"]
        (label,) = record["variants"]
        self.assertEqual(label, self.context["run"]["presets"][0])
        objects = record["variants"][label]["objects"]
        # What the dynamic loader itself lists for the executable.
        env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
        listed = subprocess.run([os.path.join(BIN_DIR, "seqbench1-int")], env=env,
                                capture_output=True, text=True).stdout
        expected = dict(libraries.parse_trace(listed))
        self.assertEqual(set(objects), set(expected))
        # Whichever C++ library the build links (libstdc++ or libc++), libc
        # and the loader are there.
        self.assertIn("libc.so.6", objects)
        (loader,) = [n for n, o in objects.items() if o["role"] == "loader"]
        self.assertTrue(loader.startswith("ld-linux"), loader)
        for name, entry in objects.items():
            with self.subTest(name):
                path = os.path.realpath(expected[name])
                self.assertEqual(entry["path"], path)
                self.assertEqual(entry["size"], os.path.getsize(path))
                self.assertEqual(entry["build_id"], libraries.build_id(path))
        # libc6, or libc6-i386 for a 32-bit build.
        self.assertTrue(objects["libc.so.6"]["package"].startswith("libc6"),
                        objects["libc.so.6"]["package"])
        with open(libraries.LOADER_CACHE, "rb") as f:
            self.assertEqual(record["loader_cache"]["sha256"], hashlib.sha256(f.read()).hexdigest())
        self.assertEqual(self.context["run"]["counts"]["shared"], {})
        self.assertNotIn("libraries_at_end", self.context["run"]["counts"])

    def test_libraries_that_change_during_the_run_are_warned_of_and_kept(self):
        real = libraries.record
        calls = []

        def upgraded(*args):
            made = real(*args)
            calls.append(made)
            if len(calls) > 1:          # libc upgraded while the counts ran
                libc = made["variants"][next(iter(made["variants"]))]["objects"]["libc.so.6"]
                libc.update(build_id="0" * 40, version="9.99-1")
            return made

        err = io.StringIO()
        with mock.patch.object(libraries, "record", upgraded):
            context = counts_run(os.path.join(self.tmp, "upgraded"), err=err)
        self.assertEqual(len(calls), 2)
        warning = [line for line in err.getvalue().splitlines() if "warning" in line]
        self.assertEqual(len(warning), 1, err.getvalue())
        self.assertIn("changed during the counts runs", warning[0])
        self.assertIn("libc.so.6 " + calls[0]["variants"][next(iter(calls[0]["variants"]))][
            "objects"]["libc.so.6"]["version"] + " → 9.99-1", warning[0])
        record = context["run"]["counts"]
        label = next(iter(record["libraries"]["variants"]))
        self.assertEqual(record["libraries_at_end"]["variants"][label]["objects"]["libc.so.6"][
            "build_id"], "0" * 40)
        self.assertNotEqual(record["libraries"]["variants"][label]["objects"]["libc.so.6"][
            "build_id"], "0" * 40)


class NearCopies(unittest.TestCase):
    """compare of a real counts run with copies of it, each differing in one
    thing: libc's build id (and the mispredictions, as a libc upgrade moves
    them), the loader cache, an executable's digest, or no record."""

    @classmethod
    def setUpClass(cls):
        reason = counts_skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-libraries-copies-")
        cls.a = os.path.join(cls.tmp, "a")
        counts_run(cls.a)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def copy(self, name, edit, mispredicts=1.0):
        path = os.path.join(self.tmp, name)
        shutil.copytree(self.a, path)
        context = read_json(os.path.join(path, "context.json"))
        edit(context)
        write_json(os.path.join(path, "context.json"), context)
        if mispredicts != 1.0:
            index = os.path.join(path, "raw", "index.csv")
            table = read_csv(index)
            for row in table:
                records = counts.counts_path(os.path.join(path, row["file"]))
                with open(records, newline="", encoding="utf-8") as f:
                    rows = list(csv.reader(f))
                column = rows[0].index("Bcm")
                for r in rows[1:]:
                    r[column] = str(round(int(r[column]) * mispredicts))
                with open(records, "w", newline="", encoding="utf-8") as f:
                    csv.writer(f, lineterminator="\n").writerows(rows)
                with open(records, "rb") as f:
                    row["counts_digest"] = runner.digest(f.read())
            with open(index, "w", newline="", encoding="utf-8") as f:
                writer = csv.DictWriter(f, fieldnames=runner.INDEX_COLUMNS)
                writer.writeheader()
                writer.writerows(table)
        return path

    @staticmethod
    def objects(context):
        variants = context["run"]["counts"]["libraries"]["variants"]
        return variants[next(iter(variants))]["objects"]

    def test_what_compare_says_first_of_each_near_copy(self):
        def other_libc(c):
            self.objects(c)["libc.so.6"].update(build_id="ab" * 20, version="2.36-9+deb12u99")

        def other_cache(c):
            c["run"]["counts"]["libraries"]["loader_cache"]["sha256"] = "f" * 64

        def other_executable(c):
            for tc in c["presets"].values():
                tc["executables"]["seqbench1-int"] = "0" * 64

        def unrecorded(c):
            del c["run"]["counts"]["libraries"]

        same = "the executables and libraries of A and B are the same: their counts cannot differ"
        cases = [
            ("same", lambda c: None, 1.0, None, same),
            ("libc", other_libc, 1.05, "the two sides ran against other libraries: libc.so.6 ",
             None),
            ("cache", other_cache, 1.0, "the two sides ran with another loader cache", None),
            ("executable", other_executable, 1.0, None, None),
            ("unrecorded", unrecorded, 1.0, None, None),
        ]
        for name, edit, mispredicts, first, said in cases:
            with self.subTest(name):
                b = self.copy(name, edit, mispredicts)
                result = compare.compare(self.a, b)
                answer = texts.answer_lines(result)
                summary = compare_text.counts_summary_lines(result)
                markdown = compare_markdown.counts_markdown(result)
                self.assertFalse([c for c in result.counts if c.differs],
                                 "a cell's work changed")
                if first is None:
                    self.assertFalse(answer[0].startswith("the two sides"), answer[0])
                    self.assertFalse(any("other libraries" in x or "loader cache" in x
                                         for x in summary + markdown))
                else:
                    self.assertTrue(answer[0].startswith(first), answer[0])
                    self.assertIn("cannot tell a change of work", answer[0])
                    # The counts part says it before anything else.
                    self.assertTrue(summary[1].startswith("  caution: " + first), summary[1])
                    self.assertTrue(markdown[2].startswith("**Caution: " + first), markdown[2])
                self.assertEqual(any(same in x for x in summary), said is not None)
                rows = {w: (va, vb) for w, va, vb in result.differences()}
                if name == "libc":
                    self.assertIn("2.36-9+deb12u99", rows["counts: libc.so.6 (gcc)"][1])
                    self.assertEqual(len([w for w in rows if w.startswith("counts: lib")]), 1)
                    # Every cell's mispredictions moved: placement, said as such.
                    self.assertTrue(all(c.moved for c in result.counts))
                    self.assertEqual(answer[1], "no difference: no case moved in counts")
                if name == "cache":
                    self.assertIn(f"counts: loader cache {libraries.LOADER_CACHE}", rows)
                if name == "unrecorded":
                    self.assertEqual(rows["counts: libraries"], ("recorded", "not recorded"))


class SharedCounts(unittest.TestCase):
    """Two presets of one bin directory in one counts run: byte-identical
    executables against the same libraries, counted once for both; the
    second preset's cells are there all the same, and a resume that finds
    them missing writes them again without running anything."""

    @classmethod
    def setUpClass(cls):
        reason = counts_skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-libraries-shared-")
        cls.out = os.path.join(cls.tmp, "two")
        cls.err = io.StringIO()
        # --bin-dir takes one preset: two names of it stand for two presets
        # that built the same executables.
        with mock.patch.object(plan_mod, "parse_presets", lambda *_: ["gcc", "copy"]):
            cls.context = counts_run(cls.out, "--repeat", "2", err=cls.err)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_second_variant_takes_the_counts_of_the_first(self):
        self.assertEqual(self.context["run"]["counts"]["shared"],
                         {"seqbench1-int": {"copy": "gcc"}})
        self.assertIn("seqbench-report: 2 counts runs under callgrind of 1 executables x 2 "
                      "presets, one per size, 2 of each (2 more take the counts of a run of the "
                      "same executable against the same libraries: seqbench1-int: copy takes "
                      "the counts of gcc)", self.err.getvalue())
        self.assertNotIn("copy/glibc seqbench1-int", self.err.getvalue())
        self.assertTrue(self.context["state"]["complete"])
        index = read_csv(os.path.join(self.out, "raw", "index.csv"))
        self.assertEqual(sorted((r["preset"], r["repetition"]) for r in index),
                         [("copy", "1"), ("copy", "2"), ("gcc", "1"), ("gcc", "2")])
        self.assertEqual({r["seconds"] for r in index if r["preset"] == "copy"}, {"0.000"})
        cells = read_csv(os.path.join(self.out, "counts.csv"))
        by = {}
        for c in cells:
            by.setdefault(c["preset"], {})[c["case"]] = {k: v for k, v in c.items()
                                                          if k.endswith("_per_element")}
        self.assertEqual(set(by), {"gcc", "copy"})
        self.assertEqual(by["gcc"], by["copy"])
        names = {b["name"] for b in read_json(os.path.join(self.out, "results.json"))[
            "benchmarks"]}
        self.assertTrue(any("preset:copy" in n for n in names))
        out = io.StringIO()
        self.assertEqual(main(["compare", self.out, self.out, "--a-preset", "gcc",
                               "--b-preset", "copy", "--out", os.path.join(self.tmp, "cmp")],
                              out=out, err=io.StringIO()), 0)
        self.assertIn("the executables and libraries of A and B are the same: their counts "
                      "cannot differ", out.getvalue())
        self.assertIn("(the run counted them once, for both)", out.getvalue())

    def test_a_resume_writes_the_missing_cells_of_the_second_without_running_it(self):
        out = os.path.join(self.tmp, "resumed")
        shutil.copytree(self.out, out)
        index = os.path.join(out, "raw", "index.csv")
        with open(index, encoding="utf-8", newline="") as f:
            lines = f.readlines()
        kept = [line for line in lines if ",copy," not in line]
        with open(index, "w", encoding="utf-8", newline="") as f:
            f.writelines(kept)
        shutil.rmtree(os.path.join(out, "raw", "copy"))
        path = os.path.join(out, "context.json")
        context = read_json(path)
        context["state"].update(complete=False, status="interrupted", jobs_done=len(kept) - 1,
                                interrupted_by="SIGINT")
        write_json(path, context)
        err = io.StringIO()
        self.assertEqual(main(["run", "--resume", out, "--no-plots"], out=io.StringIO(),
                              err=err), 0, err.getvalue())
        self.assertNotIn("seqbench1-int 100 100 (repetition", err.getvalue())
        rows = read_csv(index)
        self.assertEqual(len(rows), 4)
        self.assertEqual([r for r in rows if r["preset"] == "gcc"],
                         [r for r in read_csv(os.path.join(self.out, "raw", "index.csv"))
                          if r["preset"] == "gcc"])
        self.assertTrue(read_json(path)["state"]["complete"])
        self.assertEqual(read_csv(os.path.join(out, "counts.csv")),
                         read_csv(os.path.join(self.out, "counts.csv")))


if __name__ == "__main__":
    unittest.main()
