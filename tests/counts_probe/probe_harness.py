"""What the probe tests share: the report tool's package on the path, the
probe's word size, the reasons to skip and their command line:

  test_X.py --marked ON|OFF PROBE

Exit status 77 (CTest's skip) when valgrind is not installed, the build does
not mark its intervals or the test skips the probe, with the reason on
stdout."""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)

from seqbench_report.measurement import counts  # noqa: E402

SKIPPED = 77


def word_size(path):
    """32 or 64: the ELF class of an executable."""
    with open(path, "rb") as f:
        return 32 if f.read(5)[4:5] == b"\x01" else 64


def counting_skip_reason(marked):
    """Why the probe cannot be counted here (None: it can)."""
    if marked != "ON":
        return ("skipped: this build found no valgrind/callgrind.h, so the probe's intervals "
                "are not marked")
    if counts.valgrind_version() is None:
        return "skipped: valgrind is not installed (tools/bootstrap test installs it)"
    return None


def main(module, skip_reason) -> int:
    """Reads the command line into module.PROBE and module.MARKED, runs the
    tests of __main__ and returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--marked", required=True)
    parser.add_argument("probe")
    args = parser.parse_args()
    module.PROBE, module.MARKED = os.path.abspath(args.probe), args.marked
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    if not result.wasSuccessful():
        return 1
    reason = skip_reason()
    if reason:
        print(reason)
        return SKIPPED
    return 0
