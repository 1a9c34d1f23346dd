"""The context of a run: the machine, its frequency governor, the tick
counter's cost and resolution, and the toolchain of every preset."""
import datetime
import glob
import os
import platform
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Dict, List, Optional

from . import launch
from .presets import cxx_compiler, read_cache
from .topology import format_cpu_list as cpu_list, read_text as _read

# Reads the suite's own tick counter back to back, in the build's toolchain.
_TICK_PROBE = r"""
#include <cstdio>
#include <ctime>
#include "common/perf_cnt.hpp"
int main() {
  const int reads = 2000000;
  std::uint64_t per_sec = PerfCnt_tickPerSec();
  std::uint64_t first = PerfCnt_getTick(), prev = first, min_step = 0;
  for (int i = 0; i < reads; ++i) {
    std::uint64_t t = PerfCnt_getTick();
    if (t != prev && (min_step == 0 || t - prev < min_step)) min_step = t - prev;
    prev = t;
  }
#if defined(_WIN32)
  // The performance counter's resolution is its tick.
  timespec res = {0, 0};
#else
  timespec res;
  clock_getres(CLOCK_MONOTONIC, &res);
#endif
  std::printf("ticks_per_second %llu\n", (unsigned long long)per_sec);
  std::printf("read_cost_ns %.3f\n", (double)(prev - first) * 1e9 / (double)per_sec / reads);
  std::printf("smallest_step_ticks %llu\n", (unsigned long long)min_step);
  std::printf("clock_resolution_ns %ld\n", (long)(res.tv_sec * 1000000000L + res.tv_nsec));
  return 0;
}
"""


def tick_counter(source_dir: str, binary_dir: str) -> Dict[str, object]:
    """Cost of one tick reading and the counter's resolution.

    Measured with a probe built from the suite's tick counter by the preset's
    compiler and flags; when that cannot be built, from Python's reading of
    the same clock (a reading then costs more than in the programs).
    The resolution is the larger of one tick and the clock's own resolution.
    """
    cache = read_cache(binary_dir)
    compiler = cxx_compiler(binary_dir)
    method = "probe built with the preset's compiler from common/perf_cnt"
    # A Windows build's probe is a .exe, run as its programs are.
    run_with = launch.emulator(binary_dir) if compiler else []
    if not compiler:
        # Executables without their build directory: the cost of a reading
        # is the clock's, so a probe from the host compiler still measures it.
        compiler = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
        method = f"probe built with {compiler} (not the build's compiler) from common/perf_cnt"
    if compiler:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "probe.cpp")
            exe = os.path.join(tmp, "probe.exe" if run_with else "probe")
            with open(src, "w") as f:
                f.write(_TICK_PROBE)
            cmd = [compiler, *cache.get("CMAKE_CXX_FLAGS", "").split(),
                   *cache.get("CMAKE_EXE_LINKER_FLAGS", "").split(), "-std=c++17", "-O2",
                   "-I", source_dir, src, os.path.join(source_dir, "common", "perf_cnt.cpp"),
                   "-o", exe]
            try:
                built = subprocess.run(cmd, capture_output=True, timeout=120).returncode == 0
                out = subprocess.run([*run_with, exe], capture_output=True,
                                     timeout=60).stdout.decode() \
                    if built else ""
            except (OSError, subprocess.TimeoutExpired):
                out = ""
            values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
            if "ticks_per_second" in values:
                per_sec = int(values["ticks_per_second"])
                tick_ns = 1e9 / per_sec
                return {
                    "method": method,
                    "estimate": False,
                    "ticks_per_second": per_sec,
                    "read_cost_ns": float(values["read_cost_ns"]),
                    "smallest_step_ns": int(values["smallest_step_ticks"]) * tick_ns,
                    "clock_resolution_ns": int(values["clock_resolution_ns"]),
                    "resolution_ns": max(tick_ns, int(values["clock_resolution_ns"])),
                }
    return _python_tick_counter()


def _python_tick_counter() -> Dict[str, object]:
    reads = 200000
    read = time.clock_gettime_ns
    clock = time.CLOCK_MONOTONIC
    first = prev = read(clock)
    min_step = 0
    for _ in range(reads):
        t = read(clock)
        if t != prev and (min_step == 0 or t - prev < min_step):
            min_step = t - prev
        prev = t
    res_ns = time.clock_getres(clock) * 1e9
    return {
        "method": "Python's reading of CLOCK_MONOTONIC, which costs several times what a "
                  "reading costs in the programs",
        "estimate": True,
        "ticks_per_second": 1000000000,
        "read_cost_ns": (prev - first) / reads,
        "smallest_step_ns": min_step,
        "clock_resolution_ns": res_ns,
        "resolution_ns": max(1.0, res_ns),
    }


def _size_bytes(text: str) -> Optional[int]:
    """'32K' -> 32768, as sysfs writes cache sizes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip()
    try:
        if text and text[-1] in units:
            return int(text[:-1]) * units[text[-1]]
        return int(text)
    except ValueError:
        return None


def caches(cpu: int = 0) -> List[Dict[str, object]]:
    """The caches CPU `cpu` sees, as the kernel lists them: type, level,
    size in bytes and how many logical CPUs share each."""
    found = []
    base = f"/sys/devices/system/cpu/cpu{cpu}/cache"
    for index in sorted(glob.glob(os.path.join(base, "index[0-9]*")),
                        key=lambda p: int(p.rsplit("index", 1)[1])):
        kind, level, size = (_read(os.path.join(index, n)) for n in ("type", "level", "size"))
        shared = _read(os.path.join(index, "shared_cpu_map")) or ""
        if not (kind and level and size) or _size_bytes(size) is None:
            continue
        found.append({"type": kind, "level": int(level), "size": _size_bytes(size),
                      "num_sharing": bin(int(shared.replace(",", "") or "0", 16)).count("1")})
    return found


def _mhz_per_cpu(now: List[float]) -> Optional[int]:
    """The CPUs' rated frequency where the kernel gives it, else the
    highest current one."""
    top = _read("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")
    if top and top.isdigit():
        return round(int(top) / 1000)
    return round(max(now)) if now else None


def machine() -> Dict[str, object]:
    cpu_model = None
    mhz: List[float] = []
    info = _read("/proc/cpuinfo") or ""
    for line in info.splitlines():
        key, _, value = line.partition(":")
        key, value = key.strip(), value.strip()
        if key == "model name" and cpu_model is None:
            cpu_model = value
        elif key == "cpu MHz":
            try:
                mhz.append(float(value))
            except ValueError:
                pass
    governors = {}
    for path in sorted(glob.glob("/sys/devices/system/cpu/cpu[0-9]*/cpufreq/scaling_governor")):
        value = _read(path)
        if value:
            governors[path.split("/")[5]] = value
    try:
        usable = cpu_list(sorted(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        usable = None
    uname = platform.uname()
    return {
        "cpu_model": cpu_model or platform.processor() or None,
        "logical_cpus": os.cpu_count(),
        "usable_cpus": usable,
        "kernel": f"{uname.system} {uname.release} {uname.version}",
        "machine": uname.machine,
        "cpu_mhz_now": {"min": min(mhz), "max": max(mhz)} if mhz else None,
        "mhz_per_cpu": _mhz_per_cpu(mhz),
        "frequency_governors": sorted(set(governors.values())) or None,
        "host_name": socket.gethostname(),
        "memory_bytes": _memory_bytes(),
        "caches": caches(),
        "load_avg": load_average(),
        "smt": _smt(),
        "boost": _boost(),
        "python": platform.python_version(),
        "date": now(),
    }


def load_average() -> Optional[List[float]]:
    try:
        return [round(v, 2) for v in os.getloadavg()]
    except (AttributeError, OSError):
        return None


def _memory_bytes() -> Optional[int]:
    for line in (_read("/proc/meminfo") or "").splitlines():
        if line.startswith("MemTotal:"):
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                return int(parts[1]) * 1024
    return None


def _smt() -> Optional[Dict[str, object]]:
    active = _read("/sys/devices/system/cpu/smt/active")
    control = _read("/sys/devices/system/cpu/smt/control")
    if active is None and control is None:
        return None
    return {"active": active == "1" if active in ("0", "1") else active, "control": control}


def _boost() -> Optional[bool]:
    """Whether the CPU may raise its clock above nominal; None when unknown."""
    boost = _read("/sys/devices/system/cpu/cpufreq/boost")
    if boost in ("0", "1"):
        return boost == "1"
    no_turbo = _read("/sys/devices/system/cpu/intel_pstate/no_turbo")
    if no_turbo in ("0", "1"):
        return no_turbo == "0"
    return None


def now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).astimezone().isoformat(
        timespec="seconds")


def cpus_text(context: Dict[str, object]) -> str:
    """Which CPUs a run took: those its runs were pinned to and the tool's,
    as its sessions recorded them ('runs on 5, the tool on 6'), else those
    it could use ('could use 0-14')."""
    machine = context.get("machine") or {}
    sessions = (context.get("state") or {}).get("sessions") or []
    runs = sorted({c for s in sessions if isinstance(s, dict)
                   for c in (s.get("run_cpus") or []) if isinstance(c, int)})
    tools = sorted({s.get("tool_cpu") for s in sessions if isinstance(s, dict)
                    and isinstance(s.get("tool_cpu"), int)})
    if runs:
        return (f"this run's programs ran on CPU{'s' if len(runs) > 1 else ''} "
                f"{cpu_list(runs)}"
                + (f", the tool on {cpu_list(tools)}" if tools else "")
                + f", of {machine.get('usable_cpus') or '?'} it could use")
    return f"this run could use {machine.get('usable_cpus') or '?'}"


def pinned(machine: Dict[str, object]) -> bool:
    """Whether the run could use fewer CPUs than the machine has (it was
    pinned, by taskset or a cgroup); False when unknown."""
    usable, total = machine.get("usable_cpus"), machine.get("logical_cpus")
    return bool(usable and total) and usable != (f"0-{total - 1}" if total > 1 else "0")


def governor_warning(context: Dict[str, object]) -> Optional[str]:
    """The warning a run's context calls for, or None when the governor is
    'performance' on every CPU."""
    governors = context.get("frequency_governors")
    pin = "for steadier figures set it to 'performance'"
    if not pinned(context):
        pin += (" and pin the run to fixed cores, e.g. `taskset -c 2,3 tools/seqbench-report "
                "run ...`")
    if not governors:
        return f"the CPU frequency governor could not be read; {pin}"
    if governors != ["performance"]:
        return f"the CPU frequency governor is {', '.join(governors)}, not 'performance'; {pin}"
    return None


def git_commit(source_dir: str) -> Dict[str, object]:
    """The full commit of the source tree and whether it had changes."""
    def git(*args):
        try:
            r = subprocess.run(["git", "-C", source_dir, *args], capture_output=True, text=True,
                               timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return r.stdout.strip() if r.returncode == 0 else None
    status = git("status", "--porcelain", "--untracked-files=no")
    return {"commit": git("rev-parse", "HEAD") or None,
            "dirty": None if status is None else bool(status)}


def git_revision(source_dir: str) -> Optional[str]:
    try:
        r = subprocess.run(["git", "-C", source_dir, "describe", "--always", "--dirty"],
                           capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout.strip() or None if r.returncode == 0 else None
