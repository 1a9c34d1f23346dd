"""What a counts run ran against besides its executables: the shared
libraries the programs load (the dynamic loader, libc, libm, libstdc++,
libgcc_s, a preloaded allocator) and the loader cache, each named by its
file's path, size and ELF build id; and the counts runs a run can leave out
because another variant runs the same executable against the same
libraries.

Counts repeat for one executable and one set of libraries. Other libraries
(a libc upgraded between two runs) run other code wherever the sorts call
into them (qsort, memcpy, malloc) and lie at other addresses: the simulated
caches and branch predictor go by address, so their counters (misses,
mispredictions) and the estimated cycles they feed move even where the
executables are byte-identical. Only the instructions and branches, which do
not depend on where code lies, still tell a change of work there.

The libraries are taken as the programs load them: one executable of each
preset runs with LD_TRACE_LOADED_OBJECTS=1 in the environment of each of its
variants (with its allocator's LD_PRELOAD), so that the dynamic loader lists
the objects it maps, in its own search order and from its own cache, and
exits before main.
"""
import csv
import dataclasses
import io
import os
import re
import subprocess
from typing import Dict, List, Optional, Sequence, Tuple

from ..core import allocators as allocators_mod
from ..storage import files
from . import launch
from .elf import build_id, interpreter
from .jobs import Job, raw_path
from .readback import read_back
from .records import Results
from .runner import INDEX_COLUMNS, Index
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR

LOADER_CACHE = "/etc/ld.so.cache"

sha256 = files.file_digest


# -- What the programs load -------------------------------------------------------

class LibrariesError(Exception):
    pass


_TRACED = re.compile(r"^\s*(\S+)\s+=>\s+(.*?)\s*(?:\(0x[0-9a-fA-F]+\))?\s*$")
_ALONE = re.compile(r"^\s*(\S+)\s+\(0x[0-9a-fA-F]+\)\s*$")


def parse_trace(text: str) -> List[Tuple[str, Optional[str]]]:
    """(name, path) of each object the dynamic loader listed, in its order;
    path None for one it did not find. The vDSO (no file) is left out."""
    out = []
    for line in text.splitlines():
        m = _TRACED.match(line)
        if m:
            name, where = m.group(1), m.group(2)
            out.append((name, None if where in ("not found", "") else where))
            continue
        m = _ALONE.match(line)
        if m and "/" in m.group(1):          # the loader, a preload: a path alone
            out.append((os.path.basename(m.group(1)), m.group(1)))
    return out


def loaded_objects(program: str, env: Optional[Dict[str, str]]
                   ) -> List[Tuple[str, Optional[str]]]:
    """The objects program loads in env, as its dynamic loader lists them
    with LD_TRACE_LOADED_OBJECTS=1 (the loader maps them, then exits
    before the program's own code runs)."""
    environment = dict(os.environ if env is None else env)
    environment["LD_TRACE_LOADED_OBJECTS"] = "1"
    try:
        r = subprocess.run([program], env=environment, capture_output=True, text=True,
                           errors="replace", timeout=60, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise LibrariesError(f"{program}: its dynamic loader cannot list its libraries: {e}")
    if r.returncode != 0:
        raise LibrariesError(f"{program}: its dynamic loader cannot list its libraries "
                             f"(status {r.returncode}): {r.stderr.strip()[-500:]}")
    return parse_trace(r.stdout)


def _packages(paths: Sequence[str]) -> Dict[str, Tuple[str, str]]:
    """path -> (package, version) of the Debian packages that installed the
    paths, asked of dpkg once for all; empty where dpkg is not there."""
    found: Dict[str, str] = {}
    try:
        r = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True,
                           timeout=60)
        for line in r.stdout.splitlines():
            owner, sep, path = line.partition(": ")
            if sep and not line.startswith("diversion") and path in paths:
                found[path] = owner.split(",")[0].strip()
        if not found:
            return {}
        packages = sorted(set(found.values()))
        r = subprocess.run(["dpkg-query", "-W", "-f", "${binary:Package} ${Version}\n",
                            *packages], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return {}
    versions = {}
    for line in r.stdout.splitlines():
        package, _, version = line.partition(" ")
        versions[package] = version
        versions.setdefault(package.split(":")[0], version)
    return {path: (package, versions.get(package)) for path, package in found.items()
            if versions.get(package)}


def describe_file(path: str) -> Dict[str, object]:
    """A library file as a record names it: its path with every link
    resolved, its size, and its build id (a sha256 digest of it where it has
    none)."""
    real = os.path.realpath(path)
    entry: Dict[str, object] = {"path": real, "size": os.path.getsize(real)}
    ident = build_id(real)
    if ident:
        entry["build_id"] = ident
    else:
        entry["sha256"] = sha256(real)
    return entry


def variant_label(preset: str, allocator: str) -> str:
    """A variant as the records name it: the preset, with its allocator
    after a slash unless it is the default."""
    return preset if allocator == DEFAULT_ALLOCATOR else f"{preset}/{allocator}"


def parse_label(label: str) -> Tuple[str, str]:
    preset, _, allocator = label.partition("/")
    return preset, allocator or DEFAULT_ALLOCATOR


def loader_cache_record() -> Optional[Dict[str, object]]:
    if not os.path.isfile(LOADER_CACHE):
        return None
    return {"path": LOADER_CACHE, "size": os.path.getsize(LOADER_CACHE),
            "sha256": sha256(LOADER_CACHE)}


def record(variants: Sequence[Tuple[str, str]], bin_dirs: Dict[str, str],
           exes: Sequence[str], environments: Dict[Tuple[str, str], Dict[str, str]]
           ) -> Dict[str, object]:
    """What the counts of each variant run against: the loader cache, and
    per variant ("preset" or "preset/allocator") the executable whose
    loader was asked and every object it loads, by file name: its role
    (loader, preloaded or needed), path, size, build id (or sha256),
    Debian package and version."""
    out: Dict[str, object] = {"loader_cache": loader_cache_record(), "variants": {}}
    traced: Dict[str, Dict[str, object]] = {}
    for preset, allocator in variants:
        label = variant_label(preset, allocator)
        exe = exes[0]
        program = launch.executable_path(bin_dirs[preset], exe)
        target = allocators_mod.inspect(program)
        if target.arch is None:
            # A Windows program (run through Wine) loads DLLs from its own
            # prefix; no Linux loader lists them, so nothing is recorded.
            traced[label] = {"executable": exe, "objects": None,
                             "skipped": f"not a Linux program ({target.kind})"}
            continue
        if not target.dynamic:
            # Linked statically: nothing is loaded (and the trace variable
            # would run the program itself rather than list anything).
            traced[label] = {"executable": exe, "objects": {}, "skipped": "linked statically"}
            continue
        env = environments.get((preset, allocator))
        interp = interpreter(program)
        preloads = {os.path.realpath(p) for p in (env or os.environ).get("LD_PRELOAD", "")
                    .replace(":", " ").split()}
        objects: Dict[str, Dict[str, object]] = {}
        try:
            listed = loaded_objects(program, env)
        except LibrariesError as e:
            traced[label] = {"executable": exe, "objects": None, "error": str(e)}
            continue
        for name, path in listed:
            if path is None:
                objects[name] = {"path": None}
                continue
            entry = describe_file(path)
            entry["role"] = ("loader" if interp and entry["path"] == os.path.realpath(interp)
                             else "preloaded" if entry["path"] in preloads else "needed")
            entry["listed"] = path
            objects[name] = entry
        traced[label] = {"executable": exe, "objects": objects}
    paths = sorted({p for t in traced.values() for o in (t["objects"] or {}).values()
                    for p in (o.get("listed"), o.get("path")) if p})
    packages = _packages(paths) if paths else {}
    for t in traced.values():
        for o in (t["objects"] or {}).values():
            listed = o.pop("listed", None)
            owner = packages.get(listed) or packages.get(o.get("path"))
            if owner:
                o["package"], o["version"] = owner
    out["variants"] = traced
    return out


# -- Two records side by side ----------------------------------------------------

# What tells two library files apart: the package and version follow from
# them.
_IDENTITY = ("path", "size", "build_id", "sha256")


def _identity(entry) -> Tuple:
    entry = entry if isinstance(entry, dict) else {}
    return tuple(entry.get(k) for k in _IDENTITY)


def objects_of(record_: Optional[Dict[str, object]], label: str
               ) -> Optional[Dict[str, Dict[str, object]]]:
    """The objects a record lists of one variant, or None when it has none."""
    if not isinstance(record_, dict):
        return None
    variant = (record_.get("variants") or {}).get(label)
    if not isinstance(variant, dict) or not isinstance(variant.get("objects"), dict):
        return None
    return variant["objects"]


@dataclasses.dataclass
class Change:
    """One library that differs between two records of a variant: its file
    name and its entry on each side (None: not loaded there)."""
    name: str
    a: Optional[Dict[str, object]]
    b: Optional[Dict[str, object]]

    def text(self) -> str:
        """'libc.so.6 2.36-9+deb12u13 → 2.36-9+deb12u14 (build id 3f2a5c1e… →
        9c1e07d2…)', or what else tells the two apart."""
        if self.a is None or self.b is None:
            return f"{self.name} only in {'B' if self.a is None else 'A'}"
        parts = []
        va, vb = self.a.get("version"), self.b.get("version")
        head = self.name + (f" {va or '?'} → {vb or '?'}" if va != vb else "")
        for key, what in (("build_id", "build id"), ("sha256", "sha256")):
            if self.a.get(key) != self.b.get(key):
                parts.append(f"{what} {_short(self.a.get(key))} → {_short(self.b.get(key))}")
        if self.a.get("path") != self.b.get("path"):
            parts.append(f"{self.a.get('path')} → {self.b.get('path')}")
        if self.a.get("size") != self.b.get("size") and not parts:
            parts.append(f"{self.a.get('size')} → {self.b.get('size')} bytes")
        return head + (f" ({', '.join(parts)})" if parts else "")


def changes_text(found: Sequence[Change]) -> str:
    """The libraries that differ, in words; those of one package that moved
    from one version to another together ('libc6 2.36-9+deb12u13 →
    2.36-9+deb12u14: libc.so.6, libm.so.6 and ld-linux-x86-64.so.2, each of
    another build id'), the rest each with what differs."""
    groups: Dict[Tuple, List[Change]] = {}
    for c in found:
        if c.a is not None and c.b is not None and c.a.get("version") != c.b.get("version") \
                and c.a.get("package") == c.b.get("package") and c.a.get("package"):
            key = (c.a.get("package"), c.a.get("version"), c.b.get("version"))
        else:
            key = ("", c.name)
        groups.setdefault(key, []).append(c)
    parts = []
    for key, members in groups.items():
        if len(members) == 1:
            parts.append(members[0].text())
            continue
        package, va, vb = key
        names = [m.name for m in members]
        parts.append(f"{package.split(':')[0]} {va} → {vb}: " + ", ".join(names[:-1])
                     + f" and {names[-1]}, each of another build id")
    return "; ".join(parts)


def _short(value) -> str:
    return "none" if not value else f"{str(value)[:12]}…"


def entry_text(entry: Optional[Dict[str, object]]) -> str:
    """A library as one side of a table names it: package version, build id
    and path."""
    if entry is None:
        return "not loaded"
    ident = entry.get("build_id") or entry.get("sha256")
    kind = "build id" if entry.get("build_id") else "sha256"
    return ", ".join(p for p in (
        f"{entry.get('package')} {entry.get('version')}" if entry.get("version") else None,
        f"{kind} {_short(ident)}" if ident else None, entry.get("path") or "not found") if p)


def changes(a: Optional[Dict[str, Dict[str, object]]], b: Optional[Dict[str, Dict[str, object]]]
            ) -> List[Change]:
    """The libraries that differ between two variants' objects, in A's order
    and then those only in B."""
    a, b = a or {}, b or {}
    names = list(a) + [n for n in b if n not in a]
    return [Change(n, a.get(n), b.get(n)) for n in names
            if n not in a or n not in b or _identity(a[n]) != _identity(b[n])]


def cache_differs(a: Optional[Dict[str, object]], b: Optional[Dict[str, object]]) -> bool:
    """Whether two records name loader caches of other contents."""
    ca = (a or {}).get("loader_cache") if isinstance(a, dict) else None
    cb = (b or {}).get("loader_cache") if isinstance(b, dict) else None
    return isinstance(ca, dict) and isinstance(cb, dict) and ca.get("sha256") != cb.get("sha256")


def changed_since(then: Dict[str, object], now: Dict[str, object]) -> List[str]:
    """What differs between two records of one run, in words: each variant's
    libraries that changed, and the loader cache."""
    out = []
    for label in (then.get("variants") or {}):
        found = changes(objects_of(then, label), objects_of(now, label))
        if found:
            out.append(f"{label}: " + ", ".join(c.text() for c in found))
    if cache_differs(then, now):
        out.append(f"the loader cache {LOADER_CACHE} was rewritten")
    return out


def check(counts_record: Dict[str, object], now: Dict[str, object], key: str, when: str,
          err) -> bool:
    """Compares the libraries now with those the run recorded when it
    began; where they differ, says so on err and keeps now under key.
    Returns whether they differ."""
    then = counts_record.get("libraries")
    if not isinstance(then, dict):
        return False
    found = changed_since(then, now)
    if not found:
        return False
    counts_record[key] = now
    err.write(f"seqbench-report: warning: the libraries the counts run against changed "
              f"{when}: {'; '.join(found)}; the counts of the runs before and after differ "
              f"in placement (mispredictions, cache misses, estimated cycles) by that "
              f"(recorded in context.json as run.counts.{key})\n")
    return True


def check_again(counts_record: Dict[str, object], variants: Sequence[Tuple[str, str]],
                bin_dirs: Dict[str, str], exes: Sequence[str],
                environments: Dict[Tuple[str, str], Dict[str, str]], key: str, when: str,
                err) -> bool:
    """Records the counted variants' libraries again and checks them against
    those the run recorded when it began (a run recorded before there were
    records passes)."""
    if not isinstance(counts_record.get("libraries"), dict):
        return False
    return check(counts_record, record(variants, bin_dirs, exes, environments), key, when, err)


# -- Counts shared between identical inputs ------------------------------------------

def counted_digests(toolchain: Dict[str, object], exe: str, offsets: Sequence[int]
                    ) -> Optional[Tuple]:
    """The digests of the files a preset's counts runs of exe execute: the
    executable itself with one layout, its copy at each code offset with
    several; None where one is not recorded."""
    if len(offsets) <= 1:
        digest = (toolchain.get("executables") or {}).get(exe)
        return None if digest is None else (digest,)
    layouts = toolchain.get("layout_executables") or {}
    digests = tuple((layouts.get(str(o)) or {}).get(exe) for o in offsets)
    return None if None in digests else digests


def shared_plan(variants: Sequence[Tuple[str, str]], exes: Sequence[str],
                toolchains: Dict[str, Dict[str, object]], offsets: Sequence[int],
                libraries: Dict[str, object]) -> Dict[str, Dict[str, str]]:
    """exe -> {variant: the earlier variant whose counts it takes} for the
    variants of a run whose files of exe are byte-identical to an earlier
    variant's and which load the same libraries: callgrind counts the same
    for the same code in the same address space, so the second run would
    only repeat the first. (The executable's path is on the stack: a path of
    another length moves the stack by as much, which moves an L1 data miss
    or so per case, within judgement.count_cells.RARE_FLOOR.)"""
    shared: Dict[str, Dict[str, str]] = {}
    for exe in exes:
        first: Dict[Tuple, str] = {}
        for preset, allocator in variants:
            label = variant_label(preset, allocator)
            digests = counted_digests(toolchains.get(preset) or {}, exe, offsets)
            objects = objects_of(libraries, label)
            if digests is None or objects is None:
                continue
            key = (digests, tuple(sorted((n, _identity(o)) for n, o in objects.items())))
            if key in first:
                shared.setdefault(exe, {})[label] = first[key]
            else:
                first[key] = label
    return shared


def shared_count(shared: Dict[str, Dict[str, str]]) -> int:
    return sum(len(v) for v in shared.values())


def shared_text(shared: Dict[str, Dict[str, str]]) -> str:
    """'seqbench1-int of gcc@abc-2 takes the counts of gcc@abc' for each
    executable and variant, grouped where they share alike."""
    groups: Dict[Tuple, List[str]] = {}
    for exe, by in shared.items():
        groups.setdefault(tuple(sorted(by.items())), []).append(exe)
    parts = []
    for pairs, names in groups.items():
        parts.append(", ".join(names) + ": " + ", ".join(f"{b} takes the counts of {a}"
                                                         for b, a in pairs))
    return "; ".join(parts)


def source_job(job: Job, shared: Dict[str, Dict[str, str]]) -> Optional[Job]:
    """The run whose records a counts run takes (None: it runs itself)."""
    if job.measure != "counts":
        return None
    source = (shared.get(job.exe) or {}).get(variant_label(job.preset, job.allocator))
    if source is None:
        return None
    preset, allocator = parse_label(source)
    subdir = job.raw_name.startswith(f"{job.allocator}/")
    name = job.raw_name.split("/", 1)[1] if subdir else job.raw_name
    return dataclasses.replace(job, preset=preset, allocator=allocator,
                               raw_name=f"{allocator}/{name}" if subdir else name)


def shared_seqs(jobs: Sequence[Job], shared: Dict[str, Dict[str, str]]) -> frozenset:
    return frozenset(j.seq for j in jobs if source_job(j, shared) is not None)


def copy_shared(jobs: Sequence[Job], shared: Dict[str, Dict[str, str]], out_dir: str,
                done: set, results: Results, stream) -> int:
    """Gives each shared counts run not done the files of its source run
    (raw output, records, standard error) and a row in raw/index.csv like
    the source's, then reads them back into results as the run's own, so
    that every later reading (a resume, export, compare) finds the variant's
    cells as it finds any other. Runs whose source did not succeed are
    left. Returns how many runs were given their files."""
    if not shared:
        return 0
    index_path = os.path.join(out_dir, "raw", "index.csv")
    try:
        with open(index_path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(io.StringIO(f.read(), newline="")))
    except OSError:
        return 0
    last = {row.get("file"): row for row in rows}
    copies = []
    index = None
    for job in jobs:
        source = source_job(job, shared)
        if source is None or job.seq in done:
            continue
        source_raw = raw_path(source, out_dir)
        row = last.get(os.path.relpath(source_raw, out_dir))
        if row is None or row.get("status") != "0":
            continue
        raw = raw_path(job, out_dir)
        files.make_dirs(os.path.dirname(raw))
        for path, from_path in ((raw, source_raw),
                                (raw[:-4] + ".counts.csv", source_raw[:-4] + ".counts.csv"),
                                (raw[:-4] + ".err", source_raw[:-4] + ".err")):
            if os.path.exists(from_path):
                with open(from_path, "rb") as f:
                    files.write_bytes(path, f.read())
            elif path.endswith(".err"):
                files.remove(path)
        if index is None:
            index = Index(index_path)
        # The source's row, of this variant, taking no time and no CPU:
        # the run did not run.
        copied = {**row, "seq": job.seq, "file": os.path.relpath(raw, out_dir),
                  "preset": job.preset, "allocator": job.allocator, "seconds": "0.000",
                  "cpu": ""}
        index.add([copied.get(c, "") for c in INDEX_COLUMNS])
        copies.append(job)
    if copies:
        taken = Results()
        read_back(copies, out_dir, taken, stream)
        results.counts += taken.counts
        results.jobs_done += taken.jobs_done
        results.failures += taken.failures
        results.sizeof.update(taken.sizeof)
        done.update(j.seq for j in copies)
    return len(copies)
