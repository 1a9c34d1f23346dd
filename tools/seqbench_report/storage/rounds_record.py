"""The rounds a run's record (context.json's run) numbers: those planned,
those run again in place of a slow one, and all of them; and whether the
record of them holds together."""
from typing import Dict, Optional


def replaced_rounds(context: Optional[Dict[str, object]]) -> Dict[int, int]:
    """The rounds a run ran again because the machine changed speed in
    them, each with the round that took its place (context.json's
    run.replaced_rounds; none in a run written before rounds were run
    again, or where the record is not of that shape)."""
    found = ((context or {}).get("run") or {}).get("replaced_rounds") \
        if isinstance(context, dict) else None
    if not isinstance(found, dict):
        return {}
    try:
        return {int(k): int(v) for k, v in found.items()}
    except (TypeError, ValueError):
        return {}


def total_rounds(run: Dict[str, object]) -> int:
    """Every round a run's plan numbers: those each cell rests on (repeat)
    and those whose place another took."""
    return int(run["repeat"]) + len(replaced_rounds({"run": run}))


def planned_repeat(run: Dict[str, object]) -> int:
    """The rounds of the plan before any was added after it."""
    return int(run.get("planned_repeat") or run["repeat"])


def check_run(run: Dict[str, object]) -> Optional[str]:
    """What is wrong with the records of the rounds added to a run's plan
    (context.json's run), for --resume, which rebuilds the plan from them;
    None where they hold together."""
    def whole(v) -> bool:
        return isinstance(v, int) and not isinstance(v, bool)
    repeat = run.get("repeat")
    planned = run.get("planned_repeat", repeat)
    if not whole(planned) or not whole(repeat) or not 1 <= planned <= repeat:
        return (f"run.planned_repeat must be a whole number from 1 to run.repeat ({repeat}), "
                f"not {planned!r}")
    found = run.get("replaced_rounds", {})
    if not isinstance(found, dict):
        return (f"run.replaced_rounds must map rounds to the rounds run in their place, not "
                f"{found!r}")
    try:
        pairs = {int(k): v for k, v in found.items()}
    except ValueError:
        pairs = None
    total = repeat + len(found)
    if pairs is None or any(not whole(v) or not planned < v <= total or not 1 <= k <= planned
                            for k, v in pairs.items()) \
            or len(set(pairs.values())) != len(pairs):
        return (f"run.replaced_rounds must map planned rounds (1 to {planned}) to distinct rounds "
                f"after them (up to {total}), not {found!r}")
    record = run.get("precision")
    if record is not None:
        if not isinstance(record, dict) or not isinstance(record.get("asked"), (int, float)) \
                or isinstance(record.get("asked"), bool) or not 0 < record["asked"] < 1 \
                or not whole(record.get("max_repeat")) or record["max_repeat"] < 1:
            return (f"run.precision must hold asked (a fraction) and max_repeat (rounds), not "
                    f"{record!r}")
    return None
