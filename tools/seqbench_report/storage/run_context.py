"""Reading back the context.json of a result directory.

--resume and export plan from it, so a file that is damaged, cut short or
edited by hand into something this tool never writes is refused with one
line that says which field is wrong and how, never run on: a repeat count
of "3" or 0, sizes of [] or [0], an unknown allocator or program, a state
that is not an object. Fields that only describe the machine are checked
for their kind alone, as far as the report reads them.
"""
import json
import math
import os
from typing import Dict, List, Optional

from ..core.allocators import ALLOCATORS
from ..core.programs import EXECUTABLES

INT_MAX = 2**31 - 1
MAX_REPEAT = 1000
MAX_WARMUP = 100
MAX_CALIBRATION = 100
# What a preset's toolchain records as text (or null where unknown).
TOOLCHAIN_TEXTS = ("bin_dir", "build_dir", "build_type", "build_type_flags", "compiler",
                   "compiler_version", "compile_flags", "cxx_flags", "linker_flags",
                   "standard_library", "standard_library_version", "target", "c_runtime")


class ContextError(Exception):
    """A context.json that cannot be taken as it stands."""


def _show(value: object) -> str:
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 60 else text[:57] + "..."


def _int(value: object, name: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ContextError(f"{name} must be an integer from {low} to {high}, not {_show(value)}")
    return value


def _number(value: object, name: str, optional: bool = True) -> None:
    if value is None and optional:
        return
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ContextError(f"{name} must be a number, not {_show(value)}")


def _object(value: object, name: str, optional: bool = False) -> Dict[str, object]:
    if value is None and optional:
        return {}
    if not isinstance(value, dict):
        raise ContextError(f"{name} must be an object, not {_show(value)}")
    return value


def _names(value: object, name: str, known: Optional[List[str]] = None) -> List[str]:
    if (not isinstance(value, list) or not value
            or not all(isinstance(v, str) and v for v in value)):
        raise ContextError(f"{name} must be a non-empty list of names, not {_show(value)}")
    if len(set(value)) != len(value):
        raise ContextError(f"{name} names one item twice: {_show(value)}")
    if known is not None:
        unknown = [v for v in value if v not in known]
        if unknown:
            raise ContextError(f"{name} holds {', '.join(map(repr, unknown))}, which this tool "
                               f"does not know (known: {', '.join(known)})")
    return value


def _text(value: object, name: str) -> None:
    if value is not None and not isinstance(value, str):
        raise ContextError(f"{name} must be a text, not {_show(value)}")


def _present_object(parent: Dict[str, object], key: str, where: str,
                    nullable: bool = False) -> Dict[str, object]:
    """parent[key] when it is an object, {} when it is absent (or null, if
    nullable); ContextError otherwise."""
    if key not in parent or (nullable and parent[key] is None):
        return {}
    return _object(parent[key], f"{where}.{key}")


def _strings(value: object, name: str) -> None:
    if value is not None and not (isinstance(value, list)
                                  and all(isinstance(v, str) for v in value)):
        raise ContextError(f"{name} must be a list of texts, not {_show(value)}")


def check(context: object) -> None:
    """Raises ContextError unless context has the shape this tool writes."""
    context = _object(context, "the file")
    run = _object(context.get("run"), "run")
    presets = _names(run.get("presets"), "run.presets")
    if "allocators" in run:
        _names(run["allocators"], "run.allocators", list(ALLOCATORS))
    _names(run.get("executables"), "run.executables", list(EXECUTABLES))
    sizes = run.get("sizes")
    if (not isinstance(sizes, list) or not sizes
            or any(isinstance(n, bool) or not isinstance(n, int) or not 1 <= n <= INT_MAX
                   for n in sizes)):
        raise ContextError(f"run.sizes must be a non-empty list of integers from 1 to {INT_MAX}, "
                           f"not {_show(sizes)}")
    if len(set(sizes)) != len(sizes):
        raise ContextError(f"run.sizes lists a size twice: {_show(sizes)}")
    _int(run.get("repeat"), "run.repeat", 1, MAX_REPEAT)
    _int(run.get("warmup", 0), "run.warmup", 0, MAX_WARMUP)
    _int(run.get("elements"), "run.elements", 1, INT_MAX)
    _int(run.get("quadratic_limit"), "run.quadratic_limit", 0, INT_MAX)
    pairs = run.get("pairs", [])
    if not isinstance(pairs, list) or not all(
            isinstance(p, list) and len(p) == 2 and all(
                isinstance(v, int) and not isinstance(v, bool) for v in p) for p in pairs):
        raise ContextError(f"run.pairs must be a list of [n, repetitions] pairs, not "
                           f"{_show(pairs)}")
    _object(run.get("bin_dirs"), "run.bin_dirs", optional=True)
    variants = run.get("variants")
    if variants is not None and not (isinstance(variants, list) and all(
            isinstance(v, list) and len(v) == 2 and all(isinstance(x, str) for x in v)
            and v[0] in presets and v[1] in ALLOCATORS for v in variants)):
        raise ContextError(f"run.variants must be a list of [preset, allocator] pairs of "
                           f"run.presets and known allocators, not {_show(variants)}")
    _int(run.get("calibration") or 0, "run.calibration", 0, MAX_CALIBRATION)
    layouts = _object(run.get("layouts"), "run.layouts", optional=True)
    offsets = layouts.get("offsets", [0])
    if not isinstance(offsets, list) or not offsets or any(
            isinstance(o, bool) or not isinstance(o, int) or o < 0 for o in offsets):
        raise ContextError(f"run.layouts.offsets must be a non-empty list of byte offsets, not "
                           f"{_show(offsets)}")
    _int(layouts.get("seed") or 0, "run.layouts.seed", 0, 2**63 - 1)
    measure = run.get("measure", ["time"])
    if (not isinstance(measure, list) or not measure
            or any(m not in ("time", "counts") for m in measure)):
        raise ContextError(f"run.measure must be a non-empty list of time and counts, not "
                           f"{_show(measure)}")
    if "counts" in measure:
        plan = _object(run.get("counts"), "run.counts")
        _int(plan.get("repeat"), "run.counts.repeat", 1, MAX_REPEAT)
        _int(plan.get("elements"), "run.counts.elements", 1, INT_MAX)
        _int(plan.get("quadratic_limit"), "run.counts.quadratic_limit", 0, INT_MAX)
        if plan.get("presets"):
            _names(plan["presets"], "run.counts.presets", presets)

    toolchains = _object(context.get("presets"), "presets")
    for name in presets:
        where = f"presets.{name}"
        tc = _object(toolchains.get(name), where)
        for key in TOOLCHAIN_TEXTS:
            _text(tc.get(key), f"{where}.{key}")
        digests = _present_object(tc, "executables", where)
        if not all(isinstance(v, str) for v in digests.values()):
            raise ContextError(f"{where}.executables must map each executable to its digest")
        for offset, layout in _present_object(tc, "layout_executables", where).items():
            if not isinstance(layout, dict) or not all(isinstance(v, str)
                                                       for v in layout.values()):
                raise ContextError(f"{where}.layout_executables.{offset} must map each "
                                   "executable to its digest")
        tick = _object(tc.get("tick_counter"), f"{where}.tick_counter")
        for key in ("resolution_ns", "read_cost_ns"):
            _number(tick.get(key), f"{where}.tick_counter.{key}", optional=False)
        _number(tick.get("ticks_per_second"), f"{where}.tick_counter.ticks_per_second")
        for allocator, info in _present_object(tc, "allocators", where).items():
            info = _object(info, f"{where}.allocators.{allocator}")
            _present_object(info, "resolved", f"{where}.allocators.{allocator}", nullable=True)
            for key in ("package", "package_version", "architecture", "library"):
                _text(info.get(key), f"{where}.allocators.{allocator}.{key}")
        _present_object(tc, "runs_under", where, nullable=True)
        sizes = _present_object(tc, "sizeof_type", where)
        if not all(isinstance(v, int) and not isinstance(v, bool) for v in sizes.values()):
            raise ContextError(f"{where}.sizeof_type must map executables to sizes")

    machine = _object(context.get("machine"), "machine")
    for key in ("date", "cpu_model", "usable_cpus", "kernel", "host_name", "machine"):
        if key in ("date", "kernel") and key not in machine:
            raise ContextError(f"machine.{key} is missing")
        _text(machine.get(key), f"machine.{key}")
    load = machine.get("load_avg")
    if load is not None and not (isinstance(load, list) and load and all(
            isinstance(v, (int, float)) and not isinstance(v, bool) for v in load)):
        raise ContextError(f"machine.load_avg must be a list of numbers, not {_show(load)}")
    for key in ("logical_cpus", "mhz_per_cpu", "memory_bytes"):
        _number(machine.get(key), f"machine.{key}")
    caches = machine.get("caches")
    if caches is not None and not (isinstance(caches, list)
                                   and all(isinstance(c, dict) for c in caches)):
        raise ContextError(f"machine.caches must be a list of objects, not {_show(caches)}")
    _present_object(machine, "cpu_mhz_now", "machine", nullable=True)
    for key in ("min", "max"):
        _number((machine.get("cpu_mhz_now") or {}).get(key), f"machine.cpu_mhz_now.{key}")
    _strings(machine.get("frequency_governors"), "machine.frequency_governors")
    if "warnings" in context and context["warnings"] is None:
        raise ContextError("warnings must be a list of texts, not null")
    _strings(context.get("warnings"), "warnings")

    if "state" in context:
        state = _object(context["state"], "state")
        if not isinstance(state.get("complete", False), bool):
            raise ContextError(f"state.complete must be true or false, not "
                               f"{_show(state['complete'])}")
        _number(state.get("seconds"), "state.seconds")
        sessions = state.get("sessions", [])
        if not isinstance(sessions, list) or not all(isinstance(s, dict) for s in sessions):
            raise ContextError(f"state.sessions must be a list of objects, not "
                               f"{_show(sessions)}")
        _strings(state.get("failures"), "state.failures")
        narrowed = state.get("narrowed") or []
        if not isinstance(narrowed, list) or not all(
                isinstance(e, dict) and isinstance(e.get("program"), str)
                and isinstance(e.get("width"), int) and not isinstance(e.get("width"), bool)
                for e in narrowed):
            raise ContextError(f"state.narrowed must be a list of {{program, width}} objects, "
                               f"not {_show(narrowed)}")
        if not isinstance(state.get("placements") or [], list):
            raise ContextError(f"state.placements must be a list, not "
                               f"{_show(state['placements'])}")


RESUME_PLAN_FIELDS = ("presets", "allocators", "variants", "executables", "sizes", "repeat",
                      "warmup", "elements", "quadratic_limit", "pairs", "layouts", "calibration")


def check_resumable(context: Dict[str, object]) -> None:
    """Raises ContextError unless a checked context also has what --resume
    needs: a state, and where each preset's programs are and how they were
    built."""
    if "state" not in context:
        raise ContextError("context.json has no state: it was not written by a version of "
                           "this tool that can resume")
    # A field of the plan left out would be taken as its default (no
    # calibration, one layout...), and the resume would run another plan
    # and call it complete.
    for key in RESUME_PLAN_FIELDS:
        if key not in context["run"]:
            raise ContextError(f"context.json: run.{key} is missing; a run is resumed with its "
                               "whole plan")
    for name in context["run"]["presets"]:
        tc = context["presets"][name]
        for key in ("bin_dir", "cxx_flags", "linker_flags"):
            if not isinstance(tc.get(key), str):
                raise ContextError(f"context.json: presets.{name}.{key} must be a text, not "
                                   f"{_show(tc.get(key))}")


def read(directory: str) -> Dict[str, object]:
    """The checked context of the result directory; ContextError when it
    is missing, unreadable or not of the shape this tool writes."""
    path = os.path.join(directory, "context.json")
    try:
        with open(path, encoding="utf-8") as f:
            context = json.load(f)
    except FileNotFoundError:
        raise ContextError("there is no context.json") from None
    except OSError as e:
        raise ContextError(f"context.json cannot be read: {e.strerror}") from None
    except UnicodeDecodeError:
        raise ContextError("context.json is not UTF-8 text") from None
    except ValueError as e:
        raise ContextError(f"context.json is not JSON ({e})") from None
    try:
        check(context)
    except ContextError as e:
        raise ContextError(f"context.json: {e}") from None
    return context
