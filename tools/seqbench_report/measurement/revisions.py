"""Revisions of the source that one run builds and runs side by side.

A revision is anything `git rev-parse` takes (a branch, a tag, a commit,
HEAD~3) or "." for the working tree with its uncommitted changes. A commit
is checked out into a worktree of its own in a cache beside the results
(DIR/../.revs/COMMIT/), where its builds stay for the next run; "." builds
in the source tree itself, as a run without revisions does.

With two revisions or more each preset P of the run becomes one variant per
revision, named P@LABEL (LABEL: the short commit, with "+" for the working
tree), so that the revisions take turns within every round as presets do.
"""
import contextlib
import fcntl
import hashlib
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Sequence, Tuple

WORKING_TREE = "."
SEPARATOR = "@"
SHORT = 7


class RevisionError(Exception):
    pass


@dataclass
class Revision:
    given: str                 # as the command line names it
    commit: str                # the full commit (the working tree: its HEAD)
    subject: str
    label: str                 # the short commit; "+" marks the working tree
    diff_digest: Optional[str] = None   # the working tree's changes against HEAD
    source_dir: str = ""       # where it builds from

    @property
    def working_tree(self) -> bool:
        return self.given == WORKING_TREE

    def context(self) -> Dict[str, object]:
        return {"given": self.given, "commit": self.commit, "subject": self.subject,
                "label": self.label, "diff_digest": self.diff_digest,
                "source_dir": self.source_dir}


def _git(source_dir: str, *args: str, binary: bool = False):
    try:
        r = subprocess.run(["git", "-C", source_dir, *args], capture_output=True,
                           timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise RevisionError(f"git {' '.join(args)} cannot run: {e}") from None
    if r.returncode != 0:
        return None
    return r.stdout if binary else r.stdout.decode("utf-8", "replace").strip()


def git_output(source_dir: str, *args: str) -> Optional[str]:
    """What a git command prints in source_dir (stripped); None where it
    fails. RevisionError where git cannot run at all."""
    return _git(source_dir, *args)


def working_tree_digest(source_dir: str) -> str:
    """sha256 over the tree's changes against HEAD: the diff of the files
    git tracks, and the names and contents of those it does not ignore."""
    h = hashlib.sha256()
    h.update(_git(source_dir, "diff", "HEAD", "--binary", binary=True) or b"")
    untracked = _git(source_dir, "ls-files", "--others", "--exclude-standard", "-z",
                     binary=True) or b""
    for name in sorted(n for n in untracked.split(b"\0") if n):
        h.update(b"\0" + name + b"\0")
        try:
            with open(os.path.join(source_dir, os.fsdecode(name)), "rb") as f:
                h.update(f.read())
        except OSError:
            pass
    return "sha256:" + h.hexdigest()


def resolve(source_dir: str, given: str, what: str = "--rev") -> Revision:
    """The commit a revision names, its subject and its label; RevisionError
    when git does not know it, naming the revision as what gave it (the
    option, or ab's BASE and CHANGE)."""
    if not given or given.startswith("-"):
        raise RevisionError(f"{what} {given!r}: not a revision")
    name = "HEAD" if given == WORKING_TREE else given
    commit = _git(source_dir, "rev-parse", "--verify", "--quiet", "--end-of-options",
                  name + "^{commit}")
    if not commit:
        if _git(source_dir, "rev-parse", "--git-dir") is None:
            raise RevisionError(f"{what} {given}: {source_dir} is not a git repository")
        raise RevisionError(f"{what} {given}: git knows no commit of that name")
    subject = _git(source_dir, "log", "-1", "--format=%s", commit) or ""
    rev = Revision(given, commit, subject, commit[:SHORT])
    if rev.working_tree:
        rev.label += "+"
        rev.diff_digest = working_tree_digest(source_dir)
        rev.source_dir = source_dir
    return rev


def resolve_all(source_dir: str, values: Sequence[str]) -> List[Revision]:
    """Every revision given, in order; one given twice stays two revisions
    (the same build, run as two), told apart by a suffix to the label."""
    revs = [resolve(source_dir, v) for v in values]
    seen: Dict[str, int] = {}
    for rev in revs:
        seen[rev.label] = seen.get(rev.label, 0) + 1
        if seen[rev.label] > 1:
            rev.label += f"-{seen[rev.label]}"
    return revs


def cache_dir(out_dir: str) -> str:
    """Where the worktrees of revisions go: beside the result directory,
    never inside the source tree's own files."""
    return os.path.join(os.path.dirname(os.path.abspath(out_dir)), ".revs")


@contextlib.contextmanager
def _locked(path: str) -> Iterator[None]:
    with open(path, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def _checked_out(where: str, commit: str) -> bool:
    """Whether where is a worktree of its own (not a directory inside some
    other tree, as the cache may be), at commit, with the files of commit."""
    if not os.path.isdir(where):
        return False
    top = _git(where, "rev-parse", "--show-toplevel")
    if top is None or os.path.realpath(top) != os.path.realpath(where):
        return False
    if _git(where, "rev-parse", "HEAD") != commit:
        return False
    # A worktree whose checkout was cut short lacks files it tracks.
    return _git(where, "diff", "--quiet", "HEAD", "--") is not None


def check_out(source_dir: str, rev: Revision, cache: str) -> None:
    """Gives rev a worktree of its own in cache (made once, reused after),
    and sets its source_dir; the working tree builds where it is."""
    if rev.working_tree:
        return
    where = os.path.join(cache, rev.commit)
    try:
        os.makedirs(cache, exist_ok=True)
        with _locked(os.path.join(cache, f".{rev.commit}.lock")):
            if not _checked_out(where, rev.commit):
                # Absent, left half made by a tool that was killed, or moved
                # to another commit.
                shutil.rmtree(where, ignore_errors=True)
                _git(source_dir, "worktree", "prune")
                r = subprocess.run(["git", "-C", source_dir, "worktree", "add", "--detach",
                                    "--force", where, rev.commit], capture_output=True,
                                   text=True, timeout=600)
                if r.returncode != 0:
                    raise RevisionError(f"--rev {rev.given}: cannot check out {rev.commit} "
                                        f"into {where}: {r.stderr.strip()[-500:]}")
    except OSError as e:
        raise RevisionError(f"--rev {rev.given}: cannot make its worktree in {cache}: "
                            f"{e.strerror or e}") from None
    rev.source_dir = where


def variant(preset: str, rev: Revision) -> str:
    return f"{preset}{SEPARATOR}{rev.label}"


def split(name: str) -> Tuple[str, Optional[str]]:
    """A variant's preset and revision label ('gcc@1a2b3c4' -> ('gcc',
    '1a2b3c4')); a preset without a revision gives None."""
    preset, sep, label = name.partition(SEPARATOR)
    return (preset, label) if sep else (name, None)


def find(context: Optional[Dict[str, object]], given: str) -> Optional[Dict[str, object]]:
    """The revision of a run's context that given names: its label, its
    name on the run's command line, or a prefix of its commit."""
    revs = ((context or {}).get("run") or {}).get("revisions") or []
    for key in ("label", "given"):
        hits = [r for r in revs if isinstance(r, dict) and r.get(key) == given]
        if hits:
            return hits[0]
    if len(given) >= 4:
        hits = [r for r in revs if isinstance(r, dict)
                and str(r.get("commit", "")).startswith(given)]
        if len(hits) == 1:
            return hits[0]
    return None
