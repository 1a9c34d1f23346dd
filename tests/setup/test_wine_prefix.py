"""cmake/wine-prefix and cmake/wine-run on a stand-in Wine: wine, wineserver
and the Windows program are scripts, the loader directory is a temporary one
(SEQBENCH_WINE_LIB), and PATH holds nothing else but the few tools the
scripts use. The stand-in wine behaves like Debian's where it matters: a
prefix made under one set of loaders runs no program under another. The
prefix records the loaders it was made with; wine-run refuses a prefix made
with others, and the build's step makes it again."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_PREFIX = os.path.join(SOURCE_DIR, "cmake", "wine-prefix")
WINE_RUN = os.path.join(SOURCE_DIR, "cmake", "wine-run")
RECORD = "seqbench-wine-loaders"

STUBS = {
    # wineboot makes the prefix and notes in its registry the loaders it was
    # made with (FAKE_WINEBOOT_FAILS: it stops half-way); a program started
    # under other loaders fails as Wine's does.
    "wine": 'echo "wine $*" >> "$FAKE_LOG"\n'
            'if [ "$1" = wineboot ]; then\n'
            '  mkdir -p "$WINEPREFIX/dosdevices" || exit 1\n'
            '  [ -z "${FAKE_WINEBOOT_FAILS:-}" ] || exit 1\n'
            '  ls "$SEQBENCH_WINE_LIB" > "$WINEPREFIX/system.reg"\n'
            '  exit 0\n'
            'fi\n'
            'if [ -n "${FAKE_START_FAILS:-}" ] && [ ! -e "$FAKE_START_FAILS" ]; then\n'
            '  : > "$FAKE_START_FAILS"\n'
            '  echo "Application could not be started, or no application associated with '
            'the specified file."\n'
            '  echo "ShellExecuteEx failed: Internal error."\n'
            '  exit 1\n'
            'fi\n'
            'if [ "$(ls "$SEQBENCH_WINE_LIB")" != "$(cat "$WINEPREFIX/system.reg")" ]; then\n'
            '  echo "wine: could not load kernel32.dll, status c0000135" >&2\n'
            '  exit 1\n'
            'fi\n'
            'exec "$@"\n',
    "wineserver": 'echo "wineserver $* $WINEPREFIX" >> "$FAKE_LOG"\n',
}
PROGRAM = ('echo "program $*" >> "$FAKE_LOG"\n'
           'echo "sorted $*"\n'
           'echo "to stderr" >&2\n'
           'exit 3\n')
TOOLS = ("sh", "cat", "rm", "mkdir", "mv", "ls", "dirname", "mktemp")


class WinePrefix(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-wine-prefix-test-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        for name, body in STUBS.items():
            self.script(os.path.join(self.bin, name), body)
        self.lib = os.path.join(self.tmp, "lib-wine")
        os.mkdir(self.lib)
        self.prefix = os.path.join(self.tmp, "build", "wine")
        os.mkdir(os.path.dirname(self.prefix))
        self.program = os.path.join(self.tmp, "build", "seqbench1-int.exe")
        self.script(self.program, PROGRAM)
        self.log = os.path.join(self.tmp, "log")

    def script(self, path, body):
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def loaders(self, *names):
        """This machine's loader directory holds the named loaders, and the
        server that is no loader."""
        for name in os.listdir(self.lib):
            os.remove(os.path.join(self.lib, name))
        for name in names + ("wineserver64",):
            self.script(os.path.join(self.lib, name), "exit 0\n")

    def run_script(self, *command, **env):
        env = {"PATH": self.bin, "SEQBENCH_WINE_LIB": self.lib, "FAKE_LOG": self.log,
               "TMPDIR": self.tmp, **env}
        r = subprocess.run([os.path.join(self.bin, "sh"), *command], env=env,
                           capture_output=True, text=True, timeout=60)
        log = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                log = f.read().splitlines()
            os.remove(self.log)
        return r.returncode, r.stdout, r.stderr, log

    def make_prefix(self, **env):
        return self.run_script(WINE_PREFIX, self.prefix, **env)

    def wine_run(self):
        return self.run_script(WINE_RUN, self.prefix, self.program, "10", "5")

    def record(self):
        with open(os.path.join(self.prefix, RECORD)) as f:
            return f.read()

    def leave_marker(self):
        marker = os.path.join(self.prefix, "drive_c", "marker")
        os.makedirs(os.path.dirname(marker))
        open(marker, "w").close()
        return marker

    def assert_program_runs(self):
        status, out, err, log = self.wine_run()
        self.assertEqual((status, out, err), (3, "sorted 10 5\n", "to stderr\n"))
        self.assertIn("program 10 5", log)

    def test_a_prefix_is_made_once_with_a_record_of_its_loaders(self):
        self.loaders("wine64")
        status, out, err, log = self.make_prefix()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"wine-prefix: making the Wine prefix {self.prefix} "
                              "(Wine loaders: wine64)\n")
        self.assertIn("wine wineboot --init", log)
        self.assertEqual(self.record(), "wine64\n")
        self.assert_program_runs()
        # Nothing changed: the next build leaves the prefix alone, silently.
        marker = self.leave_marker()
        self.assertEqual(self.make_prefix(), (0, "", "", []))
        self.assertTrue(os.path.exists(marker))

    def test_other_loaders_are_refused_and_the_build_makes_the_prefix_anew(self):
        # wine32 installed after the prefix was made, and removed again.
        for made, now in ((("wine64",), ("wine", "wine64")),
                          (("wine", "wine64"), ("wine64",))):
            with self.subTest(made=made, now=now):
                shutil.rmtree(self.prefix, ignore_errors=True)
                self.loaders(*made)
                self.assertEqual(self.make_prefix()[0], 0)
                marker = self.leave_marker()
                self.loaders(*now)

                status, out, err, log = self.wine_run()
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, f"wine-run: the Wine prefix {self.prefix} was made with "
                                      f"the Wine loaders {' '.join(made)}, this machine has "
                                      f"{' '.join(now)} now; building again makes it anew\n")
                self.assertFalse([line for line in log if not line.startswith("wineserver")],
                                 log)

                status, out, err, log = self.make_prefix()
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, f"wine-prefix: making the Wine prefix {self.prefix} again: "
                                      f"it was made with the Wine loaders {' '.join(made)}, "
                                      f"this machine has {' '.join(now)} now\n")
                # The old prefix's server is ended before the prefix goes.
                self.assertEqual(log[0], f"wineserver -k {self.prefix}")
                self.assertIn("wine wineboot --init", log)
                self.assertFalse(os.path.exists(marker))
                self.assertEqual(self.record(), " ".join(now) + "\n")
                self.assert_program_runs()

    def test_a_program_wine_could_not_start_runs_again(self):
        self.loaders("wine64")
        self.assertEqual(self.make_prefix()[0], 0)
        status, out, err, log = self.run_script(WINE_RUN, self.prefix, self.program, "10", "5",
                                                FAKE_START_FAILS=os.path.join(self.tmp, "once"))
        # The program's own output and status, once; the failed start only
        # said on stderr.
        self.assertEqual((status, out), (3, "sorted 10 5\n"))
        self.assertEqual(err, f"wine-run: Wine could not start {self.program}; running it "
                              "again\nto stderr\n")
        self.assertEqual(log.count("program 10 5"), 1)

    def test_a_prefix_without_a_record_is_made_anew(self):
        # An older build made the prefix and wrote no record: its programs
        # still run, and the next build makes it again all the same.
        self.loaders("wine64")
        self.assertEqual(self.run_script(os.path.join(self.bin, "wine"), "wineboot", "--init",
                                         WINEPREFIX=self.prefix)[0], 0)
        marker = self.leave_marker()
        self.assert_program_runs()
        status, out, err, log = self.make_prefix()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"wine-prefix: making the Wine prefix {self.prefix} again: it does "
                              "not record the Wine loaders it was made with (an older build "
                              "made it, or making it did not finish)\n")
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.record(), "wine64\n")

    def test_a_prefix_whose_registry_is_gone_is_made_anew(self):
        # The record matches this machine's loaders, but Wine cannot run a
        # program in a prefix without its registry.
        self.loaders("wine64")
        self.assertEqual(self.make_prefix()[0], 0)
        marker = self.leave_marker()
        os.remove(os.path.join(self.prefix, "system.reg"))
        status, out, err, log = self.make_prefix()
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"wine-prefix: making the Wine prefix {self.prefix} again: its "
                              "registry (system.reg) is missing\n")
        self.assertEqual(log[0], f"wineserver -k {self.prefix}")
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.record(), "wine64\n")
        self.assert_program_runs()

    def test_the_record_is_written_only_once_wineboot_succeeds(self):
        self.loaders("wine64")
        status, out, err, log = self.make_prefix(FAKE_WINEBOOT_FAILS="1")
        self.assertEqual(status, 1)
        self.assertIn(f"wine-prefix: wineboot --init failed in {self.prefix}", err)
        self.assertFalse(os.path.exists(os.path.join(self.prefix, RECORD)))
        # The half-made prefix is made again by the next build.
        status, out, err, log = self.make_prefix()
        self.assertEqual((status, err), (0, ""))
        self.assertIn("again: it does not record the Wine loaders", out)
        self.assertEqual(self.record(), "wine64\n")
        self.assert_program_runs()

    def test_a_directory_that_is_no_wine_prefix_is_not_removed(self):
        self.loaders("wine64")
        os.mkdir(self.prefix)
        notes = os.path.join(self.prefix, "notes.txt")
        open(notes, "w").close()
        status, out, err, log = self.make_prefix()
        self.assertEqual((status, out, log), (1, "", []))
        self.assertEqual(err, f"wine-prefix: {self.prefix} is not a Wine prefix: "
                              "it is not removed\n")
        self.assertTrue(os.path.exists(notes))


if __name__ == "__main__":
    unittest.main()
