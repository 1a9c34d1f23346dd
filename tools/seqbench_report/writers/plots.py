"""The charts of a run as SVG files of their own in plots/, the same charts
report.html shows: per program and type NAME.svg (time per element against
n), NAME-baseline.svg (each case over the program's baseline), with several
presets or allocators NAME-variants.svg (each over the first), and
NAME-runs.svg (every run of each case at the largest n). Where the page
draws a kind as small multiples (a chart per group of cases or variant),
its file holds them side by side as one SVG."""
import os
from typing import Dict, List, Sequence

from . import charts
from ..storage import files
from .page_times import program_charts
from ..judgement.summary import Summary
from .verdict import variants

SUFFIX = {"time": "", "baseline": "-baseline", "variants": "-variants", "runs": "-runs"}


def draw(plot_dir: str, groups: Dict[str, List[Summary]], cells: Sequence[Summary],
         context: Dict[str, object]) -> List[str]:
    """Writes the charts of each group; returns the names of the files
    written (NAME.svg first)."""
    files.make_dirs(plot_dir)
    found = variants(cells, context)
    written = []
    for name, group in groups.items():
        by_kind: Dict[str, List[str]] = {}
        for kind, svg in program_charts(name, group, found):
            by_kind.setdefault(kind, []).append(svg)
        for kind, svgs in by_kind.items():
            path = os.path.join(plot_dir, f"{name}{SUFFIX[kind]}.svg")
            files.write_text(path, charts.standalone(charts.stack(svgs)))
            written.append(path)
    return written
