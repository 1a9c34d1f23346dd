"""A short sweep of the built programs, when the build directory that runs
the tests has them (CTest passes SEQBENCH_BIN_DIR): every output must parse
and every cell must come out as a time."""
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import support
from seqbench_report.cli import main
from seqbench_report.core.names import ENGLISH
from seqbench_report.core.programs import EXECUTABLES
from test_cli import expected_cells, read_csv


def built_programs(bin_dir):
    """The executables in bin_dir that print something (a program still
    being written may be a stand-in that prints nothing)."""
    found = []
    for exe in EXECUTABLES:
        path = os.path.join(bin_dir, exe)
        if not os.access(path, os.X_OK):
            continue
        r = subprocess.run([path, "10", "1"], capture_output=True, timeout=60)
        if r.stdout:
            found.append(exe)
    return found


class BuiltPrograms(unittest.TestCase):
    def test_a_short_sweep_of_every_built_program(self):
        bin_dir = os.environ.get("SEQBENCH_BIN_DIR")
        if not bin_dir or not os.path.isdir(bin_dir):
            self.skipTest("SEQBENCH_BIN_DIR names no build's bin directory")
        exes = built_programs(bin_dir)
        if not exes:
            self.skipTest(f"no built program in {bin_dir}")
        tmp = tempfile.mkdtemp(prefix="seqbench-report-built-")
        self.addCleanup(shutil.rmtree, tmp)
        out = os.path.join(tmp, "out")
        err = io.StringIO()
        status = main(["run", "--bin-dir", bin_dir, "--preset", "built", "--programs",
                       ",".join(exes), "--sizes", "10,100", "--elements", "1000", "--repeat", "2",
                       "--quadratic-limit", "10", "--no-plots", "--out", out],
                      out=io.StringIO(), err=err)
        self.assertEqual(status, 0, err.getvalue())
        runs = read_csv(os.path.join(out, "runs.csv"))
        cells = expected_cells(exes, [10, 100], 10)
        self.assertEqual(len(runs), 2 * cells)
        self.assertEqual(len(read_csv(os.path.join(out, "summary.csv"))), cells)
        for r in runs:
            self.assertGreater(float(r["us_per_sort"] or "nan"), 0, r)
        # Every label a program printed has an English name for the pages.
        printed = {(r["program"], r["case"]) for r in runs}
        self.assertEqual({p for p in printed if p[1] not in ENGLISH.get(p[0], {})}, set())
        sizeof = json.loads(support.read_text(os.path.join(out, "context.json")))[
            "presets"]["built"].get("sizeof_type", {})
        for exe, size in sizeof.items():
            if exe.endswith("-int"):
                self.assertEqual(size, 4, exe)
            elif exe.endswith("-double"):
                self.assertEqual(size, 8, exe)


if __name__ == "__main__":
    unittest.main()
