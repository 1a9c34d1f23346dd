"""A Windows cross build's programs: NAME.exe in bin/, run through the
emulator its CMake cache names, and context.json says so. The stand-ins are
scripts renamed NAME.exe, the emulator a script that logs each command and
runs it."""
import io
import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

import support
from seqbench_report.measurement import launch
from seqbench_report.cli import main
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


if __name__ == "__main__":
    unittest.main()
