"""The charts of a run as SVG files of their own in plots/, the same charts
report.html shows: per program and type NAME.svg (time per element against
n), NAME-baseline.svg (each case over the program's baseline) and, with
several presets or allocators, NAME-variants.svg (each over the first)."""
import os
from typing import Dict, List, Sequence

from . import charts, files
from .page import program_charts
from .summary import Summary
from .verdict import variants

SUFFIX = {"time": "", "baseline": "-baseline", "variants": "-variants"}


def draw(plot_dir: str, groups: Dict[str, List[Summary]], cells: Sequence[Summary],
         context: Dict[str, object]) -> List[str]:
    """Writes the charts of each group; returns the names of the files
    written (NAME.svg first)."""
    files.make_dirs(plot_dir)
    found = variants(cells, context)
    written = []
    for name, group in groups.items():
        for kind, svg in program_charts(name, group, found):
            path = os.path.join(plot_dir, f"{name}{SUFFIX[kind]}.svg")
            files.write_text(path, charts.standalone(svg))
            written.append(path)
    return written
