"""How the programs of a build are started: as they are, or, for a Windows
cross build, as `NAME.exe` through the emulator its CMake cache names
(SEQBENCH_EMULATOR: cmake/wine-run with the build's Wine prefix)."""
import functools
import os
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from .presets import read_cache


def executable_path(bin_dir: str, exe: str) -> str:
    """The file of executable exe in bin_dir: exe itself, or exe.exe in a
    Windows build."""
    path = os.path.join(bin_dir, exe)
    windows = path + ".exe"
    if not os.path.exists(path) and os.path.exists(windows):
        return windows
    return path


@functools.lru_cache(maxsize=None)
def _emulator(binary_dir: str) -> List[str]:
    value = read_cache(binary_dir).get("SEQBENCH_EMULATOR", "")
    return [part for part in value.split(";") if part]


def emulator(binary_dir: str) -> List[str]:
    """The command that runs the programs of the build in binary_dir ([] for
    the build machine's own programs)."""
    return list(_emulator(os.path.abspath(binary_dir)))


def build_dir_of(bin_dir: str) -> str:
    """The build directory whose programs bin_dir holds: the parent of a
    build's bin/, or the nearest directory above with a CMake cache (for
    bin/offset-N/ and the like)."""
    path = os.path.dirname(os.path.abspath(bin_dir))
    for candidate in (path, os.path.dirname(path), os.path.dirname(os.path.dirname(path))):
        if os.path.isfile(os.path.join(candidate, "CMakeCache.txt")):
            return candidate
    return path


def command(bin_dir: str, exe: str, args: Sequence[str]) -> List[str]:
    """The command line of one run of exe from bin_dir (a build's bin/, or a
    directory under it)."""
    return [*emulator(build_dir_of(bin_dir)), executable_path(bin_dir, exe), *args]


# The dynamic loader binds every symbol of every library when a program
# starts: the executables are linked to do so, but the libraries they load
# (libstdc++ calling memcpy or free) would otherwise bind on first use, which
# may fall inside a timed interval and count there.
BIND_NOW = {"LD_BIND_NOW": "1"}


def bound_environments(environments: Dict[Tuple[str, str], Dict[str, str]],
                       variants: Iterable[Tuple[str, str]],
                       base: Optional[Dict[str, str]] = None
                       ) -> Dict[Tuple[str, str], Dict[str, str]]:
    """The environment of each variant's programs with BIND_NOW set (a
    variant without an environment of its own takes base, by default this
    process's)."""
    out = dict(environments)
    for v in variants:
        out[tuple(v)] = {**(environments.get(tuple(v)) or base or os.environ), **BIND_NOW}
    return out
