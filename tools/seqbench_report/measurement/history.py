"""A history: the commits of a range, each built and run once, kept in one
directory so that a later history of the same options runs only the
commits it lacks.

Commits whose program sources are the same (common/, the four programs,
the build files) build the same programs: such commits share one run, the
first of them counted and the others said to be as it. So a commit that
changed only the tools, the documents or the tests costs nothing and can
make no step.

  DIR/history.json      the commits seen, in order, and each program tree's
                        state: the run that holds it, or its build's error
  DIR/runs/TREE/        a result directory (as run --rev COMMIT writes),
                        TREE the first 12 digits of the program tree's digest
  DIR/runs/.revs/       the commits' worktrees, kept for later histories

history.json is rewritten whole after every run, so that a history cut
short resumes at the tree it was running.
"""
import hashlib
import io
import json
import os
import shutil
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

from ..core.errors import EXIT_INTERRUPTED, BadInput, BuildFailed
from ..storage import files
from ..storage import run_context
from . import plan as plan_mod
from . import revisions as revisions_mod
from . import sweep

FILE = "history.json"
RUNS = "runs"
VERSION = 1
# What builds the programs: a commit that changes none of these builds the
# programs its parent built.
PROGRAM_PATHS = ("common", "seqbench1", "seqbench2", "seqbench3", "seqbench4",
                 "CMakeLists.txt", "CMakePresets.json", "cmake")


class HistoryError(Exception):
    pass


@dataclass
class Commit:
    commit: str
    subject: str
    tree: str            # the digest of its program sources

    @property
    def short(self) -> str:
        return self.commit[:revisions_mod.SHORT]


def _git(source_dir: str, *args: str) -> str:
    out = revisions_mod.git_output(source_dir, *args)
    if out is None:
        raise HistoryError(f"git {' '.join(args)} failed in {source_dir}")
    return out


def commits(source_dir: str, given: Sequence[str]) -> List[Commit]:
    """The commits a history covers, oldest first: a range as git rev-list
    takes it (A..B, A...B, ^A B; the first parent only, the line a branch
    moved along), or one commit or more named each by itself."""
    if not given:
        raise HistoryError("name a range of commits (HEAD~30..HEAD) or commits")
    for g in given:
        if not g or g.startswith("-"):
            raise HistoryError(f"{g!r}: not a range or a revision")
    if any(".." in g or g.startswith("^") for g in given):
        listed = _git(source_dir, "rev-list", "--first-parent", "--reverse",
                      "--end-of-options", *given)
        hashes = listed.split()
        if not hashes:
            raise HistoryError(f"{' '.join(given)}: no commit in that range")
    else:
        try:
            hashes = [revisions_mod.resolve(source_dir, g, "history").commit for g in given]
        except revisions_mod.RevisionError as e:
            raise HistoryError(str(e)) from None
    return [Commit(h, _git(source_dir, "log", "-1", "--format=%s", h), program_tree(source_dir, h))
            for h in hashes]


def program_tree(source_dir: str, commit: str) -> str:
    """The digest of a commit's program sources: the objects git keeps for
    them, so that two commits with the same files have the same digest."""
    listed = _git(source_dir, "ls-tree", "-r", "--full-tree", commit, "--", *PROGRAM_PATHS)
    return hashlib.sha256(listed.encode("utf-8")).hexdigest()


@dataclass
class Store:
    """A history's directory and what it holds: the options its runs were
    planned with, the commits in the order last asked, and per program tree
    its state ("done" with its run, "failed" with the build's error)."""
    out_dir: str
    options: Dict[str, object]
    commits: List[Commit]
    trees: Dict[str, Dict[str, object]]

    def run_dir(self, tree: str) -> str:
        return os.path.join(self.out_dir, RUNS, tree[:12])

    def state(self, tree: str) -> Optional[str]:
        return (self.trees.get(tree) or {}).get("state")

    def save(self) -> None:
        record = {"version": VERSION, "options": self.options,
                  "commits": [{"commit": c.commit, "subject": c.subject, "tree": c.tree}
                              for c in self.commits],
                  "trees": self.trees}
        files.make_dirs(self.out_dir)
        files.write_text(os.path.join(self.out_dir, FILE),
                         json.dumps(record, indent=1, sort_keys=True) + "\n")


def load(out_dir: str) -> Optional[Store]:
    """The history kept in out_dir; None where there is none. HistoryError
    where history.json is not one this tool wrote."""
    path = os.path.join(out_dir, FILE)
    try:
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise HistoryError(f"{path}: cannot be read: {e}") from None
    try:
        if record.get("version") != VERSION:
            raise HistoryError(f"{path}: a history of another version")
        found = [Commit(c["commit"], c["subject"], c["tree"]) for c in record["commits"]]
        return Store(out_dir, dict(record["options"]), found, dict(record["trees"]))
    except (KeyError, TypeError, AttributeError) as e:
        raise HistoryError(f"{path}: not a history: {e}") from None


def merged(earlier: List[Commit], later: Sequence[Commit]) -> List[Commit]:
    """The commits of an earlier history and of a new range, each once, in
    the new range's order after the earlier ones it does not hold."""
    asked = {c.commit for c in later}
    return [c for c in earlier if c.commit not in asked] + list(later)


def representatives(commits_: Sequence[Commit]) -> Dict[str, Commit]:
    """The commit that builds each program tree: its first in the order."""
    out: Dict[str, Commit] = {}
    for c in commits_:
        out.setdefault(c.tree, c)
    return out


def run_tree(store: Store, commit: Commit, options: Dict[str, object],
             session: Dict[str, object], steps, err) -> int:
    """Builds and runs one program tree at its first commit (as run --rev
    COMMIT with the options), resuming a run cut short, and records its
    state in store: "done", or "failed" with the build's first error (or
    why it cannot be run, such as a commit that predates counts), and saves
    the store. Returns the run's exit status (EXIT_INTERRUPTED: stopped,
    nothing recorded)."""
    status = _run_tree(store, commit, options, session, steps, err)
    store.save()
    return status


def _run_tree(store: Store, commit: Commit, options: Dict[str, object],
              session: Dict[str, object], steps, err) -> int:
    run_dir = store.run_dir(commit.tree)
    record = {"commit": commit.commit}
    try:
        if os.path.isfile(os.path.join(run_dir, "context.json")):
            state = run_context.read(run_dir).get("state") or {}
            if state.get("complete"):
                store.trees[commit.tree] = {**record, "state": "done"}
                return 0
            run = plan_mod.check_resume(run_dir, [], **session)
        else:
            if os.path.isdir(run_dir):
                shutil.rmtree(run_dir)      # left by a history cut short before its context
            run = plan_mod.check_new([], err, rev=[commit.commit], force=False, out=run_dir,
                                     bin_dir=None, **options, **session)
        status = sweep.carry_out(run, steps, err, io.StringIO())
    except (BuildFailed, BadInput) as e:
        store.trees[commit.tree] = {**record, "state": "failed", "error": _first_line(str(e))}
        return 0
    if status == EXIT_INTERRUPTED:
        return status
    state = run_context.read(run_dir).get("state") or {}
    store.trees[commit.tree] = ({**record, "state": "done"} if state.get("complete") else
                                {**record, "state": "failed",
                                 "error": state.get("message") or "its runs failed"})
    return 0


def _first_line(text: str) -> str:
    lines = [t for t in text.strip().splitlines() if t.strip()]
    return lines[0][:400] if lines else text
