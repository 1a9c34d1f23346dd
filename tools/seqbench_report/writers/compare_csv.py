"""compare.csv: a row per paired timed cell, then one per paired counts
cell, each kind's columns filled and the other's left empty."""
import csv
from typing import List, Sequence

from ..core.programs import case_key
from ..core.stats import significance_mark
from ..judgement.comparison import CountComparison
from ..judgement.significance import Comparison
from ..measurement import counts as counts_mod
from ..storage import files
from .texts import fmt

COLUMNS = ["program", "type", "case_key", "case", "n", "reps", "preset_a", "preset_b",
           "allocator_a", "allocator_b", "runs_a", "runs_b", "median_a_us", "median_b_us", "ci_low_a_us", "ci_high_a_us",
           "ci_low_b_us", "ci_high_b_us", "ratio_b_over_a", "apart", "u", "p_value",
           "significance", "detectable"]


# compare.csv's columns of a counts cell, after the ones above that a
# timed cell fills (the cell and its run counts are common to both): B/A of
# each counter per element sorted, and which lie beyond the tolerance.
COUNT_COLUMNS = ["measure", "est_cycles_a_per_element", "est_cycles_b_per_element",
                 *(f"{f}_ratio" for f in counts_mod.FIGURES), "differs", "beyond_tolerance",
                 *(f"{a}_{side}_per_element" for a in counts_mod.ALLOCATIONS for side in "ab")]


def write_csv(path: str, comparisons: List[Comparison],
              counted: Sequence[CountComparison] = ()) -> None:
    """compare.csv: a row per paired timed cell, then one per paired counts
    cell; the columns of the other kind are left empty."""
    with files.replacing(path, newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(COLUMNS + COUNT_COLUMNS)
        for c in comparisons:
            ia, ib = c.interval_a or (None, None, None), c.interval_b or (None, None, None)
            w.writerow([c.program, c.type_name, case_key(c.program, c.case), c.case, c.size,
                        c.count, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b,
                        len(c.a), len(c.b),
                        fmt(c.median_a, ".6g"), fmt(c.median_b, ".6g"),
                        fmt(ia[0], ".6g"), fmt(ia[1], ".6g"), fmt(ib[0], ".6g"),
                        fmt(ib[1], ".6g"), fmt(c.ratio, ".6g"),
                        "" if c.apart is None else ("true" if c.apart else "false"),
                        fmt(c.u, "g"), fmt(c.p, ".6g"), significance_mark(c.p),
                        fmt(c.detectable, ".4g"), "time"]
                       + [""] * (len(COUNT_COLUMNS) - 1))
        for c in counted:
            w.writerow([c.program, c.type_name, case_key(c.program, c.case), c.case, c.size,
                        c.count, c.preset_a, c.preset_b, c.allocator_a, c.allocator_b,
                        c.a.n_runs, c.b.n_runs]
                       + [""] * (len(COLUMNS) - 12)
                       + ["counts", fmt(c.a.cycles, ".10g"), fmt(c.b.cycles, ".10g"),
                          # Ten digits: a count's difference may lie far below 0.1%.
                          *(fmt(c.ratio(f), ".10g") for f in counts_mod.FIGURES),
                          "true" if c.differs else "false", " ".join(c.beyond),
                          *(fmt(cell.allocations.get(a), ".10g")
                            for a in counts_mod.ALLOCATIONS for cell in (c.a, c.b))])


