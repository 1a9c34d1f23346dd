"""Starting the programs of a sweep and stopping them: each in a session of
its own, ended with the tool however the tool ends, and all of them ended
on the first SIGINT or SIGTERM."""
import ctypes
import os
import select
import signal
import subprocess
import time
from typing import Dict, List, Optional

_PR_SET_PDEATHSIG = 1


def end_with(tool: int) -> None:
    """In a program just forked from the tool (before its exec): the
    program is killed when the tool ends, however it ends (SIGKILL
    included); the programs run in sessions of their own, which a signal to
    the tool's does not reach. A tool already gone by now ends it at once."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        return                           # not Linux: the stop ends the programs
    if os.getppid() != tool:
        os.kill(os.getpid(), signal.SIGKILL)


class Stopper:
    """While active, the first SIGINT or SIGTERM asks the sweep to stop:
    every running program (each in a session of its own, so that a Ctrl-C
    at the terminal does not reach it) is ended with SIGTERM, and no further
    run starts. A second signal, or a program still running a second after
    the first, is ended with SIGKILL."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM)
    POLL = 0.1              # seconds between looks at a stop request
    KILL_AFTER = 1.0        # seconds a program may take to end after SIGTERM

    def __init__(self):
        self.signal_name: Optional[str] = None
        self.current: Optional[subprocess.Popen] = None
        self.running: Dict[int, subprocess.Popen] = {}
        self._previous = {}
        self._asked: Optional[float] = None

    def __enter__(self):
        for s in self.SIGNALS:
            self._previous[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        return False

    def _handle(self, signum, frame):
        again = self.signal_name is not None
        if not again:
            self.signal_name = signal.Signals(signum).name
            self._asked = time.monotonic()
        for proc in [self.current, *self.running.values()]:
            if proc is not None:
                self._end(proc, signal.SIGKILL if again else signal.SIGTERM)

    @property
    def requested(self) -> bool:
        return self.signal_name is not None

    def start(self, command: List[str], env: Optional[Dict[str, str]], cpu: Optional[int],
              stdout, stderr, tracked: bool = True, cwd: Optional[str] = None
              ) -> subprocess.Popen:
        """Starts a program that writes into the files stdout and stderr,
        pinned to cpu (None: where this process may run), without waiting
        for it; wait_any() returns it when it has ended, unless it is not
        tracked (its caller waits for it, and ends it)."""
        tool = os.getpid()

        def prepare():
            end_with(tool)
            if cpu is not None:
                os.sched_setaffinity(0, {cpu})
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                start_new_session=True, env=env, preexec_fn=prepare, cwd=cwd)
        if not tracked:
            return proc
        self.running[proc.pid] = proc
        if self.requested:
            self._end(proc, signal.SIGTERM)
        return proc

    def wait_any(self) -> subprocess.Popen:
        """Blocks until one of the started programs has ended and returns it
        (reaped). After a stop request a program that outlives it by
        KILL_AFTER seconds is ended with SIGKILL."""
        if not self.running:
            raise RuntimeError("no program is running")
        fds = {}
        try:
            while True:
                for proc in self.running.values():
                    if proc.poll() is not None:
                        return self.running.pop(proc.pid)
                    if proc.pid not in fds:
                        try:
                            fds[proc.pid] = os.pidfd_open(proc.pid)
                        except (AttributeError, OSError):
                            fds[proc.pid] = None
                if self.requested and time.monotonic() - self._asked >= self.KILL_AFTER:
                    for proc in self.running.values():
                        self._end(proc, signal.SIGKILL)
                watch = [fd for fd in fds.values() if fd is not None]
                if len(watch) == len(self.running):
                    # Sleeps until a program ends, looking at a stop request now
                    # and then.
                    select.select(watch, [], [], self.POLL)
                else:
                    time.sleep(0.005)
        finally:
            for fd in fds.values():
                if fd is not None:
                    os.close(fd)

    def end_all(self) -> None:
        """Ends every program still running, at once (SIGKILL), and reaps
        it: a sweep that stops on a failure leaves nothing running."""
        for proc in list(self.running.values()):
            self._end(proc, signal.SIGKILL)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            self.running.pop(proc.pid, None)

    @staticmethod
    def _end(proc: subprocess.Popen, signum: int) -> None:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signum)
            except (ProcessLookupError, PermissionError):
                pass
