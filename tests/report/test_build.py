"""Building a preset: what a failed build says in its one line, and a
build directory whose configure failed is configured again."""
import os
import shutil
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report.measurement import presets

MISSING_COMPILER = """\
$ cmake --preset nocc
-- The CXX compiler identification is unknown
CMake Error at CMakeLists.txt:2 (project):
  The CMAKE_CXX_COMPILER:

    g++-99

  is not a full path and was not found in the PATH.

  Tell CMake where to find the compiler by setting either the environment
  variable "CXX" or the CMake cache entry CMAKE_CXX_COMPILER.


-- Configuring incomplete, errors occurred!
"""

COMPILER_ERROR = """\
$ cmake --build build --target seqbench1-int
[ 50%] Building CXX object seqbench1/CMakeFiles/seqbench1-int.dir/main.cpp.o
/src/seqbench1/main.cpp:12:5: error: 'sortt' was not declared in this scope
   12 |     sortt(a, a + n);
      |     ^~~~~
gmake[2]: *** [seqbench1/CMakeFiles/x.dir/build.make:76: main.cpp.o] Error 1
gmake: *** [Makefile:91: all] Error 2
"""

LINKER_ERROR = """\
[100%] Linking CXX executable ../bin/seqbench1-int
/usr/bin/ld: main.cpp.o: in function `main':
main.cpp:(.text+0x1d): undefined reference to `comb_sort(int*, int*)'
collect2: error: ld returned 1 exit status
gmake[2]: *** [seqbench1/CMakeFiles/x.dir/build.make:97: bin/seqbench1-int] Error 1
"""


class ErrorLine(unittest.TestCase):
    def test_the_line_that_says_why(self):
        for log, line in [
            (MISSING_COMPILER, "CMake Error at CMakeLists.txt:2 (project): The "
                               "CMAKE_CXX_COMPILER: g++-99 is not a full path and was not "
                               "found in the PATH."),
            (COMPILER_ERROR, "/src/seqbench1/main.cpp:12:5: error: 'sortt' was not "
                             "declared in this scope"),
            (LINKER_ERROR, "main.cpp:(.text+0x1d): undefined reference to `comb_sort(int*, "
                           "int*)'"),
            # Two errors: the first, from which the second follows.
            (COMPILER_ERROR.replace("gmake[2]", "/src/seqbench1/main.cpp:20:1: error: 'a' "
                                                "was not declared in this scope\ngmake[2]", 1),
             "/src/seqbench1/main.cpp:12:5: error: 'sortt' was not declared in this scope"),
            ("$ cmake --build b\nKilled\ngmake: *** [all] Error 2\n", "Killed"),
            ("", "the log says nothing more"),
        ]:
            with self.subTest(line):
                self.assertEqual(presets.error_line(log), line)


    def test_the_quoted_log_begins_at_a_line(self):
        log = "".join(f"line {i} of a long build log\n" for i in range(1000))
        tail = presets.log_tail(log)
        self.assertTrue(tail.startswith("line 960 of a long build log\n"), tail[:40])
        self.assertTrue(tail.endswith("line 999 of a long build log"))


class FailedConfigure(unittest.TestCase):
    def test_a_failed_configure_is_run_again_and_named_in_the_first_line(self):
        """A configure that failed leaves CMakeCache.txt but no Makefile:
        the next build configures again, so that it fails on the missing
        compiler rather than on make's missing Makefile."""
        tmp = tempfile.mkdtemp(prefix="seqbench-build-")
        self.addCleanup(shutil.rmtree, tmp)
        calls = os.path.join(tmp, "calls")
        fake = os.path.join(tmp, "cmake")
        with open(fake, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {calls}\n'
                    f'case "$1" in --preset) touch {tmp}/build/CMakeCache.txt\n'
                    f'  printf "%s" "{MISSING_COMPILER}"; exit 1;; esac\n'
                    'echo "gmake: *** No rule to make target \'Makefile\'.  Stop."; exit 2\n')
        os.chmod(fake, 0o755)
        preset = presets.Preset("nocc", os.path.join(tmp, "build"), False)
        log = os.path.join(tmp, "log")
        with mock.patch.dict(os.environ, {"PATH": tmp + os.pathsep + os.environ["PATH"]}):
            for attempt in (1, 2):
                with self.assertRaises(presets.PresetError) as caught:
                    presets.build(tmp, preset, ["seqbench1-int"], log)
                first = str(caught.exception).splitlines()[0]
                self.assertEqual(first, "preset nocc: the configure failed (status 1): CMake "
                                        "Error at CMakeLists.txt:2 (project): The "
                                        "CMAKE_CXX_COMPILER: g++-99 is not a full path and "
                                        f"was not found in the PATH. (log {log})", attempt)
        self.assertEqual(support.read_text(calls).split("\n")[:-1], ["--preset nocc"] * 2)


if __name__ == "__main__":
    unittest.main()
