"""history and bisect on a copy of the project made into a git repository
of its own, with commits of known effect: one that changes only the tools,
one that gives the comb sorts six more passes, one that changes only a
document, one that does not build, one that mends it, and, added later,
one more change of a sort."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support  # noqa: F401  (puts the tool on the path)
from test_revisions import can_copy, copy_tree_under_test, git
from browser import Browser, find_chromium

PLAN = ("--programs", "seqbench1-int", "--sizes", "10,100", "--preset", "gcc")
COMB = "seqbench1/array_sorts.hpp"
SIX_PASSES = ("    } else if (!exchanged) {\n      return;\n",
              "    } else if (!exchanged) {\n"
              "      for (int extra = 0; extra < 6; ++extra) comb_pass(a, n, 1);\n"
              "      return;\n")


def edit(repo, path, old, new):
    full = os.path.join(repo, path)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise AssertionError(f"{path} lacks {old!r}")
    with open(full, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


@unittest.skipIf(can_copy(), can_copy())
class History(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-history-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.repo = os.path.join(cls.tmp, "project")
        copy_tree_under_test(cls.repo)
        git(cls.repo, "init", "-q", "-b", "main")
        git(cls.repo, "add", "-A")
        git(cls.repo, "commit", "-q", "-m", "root")
        cls.commits = {}

        def commit(name, path, old, new):
            edit(cls.repo, path, old, new)
            git(cls.repo, "commit", "-q", "-am", name)
            cls.commits[name] = git(cls.repo, "rev-parse", "HEAD")

        commit("tools only", "tools/seqbench-report", "\n", "\n# a tools-only change\n")
        commit("six more passes", COMB, *SIX_PASSES)
        commit("a document", "README.md", "# seqbench", "# seqbench, the suite")
        commit("does not build", "seqbench1/main.cpp", "\n", "\nint does_not_build( {\n")
        commit("mends the build", "seqbench1/main.cpp", "\nint does_not_build( {\n", "\n")
        cls.out = os.path.join(cls.tmp, "history")
        cls.first = cls.tool("history", "main~5..main", *PLAN, "--out", cls.out)
        cls.again = cls.tool("history", "main~5..main", *PLAN, "--out", cls.out)
        commit("fewer passes", COMB, "extra < 6;", "extra < 3;")
        cls.more = cls.tool("history", "main~6..main", *PLAN, "--out", cls.out)

    @classmethod
    def tool(cls, *args):
        p = subprocess.run([sys.executable, os.path.join(cls.repo, "tools", "seqbench-report"),
                            *args], capture_output=True, text=True, errors="replace",
                           timeout=900)
        return p.returncode, p.stdout, p.stderr

    def record(self):
        with open(os.path.join(self.out, "history.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_the_steps_are_the_commits_that_changed_the_sorts(self):
        status, out, err = self.first
        self.assertEqual(status, 0, err)
        self.assertIn("3 program trees, 3 to build and run", err)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith("seqbench-report history: 5 commits, 4 with a run "
                                            "(2 program trees built and run"), out)
        listed = lines[1:lines.index("Not run: 1 commit:")]
        steps = [t for t in listed if t.startswith("  ") and not t.startswith("    ")]
        self.assertEqual(len(steps), 1, out)
        short = self.commits["six more passes"][:7]
        # The comb cells' work, and where code moved a predictor's count.
        self.assertRegex(steps[0], rf"^  {short} six more passes \(\d+ cells, work; against ")
        self.assertIn("seqbench1-int comb sort n=10: instructions", out)
        self.assertIn("100% in array_sorts_detail::comb_passes", out)
        # The commit that does not build has no run, and says why.
        broken = self.commits["does not build"][:7]
        self.assertRegex(out, rf"Not run: 1 commit:\n  {broken} does not build: .*error")
        # Those that changed no program code share a run.
        record = self.record()
        trees = {c["commit"]: c["tree"] for c in record["commits"]}
        self.assertEqual(trees[self.commits["a document"]], trees[self.commits["six more passes"]])
        self.assertEqual(trees[self.commits["mends the build"]],
                         trees[self.commits["six more passes"]])
        # (The history that added a commit later added its tree.)
        self.assertEqual(sorted(t["state"] for t in record["trees"].values()),
                         ["done", "done", "done", "failed"])

    def test_a_second_history_runs_nothing_and_one_commit_more_runs_one(self):
        status, out, err = self.again
        self.assertEqual(status, 0, err)
        self.assertIn("0 to build and run", err)
        self.assertEqual(out, self.first[1])
        status, out, err = self.more
        self.assertEqual(status, 0, err)
        self.assertIn("1 to build and run", err)
        self.assertIn(f"  {self.commits['fewer passes'][:7]} fewer passes (", out)
        self.assertIn("comb sort n=10: instructions 85.3 → ", out)
        results = os.listdir(os.path.join(self.out, "results"))
        # One results.json per commit with a run.
        self.assertEqual(len(results), 5)

    def test_bisect_finds_the_commit_building_the_fewest(self):
        where = os.path.join(self.tmp, "bisect")
        status, out, err = self.tool("bisect", "main~6", "main~1", "--cell",
                                     "seqbench1-int/comb_sort/100", "--preset", "gcc",
                                     "--out", where)
        self.assertEqual(status, 0, err)
        found = self.commits["six more passes"]
        self.assertIn(f"first changes at {found[:10]} six more passes", out)
        # Six commits from main~6 to main~1, three program trees among them
        # (one does not build): two counted, the others decided by their
        # trees.
        built = int(out.split(" commits built")[0].rsplit("; ", 1)[1])
        self.assertLessEqual(built, 2, out)
        self.assertIn("n=100: instructions", out)

    def test_bad_input_runs_nothing(self):
        table = [
            (("history", "no-such-rev..main"), "no-such-rev"),
            (("bisect", "main~1", "main", "--cell", "seqbench1-int/no_case"), "has no case"),
            (("bisect", "main~1", "main", "--cell", "seqbench9-int/comb_sort"), "no executable"),
            (("bisect", "main~1", "main", "--cell", "seqbench1-int/comb_sort/-3"), "N must"),
        ]
        for args, said in table:
            with self.subTest(args=args):
                status, _, err = self.tool(*args, "--out", os.path.join(self.tmp, "bad"))
                self.assertEqual(status, 2, err)
                self.assertIn(said, err)

    @unittest.skipIf(find_chromium() is None, "Chromium is not installed")
    def test_the_history_page_at_a_desktops_and_a_phones_width(self):
        page = os.path.join(self.out, "history.html")
        artifacts = os.environ.get("SEQBENCH_ARTIFACT_DIR") or self.tmp
        os.makedirs(artifacts, exist_ok=True)
        for width in (1280, 390):
            with self.subTest(width=width), Browser(find_chromium()) as browser:
                session = browser.open(page)
                browser.send("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": 844, "deviceScaleFactor": 1,
                              "mobile": width < 500}, session=session)
                found = browser.evaluate(session, """(() => ({
                  overflow: document.documentElement.scrollWidth - window.innerWidth,
                  charts: document.querySelectorAll('svg.history').length,
                  steps: document.querySelectorAll('svg.history line.step').length,
                  points: [...document.querySelectorAll('svg.history circle > title')]
                          .map(t => t.textContent),
                  listed: document.querySelectorAll('ol.steps li').length}))()""")
                browser.screenshot(session, os.path.join(artifacts, f"history-{width}.png"))
                self.assertEqual(browser.problems(), [])
                self.assertLessEqual(found["overflow"], 0)
                self.assertEqual(found["charts"], 1)
                self.assertEqual(found["listed"], 2)
                self.assertEqual(found["steps"], 2)
                self.assertTrue(any("six more passes" in t for t in found["points"]))
