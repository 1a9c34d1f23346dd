"""How a figure is shown to a person, the same way in every table, chart,
report and terminal line: a time with its unit scaled to the value (ns, µs,
ms, s) and three significant digits, a ratio as `1.90×`, a spread as `±3.1%`.

Times are nanoseconds here; the programs print microseconds per sort, and
a cell's time per element is that over n (see summary.Summary)."""
import math
from typing import Optional, Tuple

UNITS = (("ns", 1.0), ("µs", 1e3), ("ms", 1e6), ("s", 1e9))
MISSING = "—"


def significant(value: float, digits: int = 3) -> str:
    """value with `digits` significant digits, in plain notation:
    0.0123, 1.23, 12.3, 123, 1230."""
    if value == 0 or not math.isfinite(value):
        return "0" if value == 0 else str(value)
    exponent = math.floor(math.log10(abs(value)))
    rounded = round(value, digits - 1 - exponent)
    # Rounding can carry into the next decade (9.996 -> 10.0).
    if rounded != 0 and math.floor(math.log10(abs(rounded))) != exponent:
        exponent += 1
    decimals = max(0, digits - 1 - exponent)
    return f"{rounded:.{decimals}f}"


def time_unit(ns: float) -> Tuple[str, float]:
    """The unit a time of ns nanoseconds is shown in, and its size in ns:
    the largest unit in which the value, rounded to three significant
    digits, is at least 1."""
    a = abs(ns)
    chosen = UNITS[0]
    for unit in UNITS:
        if a > 0 and float(significant(a)) >= unit[1]:
            chosen = unit
    return chosen


def time_text(ns: Optional[float], digits: int = 3) -> str:
    """'84.6 ns', '1.23 µs', '229 ms', '2.50 s'; an em dash for no figure."""
    if ns is None or (isinstance(ns, float) and math.isnan(ns)):
        return MISSING
    if not math.isfinite(ns):
        return "∞" if ns > 0 else "-∞"
    unit, size = time_unit(ns)
    return f"{significant(ns / size, digits)} {unit}"


def spread_text(ns: Optional[float], spread_ns: Optional[float]) -> str:
    """A time and its spread in the time's unit: '59.0 ns ± 1.2'; the time
    alone when the spread is unknown."""
    text = time_text(ns)
    if ns is None or spread_ns is None or not math.isfinite(ns) or not math.isfinite(spread_ns):
        return text
    _, size = time_unit(ns)
    return f"{text} ± {significant(spread_ns / size, 2)}"


def plural(count: int, word: str, words: Optional[str] = None) -> str:
    """'1 cell', '2 cells'; words where the plural is not word + s."""
    return f"{count} {word if count == 1 else words or word + 's'}"


def us_text(us: Optional[float]) -> str:
    """A time given in microseconds, as time_text shows it."""
    return time_text(None if us is None else us * 1000.0)


def ratio_text(ratio: Optional[float]) -> str:
    """'1.90×', '0.632×', '123×'."""
    if ratio is None or not math.isfinite(ratio):
        return MISSING
    return significant(ratio) + "×"


def percent_text(percent: Optional[float]) -> str:
    """A spread: '±0.4%', '±3.1%', '±12%'; '±?' when unknown."""
    if percent is None or not math.isfinite(percent):
        return "±?"
    return f"±{percent:.1f}%" if percent < 9.95 else f"±{percent:.0f}%"


def rough_percent(fraction: float) -> str:
    """A fraction as a rough percentage: two digits ('3.1%', '12%'), and a
    whole number from 100 up ('111%', never '1.1e+02%')."""
    percent = 100 * fraction
    return (f"{percent:.2g}" if abs(percent) < 99.5 else f"{percent:.0f}") + "%"


def size_text(n: int) -> str:
    """An element count for an axis or a heading: 10, 1000, 10k, 100k, 1M."""
    if n >= 10**6 and n % 10**6 == 0:
        return f"{n // 10**6}M"
    if n >= 10**4 and n % 10**3 == 0:
        return f"{n // 10**3}k"
    return str(n)


def per_element_text(us: Optional[float], n: int) -> str:
    """A median in µs per sort, shown as time per element of its n."""
    return time_text(None if us is None or n <= 0 else us * 1000.0 / n)


def clock(seconds: float) -> str:
    """A duration as a clock shows it: '1:34', '1:02:03'."""
    seconds = int(round(seconds))
    return (f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}" if seconds >= 3600
            else f"{seconds // 60}:{seconds % 60:02d}")


def count_ratio_text(ratio: Optional[float]) -> str:
    """A ratio of counts: '1×' when they are equal, and a ratio near 1 with
    as many digits as show how far it is from 1 ('1.00011×', at most six
    decimals: '1.000000×' is not equal), since any difference of counts may
    matter; else as every ratio is shown."""
    if ratio is None:
        return "—"
    if ratio == 1.0:
        return "1×"
    if math.isfinite(ratio) and abs(ratio - 1.0) < 0.005:
        # Two digits of the difference, down to a millionth.
        digits = min(6, 1 - math.floor(math.log10(abs(ratio - 1.0))))
        return f"{ratio:.{digits}f}×"
    return "∞" if ratio == math.inf else ratio_text(ratio)
