"""Allocators: which combinations are refused before any program runs, the
preload probe on Debian's real allocators, and the allocator through a
sweep, its files and compare."""
import csv
import io
import os
import shutil
import struct
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report.core import allocators
from seqbench_report.measurement import extras
from seqbench_report.cli import main
from seqbench_report.core.programs import EXECUTABLES
from test_cli import FakeProgramsTest, read_csv


def fake_elf(path: str, elf_class: int = 2, machine: int = 62, dynamic: bool = True,
             extra: bytes = b"") -> None:
    """A stand-in program file: an ELF header with one program header
    (PT_INTERP when dynamic, else PT_LOAD), enough for inspect()."""
    if elf_class == 2:
        header = struct.pack("<4sBBBB8xHHIQQQIHHHHHH", b"\x7fELF", 2, 1, 1, 0, 2, machine, 1,
                             0, 64, 0, 0, 64, 56, 1, 0, 0, 0)
        ph = struct.pack("<IIQQQQQQ", 3 if dynamic else 1, 0, 0, 0, 0, 0, 0, 0)
    else:
        header = struct.pack("<4sBBBB8xHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 2, machine, 1,
                             0, 52, 0, 0, 52, 32, 1, 0, 0, 0)
        ph = struct.pack("<IIIIIIII", 3 if dynamic else 1, 0, 0, 0, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + ph + extra)
    os.chmod(path, 0o755)


def installed(name: str) -> bool:
    a = allocators.ALLOCATORS[name]
    arch = allocators.host_arch()
    return allocators.package_version(a.package, arch) is not None and \
        os.path.isfile(allocators.library_path(a, arch) or "")


class Refusals(FakeProgramsTest):
    """Each row: allocators, preset, what the programs are, which packages
    are missing; the message of the refusal, or None where the sweep runs."""

    def programs(self, kind: str) -> str:
        if kind == "scripts":
            return self.bin
        directory = os.path.join(self.tmp, kind)
        if not os.path.isdir(directory):
            os.mkdir(directory)
            for exe in EXECUTABLES:
                path = os.path.join(directory, exe)
                if kind == "i386":
                    fake_elf(path, elf_class=1, machine=3)
                elif kind == "static":
                    fake_elf(path, dynamic=False)
                elif kind == "asan":
                    fake_elf(path, extra=b"\0__asan_init\0")
                elif kind == "windows":
                    with open(path, "wb") as f:
                        f.write(b"MZ\x90\0")
                    os.chmod(path, 0o755)
        return directory

    def test_table_of_allocators_presets_and_package_states(self):
        host = allocators.host_arch()
        cases = [
            ("glibc", "fake", "scripts", [], None),
            ("glibc", "sanitize", "scripts", [], None),
            ("nosuch", "fake", "scripts", [], "unknown allocator 'nosuch'; known: glibc, "
                                                 "jemalloc, mimalloc, tcmalloc"),
            ("glibc,", "fake", "scripts", [], "--allocator must be a comma-separated list "
                                              "without empty items, not 'glibc,'"),
            ("jemalloc", "fake", "scripts", ["libjemalloc2"],
             "allocator jemalloc with preset fake: package libjemalloc2 is not installed"),
            ("glibc,tcmalloc", "fake", "scripts", ["libtcmalloc-minimal4"],
             "package libtcmalloc-minimal4 is not installed"),
            ("mimalloc", "sanitize", "scripts", [],
             "allocator mimalloc cannot run with preset sanitize: its sanitizer runtime "
             "replaces malloc itself"),
            ("jemalloc", "mingw64", "scripts", [], "cannot run with preset mingw64: its "
                                                   "programs are Windows executables"),
            ("glibc,tcmalloc", "mingw32", "scripts", [], "cannot run with preset mingw32"),
            ("jemalloc", "m32", "scripts", ["libjemalloc2:i386"],
             f"its programs are i386 programs and the i386 library (package "
             f"libjemalloc2:i386) is not installed; the {host} library cannot be preloaded"),
            ("jemalloc", "built", "i386", ["libjemalloc2:i386"],
             "with preset built: its programs are i386 programs"),
            ("jemalloc", "built", "asan", [], "built with AddressSanitizer, whose runtime "
                                              "replaces malloc itself"),
            ("tcmalloc", "built", "static", [], "linked statically"),
            ("mimalloc", "built", "windows", [],
             "not Linux programs (Windows executable)"),
        ]
        i386_library = "/usr/lib/i386-linux-gnu/libjemalloc.so.2"
        if not os.path.exists(i386_library):
            cases.append(("jemalloc", "built", "i386", [],
                          f"package libjemalloc2 is installed but {i386_library} is missing"))
        real = allocators.package_version

        def version(package, arch):
            if package in missing or f"{package}:{arch}" in missing:
                return None
            return real(package, arch) if package == "libc6" else "1.0-test"

        for names, preset, kind, missing, message in cases:
            with self.subTest(allocators=names, preset=preset, programs=kind, missing=missing):
                out = os.path.join(self.tmp, "out")
                shutil.rmtree(out, ignore_errors=True)
                err = io.StringIO()
                argv = ["run", "--bin-dir", self.programs(kind), "--preset", preset,
                        "--allocator", names, "--programs", "seqbench3-int", "--sizes", "10",
                        "--elements", "100", "--repeat", "1", "--no-plots", "--out", out]
                # Where a package must be present, the real one stands in
                # when it is installed; the probe then proves it.
                needs = [n for n in names.split(",") if n and n != "glibc"]
                if message is None and not all(installed(n) for n in needs):
                    continue
                # What bootstrap would install is not installed here.
                with mock.patch.object(allocators, "package_version", version), \
                        mock.patch.object(extras, "run_bootstrap", lambda command, err: 0):
                    status = main(argv, out=io.StringIO(), err=err)
                if message is None:
                    self.assertEqual(status, 0, err.getvalue())
                    continue
                self.assertEqual(status, 2, err.getvalue())
                self.assertIn(message, err.getvalue())
                self.assertFalse(os.path.exists(out), "a refusal must come before any run")

    def test_a_preload_that_does_not_take_effect_is_refused(self):
        # The C math library preloads fine but defines no malloc.
        libm = allocators.library_path(allocators.Allocator("libm", "libc6", "libm.so.6"),
                                       allocators.host_arch())
        stand_in = dict(allocators.ALLOCATORS,
                        jemalloc=allocators.Allocator("jemalloc", "libc6", "libm.so.6"))
        out = os.path.join(self.tmp, "out")
        err = io.StringIO()
        with mock.patch.object(allocators, "ALLOCATORS", stand_in):
            status = main(["run", "--bin-dir", self.bin, "--preset", "fake", "--allocator",
                           "jemalloc", "--programs", "seqbench3-int", "--sizes", "10",
                           "--no-plots", "--out", out], out=io.StringIO(), err=err)
        self.assertEqual(status, 2, err.getvalue())
        self.assertRegex(err.getvalue(), "allocator jemalloc with preset fake: the preload is "
                         r"not in effect: malloc resolves to \S*/libc\.so\.6, not "
                         + libm.replace(".", r"\."))
        self.assertFalse(os.path.exists(out))


class Proof(unittest.TestCase):
    """What the probe must show, and what all of a preset's programs must
    be, before a preload is taken."""

    class StubProbe:
        def __init__(self, resolved):
            self.resolved = resolved

        def build(self, compiler, flags):
            return "probe"

        def run(self, exe, env):
            return dict(self.resolved)

    def test_malloc_and_free_both_resolve_to_the_preloaded_library(self):
        lib, libc = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2", "/lib/x86_64-linux-gnu/libc.so.6"
        cases = [
            ("jemalloc", {"malloc": lib, "free": lib}, None),
            ("jemalloc", {"malloc": lib, "free": libc}, f"free resolves to {libc}, not {lib}"),
            ("jemalloc", {"malloc": libc, "free": lib}, f"malloc resolves to {libc}, not {lib}"),
            ("jemalloc", {"malloc": lib}, f"free resolves to ?, not {lib}"),
            ("glibc", {"malloc": libc, "free": libc}, None),
            ("glibc", {"malloc": libc, "free": lib},
             f"free resolves to {lib}, not the C library (libc.so.6)"),
        ]
        for name, resolved, message in cases:
            with self.subTest(allocator=name, resolved=resolved):
                preload = allocators.Preload(name, "p", "amd64", "pkg", "1.0",
                                             None if name == "glibc" else lib)
                probe = self.StubProbe(resolved)
                if message is None:
                    allocators.verify(preload, probe, "c++", [])
                    self.assertEqual(preload.resolved, resolved)
                    continue
                with self.assertRaises(allocators.AllocatorError) as caught:
                    allocators.verify(preload, probe, "c++", [])
                self.assertIn(f"allocator {name} with preset p: the preload is not in effect: "
                              + message, str(caught.exception))

    def test_one_static_program_among_dynamic_ones_is_refused(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        dynamic, static = os.path.join(tmp, "dynamic"), os.path.join(tmp, "static")
        fake_elf(dynamic)
        fake_elf(static, dynamic=False)
        for programs in ([dynamic, static], [static, dynamic], [dynamic, dynamic, static]):
            with self.subTest(programs=[os.path.basename(p) for p in programs]):
                with self.assertRaises(allocators.AllocatorError) as caught:
                    allocators.prepare(["tcmalloc"], "mixed", programs, None, [],
                                       self.StubProbe({}))
                self.assertIn("allocator tcmalloc with preset mixed: its programs are linked "
                              "statically", str(caught.exception))


class RealAllocators(unittest.TestCase):
    def test_the_probe_resolves_malloc_free_and_new_to_the_named_library(self):
        probe = allocators.Probe()
        self.addCleanup(probe.close)
        program = [os.path.join(support.TOOLS, "seqbench-report")]   # a host program
        tried = 0
        for name, allocator in allocators.ALLOCATORS.items():
            with self.subTest(allocator=name):
                if name != "glibc" and not installed(name):
                    continue   # tools/bootstrap installs them; CI has them
                tried += 1
                preload = allocators.prepare([name, "jemalloc"] if name == "glibc" and
                                             installed("jemalloc") else [name], "host", program,
                                             None, [], probe)[name]
                resolved = preload.resolved
                if name == "glibc":
                    self.assertIsNone(preload.library)
                    self.assertEqual(os.path.basename(resolved["malloc"]), "libc.so.6")
                    continue
                library = os.path.realpath(preload.library)
                self.assertEqual(os.path.basename(preload.library).split(".so")[0],
                                 allocator.library.split(".so")[0])
                for symbol in ("malloc", "free", "operator_new"):
                    self.assertEqual(os.path.realpath(resolved[symbol]), library, symbol)
                self.assertTrue(preload.package_version)
                self.assertEqual(preload.environment({"LD_PRELOAD": "libx.so"})["LD_PRELOAD"],
                                 f"{preload.library} libx.so")
        if tried == 1:
            self.skipTest("no allocator package is installed (tools/bootstrap installs them)")


class AllocatorDimension(FakeProgramsTest):
    """A sweep under two allocators: the stand-ins time the same under
    both, and the files carry the allocator everywhere."""

    def test_files_tables_and_compare_carry_the_allocator(self):
        if not installed("jemalloc"):
            self.skipTest("libjemalloc2 is not installed (tools/bootstrap installs it)")
        status, err, out = self.run_tool("--repeat", "2", "--programs", "seqbench3-int",
                                         "--allocator", "glibc,jemalloc", "--no-plots")
        self.assertEqual(status, 0, err)
        runs = read_csv(os.path.join(out, "runs.csv"))
        self.assertEqual({r["allocator"] for r in runs}, {"glibc", "jemalloc"})
        self.assertEqual(len(runs), 2 * 2 * 4 * 2)     # allocators x runs x cases x sizes
        summary = read_csv(os.path.join(out, "summary.csv"))
        self.assertEqual(sorted((r["allocator"], r["case"], r["n"]) for r in summary),
                         sorted((a, r["case"], r["n"]) for a in ("glibc", "jemalloc")
                                for r in summary if r["allocator"] == "glibc"))
        index = read_csv(os.path.join(out, "raw", "index.csv"))
        self.assertEqual([r["allocator"] for r in index],
                         ["glibc", "jemalloc", "jemalloc", "glibc"])
        self.assertTrue(all(r["file"].startswith(f"raw/fake/{r['allocator']}/") for r in index))
        self.assertIn("fake/jemalloc seqbench3-int 10 100 100 10", err)

        report = support.read_text(os.path.join(out, "report.md"))
        self.assertIn("### seqbench3-int, allocator jemalloc", report)
        self.assertIn("| list::sort | 154 ns ±0.0% (1.82×, 1.00× glibc) ¤ | "
                      "205 ns ±0.0% (2.86×, 1.00× glibc) |", report)
        self.assertIn("libjemalloc2", report)

        self.assertEqual(main(["compare", out, out, "--a-allocator", "glibc", "--b-allocator",
                               "jemalloc"], out=io.StringIO(), err=io.StringIO()), 0)
        dest = os.path.join(os.path.dirname(out), "compare-out-glibc-vs-jemalloc")
        self.assertIn("## seqbench3-int (fake → fake/jemalloc)",
                      support.read_text(os.path.join(dest, "compare.md")))
        rows = read_csv(os.path.join(dest, "compare.csv"))
        self.assertEqual({(r["allocator_a"], r["allocator_b"], r["ratio_b_over_a"]) for r in rows},
                         {("glibc", "jemalloc", "1")})
        err_text = io.StringIO()
        self.assertEqual(main(["compare", out, out, "--a-allocator", "tcmalloc"],
                              out=io.StringIO(), err=err_text), 2)
        self.assertIn("no cell of allocator 'tcmalloc' (it has glibc, jemalloc)",
                      err_text.getvalue())


class CompareAcrossAllocators(unittest.TestCase):
    def test_one_allocator_a_side_pairs_across_and_old_directories_read_as_glibc(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        new, old = os.path.join(tmp, "new"), os.path.join(tmp, "old")
        os.mkdir(new)
        os.mkdir(old)
        with open(os.path.join(new, "runs.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["program", "type", "preset", "allocator", "case", "size", "count",
                        "repetition", "us_per_sort"])
            for rep, (g, j) in enumerate([(10, 5), (11, 6), (12, 7)], 1):
                w.writerow(["seqbench3", "int", "gcc", "glibc", "std::list.sort", 100, 10, rep, g])
                w.writerow(["seqbench3", "int", "gcc", "jemalloc", "std::list.sort", 100, 10,
                            rep, j])
        with open(os.path.join(old, "runs.csv"), "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(["program", "type", "preset", "case", "size", "count", "repetition",
                        "us_per_sort"])
            for rep, v in enumerate([20, 22, 24], 1):
                w.writerow(["seqbench3", "int", "gcc", "std::list.sort", 100, 10, rep, v])
        self.assertEqual(main(["compare", old, new, "--b-allocator", "jemalloc", "--out",
                               os.path.join(tmp, "c")], out=io.StringIO(), err=io.StringIO()), 0)
        text = support.read_text(os.path.join(tmp, "c", "compare.md"))
        self.assertIn("## seqbench3-int (gcc → gcc/jemalloc)", text)
        # Three runs a side of two separate runs are too few for a call.
        self.assertIn("| list::sort | 100 | 220 ns ± 20 → 60.0 ns ± 10: not significant (B/A "
                      "0.273× [", text)
        # Without a choice, the glibc cells of the new run pair with the old run's.
        self.assertEqual(main(["compare", old, new, "--out", os.path.join(tmp, "d")],
                              out=io.StringIO(), err=io.StringIO()), 0)
        text = support.read_text(os.path.join(tmp, "d", "compare.md"))
        self.assertEqual(text.count("| list::sort |"), 1)
        self.assertIn("| 220 ns ± 20 → 110 ns ± 10: not significant (B/A 0.500× [", text)


if __name__ == "__main__":
    unittest.main()
