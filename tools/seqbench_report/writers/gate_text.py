"""The lines of the --fail-if gate on the terminal, after a comparison's
summary: one per cell that broke a limit, furthest past it first, and one
per limit that found no cell to check; or one line saying nothing broke."""
from typing import List, Optional

from ..core.names import english
from ..core.units import plural, significant, time_text
from ..judgement.gate import Breach, Gate

HEAD = "seqbench-report: --fail-if"


def _percent(fraction: float) -> str:
    """+2.00%, -0.0500%, +∞%: three significant digits, however small."""
    if fraction == float("inf"):
        return "+∞%"
    return ("+" if fraction >= 0 else "-") + significant(abs(fraction) * 100.0, 3) + "%"


def _value(breach: Breach, value: Optional[float]) -> str:
    if value is None:
        return "—"
    return time_text(value) if breach.limit.timed else significant(value, 4)


def _configuration(breach: Breach) -> str:
    preset_a, preset_b, allocator_a, allocator_b = breach.configuration
    parts = [a if a == b else f"{a} vs {b}"
             for a, b in ((preset_a, preset_b), (allocator_a, allocator_b))]
    return f" ({', '.join(parts)})"


def breach_line(breach: Breach, several: bool = False) -> str:
    """seqbench1-int comb sort n=100: instructions 512.1 → 522.4 per element
    (+2.00%), limit instructions>+1%; a time's change with its interval."""
    change = _percent(breach.change)
    if breach.interval is not None:
        low, high = breach.interval
        change += f" [{_percent(low - 1.0)}, {_percent(high - 1.0)}]"
    where = _configuration(breach) if several else ""
    return (f"  {breach.program}-{breach.type_name} {english(breach.program, breach.case)} n={breach.size}{where}: "
            f"{breach.limit.figure} {_value(breach, breach.a)} → {_value(breach, breach.b)} "
            f"per element ({change}), limit {breach.limit.shown}")


def lines(gate: Gate) -> List[str]:
    """What the gate prints: nothing without limits."""
    if not gate.limits:
        return []
    if not gate.broken:
        checked = "; ".join(f"{limit.shown}: {plural(gate.checked[limit.text], 'cell')}"
                            for limit in gate.limits)
        return [f"{HEAD}: no limit broken ({checked} checked)"]
    out = []
    if gate.breaches:
        cells = {(b.program, b.type_name, b.case, b.size, b.configuration)
                 for b in gate.breaches}
        out.append(f"{HEAD}: {plural(len(cells), 'cell')} broke a limit "
                   f"({plural(len(gate.breaches), 'breach', 'breaches')}), furthest past it "
                   "first:")
        out += [breach_line(b, gate.several) for b in gate.breaches]
    for limit, why in gate.unchecked:
        out.append(f"{HEAD}: {limit.shown} checked no cell: {why}")
    return out
