"""Reading a sweep's runs back: a run's parsed output turned into its cells,
the runs raw/index.csv records read back from their raw outputs, and the
digests that tell a raw output changed since its run wrote it."""
import csv
import hashlib
import io
import os
from typing import Dict, List, Optional, Sequence

from . import counts as counts_mod
from . import profiles as profiles_mod
from . import layouts as layouts_mod
from ..core.allocators import DEFAULT as DEFAULT_ALLOCATOR
from ..core.errors import BadInput
from .jobs import Job
from .parse import OutputError, parse_output
from .progress import variant as _variant
from .records import FaultRecord, Measurement, Results


def digest(data: bytes) -> str:
    """The digest raw/index.csv records of a file written by a run, so that
    a raw output changed later is noticed where it is read back."""
    return "sha256:" + hashlib.sha256(data).hexdigest()


def unreadable_text(directory: str, problems: Sequence[str], shown: int = 10) -> str:
    """A run directory's runs that cannot be read back, one per line."""
    lines = [f"{directory}: {len(problems)} run{'s' if len(problems) > 1 else ''} recorded "
             f"there cannot be read back:"]
    lines += [f"  {p}" for p in problems[:shown]]
    if len(problems) > shown:
        lines.append(f"  and {len(problems) - shown} more")
    return "\n".join(lines)


def _changed(command: str, repetition, row: Dict[str, str], data: bytes,
             records_data: Optional[bytes]) -> Optional[str]:
    """What says that a run's files are not those it wrote (their digests in
    the index row differ), or None."""
    changed = [name for name, recorded, content in (
        ("raw output", row.get("digest"), data),
        ("counts file", row.get("counts_digest"), records_data))
        if recorded and content is not None and digest(content) != recorded]
    if not changed:
        return None
    return (f"{command}: its {' and '.join(changed)} changed after the run wrote "
            f"{'them' if len(changed) > 1 else 'it'} (the digest in raw/index.csv differs; "
            f"repetition {repetition}, raw output {row.get('file')})")


def check_digests(out_dir: str) -> List[str]:
    """The runs of a result directory whose raw outputs (or counts files)
    are gone or changed since the run wrote them, by the digests in
    raw/index.csv; rows without a digest (earlier versions) pass."""
    path = os.path.join(out_dir, "raw", "index.csv")
    try:
        with open(path, newline="", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    except UnicodeDecodeError as e:
        raise BadInput(f"{path}: not UTF-8 text (byte {e.start})") from None
    last: Dict[str, Dict[str, str]] = {}
    for row in csv.DictReader(io.StringIO(text, newline="")):
        if row.get("file"):
            last[row["file"]] = row            # a later try of a run supersedes
    problems = []
    for name, row in last.items():
        if row.get("status") != "0" or not row.get("digest"):
            continue
        command = f"{row.get('preset')} {row.get('executable')} {row.get('arguments')}"
        try:
            with open(os.path.join(out_dir, name), "rb") as f:
                data = f.read()
            records_data = None
            if row.get("counts_digest"):
                with open(counts_mod.counts_path(os.path.join(out_dir, name)), "rb") as f:
                    records_data = f.read()
        except OSError as e:
            problems.append(f"{command}: raw output {name} cannot be read: {e.strerror or e}")
            continue
        problem = _changed(command, row.get("repetition"), row, data, records_data)
        if problem:
            problems.append(problem)
    return problems


def read_back(jobs: Sequence[Job], out_dir: str, results: Results, stream) -> set:
    """Reads the runs recorded in raw/index.csv back from their raw outputs
    into results, in plan order; returns the seq numbers of the jobs that
    are done. A line supersedes an earlier one of the same job (a run that
    failed and ran again). Runs that failed, or whose output is gone, does
    not fit or has changed since it was written (its digest), are not done:
    their failures go to results, and those of runs that had succeeded to
    results.unreadable as well, as do rows of the index that name no run of
    the plan. Index files of earlier versions (without seq, allocator or
    digests) are read too."""
    path = os.path.join(out_dir, "raw", "index.csv")
    by_identity = {j.identity: j for j in jobs}
    by_seq = {j.seq: j for j in jobs}
    rows: Dict[int, Dict[str, str]] = {}
    try:
        with open(path, newline="", encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return set()
    except UnicodeDecodeError as e:
        raise BadInput(f"{path}: not UTF-8 text (byte {e.start}); it cannot say which runs "
                       "were done") from None
    reader = csv.DictReader(io.StringIO(text, newline=""))
    for number, row in enumerate(reader, start=2):
        try:
            measure = row.get("measure") or "time"
            offset = (layouts_mod.parse_label(row.get("layout") or "") or (0, 0))[0]
            identity = (row["preset"], row.get("allocator") or DEFAULT_ALLOCATOR,
                        row["executable"], row["arguments"], int(row["repetition"]),
                        row.get("alone") == "true", measure,
                        offset if measure == "counts" else 0)
            job = by_identity.get(identity)
        except (KeyError, ValueError, TypeError, AttributeError):
            job = None
        if job is None:
            results.unreadable.append(f"line {number} of raw/index.csv names no run of the "
                                      "plan")
            continue
        rows[job.seq] = row
    done = set()
    for seq in sorted(rows):
        row = rows[seq]
        job = by_seq[seq]
        command = f"{_variant(job)} {job.exe} {' '.join(job.args)}"
        try:
            results.seconds += float(row.get("seconds") or 0)
        except ValueError:
            pass
        if row.get("status") != "0":
            results.failures.append(f"{command} exited with status {row.get('status')} "
                                    f"(repetition {job.repetition}, raw output {row['file']})")
            continue
        problem = None
        try:
            with open(os.path.join(out_dir, row["file"]), "rb") as f:
                data = f.read()
            records_data = None
            if job.measure == "counts":
                with open(counts_mod.counts_path(os.path.join(out_dir, row["file"])),
                          "rb") as f:
                    records_data = f.read()
            problem = _changed(command, job.repetition, row, data, records_data)
            if problem is None:
                parsed = parse_output(job.exe, job.args, data)
                records = None
                if records_data is not None:
                    records = counts_mod.pair(
                        parsed, counts_mod.parse_records_text(records_data.decode("utf-8")))
        except OSError as e:
            problem = f"{command}: raw output {row['file']} cannot be read: {e}"
        except OutputError as e:
            problem = (f"{command}: the output does not fit: {e} "
                       f"(repetition {job.repetition}, raw output {row['file']})")
        except (counts_mod.CountsError, UnicodeDecodeError) as e:
            problem = (f"{command}: the counts do not fit: {e} "
                       f"(repetition {job.repetition}, raw output {row['file']})")
        if problem is not None:
            results.failures.append(problem)
            results.unreadable.append(problem)
            continue
        if os.path.exists(os.path.join(out_dir, row["file"])[:-4] + ".err"):
            results.notes.append(f"{command} wrote to standard error (kept in "
                                 f"{row['file'][:-4]}.err)")
        kept = None
        if records is not None:
            kept = {at: rel for at, rel in profiles_mod.run_paths(job, parsed).items()
                    if os.path.exists(os.path.join(out_dir, rel))}
        collect(job, parsed, results, stream, row.get("started") or "", quiet=True,
                records=records, profiles=kept)
        results.jobs_done += 1
        done.add(seq)
    return done


def collect(job: Job, parsed, results: Results, stream, started: str = "",
            quiet: bool = False, records=None, profiles=None) -> None:
    """Adds a run's parsed output to results: its sizeof, a Measurement per
    cell it printed (with its counts records by (row, entry), for a counts
    run, and where they were kept its cells' callgrind records by (row,
    entry): profiles) and its fault lines, each said on stream unless
    quiet."""
    if parsed.sizeof is not None:
        results.sizeof[(job.preset, job.exe)] = parsed.sizeof
    faulty = {parsed.entries[f.entry].size for f in parsed.faults}
    into = (results.counts if job.measure == "counts" else
            results.alone if job.alone_after else results.measurements)
    for r, row in enumerate(parsed.rows):
        for e, (entry, cell) in enumerate(zip(parsed.entries, row.cells)):
            if cell.skipped:
                continue
            into.append(Measurement(
                parsed.program, parsed.type_name, job.preset, row.case, entry.size, entry.count,
                job.repetition, cell.value, job.allocator, entry.size in faulty, job.seq,
                started, job.layout_label,
                None if records is None else records[(r, e)],
                (profiles or {}).get((r, e), "")))
    for fault in parsed.faults:
        line = fault.line.decode("cp932", "backslashreplace")
        record = FaultRecord(job.preset, job.exe, " ".join(job.args), job.repetition,
                             parsed.entries[fault.entry].size, fault.kind, fault.index, line,
                             job.allocator)
        results.faults.append(record)
        if not quiet:
            stream.write(f"FAULT: {_variant(job)} {job.exe} {record.args}: entry of "
                         f"{record.size} elements printed {line!r}\n")
