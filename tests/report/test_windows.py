"""A Windows cross build's programs: NAME.exe in bin/, run through the
emulator its CMake cache names, and context.json says so. The stand-ins are
scripts renamed NAME.exe, the emulator a script that logs each command and
runs it."""
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import support
from seqbench_report.core import allocators
from seqbench_report.judgement import differences
from seqbench_report.measurement import counts, extras, launch
from seqbench_report.measurement import presets as presets_mod
from seqbench_report.cli import main
from seqbench_report.writers import report
from test_cli import read_csv

EXES = ["seqbench2-int", "seqbench3-string"]

_EMULATOR = """#!/bin/sh
echo "$@" >> {log}
exec "$@"
"""


class WindowsBuild(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-windows-")
        self.addCleanup(shutil.rmtree, self.tmp)
        build = os.path.join(self.tmp, "build-mingw64")
        self.bin = os.path.join(build, "bin")
        os.makedirs(self.bin)
        support.write_fake_programs(self.bin, EXES)
        for exe in EXES:
            os.rename(os.path.join(self.bin, exe), os.path.join(self.bin, exe + ".exe"))
        self.log = os.path.join(self.tmp, "emulated")
        self.emulator = os.path.join(self.tmp, "fake-wine")
        with open(self.emulator, "w") as f:
            f.write(_EMULATOR.format(log=self.log))
        os.chmod(self.emulator, os.stat(self.emulator).st_mode | stat.S_IXUSR)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write(f"SEQBENCH_EMULATOR:INTERNAL={self.emulator};{build}/wine\n")
        self.prefix = os.path.join(build, "wine")
        launch._emulator.cache_clear()

    def test_the_command_is_the_emulator_then_the_exe(self):
        self.assertEqual(launch.command(self.bin, "seqbench2-int", ["10", "2"]),
                         [self.emulator, self.prefix,
                          os.path.join(self.bin, "seqbench2-int.exe"), "10", "2"])
        # A build for the machine itself runs its programs as they are.
        native = os.path.join(self.tmp, "build", "bin")
        os.makedirs(native)
        self.assertEqual(launch.command(native, "seqbench2-int", []),
                         [os.path.join(native, "seqbench2-int")])

    def test_a_sweep_runs_every_exe_through_the_emulator(self):
        out = os.path.join(self.tmp, "out")
        err = io.StringIO()
        # The emulator gets the prefix as its first argument; the stand-in
        # wants none, so the logged command is checked and the prefix dropped.
        with open(self.emulator, "w") as f:
            f.write(_EMULATOR.format(log=self.log).replace('exec "$@"', 'shift\nexec "$@"'))
        status = main(["run", "--bin-dir", self.bin, "--preset", "mingw64", "--programs",
                       ",".join(EXES), "--sizes", "10,100", "--elements", "1000",
                       "--repeat", "2", "--no-plots", "--out", out],
                      out=io.StringIO(), err=err)
        self.assertEqual(status, 0, err.getvalue())
        with open(self.log) as f:
            logged = f.read().splitlines()
        self.assertTrue(logged)
        for line in logged:
            self.assertTrue(line.startswith(self.prefix + " " + self.bin + "/"), line)
            self.assertIn(".exe ", line)
        runs = read_csv(os.path.join(out, "runs.csv"))
        self.assertEqual({r["program"] + "-" + r["type"] for r in runs}, set(EXES))
        with open(os.path.join(out, "context.json"), encoding="utf-8") as f:
            preset = json.load(f)["presets"]["mingw64"]
        self.assertEqual(preset["runs_under"]["emulator"], [self.emulator, self.prefix])
        self.assertEqual(set(preset["executables"]), set(EXES))


class WindowsPresets(unittest.TestCase):
    """The cross presets of CMakePresets.json, as the tool's tables of
    presets name them: a Windows preset missing from one would be built
    without its compiler and Wine installed, or handed a preload that Wine
    never sees."""

    def setUp(self):
        self.presets = presets_mod.load_presets(support.SOURCE_DIR)
        self.windows = [n for n, p in self.presets.items() if counts.preset_refusal(p)
                        and p.toolchain_file]

    def test_every_cross_preset_is_one_the_tables_know(self):
        self.assertEqual(sorted(self.windows), sorted(extras.WINDOWS_PRESETS))
        for name in self.windows:
            with self.subTest(preset=name):
                self.assertEqual(extras.purposes([name], ["glibc"]), [name])
                with self.assertRaisesRegex(allocators.AllocatorError, "through Wine"):
                    allocators.check_preset("jemalloc", name, packages=False)
                listed = subprocess.run(
                    [os.path.join(support.TOOLS, "bootstrap"), "--list", name],
                    capture_output=True, text=True, timeout=30)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                self.assertIn(" wine64", listed.stdout)
                self.assertEqual(name.endswith("32"), "wine32:i386" in listed.stdout)


# The two 64-bit Windows compilers, configured for real (no build), and
# what the tool records of each: the same MinGW-w64 C runtime and libstdc++,
# told apart by compiler and target.
PAIR = ("mingw64", "clang-mingw64")
NEEDS = {"mingw64": ["x86_64-w64-mingw32-g++-posix"],
         "clang-mingw64": ["clang++", "ld.lld", "x86_64-w64-mingw32-gcc-posix"]}


class WindowsToolchains(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [t for n in PAIR for t in NEEDS[n] if not shutil.which(t)]
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)} (tools/bootstrap "
                                    f"{' '.join(PAIR)})")
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-report-toolchains-")
        known = presets_mod.load_presets(support.SOURCE_DIR)
        configures = {}
        for name in PAIR:
            configures[name] = subprocess.Popen(
                ["cmake", "-S", support.SOURCE_DIR, "-B", os.path.join(cls.tmp, name),
                 "--toolchain", known[name].toolchain_file.replace(
                     "${sourceDir}", support.SOURCE_DIR),
                 "-DCMAKE_BUILD_TYPE=Release", "-DSEQBENCH_BUILD_TESTS=OFF"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.toolchains = {}
        for name, proc in configures.items():
            out = proc.communicate(timeout=300)[0].decode("utf-8", "replace")
            if proc.returncode != 0:
                shutil.rmtree(cls.tmp)
                raise AssertionError(f"preset {name} does not configure:\n{out}")
            cls.toolchains[name] = presets_mod.toolchain(os.path.join(cls.tmp, name))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_compile_against_mingw_w64_and_its_libstdcxx(self):
        gcc, clang = (self.toolchains[n] for n in PAIR)
        for name, tc in self.toolchains.items():
            with self.subTest(preset=name):
                self.assertRegex(tc["c_runtime"] or "", r"^MinGW-w64 \d+\.\d+ \((msvcrt|ucrt)\)$")
                self.assertRegex(tc["target"] or "", r"^x86_64-w64-")
                self.assertEqual(tc["standard_library"], "libstdc++")
        self.assertEqual(gcc["c_runtime"], clang["c_runtime"])
        self.assertEqual(gcc["standard_library_version"], clang["standard_library_version"])

    def test_the_texts_and_a_comparison_name_them_apart(self):
        gcc, clang = (self.toolchains[n] for n in PAIR)
        self.assertNotEqual(report.compiler_text(gcc), report.compiler_text(clang))
        self.assertIn("clang", report.compiler_text(clang))
        self.assertIn(f" for {clang['target']}", report.compiler_text(clang))
        self.assertIn(f", C runtime {clang['c_runtime']}", report.runtime_text(clang))
        a, b = ({"presets": {n: self.toolchains[n]}} for n in PAIR)
        rows = differences.context_differences(a, b, [(PAIR[0], "glibc", PAIR[1], "glibc")],
                                             same=True)
        named = {row[0].split(" (")[0] for row in rows}
        self.assertIn("compiler", named)
        self.assertNotIn("C runtime", named)
        self.assertNotIn("library version", named)


if __name__ == "__main__":
    unittest.main()
