"""The memory allocators a sweep can run under.

Each allocator but glibc's own is one of Debian's packages, preloaded into
every program with LD_PRELOAD. A preload can fail silently (a static
executable, a library of the wrong word size, a sanitizer runtime that
brings its own malloc), so before a sweep a probe, built like the programs
and started with the same environment, reports which shared objects its
`malloc` and `free` resolve to; a sweep starts only when they are the named
library. Every refusal is an AllocatorError, raised before any program runs.
"""
import os
import platform
import struct
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

DEFAULT = "glibc"


class AllocatorError(Exception):
    pass


@dataclass(frozen=True)
class Allocator:
    name: str
    package: str             # Debian package that ships the library
    library: Optional[str]   # file name in the multiarch library directory; None: no preload


ALLOCATORS = {
    "glibc": Allocator("glibc", "libc6", None),
    "jemalloc": Allocator("jemalloc", "libjemalloc2", "libjemalloc.so.2"),
    "mimalloc": Allocator("mimalloc", "libmimalloc2.0", "libmimalloc.so.2"),
    "tcmalloc": Allocator("tcmalloc", "libtcmalloc-minimal4", "libtcmalloc_minimal.so.4"),
}

# ELF (class, machine) -> Debian architecture and its multiarch directory name.
_ELF_ARCHES = {
    (1, 3): ("i386", "i386-linux-gnu"),
    (2, 62): ("amd64", "x86_64-linux-gnu"),
    (2, 183): ("arm64", "aarch64-linux-gnu"),
    (1, 40): ("armhf", "arm-linux-gnueabihf"),
}
_MACHINE_ARCHES = {"x86_64": "amd64", "i686": "i386", "i386": "i386", "aarch64": "arm64"}
_TRIPLETS = {arch: triplet for arch, triplet in _ELF_ARCHES.values()}

# Symbols whose presence in an executable means that a sanitizer runtime
# replaces malloc itself; a second allocator cannot be put under it.
_SANITIZER_MARKS = {b"__asan_init": "AddressSanitizer", b"__tsan_init": "ThreadSanitizer",
                    b"__msan_init": "MemorySanitizer", b"__hwasan_init": "HWAddressSanitizer"}

# Presets whose programs cannot take a preloaded allocator, by name, so that
# the refusal comes before a build.
_PRESETS_WITHOUT_PRELOAD = {
    "sanitize": "its sanitizer runtime replaces malloc itself",
    "mingw64": "its programs are Windows executables run through Wine, which has its own heap",
    "mingw32": "its programs are Windows executables run through Wine, which has its own heap",
    "clang-mingw64": "its programs are Windows executables run through Wine, which has its own heap",
    "clang-mingw32": "its programs are Windows executables run through Wine, which has its own heap",
}


def parse_names(values: Optional[Sequence[str]]) -> List[str]:
    """--allocator values (repeatable, comma or space separated) as a list
    of known names without repeats, in the order given."""
    names: List[str] = []
    for value in values or [DEFAULT]:
        for item in value.replace(",", " ").split():
            if item not in ALLOCATORS:
                raise AllocatorError(f"unknown allocator {item!r}; known: {', '.join(ALLOCATORS)}")
            if item not in names:
                names.append(item)
    if not names:
        raise AllocatorError("--allocator names no allocator")
    return names


def installed() -> List[str]:
    """--allocator all: the default and every allocator whose package is
    installed for this machine's architecture."""
    return [name for name, a in ALLOCATORS.items()
            if name == DEFAULT or package_version(a.package, host_arch()) is not None]


def host_arch() -> str:
    return _MACHINE_ARCHES.get(platform.machine(), platform.machine())


@dataclass
class Target:
    """What a program file is, as far as preloading goes."""
    arch: Optional[str]          # Debian architecture; None when not a Linux ELF program
    dynamic: bool = True         # has an ELF interpreter, so LD_PRELOAD applies
    sanitizer: Optional[str] = None
    kind: str = "ELF"            # what the file is, for messages


def inspect(path: str) -> Target:
    """Reads a program's ELF header: word size, machine, whether it is
    linked dynamically, and whether a sanitizer runtime is built in. A
    script counts as its interpreter's kind."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise AllocatorError(f"cannot read {path}: {e.strerror}")
    if data.startswith(b"#!"):
        interpreter = data[2:].split(b"\n", 1)[0].split()
        if interpreter and os.path.isfile(interpreter[0]):
            target = inspect(interpreter[0].decode())
            target.kind = "script"
            return target
        return Target(None, kind="script without a readable interpreter")
    if data[:2] == b"MZ":
        return Target(None, kind="Windows executable")
    if data[:4] != b"\x7fELF" or len(data) < (64 if data[4:5] == b"\x02" else 52):
        return Target(None, kind="not an ELF file")
    elf_class, order = data[4], "<" if data[5] == 1 else ">"
    machine = struct.unpack_from(order + "H", data, 18)[0]
    if elf_class == 2:
        phoff = struct.unpack_from(order + "Q", data, 32)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54)
    else:
        phoff = struct.unpack_from(order + "I", data, 28)[0]
        phentsize, phnum = struct.unpack_from(order + "HH", data, 42)
    dynamic = any(struct.unpack_from(order + "I", data, phoff + i * phentsize)[0] == 3  # PT_INTERP
                  for i in range(phnum) if phoff + (i + 1) * phentsize <= len(data))
    arch = _ELF_ARCHES.get((elf_class, machine), (f"ELF class {elf_class} machine {machine}",))[0]
    sanitizer = next((name for mark, name in _SANITIZER_MARKS.items() if mark in data), None)
    return Target(arch, dynamic, sanitizer)


def package_version(package: str, arch: str) -> Optional[str]:
    """Version of an installed Debian package of one architecture, or None."""
    try:
        r = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Version}",
                            f"{package}:{arch}"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    status, _, version = r.stdout.partition("|")
    return version if r.returncode == 0 and status.startswith("ii") else None


def library_path(allocator: Allocator, arch: str) -> Optional[str]:
    if allocator.library is None:
        return None
    triplet = _TRIPLETS.get(arch)
    if triplet is None:
        return None
    for root in ("/usr/lib", "/lib"):
        path = os.path.join(root, triplet, allocator.library)
        if os.path.exists(path):
            return os.path.realpath(path)
    return os.path.join("/usr/lib", triplet, allocator.library)


@dataclass
class Preload:
    """One allocator for one preset: what is preloaded and what proved it."""
    allocator: str
    preset: str
    arch: str
    package: Optional[str]       # None where the programs bring their own C runtime
    package_version: Optional[str]
    library: Optional[str]       # None for glibc: nothing is preloaded
    resolved: Dict[str, str] = field(default_factory=dict)   # symbol -> shared object

    def environment(self, base: Optional[Dict[str, str]] = None) -> Dict[str, str]:
        """The environment a program of this preset runs in: the library
        first in LD_PRELOAD, ahead of anything the caller preloads."""
        env = dict(os.environ if base is None else base)
        if self.library:
            inherited = env.get("LD_PRELOAD", "").strip()
            env["LD_PRELOAD"] = self.library + (" " + inherited if inherited else "")
        return env

    def context(self) -> Dict[str, object]:
        return {"package": self.package, "package_version": self.package_version,
                "architecture": self.arch, "library": self.library,
                "resolved": dict(self.resolved) or None}


def check_preset(name: str, preset: str, cxx_flags: str = "", packages: bool = True) -> None:
    """Refusals that follow from a preset's name and flags alone, so that
    they come before it is built; the programs built are inspected later.
    With packages False, whether the allocator's package is installed is
    left out: a run checks that once it has installed what it needs."""
    if name == DEFAULT:
        return
    if preset in _PRESETS_WITHOUT_PRELOAD:
        raise AllocatorError(f"allocator {name} cannot run with preset {preset}: "
                             f"{_PRESETS_WITHOUT_PRELOAD[preset]}; use --allocator glibc")
    sanitizer = next((s for flag, s in (("-fsanitize=address", "AddressSanitizer"),
                                        ("-fsanitize=thread", "ThreadSanitizer"),
                                        ("-fsanitize=memory", "MemorySanitizer"))
                      if flag in cxx_flags), None)
    arch = "i386" if preset == "m32" or "-m32" in cxx_flags.split() else host_arch()
    target = Target(arch, sanitizer=sanitizer)
    if packages:
        resolve(name, preset, target)
    else:
        _refuse_sanitizer(f"allocator {name} with preset {preset}", target)


def _refuse_sanitizer(what: str, target: Target) -> None:
    if target.sanitizer:
        raise AllocatorError(f"{what}: its programs are built with {target.sanitizer}, "
                             "whose runtime replaces malloc itself; use --allocator glibc")


def resolve(name: str, preset: str, target: Target) -> Preload:
    """The preload of allocator `name` for programs like `target`, or an
    AllocatorError saying why it cannot be had."""
    allocator = ALLOCATORS[name]
    what = f"allocator {name} with preset {preset}"
    if target.arch is None:
        if name == DEFAULT:
            # Not glibc: the programs bring their own C runtime (a Windows
            # program's), which no package of this machine describes.
            return Preload(name, preset, "?", None, None, None)
        raise AllocatorError(f"{what}: its programs are not Linux programs ({target.kind}), "
                             "so nothing can be preloaded into them; use --allocator glibc")
    if name != DEFAULT:
        _refuse_sanitizer(what, target)
        if not target.dynamic:
            raise AllocatorError(f"{what}: its programs are linked statically, so a preloaded "
                                 "library would not take effect")
    version = package_version(allocator.package, target.arch)
    if version is None and name != DEFAULT:
        if target.arch != host_arch():
            raise AllocatorError(
                f"{what}: its programs are {target.arch} programs and the {target.arch} "
                f"library (package {allocator.package}:{target.arch}) is not installed; "
                f"the {host_arch()} library cannot be preloaded into them")
        raise AllocatorError(f"{what}: package {allocator.package} is not installed "
                             f"(tools/bootstrap {name} installs it)")
    library = library_path(allocator, target.arch)
    if library is not None and not os.path.isfile(library):
        raise AllocatorError(f"{what}: package {allocator.package} is installed but "
                             f"{library} is missing")
    return Preload(name, preset, target.arch, allocator.package, version, library)


# Reports the shared object that the dynamic linker binds each allocation
# symbol to, as the programs' own calls bind. dlsym(RTLD_DEFAULT) follows the
# same search order as the program's calls, preloads first; the address of
# malloc taken in the program itself could be its own PLT slot.
PROBE_SOURCE = r"""
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
static void show(const char* what, const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  Dl_info info;
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr)
    std::printf("%s %s\n", what, info.dli_fname);
  else
    std::printf("%s ?\n", what);
}
int main() {
  // Allocates as the programs do, with malloc and with new, so that the
  // C++ library is linked in and the allocator is initialised.
  void* block = std::malloc(100);
  int* volatile object = new int(1);
  show("malloc", "malloc");
  show("free", "free");
  show("operator_new", sizeof(void*) == 8 ? "_Znwm" : "_Znwj");
  delete object;
  std::free(block);
  return block == nullptr;
}
"""


class Probe:
    """The probe program, built once per compiler and flags in a directory
    that lives as long as this object."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="seqbench-malloc-probe-")
        self._built: Dict[tuple, str] = {}

    def close(self) -> None:
        self._dir.cleanup()

    def build(self, compiler: str, flags: Sequence[str]) -> str:
        key = (compiler, *flags)
        if key in self._built:
            return self._built[key]
        src = os.path.join(self._dir.name, "probe.cpp")
        if not os.path.exists(src):
            with open(src, "w") as f:
                f.write(PROBE_SOURCE)
        exe = os.path.join(self._dir.name, f"probe{len(self._built)}")
        cmd = [compiler, *flags, "-std=c++17", "-O1", src, "-o", exe, "-ldl"]
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise AllocatorError(f"cannot build the allocator probe ({' '.join(cmd)}): {e}")
        if r.returncode != 0:
            raise AllocatorError(f"cannot build the allocator probe ({' '.join(cmd)}): "
                                 f"{r.stderr.strip()[-1000:]}")
        self._built[key] = exe
        return exe

    def run(self, exe: str, env: Dict[str, str]) -> Dict[str, str]:
        try:
            r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60,
                               stdin=subprocess.DEVNULL)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise AllocatorError(f"the allocator probe cannot run: {e}")
        if r.returncode != 0:
            raise AllocatorError(f"the allocator probe exited with status {r.returncode}: "
                                 f"{(r.stderr or r.stdout).strip()[-1000:]}")
        return dict(line.split(" ", 1) for line in r.stdout.splitlines() if " " in line)


def _same_object(reported: str, expected: str) -> bool:
    return os.path.realpath(reported) == os.path.realpath(expected)


def verify(preload: Preload, probe: Probe, compiler: str, flags: Sequence[str]) -> None:
    """Runs the probe with the preload's environment and records what
    malloc and free resolve to; AllocatorError unless that is the
    preloaded library (for glibc: libc itself)."""
    exe = probe.build(compiler, flags)
    resolved = probe.run(exe, preload.environment())
    preload.resolved = resolved
    for symbol in ("malloc", "free"):
        where = resolved.get(symbol, "?")
        if preload.library is None:
            ok = os.path.basename(where).startswith("libc.so")
            expected = "the C library (libc.so.6)"
        else:
            ok = where != "?" and _same_object(where, preload.library)
            expected = preload.library
        if not ok:
            raise AllocatorError(
                f"allocator {preload.allocator} with preset {preload.preset}: the preload is "
                f"not in effect: {symbol} resolves to {where}, not {expected}"
                + (f" (LD_PRELOAD={os.environ['LD_PRELOAD']!r} is set)"
                   if os.environ.get("LD_PRELOAD") else ""))


def prepare(names: Sequence[str], preset: str, programs: Sequence[str],
            compiler: Optional[str], flags: Sequence[str], probe: Probe) -> Dict[str, Preload]:
    """The preload of each allocator for one preset's programs (paths),
    each proved by the probe, built with the preset's compiler and flags
    (the host's c++ when the build is not known). The default allocator is
    probed too when it runs beside others or LD_PRELOAD is already set."""
    targets = [inspect(path) for path in programs]
    target = targets[0]
    for other, path in zip(targets[1:], programs[1:]):
        if other.arch != target.arch:
            raise AllocatorError(f"preset {preset}: {programs[0]} is {target.arch or target.kind}"
                                 f" but {path} is {other.arch or other.kind}")
    target.sanitizer = next((t.sanitizer for t in targets if t.sanitizer), None)
    target.dynamic = all(t.dynamic for t in targets)
    preloads = {name: resolve(name, preset, target) for name in names}
    if target.arch is not None and (list(names) != [DEFAULT] or os.environ.get("LD_PRELOAD")):
        if not compiler:
            compiler = "c++"
            flags = ["-m32"] if target.arch == "i386" and host_arch() == "amd64" else []
        for preload in preloads.values():
            verify(preload, probe, compiler, flags)
    return preloads


def own_runtime(info: Dict[str, object]) -> bool:
    """Whether an allocator a run recorded is the C runtime the programs
    bring along (not a Linux program: nothing of this machine's applies)."""
    return info.get("architecture") in (None, "?")


def describe(name: str, info: Dict[str, object]) -> str:
    """An allocator as a run recorded it, in words: 'libjemalloc2 5.3.0-1
    amd64, malloc in /usr/lib/...', or what the programs bring along."""
    if own_runtime(info):
        return "the programs' own C runtime (not Linux programs), nothing preloaded"
    text = (f"{info.get('package') or '?'} {info.get('package_version') or '?'} "
            f"{info.get('architecture') or ''}").rstrip()
    resolved = (info.get("resolved") or {}).get("malloc")
    return text + (f", malloc in {resolved}" if resolved else ", nothing preloaded")
