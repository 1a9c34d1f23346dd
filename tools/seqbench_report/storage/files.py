"""Writing the files of a result directory: each file is whole or absent.

Every file goes to a hidden temporary file beside its destination, is
flushed to the disk and then renamed over the destination, so that a
reader, a killed tool or a power cut never meets a file half written: it
meets the old file or the new one. A write that fails for any reason (a
full disk, a lost permission, a directory that is gone) raises WriteError,
which names the file and the reason in one line, and leaves the
destination as it was.
"""
import contextlib
import hashlib
import itertools
import json
import os
import shutil
import threading
from typing import IO, Iterator, Optional

# Hidden temporary files end with this; one left by a killed tool is
# recognised, and removed, by is_temporary().
TEMP_SUFFIX = ".partial"

_counter = itertools.count()


class WriteError(Exception):
    """A file of the tool's could not be written."""

    def __init__(self, path: str, reason: str):
        super().__init__(path, reason)
        self.path, self.reason = path, reason

    def __str__(self) -> str:
        return f"cannot write {self.path}: {self.reason}"


def _reason(e: OSError) -> str:
    return e.strerror or str(e)


def is_temporary(name: str) -> bool:
    """Whether a file name is one of the temporary files this module writes."""
    return name.startswith(".") and name.endswith(TEMP_SUFFIX)


def _temporary_path(path: str) -> str:
    head, tail = os.path.split(path)
    # Unique per process, thread and call, so that writers never share one.
    return os.path.join(head, f".{tail}.{os.getpid()}-{threading.get_ident()}-"
                              f"{next(_counter)}{TEMP_SUFFIX}")


@contextlib.contextmanager
def replacing(path: str, mode: str = "w", encoding: Optional[str] = "utf-8",
              newline: Optional[str] = None) -> Iterator[IO]:
    """A file opened for writing whose content replaces path when the block
    ends without an exception; on an exception the destination stays as it
    was and the temporary file is removed. mode is "w" (text) or "wb"."""
    if mode not in ("w", "wb"):
        raise ValueError(f"mode must be 'w' or 'wb', not {mode!r}")
    tmp = _temporary_path(path)
    binary = mode == "wb"
    try:
        f = open(tmp, "xb" if binary else "x", encoding=None if binary else encoding,
                 newline=None if binary else newline)
    except OSError as e:
        raise WriteError(path, _reason(e)) from None
    try:
        with f:
            yield f
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except OSError as e:
        _remove(tmp)
        raise WriteError(path, _reason(e)) from None
    except BaseException:
        # The caller's own error, or an interruption: nothing is replaced.
        _remove(tmp)
        raise


def remove(path: str) -> None:
    """Removes a file if it is there; a file that is already gone is no
    failure."""
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    except OSError as e:
        raise WriteError(path, f"cannot remove it: {_reason(e)}") from None


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def write_bytes(path: str, data: bytes) -> None:
    with replacing(path, "wb") as f:
        f.write(data)


def write_text(path: str, text: str, encoding: str = "utf-8") -> None:
    with replacing(path, "w", encoding=encoding) as f:
        f.write(text)


def write_json(path: str, data: object, ensure_ascii: bool = False) -> None:
    """data as indented JSON with a final newline."""
    write_text(path, json.dumps(data, indent=2, ensure_ascii=ensure_ascii) + "\n")


def make_dirs(path: str) -> None:
    """os.makedirs(path, exist_ok=True), failing with WriteError."""
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise WriteError(path, _reason(e)) from None


def remove_temporaries(directory: str) -> None:
    """Removes the temporary files a killed tool left in directory and
    below it."""
    for root, dirs, names in os.walk(directory):
        for name in names:
            if is_temporary(name):
                _remove(os.path.join(root, name))
        # A counts run's directory of callgrind records, left half full.
        for name in [d for d in dirs if is_temporary(d)]:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
            dirs.remove(name)


class Pending:
    """A file that another process writes, such as a program's output: it
    goes to a hidden temporary file beside path (open as `file`); commit()
    syncs it and renames it over path, discard() removes it. Until commit
    the destination is as it was."""

    def __init__(self, path: str):
        self.path = path
        self.tmp = _temporary_path(path)
        try:
            self.file = open(self.tmp, "xb")
        except OSError as e:
            raise WriteError(path, _reason(e)) from None

    def read(self) -> bytes:
        """What was written so far."""
        try:
            self.file.flush()
            with open(self.tmp, "rb") as f:
                return f.read()
        except OSError as e:
            raise WriteError(self.path, _reason(e)) from None

    def commit(self) -> None:
        try:
            self.file.flush()
            os.fsync(self.file.fileno())
            self.file.close()
            os.replace(self.tmp, self.path)
        except OSError as e:
            self.discard()
            raise WriteError(self.path, _reason(e)) from None

    def discard(self) -> None:
        try:
            self.file.close()
        except OSError:
            pass
        _remove(self.tmp)


def file_digest(path: str) -> str:
    """The sha256 of a file's bytes, in hex."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
