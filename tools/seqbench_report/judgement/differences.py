"""What differs between the two runs of a comparison, as their context.json
files record it: the machine, the plan, the toolchains and allocators of
each pair of compared variants, and for runs that counted the libraries
the counts ran against. Each item is (what, A, B) as a reader sees it."""
import json
from typing import Dict, List, Optional, Sequence, Tuple

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..measurement import libraries as libraries_mod
from ..storage.results import lookup

Configuration = Tuple[str, str, str, str]     # preset A, allocator A, preset B, allocator B


def side_name(preset: str, allocator: str) -> str:
    """A compared variant by name: its preset, and its allocator where it
    is not the default one ("gcc", "gcc/mimalloc")."""
    return preset if allocator == DEFAULT_ALLOCATOR else f"{preset}/{allocator}"


def show(v) -> str:
    if v is None:
        return "?"
    if isinstance(v, (dict, list)):
        return json.dumps(v, ensure_ascii=False, sort_keys=True)
    return str(v)


def object_of(v) -> Dict[str, object]:
    """v when it is an object, else an empty one: a context.json edited by
    hand may hold anything where an object belongs."""
    return v if isinstance(v, dict) else {}


def _allocator(ctx, preset: str, name: str) -> str:
    info = object_of(lookup(ctx, "presets", preset, "allocators", name))
    return f"{name} {info.get('package_version') or ''}".rstrip()


def cache_text(cache) -> str:
    """A simulated cache as a person reads it: '8 MiB, 16 ways, 64 B lines'."""
    if not isinstance(cache, dict):
        return "none"
    size = cache.get("bytes")
    if isinstance(size, int) and size % 2**20 == 0:
        size = f"{size >> 20} MiB"
    elif isinstance(size, int) and size % 2**10 == 0:
        size = f"{size >> 10} KiB"
    return f"{size}, {cache.get('ways', '?')} ways, {cache.get('line_bytes', '?')} B lines"


def context_differences(a: Optional[Dict[str, object]], b: Optional[Dict[str, object]],
                        configurations: Sequence[Configuration],
                        same: bool = False) -> List[Tuple[str, str, str]]:
    """(what, A, B) for every context item that differs; the dates of two
    runs always (one run's two presets or allocators share theirs)."""
    rows = [] if same else [("date", show(lookup(a, "machine", "date")),
                             show(lookup(b, "machine", "date")))]
    items = [("host", ("machine", "host_name")), ("CPU", ("machine", "cpu_model")),
             ("logical CPUs", ("machine", "logical_cpus")),
             ("CPUs the run could use", ("machine", "usable_cpus")),
             ("kernel", ("machine", "kernel")), ("memory", ("machine", "memory_bytes")),
             ("caches", ("machine", "caches")),
             ("governor", ("machine", "frequency_governors")), ("SMT", ("machine", "smt")),
             ("boost", ("machine", "boost")), ("commit", ("commit",)),
             ("elements per cell", ("run", "elements")), ("runs per cell", ("run", "repeat")),
             ("warm-up runs", ("run", "warmup")), ("code layouts", ("run", "layouts", "count")),
             ("layout offsets", ("run", "layouts", "offsets")), ("sizes", ("run", "sizes")),
             # What each run measured, and how the counts were made.
             ("measured", ("run", "measure")),
             ("counts: runs per cell", ("run", "counts", "repeat")),
             ("counts: elements per cell", ("run", "counts", "elements")),
             ("valgrind", ("run", "counts", "valgrind")),
             ("simulated caches", ("run", "counts", "caches"))]
    # A run written before --measure existed only timed.
    defaults = {("run", "measure"): ["time"]}
    for what, path in items:
        va, vb = lookup(a, *path), lookup(b, *path)
        if path in defaults:
            va = defaults[path] if va is None and a is not None else va
            vb = defaults[path] if vb is None and b is not None else vb
        if va != vb and path == ("run", "counts", "caches") and isinstance(va, dict) \
                and isinstance(vb, dict):
            # The levels that differ, each as a person reads a cache.
            levels = [k for k in sorted(set(va) | set(vb)) if va.get(k) != vb.get(k)]
            rows.append((what, *("; ".join(f"{k} {cache_text(v.get(k))}" for k in levels)
                                 for v in (va, vb))))
        elif va != vb:
            rows.append((what, show(va), show(vb)))
    for pa, aa, pb, ab in configurations:
        label = pa if pa == pb else f"{pa} / {pb}"
        va, vb = _allocator(a, pa, aa), _allocator(b, pb, ab)
        if va != vb:
            rows.append((f"allocator ({label})", va, vb))
        ta, tb = object_of(lookup(a, "presets", pa)), object_of(lookup(b, "presets", pb))
        for what, key in [("compiler", "compiler_version"), ("target", "target"),
                          ("C runtime", "c_runtime"), ("library", "standard_library"),
                          ("library version", "standard_library_version"),
                          ("build type", "build_type"), ("flags", "compile_flags"),
                          ("C++ flags", "cxx_flags"), ("sizeof(TYPE)", "sizeof_type")]:
            va, vb = ta.get(key), tb.get(key)
            if va != vb:
                rows.append((f"{what} ({label})", show(va), show(vb)))
    rows += _library_rows(a, b, configurations, same)
    if a is None or b is None:
        rows.append(("context.json", "found" if a else "missing", "found" if b else "missing"))
    for which, ctx in (("A", a), ("B", b)):
        if ctx is not None and lookup(ctx, "state", "complete") is False:
            rows.append((f"state of {which}", show(lookup(a, "state", "message")),
                         show(lookup(b, "state", "message"))))
            break
    return rows


def library_record(ctx) -> Optional[Dict[str, object]]:
    """The libraries a run's counts ran against, as it recorded them; None
    for a run that recorded none."""
    record = lookup(ctx, "run", "counts", "libraries")
    return record if isinstance(record, dict) else None


def _library_rows(a, b, configurations: Sequence[Configuration], same: bool
                  ) -> List[Tuple[str, str, str]]:
    """(what, A, B) of each library the counts of a pair of variants ran
    against that differs between A and B, and of the loader cache; a side
    that counted without recording them says so."""
    record_a, record_b = library_record(a), library_record(b)
    counted_a = isinstance(lookup(a, "run", "counts"), dict)
    counted_b = isinstance(lookup(b, "run", "counts"), dict)
    if not (counted_a and counted_b):
        return []
    if record_a is None or record_b is None:
        if record_a is record_b:
            return []
        return [("counts: libraries", *("recorded" if r else "not recorded"
                                        for r in (record_a, record_b)))]
    rows = []
    for pa, aa, pb, ab in configurations:
        objects_a = libraries_mod.objects_of(record_a, libraries_mod.variant_label(pa, aa))
        objects_b = libraries_mod.objects_of(record_b, libraries_mod.variant_label(pb, ab))
        if objects_a is None and objects_b is None:
            continue
        label = (side_name(pa, aa) if (pa, aa) == (pb, ab)
                 else f"{side_name(pa, aa)} / {side_name(pb, ab)}")
        for change in libraries_mod.changes(objects_a, objects_b):
            rows.append((f"counts: {change.name} ({label})", libraries_mod.entry_text(change.a),
                         libraries_mod.entry_text(change.b)))
    if not same and libraries_mod.cache_differs(record_a, record_b):
        rows.append((f"counts: loader cache {libraries_mod.LOADER_CACHE}",
                     *(f"sha256 {str(r['loader_cache'].get('sha256'))[:12]}…, "
                       f"{r['loader_cache'].get('size')} bytes" for r in (record_a, record_b))))
    return rows


def counts_configurations(result) -> List[Configuration]:
    """The pairs of variants the paired counts cells of a comparison
    (comparison.Result) compare."""
    return sorted({(c.preset_a, c.allocator_a, c.preset_b, c.allocator_b)
                   for c in result.counts})


def library_changes(result) -> Optional[Tuple[List[Tuple[str, List[libraries_mod.Change]]],
                                              bool]]:
    """What the counts of A and B (a comparison.Result) ran against that
    differs: per pair of counted variants ("gcc", or "gcc / clang" across
    two), the libraries that differ; and whether the loader caches differ.
    None when either side recorded no libraries (a run of an earlier
    version)."""
    record_a, record_b = library_record(result.context_a), library_record(result.context_b)
    if record_a is None or record_b is None or not result.counts:
        return None
    out = []
    for pa, aa, pb, ab in counts_configurations(result):
        objects_a = libraries_mod.objects_of(record_a, libraries_mod.variant_label(pa, aa))
        objects_b = libraries_mod.objects_of(record_b, libraries_mod.variant_label(pb, ab))
        if objects_a is None or objects_b is None:
            continue
        found = libraries_mod.changes(objects_a, objects_b)
        if found:
            out.append((side_name(pa, aa) if (pa, aa) == (pb, ab)
                        else f"{side_name(pa, aa)} / {side_name(pb, ab)}", found))
    # Within one run both sides share the record, and the cache with it.
    return out, (not result.same_directory and libraries_mod.cache_differs(record_a, record_b))
