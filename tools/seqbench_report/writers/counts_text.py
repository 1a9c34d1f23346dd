"""Counts in words and in counts.csv: the cost model, what a run's counts
are, what the frame of a timed interval costs, and one row per cell."""
from typing import Dict, List, Optional, Sequence

from ..judgement.count_cells import CountCell, frame_costs
from ..measurement.counts import ALLOCATIONS, COST, CYCLES, FIGURES, geometry_context
from ..core.programs import PROGRAMS
from ..core.units import significant


def cost_text() -> str:
    """The cost model in words: '0.25 per instruction + 2.5 per L1 miss +
    50 per LL miss + 20 per mispredicted branch'."""
    return (f"{COST['instruction']:g} per instruction + {COST['l1_miss']:g} per L1 miss + "
            f"{COST['ll_miss']:g} per LL miss + {COST['mispredict']:g} per mispredicted branch")


CSV_COLUMNS = ("program", "type", "preset", "allocator", "case", "case_key", "n", "reps", "runs",
               "planned", *(f"{f}_per_element" for f in FIGURES), "runs_agree", "disagreeing",
               "net_of_frame", *(f"gross_{f}_per_element" for f in FIGURES),
               *(f"{a}_per_element" for a in ALLOCATIONS))


def _order(c: CountCell):
    program = PROGRAMS.get(c.program)
    cases = [x.name for x in program.cases] if program else []
    return (list(PROGRAMS).index(c.program) if program else len(PROGRAMS), c.program,
            c.type_name, c.preset, c.allocator, c.size,
            cases.index(c.case) if c.case in cases else len(cases), c.case, c.count)


def csv_rows(cells: Sequence[CountCell]) -> List[List[object]]:
    """counts.csv: one row per cell, each figure per element sorted; in the
    programs' and cases' order, whatever order the runs ended in (on this
    machine or on a cluster), so that export writes the file the run
    wrote."""
    rows = []
    for c in sorted(cells, key=_order):
        rows.append([c.program, c.type_name, c.preset, c.allocator, c.case, c.case_key, c.size,
                     c.count, c.n_runs, "" if c.planned is None else c.planned,
                     *(_number(c.per_element.get(f)) for f in FIGURES),
                     "" if c.n_runs < 2 else ("false" if c.disagree else "true"),
                     " ".join(f"{f} {100 * d:.3g}%" for f, d in c.disagree.items()),
                     "true" if c.framed else "false",
                     *(_number(c.gross_per_element.get(f)) for f in FIGURES),
                     *(_number(c.allocations.get(a)) for a in ALLOCATIONS)])
    return rows


# The calls that allocate (operator new, and malloc and its kin from other
# code) and those that release (operator delete, and free from other code).
ALLOCATING = ("new_calls", "malloc_calls")
RELEASING = ("delete_calls", "free_calls")
BYTES = "bytes_asked"


def allocation_calls(c) -> Optional[float]:
    """A counts cell's allocating calls per element; None where they were
    not counted."""
    if not c.allocations:
        return None
    return sum(c.allocations[a] for a in ALLOCATING)


def allocation_brief(c, separator: str = " · ") -> str:
    """'2.00 a · 334 B': a counts cell's allocating calls and the bytes they
    ask for per element; "" where it allocates nothing, or the allocations
    were not counted."""
    calls = allocation_calls(c)
    if not calls:
        return ""
    size = c.allocations[BYTES]
    return f"{significant(calls)} a" + (f"{separator}{significant(size)} B" if size else "")


def any_allocations(cells: Sequence[CountCell]) -> bool:
    return any(c.allocations for c in cells)


ALLOCATIONS_WORDS = ("the calls that allocate (a: operator new, and malloc from other code) and "
                     "the bytes they ask for (B), counted in a native run of the same program, "
                     "where the case allocates")


def _number(v: Optional[float]) -> str:
    return "" if v is None else f"{v:.6g}"


def _cache_text(name: str, record: Dict[str, int]) -> str:
    size = record["bytes"]
    shown = f"{size // 1048576} MiB" if size % 1048576 == 0 else f"{size // 1024} KiB"
    return f"{name} {shown} {record['ways']}-way"


def describe(context: Dict[str, object]) -> str:
    """One line of what a run's counts are: the simulator, the caches, the
    cost model and the plan."""
    record = (context.get("run") or {}).get("counts") or {}
    caches = record.get("caches") or geometry_context()
    line = next(iter(caches.values()))["line_bytes"]
    pairs = ", ".join(f"{n}×{c}" for n, c in record.get("pairs") or [])
    return (f"Counts: callgrind of valgrind {record.get('valgrind') or '?'}, counting the timed "
            "intervals only, with simulated caches "
            + ", ".join(_cache_text(k, v) for k, v in caches.items())
            + f" ({line}-byte lines) and branch predictor; estimated cycles = "
            + cost_text() + (f"; n×repetitions {pairs}" if pairs else "")
            + (f", each cell run {record['repeat']} time{'s' if record['repeat'] != 1 else ''}"
               if record.get("repeat") else ""))


def _frame_figures(frame: Dict[str, float]) -> str:
    mispredicts = frame["conditional_mispredicts"] + frame["indirect_mispredicts"]
    instructions = frame["instructions"]
    return (f"{instructions:.0f}" if float(instructions).is_integer()
            else significant(instructions)) + " instructions, " + (
        f"{significant(mispredicts)} mispredicted branches, "
        f"{significant(frame[CYCLES])} estimated cycles")


def frame_text(cells: Sequence[CountCell]) -> Optional[str]:
    """What the frame of an interval costs and that it was taken off, once
    per program (once for all where they are alike); None without counts."""
    if not cells:
        return None
    unframed = sum(1 for c in cells if not c.framed)
    if unframed == len(cells):
        return ("the figures include each timed interval's own frame (the marks and the two "
                "tick reads): these programs predate counting it apart")
    costs = frame_costs(cells)
    texts = {p: _frame_figures(f) for p, f in costs.items()}
    if len(set(texts.values())) == 1:
        where = f"{next(iter(texts.values()))} per interval in " + \
            ("every program" if len(texts) > 1 else next(iter(texts)))
    else:
        where = "per interval " + "; ".join(f"{p} {t}" for p, t in texts.items())
    text = ("each timed interval's own marks, tick reads and call of its work, counted as "
            "an empty interval in the case's own process, are taken off its figures (counts.csv "
            f"keeps them gross): {where}")
    if unframed:
        text += f"; {unframed} cells whose records predate it keep it"
    return text
