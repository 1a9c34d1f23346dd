"""What a comparison of two result directories writes: compare.md,
compare.csv and compare.html beside B (or where the plan says), and its
lines on the terminal. The compare command and ab both end here."""
import os
from dataclasses import dataclass
from typing import Optional, Tuple

from ..core.errors import EXIT_FAILED, BadInput
from ..core.limits import Limit
from ..judgement import agreement
from ..judgement import comparison
from ..judgement import gate as gate_mod
from ..judgement import count_cells as cells_mod
from ..judgement.summary import summarize_run
from ..measurement import counts as counts_mod
from ..measurement import result_load
from ..measurement import revisions as revisions_mod
from ..storage import files
from ..storage.results import CompareError, same_directory
from . import compare_csv, compare_markdown, compare_page, compare_text, gate_text, verdict


@dataclass(frozen=True)
class Plan:
    """What one compare does: the two result directories, the cells of
    each side it takes (None: all), where its files go, and the --fail-if
    limits its cells are checked against (none: no gate)."""
    a: str
    b: str
    preset_a: Optional[str]
    preset_b: Optional[str]
    allocator_a: Optional[str]
    allocator_b: Optional[str]
    rev_a: Optional[str]
    rev_b: Optional[str]
    out_dir: str
    limits: Tuple[Limit, ...] = ()


def _rev_part(rev: str) -> str:
    return "worktree" if rev == revisions_mod.WORKING_TREE else rev.replace("/", "_")


def default_out_dir(a: str, b: str, preset_a: Optional[str] = None,
                    preset_b: Optional[str] = None, allocator_a: Optional[str] = None,
                    allocator_b: Optional[str] = None, rev_a: Optional[str] = None,
                    rev_b: Optional[str] = None) -> str:
    """Where a comparison goes unless told: beside B (and A, when they
    share a parent), named after both: compare-A-vs-B, or for one run's two
    presets or allocators compare-RUN-P-vs-Q."""
    def name(d: str) -> str:
        return os.path.basename(os.path.normpath(os.path.abspath(d)))

    def choice(preset: Optional[str], allocator: Optional[str]):
        return [x for x in (preset, allocator) if x]

    side_a = choice(preset_a, allocator_a) + [_rev_part(r) for r in [rev_a] if r]
    side_b = choice(preset_b, allocator_b) + [_rev_part(r) for r in [rev_b] if r]
    if same_directory(a, b):
        title = "-".join([name(a)] + (side_a or ["all"])) + "-vs-" + "-".join(side_b or ["all"])
    else:
        title = "-".join([name(a)] + side_a) + "-vs-" + "-".join([name(b)] + side_b)
    return os.path.join(os.path.dirname(os.path.normpath(os.path.abspath(b))), "compare-" + title)


def _out_dir(plan: Plan) -> str:
    """The plan's directory for the files, made where it is missing."""
    if os.path.exists(plan.out_dir) and not os.path.isdir(plan.out_dir):
        raise BadInput(f"--out {plan.out_dir}: exists and is not a directory")
    files.make_dirs(plan.out_dir)
    return plan.out_dir


def write(plan: Plan, out, err) -> int:
    """Compares the plan's two sides and writes what a comparison writes:
    compare.md, compare.csv and compare.html in the plan's directory, and
    its lines on the terminal; a run that only timed against one that only
    counted gets how far the counts predict the times instead. Then the
    plan's limits, if any, are checked and the cells that broke one printed.
    Returns the exit status: 1 where a limit broke or checked no cell."""
    try:
        result = comparison.compare(plan.a, plan.b, plan.preset_a, plan.preset_b,
                                    plan.allocator_a, plan.allocator_b, plan.rev_a, plan.rev_b)
    except CompareError as e:
        raise BadInput(str(e))
    if not result.comparisons and not result.counts:
        only_a = result.unpaired.total[0] + result.counts_unpaired.total[0]
        only_b = result.unpaired.total[1] + result.counts_unpaired.total[1]
        # A run that only timed against one that only counted: the
        # comparison of times with counts is not this command's.
        kinds = [[kind for kind, cells in (("timed", timed), ("counts", counted)) if cells]
                 for timed, counted in ((result.unpaired.only_a, result.counts_unpaired.only_a),
                                        (result.unpaired.only_b, result.counts_unpaired.only_b))]
        if len(kinds[0]) == len(kinds[1]) == 1 and kinds[0] != kinds[1]:
            # One run timed and the other counted: how far the counts
            # predict the times.
            status = time_against_counts(plan, out, err)
            return _gate(gate_mod.nothing_paired(plan.limits), out, status)
        raise BadInput(f"{plan.a} and {plan.b} have no cell in common ({only_a} cells only in "
                       f"A, {only_b} only in B)")
    text = compare_markdown.markdown(result, plan.a, plan.b)
    out_dir = _out_dir(plan)
    files.write_text(os.path.join(out_dir, "compare.md"), text)
    compare_csv.write_csv(os.path.join(out_dir, "compare.csv"), result.comparisons,
                          result.counts)
    html = os.path.join(out_dir, "compare.html")
    files.write_text(html, compare_page.compare_page(result, plan.a, plan.b,
                                                     result.differences(),
                                                     result.geometric_mean()))
    err.write(f"seqbench-report: wrote compare.html, compare.md and compare.csv in {out_dir}\n")
    verdict.print_lines(out, compare_text.compare_lines(result, html))
    return _gate(gate_mod.check(result, plan.limits), out, 0)


def _gate(gate: gate_mod.Gate, out, status: int) -> int:
    """Prints the gate's lines (none without limits); status, or 1 where
    the gate broke."""
    shown = gate_text.lines(gate)
    if shown:
        verdict.print_lines(out, shown)
    return EXIT_FAILED if gate.broken else status


def time_against_counts(plan: Plan, out, err) -> int:
    """compare of a run that only timed with one that only counted: per
    program whether the cases come out in the same order by estimated
    cycles as by time, the pairs ordered otherwise and why, and the rank
    correlation over the cells, on the terminal, in compare.md and in
    compare.html."""
    sides = []
    for directory, preset, allocator in ((plan.a, plan.preset_a, plan.allocator_a),
                                         (plan.b, plan.preset_b, plan.allocator_b)):
        try:
            results, context = result_load.load(directory)
        except result_load.LoadError as e:
            raise BadInput(str(e))
        timed = summarize_run(results.measurements, context)
        counted = cells_mod.summarize(results.counts, counts_mod.planned_runs(context["run"]))
        keep = (lambda c: (preset is None or c.preset == preset)
                and (allocator is None or c.allocator == allocator))
        sides.append(([c for c in timed if keep(c)], [c for c in counted if keep(c)]))
    cells = sides[0][0] or sides[1][0]
    count_cells = sides[0][1] or sides[1][1]
    lines = agreement.lines(cells, count_cells)
    if not lines:
        raise BadInput(f"{plan.a} and {plan.b}: no timed cell has a counts cell of the same "
                       "program, case, n, preset and allocator")
    out_dir = _out_dir(plan)
    timed_dir, counted_dir = (plan.a, plan.b) if sides[0][0] else (plan.b, plan.a)
    text = compare_markdown.against_counts_lines(timed_dir, counted_dir,
                                                 agreement.report_lines(cells, count_cells))
    files.write_text(os.path.join(out_dir, "compare.md"), "\n".join(text))
    html = os.path.join(out_dir, "compare.html")
    files.write_text(html, compare_page.sections_page("seqbench: times against counts", text))
    err.write(f"seqbench-report: wrote compare.html and compare.md in {out_dir}\n")
    verdict.print_lines(out, lines + [f"Report: {html}"])
    return 0
