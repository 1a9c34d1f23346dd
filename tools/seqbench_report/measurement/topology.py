"""Which CPUs the program runs of a sweep get: the machine's physical cores,
their SMT siblings, last-level cache domains and NUMA nodes as the kernel
lists them under /sys, and the choice of one logical CPU per physical core
for each run that may go on at once, plus one for the tool itself.

Two runs never share a physical core (two SMT siblings compete for one
core's execution units and caches, and would measure each other), and the
tool, which wakes up for every run that ends, keeps off the cores it hands
out."""
import glob
import os
import re
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Set, Tuple

SYSFS_CPU = "/sys/devices/system/cpu"


class TopologyError(Exception):
    pass


def parse_cpu_list(text: str, highest: Optional[int] = None) -> List[int]:
    """'0-2,5,8-9' -> [0, 1, 2, 5, 8, 9], as the kernel and taskset write
    CPU lists; ValueError for anything else, and for a CPU above highest
    (checked before the range is made, however large it is)."""
    cpus: Set[int] = set()
    text = text.strip()
    if not text:
        return []
    for part in text.split(","):
        m = re.fullmatch(r"\s*(\d+)\s*(?:-\s*(\d+)\s*)?", part)
        if not m:
            raise ValueError(f"not a CPU list: {text!r}")
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) is not None else first
        if last < first:
            raise ValueError(f"not a CPU list: {text!r} ({part.strip()} runs backwards)")
        if highest is not None and last > highest:
            raise ValueError(f"CPU {last} does not exist here (the highest is CPU {highest})")
        twice = cpus.intersection(range(first, last + 1))
        if twice:
            raise ValueError(f"{text!r} lists CPU {format_cpu_list(twice)} twice")
        cpus.update(range(first, last + 1))
    return sorted(cpus)


def format_cpu_list(cpus: Iterable[int]) -> str:
    """[0, 1, 2, 5] -> '0-2,5'."""
    ranges: List[List[int]] = []
    for cpu in sorted(set(cpus)):
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


@dataclass(frozen=True)
class Core:
    """One physical core: its logical CPUs (SMT siblings, one without SMT),
    the CPUs that share its last-level cache and its NUMA node."""
    cpus: Tuple[int, ...]
    llc: Tuple[int, ...] = ()
    node: Optional[int] = None

    @property
    def first(self) -> int:
        return self.cpus[0]


@dataclass
class Topology:
    cores: List[Core]

    def core_of(self, cpu: int) -> Optional[Core]:
        return next((c for c in self.cores if cpu in c.cpus), None)

    @property
    def cpus(self) -> List[int]:
        return sorted(cpu for c in self.cores for cpu in c.cpus)

    def describe(self) -> Dict[str, object]:
        """What context.json records of the machine's cores."""
        domains = sorted({c.llc for c in self.cores if c.llc})
        nodes = sorted({c.node for c in self.cores if c.node is not None})
        return {
            "physical_cores": len(self.cores),
            "logical_cpus": sum(len(c.cpus) for c in self.cores),
            "smt_siblings": [format_cpu_list(c.cpus) for c in self.cores if len(c.cpus) > 1],
            "last_level_cache_domains": [format_cpu_list(d) for d in domains],
            "numa_nodes": len(nodes) or None,
        }


def read_text(path: str) -> Optional[str]:
    """A small file of /sys or /proc, stripped; None when it cannot be read."""
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def _cpu_list_file(path: str) -> Optional[List[int]]:
    text = read_text(path)
    if text is None:
        return None
    try:
        return parse_cpu_list(text)
    except ValueError:
        return None


def _last_level_cache(cpu_dir: str) -> Tuple[int, ...]:
    """The CPUs that share the highest-level data or unified cache of a CPU."""
    best: Tuple[int, Tuple[int, ...]] = (-1, ())
    for index in glob.glob(os.path.join(cpu_dir, "cache", "index[0-9]*")):
        kind = read_text(os.path.join(index, "type"))
        level = read_text(os.path.join(index, "level"))
        shared = _cpu_list_file(os.path.join(index, "shared_cpu_list"))
        if kind not in ("Unified", "Data") or not (level and level.isdigit()) or not shared:
            continue
        if int(level) > best[0]:
            best = (int(level), tuple(shared))
    return best[1]


def _node(cpu_dir: str) -> Optional[int]:
    for path in glob.glob(os.path.join(cpu_dir, "node[0-9]*")):
        return int(os.path.basename(path)[4:])
    return None


def read_topology(root: str = SYSFS_CPU) -> Topology:
    """The physical cores of the online CPUs under root (a sysfs CPU
    directory, or a copy of one). A CPU whose siblings cannot be read counts
    as a core of its own."""
    online = _cpu_list_file(os.path.join(root, "online"))
    if online is None:
        online = sorted(int(os.path.basename(p)[3:])
                        for p in glob.glob(os.path.join(root, "cpu[0-9]*")))
    if not online:
        raise TopologyError(f"no CPU is listed under {root}")
    on = set(online)
    cores: Dict[Tuple[int, ...], Core] = {}
    for cpu in online:
        cpu_dir = os.path.join(root, f"cpu{cpu}")
        siblings = None
        for name in ("core_cpus_list", "thread_siblings_list"):
            siblings = _cpu_list_file(os.path.join(cpu_dir, "topology", name))
            if siblings:
                break
        key = tuple(c for c in (siblings or [cpu]) if c in on) or (cpu,)
        if cpu not in key:
            key = (cpu,)
        if key not in cores:
            llc = tuple(c for c in _last_level_cache(cpu_dir) if c in on)
            cores[key] = Core(key, llc, _node(cpu_dir))
    return Topology(sorted(cores.values(), key=lambda c: c.first))


@dataclass
class CoreChoice:
    """The CPUs of a sweep: run_cpus[i] is the logical CPU of the i-th run
    slot, one per physical core; tool_cpu the tool's own (None when it must
    share the only core with the runs)."""
    run_cpus: List[int]
    tool_cpu: Optional[int]
    usable_cores: int
    allowed: List[int] = field(default_factory=list)

    @property
    def jobs(self) -> int:
        return len(self.run_cpus)

    def context(self) -> Dict[str, object]:
        return {"jobs": self.jobs, "run_cpus": self.run_cpus, "tool_cpu": self.tool_cpu,
                "usable_cores": self.usable_cores, "allowed_cpus": format_cpu_list(self.allowed)}


def auto_jobs(usable_cores: int) -> int:
    """--jobs auto: one run per usable core, less one core for the tool."""
    return max(1, usable_cores - 1)


def _spread(cores: Sequence[Core]) -> List[Core]:
    """The cores in the order slots take them: one from each last-level
    cache domain (and so each NUMA node) in turn, so that fewer runs than
    cores share each cache as little as they can."""
    domains: Dict[Tuple[object, ...], List[Core]] = {}
    for core in cores:
        domains.setdefault((core.node if core.node is not None else -1, core.llc), []).append(core)
    queues = [domains[k] for k in sorted(domains, key=lambda k: domains[k][0].first)]
    order: List[Core] = []
    while any(queues):
        for q in queues:
            if q:
                order.append(q.pop(0))
    return order


def choose(topology: Topology, allowed: Iterable[int], jobs: Optional[int]) -> CoreChoice:
    """One logical CPU of each usable physical core (a core with a CPU in
    allowed) for each of `jobs` runs (None: auto), and one more core for
    the tool. With a single usable core one run at a time shares it with the
    tool. TopologyError when jobs asks for more than there is."""
    allowed = sorted(set(allowed))
    usable = []
    for core in topology.cores:
        mine = [c for c in core.cpus if c in allowed]
        if mine:
            usable.append(Core((mine[0],), core.llc, core.node))
    unknown = [c for c in allowed if topology.core_of(c) is None]
    if unknown:
        raise TopologyError(f"CPU {format_cpu_list(unknown)} is not online")
    if not usable:
        raise TopologyError("no usable CPU")
    n = len(usable)
    if jobs is None:
        jobs = auto_jobs(n)
    if jobs < 1:
        raise TopologyError("--jobs must be at least 1")
    if jobs > 1 and jobs > n - 1:
        raise TopologyError(
            f"--jobs {jobs} needs {jobs + 1} physical cores, one for each run and one for the "
            f"tool, but {'only 1 is' if n == 1 else f'{n} are'} usable (CPUs {format_cpu_list(allowed)}, one per core); "
            f"--jobs auto takes {auto_jobs(n)}")
    order = _spread(usable)
    run_cpus = [c.first for c in order[:jobs]]
    tool = order[jobs].first if len(order) > jobs else None
    return CoreChoice(run_cpus, tool, n, allowed)


def caller_cpus() -> List[int]:
    """The CPUs this process may run on (taskset's pinning of the tool)."""
    try:
        return sorted(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return list(range(os.cpu_count() or 1))


def restrict(cpus_option: Optional[str], caller: Sequence[int]) -> List[int]:
    """The CPUs a sweep may use: those of --cpus, each one the caller may
    use, or all of the caller's."""
    if cpus_option is None:
        return list(caller)
    try:
        wanted = parse_cpu_list(cpus_option, max([*caller, (os.cpu_count() or 1) - 1]))
    except ValueError as e:
        raise TopologyError(f"--cpus: {e}")
    if not wanted:
        raise TopologyError("--cpus names no CPU")
    outside = [c for c in wanted if c not in caller]
    if outside:
        raise TopologyError(f"--cpus {cpus_option}: CPU {format_cpu_list(outside)} is not among "
                            f"the CPUs this tool may run on ({format_cpu_list(caller)})")
    return wanted
