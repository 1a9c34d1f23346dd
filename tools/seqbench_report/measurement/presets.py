"""The CMake presets of the source tree: their build directories, building
the chosen executables, and what each build was made with."""
import contextlib
import fcntl
import glob
import json
import os
import re
import signal
import subprocess
import sys
import threading
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence, Set, Tuple


class PresetError(Exception):
    pass


@dataclass
class Preset:
    name: str
    binary_dir: str
    has_build_preset: bool
    # What the preset itself sets: its cache variables (those it inherits
    # included) and its toolchain file, so that a run can judge a preset
    # before it is built.
    cache_variables: Optional[Dict[str, str]] = None
    toolchain_file: Optional[str] = None
    # A preset of another revision of the source: the tree it builds from,
    # and how that revision is named in what the build says.
    source_dir: Optional[str] = None
    revision: Optional[str] = None

    @property
    def bin_dir(self) -> str:
        return os.path.join(self.binary_dir, "bin")


def _expand(text: str, source_dir: str, name: str) -> str:
    macros = {
        "sourceDir": source_dir,
        "sourceParentDir": os.path.dirname(source_dir),
        "sourceDirName": os.path.basename(source_dir),
        "presetName": name,
    }
    text = re.sub(r"\$\{(\w+)\}", lambda m: macros.get(m.group(1), m.group(0)), text)
    return text if os.path.isabs(text) else os.path.join(source_dir, text)


def load_presets(source_dir: str) -> Dict[str, Preset]:
    """Visible configure presets of CMakePresets.json and CMakeUserPresets.json."""
    configure, build = {}, set()
    for file in ("CMakePresets.json", "CMakeUserPresets.json"):
        path = os.path.join(source_dir, file)
        if not os.path.exists(path):
            continue
        data = _read_presets_file(path)
        for p in data.get("configurePresets", []):
            configure[p["name"]] = p
        build.update(p["name"] for p in data.get("buildPresets", []))

    def field(p, key, seen=()):
        if key in p:
            return p[key]
        parents = p.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            if parent in configure and parent not in seen:
                v = field(configure[parent], key, seen + (parent,))
                if v is not None:
                    return v
        return None

    presets = {}
    for name, p in configure.items():
        if p.get("hidden"):
            continue
        binary_dir = field(p, "binaryDir")
        if binary_dir is None:
            continue
        variables: Dict[str, str] = {}
        for level in _lineage(p, configure):
            for k, v in (level.get("cacheVariables") or {}).items():
                variables.setdefault(k, v if isinstance(v, str) else str((v or {}).get("value")))
        presets[name] = Preset(name, _expand(binary_dir, source_dir, name), name in build,
                               variables, field(p, "toolchainFile"))
    return presets


def _read_presets_file(path: str) -> dict:
    """A presets file, checked as far as this tool reads it; PresetError
    names the file and what is wrong with it."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except OSError as e:
        raise PresetError(f"{path}: cannot be read: {e.strerror or e}") from None
    except UnicodeDecodeError as e:
        raise PresetError(f"{path}: not UTF-8 text (byte {e.start})") from None
    except json.JSONDecodeError as e:
        raise PresetError(f"{path}: not valid JSON: {e.msg} at line {e.lineno}, column "
                          f"{e.colno}") from None
    if not isinstance(data, dict):
        raise PresetError(f"{path}: not a presets file (its top level is not an object)")
    for key in ("configurePresets", "buildPresets"):
        entries = data.get(key, [])
        if not isinstance(entries, list):
            raise PresetError(f"{path}: {key} is not a list")
        for k, p in enumerate(entries):
            if not isinstance(p, dict) or not isinstance(p.get("name"), str):
                raise PresetError(f"{path}: {key}[{k}] has no name")
    return data


def _lineage(p, configure, seen=()) -> List[dict]:
    """A configure preset and those it inherits, nearest first."""
    out = [p]
    parents = p.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        if parent in configure and parent not in seen:
            out += _lineage(configure[parent], configure, seen + (parent,))
    return out


def build(source_dir: str, preset: Preset, targets: List[str], log_path: str,
          cache: Optional[Dict[str, str]] = None, parallel: Optional[int] = None) -> None:
    """Configures the preset when its build directory is new, or with the
    cache entries given, and builds the targets with up to `parallel`
    compilers at once (None: as the build preset says); raises PresetError
    with the end of the log when a step fails. Another tool's build of the
    same directory (a run and a layout-check, say, each with offsets of its
    own) finishes first: a configure for other offsets in the middle of a
    build would take its targets away."""
    with _build_lock(preset.binary_dir):
        _build_locked(source_dir, preset, targets, log_path, cache, parallel)


@contextlib.contextmanager
def _build_lock(binary_dir: str):
    try:
        os.makedirs(binary_dir, exist_ok=True)
        f = open(os.path.join(binary_dir, ".seqbench-build.lock"), "a")
    except OSError as e:
        raise PresetError(f"cannot lock the build directory {binary_dir}: {e}")
    with f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def _build_locked(source_dir: str, preset: Preset, targets: List[str], log_path: str,
                  cache: Optional[Dict[str, str]], parallel: Optional[int]) -> None:
    steps = []
    # A configure that failed leaves a cache but no build system: configure
    # again, so that its error (a missing compiler) is what the log shows.
    configured = os.path.exists(os.path.join(preset.binary_dir, "CMakeCache.txt")) and any(
        os.path.exists(os.path.join(preset.binary_dir, f)) for f in ("Makefile", "build.ninja"))
    if configured and cache:
        # A build already configured with these entries needs no second pass.
        now = read_cache(preset.binary_dir)
        cache = {k: v for k, v in cache.items() if now.get(k) != v} or None
    if cache or not configured:
        steps.append(["cmake", "--preset", preset.name,
                      *(f"-D{k}={v}" for k, v in (cache or {}).items())])
    jobs = [] if parallel is None else ["--parallel", str(parallel)]
    if preset.has_build_preset:
        steps.append(["cmake", "--build", "--preset", preset.name, *jobs, "--target", *targets])
    else:
        steps.append(["cmake", "--build", preset.binary_dir, *jobs, "--target", *targets])
    with open(log_path, "ab") as log:
        for cmd in steps:
            start = log.tell()
            log.write(("$ " + " ".join(cmd) + "\n").encode())
            log.flush()
            try:
                status = _call(cmd, source_dir, log)
            except OSError as e:
                raise PresetError(f"preset {preset.name}: cannot run cmake: {e}")
            if status != 0:
                # What this step wrote: an earlier build's lines in the same
                # log are not its errors.
                with open(log_path, "rb") as f:
                    f.seek(start)
                    text = f.read().decode("utf-8", "replace")
                what = "configure" if cmd[1] == "--preset" else "build"
                raise PresetError(f"preset {preset.name}: the {what} failed (status {status}): "
                                  f"{error_line(text)} (log {log_path})\n{log_tail(text)}")


# Lines of a build's log a failure quotes after its first line, at most.
TAIL_LINES = 40


def log_tail(log: str, lines: int = TAIL_LINES) -> str:
    """The last whole lines of a build log (a line is never cut)."""
    return "\n".join(log.splitlines()[-lines:])


def error_line(log: str) -> str:
    """The line of a build log that says why it failed: a CMake error with
    its explanation joined into one line, else the first compiler or linker
    error (those after it often follow from it), else the last line that is
    not make's."""
    lines = log.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("CMake Error"):
            # Its indented explanation, to the end of its first sentence.
            text = [line.strip()]
            for more in lines[i + 1:]:
                if more.strip() and not more.startswith(" "):
                    break
                text.append(more.strip())
                if more.rstrip().endswith("."):
                    break
            return " ".join(t for t in text if t)
    errors = [t for t in lines if re.search(r"\berror\b|undefined reference", t, re.I)
              and not re.match(r"\s*(g?make|ninja)\b", t)]
    if errors:
        return errors[0].strip()
    rest = [t.strip() for t in lines if t.strip() and not t.startswith("$ ")
            and not re.match(r"\s*(g?make|ninja)\b", t)]
    return rest[-1] if rest else "the log says nothing more"


# The builds running now, each cmake in a process group of its own with the
# make and compilers it starts, so that stop_builds() ends them all.
_running: Set[subprocess.Popen] = set()
_running_lock = threading.Lock()


# Runs a build command in the process group it leads, and kills that group
# (make and the compilers with it) when the tool ends however it ends,
# SIGKILL included: the kernel sends it SIGTERM then. A kill of the tool
# alone would reach cmake only, and its make and compilers would run on.
_SUPERVISOR = """
import ctypes, os, signal, subprocess, sys
def end(*_):
    os.killpg(0, signal.SIGKILL)
signal.signal(signal.SIGTERM, end)
try:
    ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)   # PR_SET_PDEATHSIG
except (OSError, AttributeError):
    pass
if os.getppid() != int(sys.argv[1]):
    end()
try:
    status = subprocess.call(sys.argv[2:])
except OSError as e:
    print(f"error: cannot run {sys.argv[2]}: {e.strerror or e}", flush=True)
    sys.exit(127)
sys.exit(128 - status if status < 0 else status)
"""


def _call(cmd: List[str], cwd: str, log) -> int:
    proc = subprocess.Popen([sys.executable, "-c", _SUPERVISOR, str(os.getpid()), *cmd],
                            cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    with _running_lock:
        _running.add(proc)
    try:
        return proc.wait()
    finally:
        with _running_lock:
            _running.discard(proc)


def stop_builds() -> None:
    """Ends every build running now, compilers included (the tool was asked
    to stop)."""
    with _running_lock:
        procs = list(_running)
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def read_cache(binary_dir: str) -> Dict[str, str]:
    values = {}
    try:
        with open(os.path.join(binary_dir, "CMakeCache.txt"), encoding="utf-8",
                  errors="replace") as f:
            for line in f:
                m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    values[m.group(1)] = m.group(2)
    except OSError:
        pass
    return values


def cxx_compiler(binary_dir: str) -> Optional[str]:
    """The build's C++ compiler: the cache's entry, or, when a toolchain file
    chose it (the Windows presets), the one CMake recorded from it."""
    compiler = read_cache(binary_dir).get("CMAKE_CXX_COMPILER")
    if compiler:
        return compiler
    for path in sorted(glob.glob(os.path.join(binary_dir, "CMakeFiles", "*",
                                              "CMakeCXXCompiler.cmake"))):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                m = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)', f.read(), re.M)
        except OSError:
            continue
        if m:
            return m.group(1)
    return None


# The C++ library and the C runtime that the build's programs are compiled
# against, as the preprocessor of the build's compiler and flags sees them.
# Two Windows compilers can share both (the MinGW-w64 presets do), and a
# Linux one differs from them in both. <cstdio> brings the C library's own
# headers: MinGW-w64's _mingw.h, glibc's features.h.
_STDLIB_PROBE = b"""#include <cstdio>
#if defined(_LIBCPP_VERSION)
seqbench_stdlib libc++ _LIBCPP_VERSION
#elif defined(__GLIBCXX__)
seqbench_stdlib libstdc++ _GLIBCXX_RELEASE __GLIBCXX__
#else
seqbench_stdlib unknown
#endif
#if defined(__MINGW64_VERSION_MAJOR) && defined(_UCRT)
seqbench_crt MinGW-w64 __MINGW64_VERSION_MAJOR __MINGW64_VERSION_MINOR ucrt
#elif defined(__MINGW64_VERSION_MAJOR)
seqbench_crt MinGW-w64 __MINGW64_VERSION_MAJOR __MINGW64_VERSION_MINOR msvcrt
#elif defined(__GLIBC__)
seqbench_crt glibc __GLIBC__ __GLIBC_MINOR__
#endif
"""


def _c_runtime(words: List[str]) -> Optional[str]:
    """The C runtime of a seqbench_crt line's words: "glibc 2.36",
    "MinGW-w64 10.0 (msvcrt)"."""
    if len(words) < 3 or not all(w.isdigit() for w in words[1:3]):
        return None
    text = f"{words[0]} {words[1]}.{words[2]}"
    return f"{text} ({words[3]})" if len(words) > 3 else text


def _run(cmd: List[str], stdin: Optional[bytes] = None) -> Optional[str]:
    try:
        r = subprocess.run(cmd, input=stdin, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def _compile_flags(binary_dir: str) -> Optional[str]:
    """The flags a program of the build was compiled with, as the Makefile
    generator records them (None with another generator)."""
    for exe_dir in sorted(glob.glob(os.path.join(binary_dir, "CMakeFiles", "seqbench[0-9]-*.dir"))):
        try:
            with open(os.path.join(exe_dir, "flags.make"), encoding="utf-8") as f:
                for line in f:
                    if line.startswith("CXX_FLAGS = "):
                        return line[len("CXX_FLAGS = "):].strip()
        except OSError:
            continue
    return None


def build_warning(name: str, info: Dict[str, object]) -> Optional[str]:
    """A warning when a build's timings do not stand for optimised code:
    sanitizers, or no optimisation."""
    flags = " ".join(str(info.get(k) or "") for k in
                     ("compile_flags", "cxx_flags", "build_type_flags")).split()
    sanitizers = [f for f in flags if f.startswith("-fsanitize=")]
    if sanitizers:
        return (f"preset {name} is built with sanitizers ({', '.join(sorted(set(sanitizers)))}): "
                "its times measure the instrumentation, not the sorts")
    levels = [f for f in flags if re.fullmatch(r"-O[0-9sgz]?|-Ofast", f)]
    if not flags and not info.get("build_type"):
        return None                     # nothing is known of how it was built
    if not levels or levels[-1] in ("-O0", "-Og"):
        return (f"preset {name} is not optimised (build type {info.get('build_type') or 'none'}"
                f"{', ' + levels[-1] if levels else ', no -O flag'}): its times do not stand "
                "for optimised code")
    return None


def toolchain(binary_dir: str) -> Dict[str, object]:
    """Compiler, its version, the standard library and the build type of a
    configured build directory (None for what cannot be found)."""
    cache = read_cache(binary_dir)
    compiler = cxx_compiler(binary_dir)
    flags = cache.get("CMAKE_CXX_FLAGS", "").split()
    info: Dict[str, object] = {
        "build_dir": binary_dir,
        "build_type": cache.get("CMAKE_BUILD_TYPE") or None,
        "compiler": compiler,
        "compiler_version": None,
        "cxx_flags": cache.get("CMAKE_CXX_FLAGS", ""),
        "build_type_flags": cache.get(
            f"CMAKE_CXX_FLAGS_{(cache.get('CMAKE_BUILD_TYPE') or '').upper()}") or None,
        "linker_flags": cache.get("CMAKE_EXE_LINKER_FLAGS", ""),
        "compile_flags": _compile_flags(binary_dir),
        "standard_library": None,
        "standard_library_version": None,
        # What the compiler generates code for, as it names it: a compiler
        # named alike for Linux and for Windows (clang++) differs here.
        "target": None,
        "c_runtime": None,
    }
    # A Windows cross build's programs run under Wine.
    emulator = [p for p in cache.get("SEQBENCH_EMULATOR", "").split(";") if p]
    if emulator:
        wine = _run(["wine", "--version"])
        info["runs_under"] = {"emulator": emulator,
                              "wine_version": wine.strip() if wine else None}
    if not compiler:
        return info
    out = _run([compiler, "--version"])
    if out:
        info["compiler_version"] = out.splitlines()[0].strip()
    out = _run([compiler, *flags, "-dumpmachine"])
    if out and out.strip():
        info["target"] = out.strip()
        # g++ names its default target whatever the flags (-m32 included);
        # its multiarch name follows them. clang's -dumpmachine does.
        multiarch = (_run([compiler, *flags, "-print-multiarch"]) or "").strip()
        if multiarch and multiarch.split("-")[0] != info["target"].split("-")[0]:
            info["target"] = multiarch
    out = _run([compiler, *flags, "-std=c++17", "-E", "-P", "-x", "c++", "-"], _STDLIB_PROBE)
    if out:
        for line in out.splitlines():
            if line.startswith("seqbench_stdlib "):
                parts = line.split()[1:]
                info["standard_library"] = parts[0]
                info["standard_library_version"] = " ".join(parts[1:]) or None
            elif line.startswith("seqbench_crt "):
                info["c_runtime"] = _c_runtime(line.split()[1:])
    return info


def shared_build_dir(names: Sequence[str], known: Dict[str, Preset]) -> Optional[str]:
    """Why two of the presets cannot be built side by side: they build into
    one directory (a user preset that inherits another's binaryDir), so the
    second build would replace the first's programs and the run would
    measure one build against itself. None when every preset has its own."""
    seen: Dict[str, str] = {}
    for name in names:
        where = os.path.realpath(known[name].binary_dir)
        if where in seen:
            return (f"presets {seen[where]} and {name} both build into "
                    f"{known[name].binary_dir}, so one build would replace the other's "
                    f"programs; give {name} a directory of its own (\"binaryDir\": "
                    f"\"${{sourceDir}}/build-{name}\" in its preset)")
        seen[where] = name
    return None


def identical_builds(names: Sequence[str], executables: Dict[str, Dict[str, str]]
                     ) -> Optional[str]:
    """Why two built presets cannot be compared: every one of their
    programs is byte-identical (executables: preset -> program -> digest),
    so a run of both would measure one build against itself. None when each
    preset's programs differ from every other's."""
    seen: Dict[Tuple, str] = {}
    for name in names:
        key = tuple(sorted(executables[name].items()))
        if key in seen:
            return (f"presets {seen[key]} and {name} built byte-identical programs, so a run "
                    "of both would measure one build against itself; make their compilers or "
                    "flags differ, or run one of them")
        seen[key] = name
    return None
