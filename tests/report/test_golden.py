"""What the tool writes from five fixed result directories, byte for byte.

fixtures/golden holds the raw outputs and context.json of six small real
runs: a time run, two counts runs (the second under another allocator), a
time,counts run, a run of two presets under two allocators, and a run of
two revisions. Every file `export` writes for each, and every file and line
`compare` writes for five pairs of them, must have the digest recorded in fixtures/golden/digests.json. The
tool runs from the directory that holds the copies, with relative paths, so
that no path of this machine enters what it writes.

When a change is meant to change what the tool writes, record the new
digests (and look at what changed first):

  python3 tests/report/test_golden.py --record
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

GOLDEN = os.path.join(support.FIXTURES, "golden")
DIGESTS = os.path.join(GOLDEN, "digests.json")
RUNS = ("time", "counts", "counts2", "timecounts", "matrix", "revs")
# (name, compare's arguments): two separate runs, the counts of two runs,
# a time run against a time,counts run, two presets of one run and two
# revisions of one run.
COMPARES = (
    ("time-vs-matrix", ["time", "matrix", "--b-preset", "gcc", "--b-allocator", "glibc"]),
    ("counts-vs-counts2", ["counts", "counts2"]),
    ("time-vs-timecounts", ["time", "timecounts"]),
    ("gcc-vs-clang", ["matrix", "matrix", "--a-preset", "gcc", "--b-preset", "clang"]),
    ("revisions", ["revs", "revs", "--a-rev", "HEAD~3", "--b-rev", "."]),
)
INPUTS = {"raw", "context.json"}


def digest(data: bytes) -> str:
    return "sha256:" + hashlib.sha256(data).hexdigest()


def tool(cwd, *args):
    # The tool's own environment, less what would steer its output.
    env = {k: v for k, v in os.environ.items() if not k.startswith("SEQBENCH_")}
    env["COLUMNS"] = "132"
    return subprocess.run([sys.executable, support.TOOL, *args], cwd=cwd, capture_output=True,
                          timeout=300, env=env)


def written(top):
    """Every file the tool wrote under top, its inputs (each run's raw
    directory and context.json) left out: the path relative to top -> its
    digest."""
    out = {}
    for root, dirs, files in os.walk(top):
        rel = os.path.relpath(root, top)
        if rel in RUNS:
            dirs[:] = [d for d in dirs if d not in INPUTS]
        for name in files:
            if rel in RUNS and name in INPUTS:
                continue
            with open(os.path.join(root, name), "rb") as f:
                out[os.path.normpath(os.path.join(rel, name))] = digest(f.read())
    return out


def produce(top):
    """Copies the fixtures into top, has the tool export and compare them,
    and returns every digest: the files written, and each command's
    standard output and error."""
    for name in RUNS:
        shutil.copytree(os.path.join(GOLDEN, name), os.path.join(top, name))
    said = {}
    for name in RUNS:
        r = tool(top, "export", name, "--format", "json,csv,md,html")
        said[f"export {name}"] = r
    for name, args in COMPARES:
        r = tool(top, "compare", *args, "--out", os.path.join("compare", name))
        said[f"compare {name}"] = r
    digests = written(top)
    for what, r in said.items():
        if r.returncode != 0:
            raise AssertionError(f"{what}: status {r.returncode}: {r.stderr.decode()}")
        digests[f"{what}: stdout"] = digest(r.stdout)
        digests[f"{what}: stderr"] = digest(r.stderr)
    return digests


class Golden(unittest.TestCase):
    def test_export_and_compare_write_the_recorded_bytes(self):
        with open(DIGESTS, encoding="utf-8") as f:
            expected = json.load(f)
        top = tempfile.mkdtemp(prefix="seqbench-golden-")
        got = produce(top)
        differ = sorted(k for k in set(expected) | set(got) if expected.get(k) != got.get(k))
        if differ:
            self.fail(f"{len(differ)} outputs differ from the recorded ones (kept in {top}): "
                      + ", ".join(differ))
        shutil.rmtree(top)


def record():
    top = tempfile.mkdtemp(prefix="seqbench-golden-")
    try:
        digests = produce(top)
    finally:
        shutil.rmtree(top)
    with open(DIGESTS, "w", encoding="utf-8") as f:
        json.dump(digests, f, indent=1, sort_keys=True)
        f.write("\n")
    print(f"recorded {len(digests)} digests in {DIGESTS}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--record"]:
        record()
    else:
        unittest.main()
