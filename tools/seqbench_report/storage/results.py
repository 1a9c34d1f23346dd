"""The files of a result directory that a comparison reads: runs.csv, row
by row as this tool and its earlier versions wrote it, and context.json as
it stands; whether two directories are one."""
import csv
import io
import json
import os
from typing import Dict, List, NamedTuple, Optional

from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR


class CompareError(Exception):
    """A result directory, or a choice of its cells, that cannot be
    compared."""


class RunRow(NamedTuple):
    """One row of runs.csv: the cell it belongs to, its microseconds per
    sort (None where it has none), its round and its layout's label."""
    program: str
    type_name: str
    preset: str
    case: str
    size: int
    count: int
    allocator: str
    value: Optional[float]
    round: Optional[int]
    layout: str


def runs_path(directory: str) -> str:
    """The runs.csv of a result directory; CompareError where it has none."""
    path = os.path.join(directory, "runs.csv")
    if not os.path.isfile(path):
        raise CompareError(f"{directory}: not a result directory (no runs.csv)")
    return path


def read_runs_csv(path: str) -> List[RunRow]:
    """Every row of a runs.csv, in its order. Reads the columns of this
    tool's runs.csv, and those of earlier versions (size, count; no
    allocator: the default one; no layout; the round as "repetition")."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            text = f.read()
    except UnicodeDecodeError as e:
        raise CompareError(f"{path}: not UTF-8 text (byte {e.start})") from None
    reader = csv.DictReader(io.StringIO(text, newline=""))
    fields = set(reader.fieldnames or [])
    n_col = "n" if "n" in fields else "size"
    reps_col = "reps" if "reps" in fields else "count"
    missing = {"program", "type", "preset", "case", n_col, reps_col, "us_per_sort"} - fields
    if missing:
        raise CompareError(f"{path}: missing columns {', '.join(sorted(missing))}")
    rows = []
    for row in reader:
        try:
            value = float(row["us_per_sort"]) if row["us_per_sort"] else None
            # The round: "run" in this tool's runs.csv, "repetition" in older ones.
            round_text = row.get("run") or row.get("repetition")
            rows.append(RunRow(row["program"], row["type"], row["preset"], row["case"],
                               int(row[n_col]), int(row[reps_col]),
                               row.get("allocator") or DEFAULT_ALLOCATOR, value,
                               int(round_text) if round_text else None,
                               row.get("layout") or ""))
        except (ValueError, TypeError):
            raise CompareError(f"{path}: line {reader.line_num} is not a run row")
    return rows


def read_context(directory: str) -> Optional[Dict[str, object]]:
    """A directory's context.json as it stands; None where it has none or
    it is not an object."""
    try:
        with open(os.path.join(directory, "context.json"), encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else None
    except (OSError, ValueError):
        return None


def lookup(d: Optional[Dict[str, object]], *path):
    """The value at path in a context (context.json's objects within
    objects); None where any step is missing or not an object."""
    for p in path:
        if not isinstance(d, dict):
            return None
        d = d.get(p)
    return d


def same_directory(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)
