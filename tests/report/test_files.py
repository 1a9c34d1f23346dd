"""Files written whole or not at all: the write-then-rename helper, the run
index that grows a row at a time, and a real full disk (a small tmpfs in a
mount namespace of its own)."""
import csv
import errno
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report.storage import files
from seqbench_report.measurement.runner import INDEX_COLUMNS, Index


def in_small_tmpfs(kib: int, script: str, *args: str) -> subprocess.CompletedProcess:
    """Runs a Python script with a fresh tmpfs of kib KiB mounted on /mnt
    of a mount namespace of its own (as root, or in a user namespace)."""
    shell = (f"mount -t tmpfs -o size={kib}k seqbench-test /mnt && "
             f"exec {sys.executable} -c \"$0\" \"$@\"")
    for prefix in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        r = subprocess.run([*prefix, "sh", "-c", shell, script, *args], capture_output=True,
                           text=True, env=dict(os.environ, PYTHONPATH=support.TOOLS), timeout=120)
        if "mount" not in r.stderr and "unshare" not in r.stderr:
            return r
    raise unittest.SkipTest(f"cannot mount a small tmpfs here: {r.stderr.strip()}")


class Replacing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.path = os.path.join(self.tmp, "report.md")
        files.write_text(self.path, "old\n")

    def left(self):
        return sorted(os.listdir(self.tmp)), support.read_text(self.path)

    def test_a_whole_write_replaces_and_a_failed_one_keeps_the_old_file(self):
        files.write_text(self.path, "new ü\n")
        self.assertEqual(self.left(), (["report.md"], "new ü\n"))
        # The permissions are those of a file opened the ordinary way.
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o666 & ~mask)

        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        failures = [
            ("the disk fills on flush", mock.patch("os.fsync", side_effect=full)),
            ("the rename is refused", mock.patch("os.replace",
                                                 side_effect=PermissionError(13, "Permission "
                                                                                 "denied"))),
        ]
        for what, patch in failures:
            with self.subTest(what), patch:
                with self.assertRaises(files.WriteError) as caught:
                    files.write_text(self.path, "lost\n")
            self.assertEqual(self.left(), (["report.md"], "new ü\n"))
            self.assertTrue(str(caught.exception).startswith(f"cannot write {self.path}: "))
        self.assertEqual(str(files.WriteError("a/b.csv", "No space left on device")),
                         "cannot write a/b.csv: No space left on device")
        # An exception of the caller's, or an interruption, replaces nothing.
        for exc in (ValueError, KeyboardInterrupt):
            with self.subTest(exc.__name__), self.assertRaises(exc):
                with files.replacing(self.path) as f:
                    f.write("half")
                    raise exc()
            self.assertEqual(self.left(), (["report.md"], "new ü\n"))
        with self.assertRaises(files.WriteError) as caught:
            files.write_bytes(os.path.join(self.tmp, "gone", "x.out"), b"1")
        self.assertIn("No such file or directory", str(caught.exception))

    def test_the_index_keeps_every_row_and_drops_a_cut_one(self):
        path = os.path.join(self.tmp, "index.csv")
        index = Index(path)
        index.add([1, "raw/p/a.out", "p", "seqbench3-int", "10 100", 1, 0, "0.1", "glibc", "t"])
        self.assertEqual(support.read_text(path).splitlines(),
                         [",".join(INDEX_COLUMNS), "1,raw/p/a.out,p,seqbench3-int,10 100,1,0,0.1,"
                                                   "glibc,t"])
        with open(path, "a", encoding="utf-8") as f:
            f.write("2,raw/p/b.o")                  # cut short by a crash
        index = Index(path)
        index.add([3, "raw/p/c.out", "p", "seqbench3-int", "10 100", 2, 0, "0.1", "glibc", "t"])
        self.assertEqual([line.split(",")[0] for line in support.read_text(path).splitlines()],
                         ["seq", "1", "3"])
        self.assertEqual([n for n in os.listdir(self.tmp) if files.is_temporary(n)], [])


class FullDisk(unittest.TestCase):
    def test_a_file_the_disk_cannot_hold_is_not_written_and_says_why(self):
        # 64 KiB of tmpfs: the first 40 KiB fit, the second 40 KiB do not;
        # then the first file is rewritten with what fits again.
        r = in_small_tmpfs(64, "\n".join([
            "import os",
            "from seqbench_report.storage import files",
            "files.write_bytes('/mnt/a.out', b'1' * 40960)",
            "try:",
            "    files.write_bytes('/mnt/b.out', b'2' * 40960)",
            "except files.WriteError as e:",
            "    print(e)",
            "try:",
            "    files.write_bytes('/mnt/a.out', b'3' * 40960)",
            "except files.WriteError as e:",
            "    print(e)",
            "print(sorted(os.listdir('/mnt')), os.path.getsize('/mnt/a.out'),",
            "      open('/mnt/a.out', 'rb').read(1))",
        ]))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [
            "cannot write /mnt/b.out: No space left on device",
            "cannot write /mnt/a.out: No space left on device",
            "['a.out'] 40960 b'1'"])


# Inside the namespace: fills the tmpfs up to the free space asked for,
# runs a sweep into it and prints what it left, as JSON.
_SWEEP_ON_A_FULL_DISK = r"""
import csv, json, os, subprocess, sys
free_kib, tool, bin_dir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
st = os.statvfs("/mnt")
with open("/mnt/filler", "wb") as f:
    f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - free_kib * 1024))
r = subprocess.run([sys.executable, tool, "run", "--bin-dir", bin_dir, "--preset", "fake",
                    "--programs", "seqbench2-int,seqbench3-int", "--sizes", "10,100",
                    "--elements", "1000", "--repeat", "1", "--warmup", "0", "--out", "/mnt/out"],
                   capture_output=True, text=True)
left = {}
for root, dirs, names in os.walk("/mnt/out"):
    for name in names:
        path = os.path.join(root, name)
        with open(path, "rb") as f:
            left[os.path.relpath(path, "/mnt/out")] = f.read().decode("latin-1")
print(json.dumps({"status": r.returncode, "stderr": r.stderr, "left": left}))
"""


class SweepOnAFullDisk(unittest.TestCase):
    def test_a_full_disk_ends_the_tool_with_one_line_and_no_complete_state(self):
        tmp = tempfile.mkdtemp(prefix="seqbench-report-test-")
        self.addCleanup(shutil.rmtree, tmp)
        support.write_fake_programs(tmp, ["seqbench2-int", "seqbench3-int"])
        outcomes = set()
        # From no room at all, through room for the runs but not the plots,
        # to room for everything.
        for free_kib in (0, 12, 40, 72, 136, 4096):
            with self.subTest(free_kib=free_kib):
                r = in_small_tmpfs(8192, _SWEEP_ON_A_FULL_DISK, str(free_kib), support.TOOL, tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                d = json.loads(r.stdout)
                self.assertNotIn("Traceback", d["stderr"])
                left = d["left"]
                state = json.loads(left["context.json"])["state"] if "context.json" in left \
                    else {}
                if d["status"] == 1:
                    last = d["stderr"].splitlines()[-1]
                    self.assertRegex(last, r"^seqbench-report: cannot write /mnt/out/\S+: "
                                           r"No space left on device$")
                    self.assertFalse(state.get("complete"), state)
                    self.assertTrue(all(not files.is_temporary(os.path.basename(p))
                                        for p in left), sorted(left))
                    outcomes.add(last.split("/mnt/out/")[1].split("/")[0].split(":")[0])
                    continue
                self.assertEqual(d["status"], 0, d["stderr"])
                self.assertTrue(state["complete"])
                for name in ("runs.csv", "summary.csv", "faults.csv", "raw/index.csv"):
                    rows = list(csv.reader(io.StringIO(left[name])))
                    self.assertTrue(rows and all(len(r) == len(rows[0]) for r in rows), name)
                json.loads(left["results.json"])
                self.assertIn("## seqbench3-int", left["report.md"])
                plots = [p for p in left if p.startswith("plots/")]
                self.assertIn("plots/seqbench3-int.svg", plots)
                for name in plots:
                    self.assertTrue(left[name].rstrip().endswith("</svg>"), name)
                self.assertTrue(left["report.html"].rstrip().endswith("</html>"))
                outcomes.add("complete")
        # The failures met more than one file.
        self.assertGreater(len(outcomes), 2, outcomes)


if __name__ == "__main__":
    unittest.main()
