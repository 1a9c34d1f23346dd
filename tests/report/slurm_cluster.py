"""A real one-host Slurm cluster for the tests of the Slurm layer, from
Debian's packages (tools/bootstrap slurm): munged, slurmctld and slurmd,
each in the foreground, with their key, configuration, sockets, state and
logs in a private temporary directory, and SLURM_CONF pointing the clients
(sbatch, squeue, scancel, sinfo) at it. Nothing of the machine's own Slurm
or munge set-up is read or touched.

    cluster = Cluster(cpus=4)
    reason = cluster.start()      # None, or why there is no cluster
    ...
    cluster.stop()
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time
from typing import Dict, List, Optional

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scancel", "sinfo")
START_TIMEOUT = 30.0        # seconds for the node to show as idle


def _program(name: str) -> Optional[str]:
    return shutil.which(name) or next(
        (p for p in (f"/usr/sbin/{name}", f"/usr/bin/{name}") if os.access(p, os.X_OK)), None)


def _free_ports(count: int) -> List[int]:
    """Ports on loopback that nothing listens on now (each bound, then let
    go, so the daemons of another cluster on this machine are not met)."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Cluster:
    """One controller and one node, the node being this machine with cpus
    CPUs (default: all it has), in one partition."""

    PARTITION = "bench"

    def __init__(self, cpus: Optional[int] = None):
        self.cpus = cpus or os.cpu_count() or 1
        self.dir: Optional[str] = None
        self.conf = ""
        self.procs: Dict[str, subprocess.Popen] = {}
        self.setup_seconds = 0.0
        self.node = socket.gethostname().split(".")[0]
        self._saved_conf: Optional[str] = None

    # -- start and stop ---------------------------------------------------

    def start(self) -> Optional[str]:
        """Starts the cluster and exports SLURM_CONF; returns None, or the
        reason it cannot run here (everything started is stopped again)."""
        missing = [n for n in DAEMONS + CLIENTS + ("mungekey",) if _program(n) is None]
        if missing:
            return (f"{', '.join(missing)} not installed "
                    "(tools/bootstrap slurm installs Debian's slurmctld, slurmd, "
                    "slurm-client and munge)")
        if os.geteuid() != 0:
            return "the Slurm daemons of the test cluster run as root, and this is not root"
        t0 = time.monotonic()
        self.dir = tempfile.mkdtemp(prefix="seqbench-slurm-")   # mode 0700
        try:
            reason = self._start()
        except (OSError, subprocess.SubprocessError) as e:
            reason = f"the cluster could not be started: {e}"
        if reason is not None:
            reason = f"{reason}{self._log_tail()}"
            self.stop()
            return reason
        self.setup_seconds = time.monotonic() - t0
        return None

    def _start(self) -> Optional[str]:
        d = self.path
        for sub in ("munge", "state", "spool", "log"):
            os.mkdir(d(sub), 0o700)
        key = d("munge", "munge.key")
        subprocess.run([_program("mungekey"), "--create", f"--keyfile={key}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.chmod(key, 0o600)
        munge_socket = d("munge", "munge.socket")
        # --force: munged would have every directory above its socket
        # searchable by all; here they are private (clients run as root).
        self._spawn("munged", [_program("munged"), "--foreground", "--force",
                               f"--socket={munge_socket}", f"--key-file={key}",
                               f"--pid-file={d('munge', 'munged.pid')}",
                               f"--log-file={d('log', 'munged.log')}",
                               f"--seed-file={d('munge', 'munged.seed')}"])
        if not self._until(lambda: os.path.exists(munge_socket), 10):
            return "munged did not start"
        self.conf = d("slurm.conf")
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(self._config(munge_socket))
        self._spawn("slurmctld", [_program("slurmctld"), "-D", "-f", self.conf])
        self._spawn("slurmd", [_program("slurmd"), "-D", "-f", self.conf, "-N", self.node])
        self._saved_conf = os.environ.get("SLURM_CONF")
        os.environ["SLURM_CONF"] = self.conf
        if not self._until(self._idle, START_TIMEOUT):
            return f"the node did not become idle within {START_TIMEOUT:.0f} s"
        return None

    def stop(self) -> None:
        """Ends the daemons (slurmd first, so that no job outlives it),
        removes the directory and restores SLURM_CONF."""
        for name in reversed(DAEMONS):
            proc = self.procs.pop(name, None)
            if proc is None:
                continue
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if self.conf and os.environ.get("SLURM_CONF") == self.conf:
            if self._saved_conf is None:
                os.environ.pop("SLURM_CONF", None)
            else:
                os.environ["SLURM_CONF"] = self._saved_conf
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # -- helpers ----------------------------------------------------------

    def path(self, *parts: str) -> str:
        return os.path.join(self.dir, *parts)

    def _config(self, munge_socket: str) -> str:
        ctld_port, node_port = _free_ports(2)
        d = self.path
        lines = [
            "ClusterName=seqbench",
            f"SlurmctldHost={self.node}(127.0.0.1)",
            f"SlurmctldPort={ctld_port}",
            f"SlurmdPort={node_port}",
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={munge_socket}",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core",
            "SchedulerType=sched/backfill",
            "SchedulerParameters=bf_interval=1,sched_min_interval=0",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "MpiDefault=none",
            "ReturnToService=2",
            "MailProg=/bin/true",
            "KillWait=2",
            f"StateSaveLocation={d('state')}",
            f"SlurmdSpoolDir={d('spool')}",
            f"SlurmctldPidFile={d('slurmctld.pid')}",
            f"SlurmdPidFile={d('slurmd.pid')}",
            f"SlurmctldLogFile={d('log', 'slurmctld.log')}",
            f"SlurmdLogFile={d('log', 'slurmd.log')}",
            f"NodeName={self.node} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN",
            f"PartitionName={self.PARTITION} Nodes={self.node} Default=YES "
            "MaxTime=INFINITE State=UP",
        ]
        return "\n".join(lines) + "\n"

    def _spawn(self, name: str, argv: List[str]) -> None:
        log = open(self.path("log", f"{name}.console"), "wb")
        with log:
            self.procs[name] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT,
                                                start_new_session=True)

    def _idle(self) -> bool:
        for name, proc in self.procs.items():
            if proc.poll() is not None:
                raise OSError(f"{name} ended with status {proc.returncode}")
        done = subprocess.run(["sinfo", "--noheader", "--format=%T", "--nodes", self.node],
                              capture_output=True, text=True, timeout=10)
        return done.returncode == 0 and done.stdout.strip() == "idle"

    @staticmethod
    def _until(ready, timeout: float) -> bool:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if ready():
                return True
            time.sleep(0.1)
        return False

    def _log_tail(self) -> str:
        """The last lines of the daemons' logs, for the reason a start
        failed."""
        if self.dir is None:
            return ""
        out = []
        for name in ("munged.console", "munged.log", "slurmctld.console", "slurmctld.log",
                     "slurmd.console", "slurmd.log"):
            try:
                with open(self.path("log", name), encoding="utf-8", errors="replace") as f:
                    tail = f.read().strip().splitlines()[-3:]
            except OSError:
                continue
            out += [f"{name}: {line}" for line in tail]
        return ("\n" + "\n".join(out)) if out else ""
