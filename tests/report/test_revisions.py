"""Revisions of the source in one run (run --rev, compare --a-rev/--b-rev):
in a copy of the project made into a git repository of its own, with one
commit that changes a sort and one that does not build."""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support
from seqbench_report.measurement import revisions
from test_cli import read_csv


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, "-c", "user.name=t", "-c", "user.email=t@t",
                           *args], check=True, capture_output=True, text=True).stdout.strip()


def can_copy() -> str:
    if shutil.which("git") is None or shutil.which("cmake") is None:
        return "git and cmake are needed"
    if subprocess.run(["git", "-C", support.SOURCE_DIR, "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        return "the source tree is not a git repository"
    # The copy builds preset gcc whatever build runs these tests: once, with
    # that build's tests, is enough.
    bin_dir = os.environ.get("SEQBENCH_BIN_DIR")
    if bin_dir and os.path.realpath(os.path.dirname(bin_dir)) != os.path.realpath(
            os.path.join(support.SOURCE_DIR, "build")):
        return "the revisions are built with preset gcc: tested with the gcc build's tests"
    return ""


def copy_tree_under_test(repo):
    """The tree under test as it stands into repo, uncommitted changes and
    new files included (what git would take, without what it ignores), not
    its last commit."""
    os.mkdir(repo)
    listed = subprocess.run(["git", "-C", support.SOURCE_DIR, "ls-files", "-z", "-c", "-o",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in sorted(set(filter(None, listed.decode().split("\0")))):
        source = os.path.join(support.SOURCE_DIR, name)
        if os.path.isfile(source):         # not one deleted in the working tree
            os.makedirs(os.path.dirname(os.path.join(repo, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(repo, name))


@unittest.skipIf(can_copy(), can_copy())
class Revisions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-revisions-")
        cls.repo = os.path.join(cls.tmp, "project")
        copy_tree_under_test(cls.repo)
        git(cls.repo, "init", "-q", "-b", "main")
        git(cls.repo, "add", "-A")
        git(cls.repo, "commit", "-q", "-m", "base")
        cls.base = git(cls.repo, "rev-parse", "HEAD")
        # The change: one more pass in seqbench1's driver is enough to give
        # other executables; it is a line of code, not a comment.
        main = os.path.join(cls.repo, "seqbench1", "main.cpp")
        with open(main, "a", encoding="utf-8") as f:
            f.write("\nint seqbench_revision_marker() { return 42; }\n")
        git(cls.repo, "commit", "-q", "-am", "a changed sort")
        cls.change = git(cls.repo, "rev-parse", "HEAD")
        with open(main, "a", encoding="utf-8") as f:
            f.write("\nint does_not_build( {\n")
        git(cls.repo, "commit", "-q", "-am", "does not build")
        cls.broken = git(cls.repo, "rev-parse", "HEAD")
        git(cls.repo, "checkout", "-q", "-b", "silent", cls.change)
        with open(main, "a", encoding="utf-8") as f:
            f.write("\n#include <cstdlib>\n[[maybe_unused]] static const int ends_at_once = (std::exit(0), 0);\n")
        git(cls.repo, "commit", "-q", "-am", "does not start")
        cls.silent = git(cls.repo, "rev-parse", "HEAD")
        git(cls.repo, "checkout", "-q", cls.change)
        cls.out = os.path.join(cls.tmp, "results", "ab")
        cls.status, cls.err = cls.tool("run", "--rev", cls.base[:10], "--rev", "main~1",
                                       *cls.PLAN, "--out", cls.out)

    PLAN = ("--preset", "gcc", "--programs", "seqbench1-int", "--sizes", "10,100",
            "--elements", "1000", "--repeat", "2", "--warmup", "0", "--layouts", "1",
            "--no-plots")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def tool(cls, *args):
        p = subprocess.run([sys.executable, os.path.join(cls.repo, "tools", "seqbench-report"),
                            *args], capture_output=True, text=True, errors="replace")
        return p.returncode, p.stderr

    def context(self):
        return self.context_of(self.out)

    @staticmethod
    def context_of(out):
        with open(os.path.join(out, "context.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_both_build_in_worktrees_of_their_own_and_take_turns(self):
        self.assertEqual(self.status, 0, self.err)
        run = self.context()["run"]
        self.assertEqual([(r["given"], r["commit"], r["subject"]) for r in run["revisions"]],
                         [(self.base[:10], self.base, "base"),
                          ("main~1", self.change, "a changed sort")])
        labels = [f"gcc@{self.base[:7]}", f"gcc@{self.change[:7]}"]
        self.assertEqual(run["presets"], labels)
        cache = os.path.join(self.tmp, "results", ".revs")
        self.assertLessEqual({self.base, self.change}, set(os.listdir(cache)))
        for label, commit in zip(labels, (self.base, self.change)):
            self.assertTrue(run["bin_dirs"][label].startswith(os.path.join(cache, commit)))
        presets = self.context()["presets"]
        digests = [presets[p]["executables"]["seqbench1-int"] for p in labels]
        self.assertNotEqual(digests[0], digests[1], "the two revisions built one program")
        # Within every round the revisions take turns.
        index = read_csv(os.path.join(self.out, "raw", "index.csv"))
        rounds = [sorted(r["preset"] for r in index[k:k + 2]) for k in (0, 2)]
        self.assertEqual([r["repetition"] for r in index], ["1", "1", "2", "2"])
        self.assertEqual(rounds, [sorted(labels)] * 2)
        names = {b["name"] for b in json.load(open(os.path.join(self.out, "results.json"),
                                                   encoding="utf-8"))["benchmarks"]}
        self.assertIn(f"seqbench1-int/bubble_sort/10/preset:gcc/rev:{self.base[:7]}/"
                      "allocator:glibc", names)

    def test_compare_pairs_the_two_revisions_cell_by_cell(self):
        self.assertEqual(self.status, 0, self.err)
        where = os.path.join(self.tmp, "compared")
        status, err = self.tool("compare", self.out, self.out, "--a-rev", "main~1",
                                "--b-rev", self.base[:7], "--out", where)
        self.assertEqual(status, 0, err)
        with open(os.path.join(where, "compare.csv"), newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        summary = read_csv(os.path.join(self.out, "summary.csv"))
        self.assertEqual(len(rows), len(summary) // 2)
        self.assertEqual({(r["preset_a"], r["preset_b"]) for r in rows},
                         {(f"gcc@{self.change[:7]}", f"gcc@{self.base[:7]}")})
        # Two rounds a side cannot call any cell, and compare says so
        # rather than what they could show.
        self.assertTrue(all(r["detectable"] == "" and r["apart"] == "false" for r in rows))
        with open(os.path.join(where, "compare.md"), encoding="utf-8") as f:
            self.assertIn("a changed sort", f.read())
        status, err = self.tool("compare", self.out, self.out, "--a-rev", "nope",
                                "--b-rev", "main~1")
        self.assertEqual(status, 2)
        self.assertIn("no revision 'nope'", err)

    def test_ab_runs_the_two_and_prints_their_comparison(self):
        out = os.path.join(self.tmp, "results", "ab-short")
        p = subprocess.run([sys.executable, os.path.join(self.repo, "tools", "seqbench-report"),
                            "ab", self.base, *self.PLAN, "--out", out],
                           capture_output=True, text=True, cwd=self.repo)
        self.assertEqual(p.returncode, 0, p.stderr)
        labels = [r["label"] for r in self.context_of(out)["run"]["revisions"]]
        self.assertEqual(labels, [self.base[:7], self.change[:7] + "+"])
        self.assertIn(f"comparing {labels[1]} (.) against {labels[0]} ({self.base})", p.stderr)
        self.assertIn("seqbench-report compare: what moved, B against A:\n  time cannot tell: "
                      "too few rounds", p.stdout)
        where = os.path.join(self.tmp, "results", f"compare-ab-short-{labels[0]}-vs-{labels[1]}")
        self.assertTrue(os.path.isfile(os.path.join(where, "compare.html")))
        # A is the base and B the change, cell by cell: B/A, not A/B.
        rows = read_csv(os.path.join(where, "compare.csv"))
        self.assertEqual({(r["preset_a"], r["preset_b"]) for r in rows},
                         {(f"gcc@{labels[0]}", f"gcc@{labels[1]}")})

    def interrupted_copy(self, name):
        """A copy of the run of the two revisions, its last run undone and
        its state that of a run interrupted then: the copy, the file and
        the preset of the run taken away, and the context."""
        self.assertEqual(self.status, 0, self.err)
        out = os.path.join(self.tmp, "results", name)
        shutil.copytree(self.out, out)
        index = os.path.join(out, "raw", "index.csv")
        with open(index, encoding="utf-8", newline="") as f:
            lines = f.readlines()
        last, preset = lines[-1].split(",")[1:3]
        with open(index, "w", encoding="utf-8", newline="") as f:
            f.writelines(lines[:-1])
        os.remove(os.path.join(out, last))
        path = os.path.join(out, "context.json")
        with open(path, encoding="utf-8") as f:
            context = json.load(f)
        context["state"].update(complete=False, status="interrupted", jobs_done=3,
                                interrupted_by="SIGINT")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(context, f)
        return out, last, preset, context

    def test_a_resume_runs_the_missing_run_of_its_revision(self):
        out, last, preset, context = self.interrupted_copy("resumed")
        index = os.path.join(out, "raw", "index.csv")
        status, err = self.tool("run", "--resume", out, "--no-plots")
        self.assertEqual(status, 0, err)
        self.assertIn(f"{preset}/glibc seqbench1-int", err)
        rows = read_csv(index)
        self.assertEqual(len(rows), 4)
        self.assertEqual(rows[-1]["preset"], preset)
        self.assertEqual(self.context()["presets"][preset]["bin_dir"],
                         context["run"]["bin_dirs"][preset])

    def test_ab_again_on_its_own_out_finishes_the_run_and_compares(self):
        out, last, preset, _ = self.interrupted_copy("ab-resumed")
        given = [r["given"] for r in self.context_of(out)["run"]["revisions"]]
        status, err = self.tool("ab", *given, "--out", out)
        self.assertEqual(status, 0, err)
        self.assertIn("not complete: resuming it with its own plan", err)
        self.assertIn(f"{preset}/glibc seqbench1-int", err)
        self.assertEqual(len(read_csv(os.path.join(out, "raw", "index.csv"))), 4)
        self.assertIn("comparing", err)
        # Complete now: a third call runs nothing and compares.
        status, err = self.tool("ab", *given, "--out", out)
        self.assertEqual(status, 0, err)
        self.assertIn("complete: comparing it", err)
        self.assertNotIn("seqbench1-int 10", err)
        # Other revisions in the same directory are refused, as before.
        status, err = self.tool("ab", given[0], "--out", out)
        self.assertEqual(status, 2, err)

    def test_ab_names_a_revision_git_does_not_know_as_it_was_given(self):
        for args, said in ((["nosuchrev"], "BASE nosuchrev: git knows no commit of that name"),
                           ([self.base, "nosuch"], "CHANGE nosuch: git knows no commit")):
            with self.subTest(args=args):
                status, err = self.tool("ab", *args, "--out", os.path.join(self.tmp, "none"))
                self.assertEqual(status, 2, err)
                self.assertIn(said, err)
                self.assertNotIn("--rev", err)

    def test_a_revision_that_does_not_build_is_refused_before_any_run(self):
        out = os.path.join(self.tmp, "results", "broken")
        status, err = self.tool("run", "--rev", self.base, "--rev", self.broken, *self.PLAN,
                                "--out", out)
        self.assertEqual(status, 1, err)
        first = next(t for t in err.splitlines() if "does not build" in t or "failed" in t)
        self.assertIn(f"revision {self.broken} ({self.broken[:7]} 'does not build')", first)
        self.assertIn("seqbench1/main.cpp", first)
        self.assertIn("error:", first)
        self.assertFalse(os.path.exists(os.path.join(out, "raw")))

    def test_a_revision_whose_programs_do_not_start_is_refused_before_any_run(self):
        out = os.path.join(self.tmp, "results", "silent")
        status, err = self.tool("run", "--rev", self.base, "--rev", "silent", *self.PLAN,
                                "--out", out)
        self.assertEqual(status, 2, err)
        self.assertIn(f"revision silent ({self.silent[:7]} 'does not start'): preset gcc: ",
                      err)
        self.assertIn("-1 ended with status 0 without its usage line", err)
        self.assertFalse(os.path.exists(os.path.join(out, "raw")))

    def test_the_working_tree_is_a_revision_with_the_digest_of_its_changes(self):
        clean = revisions.resolve(self.repo, ".")
        self.assertEqual((clean.commit, clean.label), (self.change, self.change[:7] + "+"))
        notes = os.path.join(self.repo, "notes.txt")
        with open(notes, "w") as f:
            f.write("a file git does not track yet\n")
        self.addCleanup(os.remove, notes)
        dirty = revisions.resolve(self.repo, ".")
        self.assertNotEqual(dirty.diff_digest, clean.diff_digest)
        twice = revisions.resolve_all(self.repo, ["HEAD", "HEAD"])
        self.assertEqual([r.label for r in twice], [self.change[:7], self.change[:7] + "-2"])
        for bad in ("no-such-branch", "-x", ""):
            with self.subTest(bad), self.assertRaises(revisions.RevisionError):
                revisions.resolve(self.repo, bad)


@unittest.skipIf(shutil.which("git") is None, "git is needed")
class Worktrees(unittest.TestCase):
    """The worktree cache and the working tree's digest, in a repository of
    one file and two commits, its results (and so the cache) inside it, as
    out/ is by default."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="seqbench-worktrees-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.repo = os.path.join(self.tmp, "project")
        os.mkdir(self.repo)
        git(self.repo, "init", "-q", "-b", "main")
        with open(os.path.join(self.repo, ".gitignore"), "w") as f:
            f.write("/out/\n")
        self.commits = []
        for text in ("first\n", "second\n"):
            with open(os.path.join(self.repo, "sort.cpp"), "w") as f:
                f.write(text)
            git(self.repo, "add", "-A")
            git(self.repo, "commit", "-q", "-m", text.strip())
            self.commits.append(git(self.repo, "rev-parse", "HEAD"))
        self.cache = revisions.cache_dir(os.path.join(self.repo, "out", "run"))

    def check_out(self, given):
        rev = revisions.resolve(self.repo, given)
        revisions.check_out(self.repo, rev, self.cache)
        return rev

    def test_a_worktree_half_made_or_at_another_commit_is_made_again(self):
        first, last = self.commits
        where = os.path.join(self.cache, last)

        def plain_directory(commit):
            # Inside the repository: git run there finds the repository's HEAD.
            os.makedirs(os.path.join(self.cache, commit))

        def without_its_files(commit):
            git(self.repo, "worktree", "add", "-q", "--detach", "--no-checkout",
                os.path.join(self.cache, commit), commit)

        def moved(commit):
            git(self.repo, "worktree", "add", "-q", "--detach",
                os.path.join(self.cache, commit), commit)
            git(os.path.join(self.cache, commit), "checkout", "-q", "--detach", first)

        for left in (plain_directory, without_its_files, moved):
            with self.subTest(left.__name__):
                shutil.rmtree(self.cache, ignore_errors=True)
                git(self.repo, "worktree", "prune")
                left(last)
                rev = self.check_out(last)
                self.assertEqual(rev.source_dir, where)
                self.assertEqual(git(where, "rev-parse", "--show-toplevel"),
                                 os.path.realpath(where))
                self.assertEqual(git(where, "rev-parse", "HEAD"), last)
                self.assertEqual(support.read_text(os.path.join(where, "sort.cpp")),
                                 "second\n")
        # A whole worktree is reused, with its builds.
        os.mkdir(os.path.join(where, "build"))
        open(os.path.join(where, "build", "CMakeCache.txt"), "w").close()
        self.check_out(last)
        self.assertTrue(os.path.isfile(os.path.join(where, "build", "CMakeCache.txt")))

    def test_the_working_tree_digest_takes_the_contents_of_untracked_files(self):
        notes = os.path.join(self.repo, "notes.txt")
        digests = []
        for text in (None, "one\n", "two\n"):
            if text is not None:
                with open(notes, "w") as f:
                    f.write(text)
            digests.append(revisions.resolve(self.repo, ".").diff_digest)
        self.assertEqual(len(set(digests)), 3, digests)
        # Ignored files are no change.
        os.makedirs(os.path.join(self.repo, "out"))
        with open(os.path.join(self.repo, "out", "runs.csv"), "w") as f:
            f.write("x\n")
        self.assertEqual(revisions.resolve(self.repo, ".").diff_digest, digests[-1])


if __name__ == "__main__":
    unittest.main()
