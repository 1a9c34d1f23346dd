"""The flame graph's boxes against the figures they stand for: on a
constructed call tree, every box lies within its parent, each is as wide
as its inclusive estimated cycles in proportion to its parent, the root
is the whole width, small functions are merged or left out, and a
function called from two places shares its callees between its boxes;
then compare.html's differential graph of a changed cell (B's tree, its
colours by each function's change against A); then the flame graphs of a
real counts run's report.html, and nothing of them where a run kept no
records."""
import html
import os
import re
import unittest
from types import SimpleNamespace

import support  # noqa: F401  (puts the tool on the path)
from seqbench_report.judgement.count_cells import CountCell
from seqbench_report.judgement.functions import FunctionFigures
from seqbench_report.measurement.counts import CYCLES, FIGURES
from seqbench_report.judgement import function_changes as changes
from seqbench_report.writers import flame, flame_diff
from test_counts import BIN_DIR, skip_unless_counted, temp_dir, tool


def figures(cycles: float, instructions: float = 0.0) -> dict:
    out = dict.fromkeys(FIGURES, 0.0)
    out[CYCLES] = cycles
    out["instructions"] = instructions or 2 * cycles
    return out


def function(name: str, own: float, callees: dict) -> FunctionFigures:
    """A function with own cycles and its calls' inclusive cycles by callee."""
    inclusive = own + sum(callees.values())
    return FunctionFigures(name, "", figures(own), figures(inclusive), 1.0,
                           {c: figures(v) for c, v in callees.items()})


def cell(total: float) -> CountCell:
    return CountCell("seqbench1", "int", "gcc", "quick sort", 100, 10,
                     per_element=figures(total))


# The interval (1000): the holder of the intervals (10 of its own) calls
# sort (990); sort calls partition twice from two places: directly (600)
# and through helper (300, helper 50 of its own); partition calls swap
# (400 of its 900). Three tiny callees of sort (1 each) fall below the
# share and merge; main above the holder spends nothing of its own.
TREE = [
    FunctionFigures("main", "", figures(0), figures(1000), 1.0, {"holder": figures(1000)}),
    function("holder", 10, {"sort": 990}),
    function("sort", 37, {"partition": 600, "helper": 350, "tiny1": 1, "tiny2": 1, "tiny3": 1}),
    function("helper", 50, {"partition": 300}),
    function("partition", 500, {"swap": 400}),
    function("swap", 400, {}),
    function("tiny1", 1, {}), function("tiny2", 1, {}), function("tiny3", 1, {}),
]


def walk(box):
    yield box
    for c in box.children:
        yield from walk(c)


class Boxes(unittest.TestCase):
    def setUp(self):
        self.root = flame.tree(cell(1000), TREE)
        self.boxes = flame.layout(self.root, 900)

    def test_the_root_is_the_interval_and_the_whole_width(self):
        self.assertEqual(self.root.name, flame.INTERVAL)
        self.assertEqual((self.root.x, self.root.width, self.root.depth), (0, 900, 0))
        self.assertEqual(self.root.value, 1000)
        # main spends nothing of its own in the interval: the holder is on top.
        self.assertEqual([c.name for c in self.root.children], ["holder"])
        self.assertAlmostEqual(self.root.children[0].width, 900)

    def test_every_box_lies_within_its_parent_one_row_below(self):
        for box in self.boxes:
            right = box.x
            for c in box.children:
                with self.subTest(parent=box.name, child=c.name):
                    self.assertEqual(c.depth, box.depth + 1)
                    self.assertGreaterEqual(c.x, right - 1e-9)     # side by side, no overlap
                    self.assertLessEqual(c.x + c.width, box.x + box.width + 1e-9)
                    right = c.x + c.width

    def test_widths_are_in_proportion_to_inclusive_cycles(self):
        per_cycle = 900 / 1000
        by_path = {}
        for box in walk(self.root):
            for c in box.children:
                by_path[(box.name, c.name)] = c
        sort = by_path[("holder", "sort")]
        self.assertAlmostEqual(sort.width, 990 * per_cycle)
        self.assertAlmostEqual(by_path[("sort", "partition")].width, 600 * per_cycle)
        self.assertAlmostEqual(by_path[("sort", "helper")].width, 350 * per_cycle)
        # partition's two boxes (900 in all) share swap's 400 in their proportion.
        self.assertAlmostEqual(by_path[("helper", "partition")].width, 300 * per_cycle)
        swaps = [c for b in walk(self.root) if b.name == "partition" for c in b.children]
        self.assertEqual(len(swaps), 2)
        self.assertAlmostEqual(sum(s.width for s in swaps), 400 * per_cycle)
        self.assertAlmostEqual(swaps[0].width / swaps[1].width, 600 / 300)
        # A box's figures are its share of the function's: for the hover text.
        self.assertAlmostEqual(swaps[0].figures[CYCLES], 400 * 600 / 900)
        self.assertAlmostEqual(swaps[0].figures["instructions"], 2 * 400 * 600 / 900)

    def test_small_functions_merge_into_one_marked_box_or_are_left_out(self):
        sort = next(b for b in walk(self.root) if b.name == "sort")
        merged = [c for c in sort.children if c.merged]
        self.assertEqual([], merged)                  # 3 of 1000 is under the share together
        self.assertEqual(sort.left_out, 3)
        self.assertIn("3 callees too small", flame.hover(sort, self.root))
        many = [function("holder", 10, {"sort": 950, **{f"t{i}": 4 for i in range(10)}}),
                function("sort", 950, {})] + [function(f"t{i}", 4, {}) for i in range(10)]
        root = flame.tree(cell(1000), many)
        flame.layout(root, 900)
        holder = root.children[0]
        self.assertEqual([c.name for c in holder.children], ["sort", "10 other functions"])
        self.assertEqual(holder.children[1].merged, 10)
        self.assertAlmostEqual(holder.children[1].width, 40 * 0.9)
        self.assertIn("10 functions, each under 0.5% of the interval, merged",
                      flame.hover(holder.children[1], root))

    def test_children_past_their_parent_are_scaled_down_to_fit(self):
        # The interval's own figure can fall short of its functions' (the toggles of
        # collection net of the frame's): the boxes still fit the interval.
        root = flame.tree(cell(900), TREE)
        flame.layout(root, 900)
        self.assertAlmostEqual(root.children[0].width, 900)
        for box in walk(root):
            self.assertLessEqual(box.x + box.width, 900 + 1e-9)

    def test_without_cycles_instructions_size_the_boxes(self):
        c = cell(1000)
        c.per_element[CYCLES] = None
        self.assertEqual(flame.measure_of(c), "instructions")
        root = flame.tree(c, TREE)
        self.assertEqual(root.value, 2000)
        flame.layout(root, 900)
        sort = next(b for b in walk(root) if b.name == "sort")
        self.assertAlmostEqual(sort.width, 990 * 0.9)

    def test_the_svg_has_a_titled_box_per_laid_out_box_within_its_width(self):
        text = flame.svg(cell(1000), TREE, "seqbench1-int, quick sort, n = 100")
        boxes = re.findall(r'<g class="box[^"]*"><title>([^<]*)</title><rect x="([\d.]+)" '
                           r'y="(\d+)" width="([\d.]+)"', text)
        self.assertEqual(len(boxes), len([b for b in self.boxes if b.width >= 0.5]))
        for title, x, _, w in boxes:
            self.assertLessEqual(float(x) + float(w), flame.WIDTH + 1e-6)
        swap = [t for t in (b[0] for b in boxes) if t.startswith("swap")]
        self.assertEqual(len(swap), 2)
        self.assertIn("26.7% of the interval", swap[0])      # 400 * 600/900 of 1000
        for what in ("estimated cycles", "instructions", "mispredicted branches",
                     "L1 misses", "LL misses"):
            self.assertIn(what, swap[0])
        self.assertEqual(flame.svg(cell(1000), [], "nothing"), "")
        self.assertEqual(flame.label("std::sort<int*>(int*, int*)"), "std::sort<int*>")


def counted(name: str, own: float, callees: dict) -> FunctionFigures:
    """A function with own instructions and its calls' inclusive ones."""
    def of(v):
        return {**dict.fromkeys(FIGURES, 0.0), "instructions": v}
    return FunctionFigures(name, "", of(own), of(own + sum(callees.values())), 1.0,
                           {c: of(v) for c, v in callees.items()})


# A's interval (1000 instructions) and B's (1080): B's partition does 300
# more of its own, its swap 200 fewer; old runs only in A, new only in B;
# helper is unchanged.
SIDE_A = [counted("holder", 10, {"sort": 990}),
          counted("sort", 40, {"partition": 600, "helper": 300, "old": 50}),
          counted("helper", 50, {"partition": 250}), counted("partition", 450, {"swap": 400}),
          counted("swap", 400, {}), counted("old", 50, {})]
SIDE_B = [counted("holder", 10, {"sort": 1070}),
          counted("sort", 40, {"partition": 650, "helper": 350, "new": 30}),
          counted("helper", 50, {"partition": 300}), counted("partition", 750, {"swap": 200}),
          counted("swap", 200, {}), counted("new", 30, {})]


class DifferentialGraph(unittest.TestCase):
    """compare.html's graph of a changed cell: B's tree, sized by B's
    instructions, coloured by each function's change against A."""

    def drawn(self):
        def side(total):
            return CountCell("seqbench1", "int", "gcc", "quick sort", 100, 10,
                             per_element={**dict.fromkeys(FIGURES, 0.0), "instructions": total})
        pair = SimpleNamespace(a=side(1000), b=side(1080), program="seqbench1", type_name="int",
                               case="quick sort", size=100)
        cell = changes.cell_change(pair, SIDE_A, SIDE_B)
        text = flame_diff.svg(cell, "seqbench1-int, quick sort, n = 100")
        boxes = re.findall(r'<g class="box[^"]*"><title>([^<]*)</title><rect x="([\d.]+)" '
                           r'y="(\d+)" width="([\d.]+)" height="\d+" fill="([^"]+)"', text)
        return cell, [(html.unescape(t), float(x), int(y), float(w), fill)
                      for t, x, y, w, fill in boxes]

    def test_boxes_are_as_wide_as_bs_inclusive_instructions(self):
        _, boxes = self.drawn()
        # (function, the row below the interval, B's instructions in that box)
        want = [("holder", 1, 1080), ("sort", 2, 1070), ("partition", 3, 650),
                ("helper", 3, 350), ("new", 3, 30), ("partition", 4, 300),
                ("swap", 4, 200 * 650 / 950), ("swap", 5, 200 * 300 / 950)]
        got = [(t.split("\n")[0], y // flame.ROW, w) for t, _, y, w, _ in boxes[1:]]
        self.assertEqual(sorted((n, d) for n, d, _ in got), sorted((n, d) for n, d, _ in want))
        for name, depth, value in want:
            (width,) = [w for n, d, w in got if (n, d) == (name, depth)]
            with self.subTest(name, depth=depth):
                self.assertAlmostEqual(width, value / 1080 * flame.WIDTH - 0.5, places=1)
        self.assertTrue(all(x + w <= flame.WIDTH + 1e-6 for _, x, _, w, _ in boxes))

    def test_costlier_red_cheaper_blue_unchanged_grey_and_the_hover_says_both_sides(self):
        cell, boxes = self.drawn()
        fills = {t.split("\n")[0]: fill for t, _, _, _, fill in boxes[1:]}
        hue = {"red": f"hsl({flame_diff.COSTLIER_HUE},", "blue": f"hsl({flame_diff.CHEAPER_HUE},"}
        for name, colour in (("partition", "red"), ("new", "red"), ("swap", "blue")):
            with self.subTest(name):
                self.assertTrue(fills[name].startswith(hue[colour]), fills)
        self.assertEqual((fills["helper"], fills["sort"]), (flame_diff.NEUTRAL,) * 2)
        # The largest change is the deepest.
        self.assertEqual(fills["partition"], flame_diff.change_colour(1, 1))
        self.assertNotEqual(fills["new"], fills["partition"])
        titles = {t.split("\n")[0]: t for t, _, _, _, _ in boxes}
        self.assertIn("A 450, B 750", titles["partition"])
        self.assertIn("change +300 per element, 375.0% of the cell's change", titles["partition"])
        self.assertIn("change -200 per element, -250.0% of the cell's change", titles["swap"])
        self.assertIn("only in B", titles["new"])
        self.assertIn("(unchanged)", titles["helper"])
        root = boxes[0][0]
        self.assertIn("1080 instructions per element (A 1000), change +80", root)
        self.assertIn("1 function only in A, drawn nowhere: old", root)
        page = "".join(flame_diff.section([changes.CaseChange([cell])]))
        self.assertIn("old (only in A, not drawn)", page)
        self.assertEqual(page.count("<svg"), 1)


class FlameGraphsOfARun(unittest.TestCase):
    """report.html of a real counts run: per program a flame graph of each
    case at the largest n, its boxes within their SVG, and export writes
    the same graphs again; without the kept records the page has none."""

    @classmethod
    def setUpClass(cls):
        skip_unless_counted()
        cls.tmp = temp_dir(cls, "seqbench-flame-")
        cls.out = os.path.join(cls.tmp, "run")
        r = tool("run", "--measure", "counts", "--bin-dir", BIN_DIR, "--programs",
                 "seqbench1-int", "--sizes", "10,100", "--elements", "1000", "--no-plots",
                 "--out", cls.out)
        assert r.returncode == 0, r.stderr
        with open(os.path.join(cls.out, "report.html"), encoding="utf-8") as f:
            cls.page = f.read()

    def test_each_case_has_a_flame_graph_at_the_largest_n(self):
        graphs = re.findall(r'<svg class="flame"[^>]*aria-label="([^"]*)"', self.page)
        self.assertEqual(len(graphs), 11)                 # seqbench1's eleven cases
        for label in graphs:
            self.assertIn("n = 100,", label)
        self.assertIn("where each case's estimated cycles go at n = 100", self.page)
        self.assertEqual(self.page.count('<table class="leading">'), 11)
        for svg in re.findall(r'<svg class="flame".*?</svg>', self.page, re.S):
            for x, w in re.findall(r'<rect x="([\d.]+)" y="\d+" width="([\d.]+)"', svg):
                self.assertLessEqual(float(x) + float(w), flame.WIDTH + 1e-6)

    def test_export_writes_the_same_graphs_and_none_without_records(self):
        def graphs(page):
            return re.findall(r'<div class="flamecase">.*?</table></div>\n</div>', page, re.S)

        r = tool("export", self.out, "--format", "html")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.out, "report.html"), encoding="utf-8") as f:
            again = graphs(f.read())
        self.assertEqual(len(again), 11)
        self.assertEqual(again, graphs(self.page))
        os.rename(os.path.join(self.out, "profiles"), os.path.join(self.out, "kept"))
        try:
            r = tool("export", self.out, "--format", "html")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(self.out, "report.html"), encoding="utf-8") as f:
                bare = f.read()
        finally:
            os.rename(os.path.join(self.out, "kept"), os.path.join(self.out, "profiles"))
        self.assertNotIn('class="flame"', bare)
        self.assertNotIn("estimated cycles go", bare)
        self.assertNotIn('class="leading"', bare)


if __name__ == "__main__":
    unittest.main()
