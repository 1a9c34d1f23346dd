"""Files written whole or not at all: the write-then-rename helper, the run
index that grows a row at a time, and a real full disk (a small tmpfs in a
mount namespace of its own)."""
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import support
from seqbench_report import files
from seqbench_report.runner import INDEX_COLUMNS, Index


def in_small_tmpfs(kib: int, script: str) -> subprocess.CompletedProcess:
    """Runs a Python script with a fresh tmpfs of kib KiB mounted on /mnt
    of a mount namespace of its own (as root, or in a user namespace)."""
    shell = (f"mount -t tmpfs -o size={kib}k seqbench-test /mnt && "
             f"exec {sys.executable} -c \"$0\"")
    for prefix in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        r = subprocess.run([*prefix, "sh", "-c", shell, script], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=support.TOOLS), timeout=60)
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
            "from seqbench_report import files",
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


if __name__ == "__main__":
    unittest.main()
