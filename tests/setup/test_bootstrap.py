"""tools/bootstrap on a stand-in machine: apt-get, dpkg, dpkg-query, id,
sudo and sleep are scripts that record what they are asked and answer as
the case needs, and PATH holds nothing else but the few tools the script
uses. Each purpose installs its own packages and says so; the lock of the
package manager is waited for, saying so; without root it uses sudo, or
names what to install."""
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOOTSTRAP = os.path.join(SOURCE_DIR, "tools", "bootstrap")
LOCK_ERROR = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
              "(apt-get)")

STUBS = {
    "id": 'echo "${FAKE_UID:-0}"\n',
    # The package is the last argument; FAKE_INSTALLED lists the installed.
    "dpkg-query": 'for p; do :; done\n'
                  'case " $FAKE_INSTALLED " in *" $p "*) printf "install ok installed";; '
                  '*) exit 1;; esac\n',
    "dpkg": 'echo "dpkg $*" >> "$FAKE_LOG"\n'
            'case $1 in --print-architecture) echo amd64;; esac\n',
    # Fails with FAKE_ERROR (a lock held) while FAKE_LOCKED (a file) holds a
    # count > 0.
    "apt-get": 'echo "apt-get $*" >> "$FAKE_LOG"\n'
               'n=$(cat "$FAKE_LOCKED" 2>/dev/null || echo 0)\n'
               'if [ "$n" -gt 0 ]; then echo $((n - 1)) > "$FAKE_LOCKED"; '
               'echo "$FAKE_ERROR" >&2; exit 100; fi\n'
               'echo "Reading package lists..."\n',
    "sudo": 'echo "sudo $1" >> "$FAKE_LOG"\nexec "$@"\n',
    "sleep": ':\n',
}
TOOLS = ("sh", "grep", "sed", "cat", "rm", "mktemp", "env")


class Bootstrap(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-bootstrap-test-")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        for name, body in STUBS.items():
            self.stub(name, body)
        self.log = os.path.join(self.tmp, "log")
        self.locked = os.path.join(self.tmp, "locked")

    def stub(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)

    def run_bootstrap(self, *purposes, installed="", uid=0, sudo=True, locked=0,
                      error=LOCK_ERROR):
        if not sudo:
            os.remove(os.path.join(self.bin, "sudo"))
        with open(self.locked, "w") as f:
            f.write(str(locked))
        env = {"PATH": self.bin, "FAKE_UID": str(uid), "FAKE_INSTALLED": installed,
               "FAKE_LOG": self.log, "FAKE_LOCKED": self.locked, "FAKE_ERROR": error,
               "TMPDIR": self.tmp}
        r = subprocess.run([os.path.join(self.bin, "sh"), BOOTSTRAP, *purposes], env=env,
                           capture_output=True, text=True, timeout=60)
        log = ""
        if os.path.exists(self.log):
            with open(self.log) as f:
                log = f.read()
            os.remove(self.log)
        return r.returncode, r.stderr, log.splitlines()

    def test_each_purpose_installs_its_packages_and_says_why(self):
        status, err, log = self.run_bootstrap("suite")
        self.assertEqual(status, 0, err)
        self.assertEqual(log, ["apt-get -q update",
                               "apt-get -q install -y --no-install-recommends "
                               "cmake make g++ libboost-dev"])
        self.assertIn("bootstrap: installing cmake make g++ libboost-dev "
                      "(to build and run the programs)\n", err)
        # The tests' packages, with what they recommend (Chromium's fonts).
        status, err, log = self.run_bootstrap("test", installed="cmake make g++ libboost-dev")
        self.assertEqual(status, 0, err)
        install = log[-1].split()
        self.assertEqual(install[:4], ["apt-get", "-q", "install", "-y"])
        self.assertTrue({"libgtest-dev", "python3", "libjemalloc2",
                         "python3-scipy", "chromium"} <= set(install[4:]), install)
        self.assertNotIn("cmake", install)
        # An allocator alone.
        status, err, log = self.run_bootstrap("jemalloc")
        self.assertEqual(log[-1], "apt-get -q install -y --no-install-recommends libjemalloc2")
        self.assertIn("(for --allocator jemalloc)", err)
        # The one-host cluster of the Slurm layer's tests: daemons, clients
        # and munge, nothing to build with.
        status, err, log = self.run_bootstrap("slurm")
        self.assertEqual(log[-1], "apt-get -q install -y --no-install-recommends "
                                  "slurmctld slurmd slurm-client munge")
        # Each preset's own tools, beside the build's.
        for purpose, tools in [("memcheck", {"valgrind"}), ("clang", {"clang"}),
                               ("libcxx", {"clang", "libc++-dev", "libc++abi-dev"}),
                               ("m32", {"g++-multilib"}), ("sanitize", {"clang"}),
                               ("mingw64", {"g++-mingw-w64-x86-64", "wine64"}),
                               ("mingw32", {"g++-mingw-w64-i686", "wine"}),
                               ("clang-mingw64", {"clang", "lld", "g++-mingw-w64-x86-64-posix",
                                                  "wine64"}),
                               ("clang-mingw32", {"clang", "lld", "g++-mingw-w64-i686-posix",
                                                  "wine"})]:
            with self.subTest(purpose=purpose):
                status, err, log = self.run_bootstrap(purpose)
                self.assertEqual(status, 0, err)
                install = next(line for line in log if " install " in line).split()
                self.assertLessEqual(tools | {"cmake", "g++", "libgtest-dev"}, set(install),
                                     install)

    def test_only_the_32_bit_windows_presets_bring_wine32_and_the_i386_architecture(self):
        for purposes in (["suite"], ["test"], ["clang", "libcxx", "m32", "sanitize", "memcheck",
                                                "mingw64", "clang-mingw64", "jemalloc", "mimalloc",
                                                "tcmalloc", "slurm"]):
            with self.subTest(purposes=purposes):
                status, err, log = self.run_bootstrap(*purposes)
                self.assertEqual(status, 0, err)
                self.assertNotIn("i386", "\n".join(log))
                if len(purposes) == 1:
                    self.assertNotIn("wine", "\n".join(log))
                    self.assertNotIn("mingw", "\n".join(log))
        for purposes in (["mingw32"], ["clang-mingw32"], ["mingw32", "clang-mingw32"]):
            with self.subTest(purposes=purposes):
                status, err, log = self.run_bootstrap(*purposes)
                self.assertEqual(status, 0, err)
                self.assertEqual(log.count("dpkg --add-architecture i386"), 1, log)
                self.assertEqual(log[-1], "apt-get -q install -y wine32:i386")
                self.assertEqual(err.count("wine32:i386"), 1, err)

    def test_nothing_is_done_when_nothing_is_missing(self):
        status, err, log = self.run_bootstrap("suite", installed="cmake make g++ libboost-dev")
        self.assertEqual((status, err, log), (0, "", []))

    def test_it_waits_for_the_lock_and_says_so_once(self):
        # Each way apt-get says that another apt-get or dpkg holds a lock:
        # of dpkg, of its frontend, of the package lists.
        for error in (LOCK_ERROR,
                      "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), "
                      "is another process using it?",
                      "E: Unable to lock directory /var/lib/apt/lists/"):
            with self.subTest(error=error):
                status, err, log = self.run_bootstrap("suite", locked=3, error=error)
                self.assertEqual(status, 0, err)
                self.assertEqual(err.count("bootstrap: waiting for the package manager's lock"),
                                 1, err)
                self.assertEqual(log.count("apt-get -q update"), 4)
                self.assertNotIn(error, err)
        # Any other failure is not waited for.
        error = "E: Unable to locate package libboost-dev"
        status, err, log = self.run_bootstrap("suite", locked=3, error=error)
        self.assertNotEqual(status, 0)
        self.assertIn(error, err)
        self.assertNotIn("waiting", err)
        self.assertEqual(log, ["apt-get -q update"])
        # Held for longer than five minutes: the lock error, and failure.
        status, err, log = self.run_bootstrap("suite", locked=1000)
        self.assertNotEqual(status, 0)
        self.assertIn(LOCK_ERROR, err)
        self.assertEqual(len(log), 151)
        self.assertNotIn("install", "\n".join(log))

    def test_without_root_it_uses_sudo_or_names_what_to_install(self):
        status, err, log = self.run_bootstrap("suite", uid=1000)
        self.assertEqual(status, 0, err)
        self.assertEqual(log[0], "sudo env")
        self.assertIn("apt-get -q update", log)
        status, err, log = self.run_bootstrap("suite", "jemalloc", uid=1000, sudo=False)
        self.assertEqual(status, 1)
        self.assertEqual(log, [])
        self.assertIn("bootstrap: missing cmake make g++ libboost-dev (to build and run the "
                      "programs)\nbootstrap: missing libjemalloc2 (for --allocator jemalloc)\n",
                      err)
        self.assertIn("apt-get install cmake make g++ libboost-dev libjemalloc2\n", err)

    def test_a_list_and_a_bad_purpose(self):
        status, out_err, log = self.run_bootstrap("--list", "suite")
        self.assertEqual((status, log), (0, []))
        status, err, log = self.run_bootstrap("nosuch")
        self.assertEqual(status, 2)
        self.assertIn("unknown purpose nosuch", err)
        status, err, log = self.run_bootstrap()
        self.assertEqual(status, 2)
        self.assertIn("usage: tools/bootstrap", err)


if __name__ == "__main__":
    unittest.main()
