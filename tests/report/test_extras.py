"""A run installs what its allocators and Windows presets need through
tools/bootstrap, after its options proved good and before anything runs;
what a preset refuses is refused before anything is installed."""
import io
import os
import stat
import unittest
from unittest import mock

from seqbench_report.core import allocators
from seqbench_report.measurement import extras
from test_cli import FakeProgramsTest


class Installs(FakeProgramsTest):
    def run_with(self, bootstrap_status, *args):
        calls = []

        def bootstrap(command, err):
            calls.append(command)
            return bootstrap_status

        with mock.patch.object(extras, "run_bootstrap", bootstrap), \
                mock.patch.object(allocators, "package_version", lambda package, arch: None):
            status, err, out = self.run_tool("--programs", "seqbench3-int", "--repeat", "1",
                                             "--no-plots", *args)
        return status, err, out, [c[1:] for c in calls]

    def test_the_allocators_packages_are_installed_before_they_are_checked(self):
        status, err, out, calls = self.run_with(0, "--allocator", "glibc,jemalloc,tcmalloc")
        self.assertEqual(calls, [["jemalloc", "tcmalloc"]])
        # Still missing after bootstrap (the stand-in installs nothing).
        self.assertEqual(status, 2, err)
        self.assertIn("package libjemalloc2 is not installed (tools/bootstrap jemalloc installs it)",
                      err)
        self.assertFalse(os.path.exists(out))

    def test_a_failed_install_refuses_the_run_with_one_line(self):
        status, err, out, calls = self.run_with(1, "--allocator", "mimalloc")
        self.assertEqual(calls, [["mimalloc"]])
        self.assertEqual(status, 2, err)
        self.assertIn("--allocator mimalloc: the Debian packages needed could not be installed "
                      "('tools/bootstrap mimalloc' ended with status 1)", err)
        self.assertNotIn("Traceback", err)
        self.assertFalse(os.path.exists(out))

    def test_nothing_is_installed_for_a_refused_or_plain_run(self):
        for args in (["--allocator", "nosuch"], ["--allocator", "jemalloc", "--sizes", "0"],
                     ["--allocator", "glibc", "--sizes", "0"],
                     ["--allocator", "jemalloc", "--preset", "sanitize"]):
            with self.subTest(args=args):
                status, err, out, calls = self.run_with(0, *args)
                self.assertEqual(status, 2, err)
                self.assertEqual(calls, [])

    def test_purposes_of_a_run(self):
        self.assertEqual(extras.purposes(["gcc", "mingw64", "mingw32"], ["glibc", "tcmalloc"]),
                         ["tcmalloc", "mingw64", "mingw32"])
        # Programs given with --bin-dir are not built here.
        self.assertEqual(extras.purposes(["mingw64"], ["glibc"], built_here=False), [])
        self.assertEqual(extras.purposes(["gcc"], ["glibc"]), [])

    def test_what_bootstrap_says_reaches_the_user(self):
        script = os.path.join(self.tmp, "bootstrap")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"bootstrap: installing libjemalloc2 (for $1)\" >&2\nexit 3\n")
        os.chmod(script, stat.S_IRWXU)
        err = io.StringIO()
        self.assertEqual(extras.run_bootstrap([script, "jemalloc"], err), 3)
        self.assertEqual(err.getvalue(), "bootstrap: installing libjemalloc2 (for jemalloc)\n")


if __name__ == "__main__":
    unittest.main()
