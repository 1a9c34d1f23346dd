"""report.html and compare.html as a person meets them: a headless
Chromium loads each page of a small real run from disk; every chart must
have rendered with its points inside it, the console must show no error,
nothing may be fetched, and no case may be named by its Japanese label
where a person reads. The page of a counts run is also read on a phone's
width, where nothing may run past the page. Screenshots of the pages are
kept as test artifacts (SEQBENCH_ARTIFACT_DIR, which CTest sets to the
build's test-artifacts)."""
import dataclasses
import io
import os
import re
import shutil
import tempfile
import unittest

import support
from browser import Browser, find_chromium
from seqbench_report.judgement import comparison
from seqbench_report.judgement import function_changes as changes
from seqbench_report.measurement import counts, launch, profiles
from seqbench_report.writers import compare_page, flame_diff
from seqbench_report.cli import main
from test_function_changes import add_instructions
from test_real_programs import built_programs
from test_results_json import preloadable

EXES = ("seqbench1-int", "seqbench3-int")

# Per chart: its size, its points and how many of them lie outside its plot area.
CHARTS = """[...document.querySelectorAll("svg.chart")].map(svg => {
  const frame = svg.querySelector("rect.plot").getBoundingClientRect();
  const points = [...svg.querySelectorAll(".point")].map(p => p.getBoundingClientRect());
  const outside = points.filter(b => b.width === 0 || b.left < frame.left - 12 ||
      b.right > frame.right + 12 || b.top < frame.top - 12 || b.bottom > frame.bottom + 12);
  const box = svg.getBoundingClientRect();
  return {label: svg.getAttribute("aria-label"), width: box.width, height: box.height,
          points: points.length, outside: outside.length,
          lines: svg.querySelectorAll("polyline").length};
})"""
JAPANESE = r"/[\u3040-\u30ff\u4e00-\u9fff]/.test(document.body.innerText)"
# On a narrow page: how far the page runs past its width, how many counts
# tables are not in a box of their own that scrolls, and the smallest tick
# label of a chart as drawn, in CSS pixels.
NARROW = """({overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
  loose: [...document.querySelectorAll("table.counts")].filter(t =>
      getComputedStyle(t.parentElement).overflowX !== "auto").length,
  tick: Math.min(...[...document.querySelectorAll("svg.chart text.tick")].map(
      t => t.getBoundingClientRect().height))})"""
PHONE = 390
DESKTOP = 1280
# Whether a page fits its window and reads there: how far it runs past the
# window's width, the smallest chart text as drawn (its font size times
# the scale its SVG is drawn at, in CSS pixels) and the label of the chart
# that holds it, the most lines (and legend keys) one chart draws, and the
# figures of the tables: how many there are and how many show no spread
# beside them without hovering (an err% in grey, in the cell itself).
FIT = """(() => {
  const svgs = [...document.querySelectorAll("svg.chart")].filter(s => !s.ownerSVGElement);
  let smallest = Infinity, where = "";
  for (const svg of svgs) {
    const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
    for (const t of svg.querySelectorAll("text")) {
      const px = parseFloat(getComputedStyle(t).fontSize) * scale;
      if (t.textContent.trim() && px < smallest) {
        smallest = px; where = svg.getAttribute("aria-label");
      }
    }
  }
  const figures = [...document.querySelectorAll(".scroll table:not(.counts) tbody td")].filter(
      td => td.cellIndex > 0 && td.textContent.trim());
  const bare = figures.filter(td => {
    const e = td.querySelector(".e");
    if (!e || !/^±(\d|\?)/.test(e.textContent.trim())) return true;
    const box = e.getBoundingClientRect(), colour = getComputedStyle(e).color;
    const [r, g, b] = colour.match(/\d+/g).map(Number);
    return box.width === 0 || !(r === g && g === b && r > 60 && r < 200);
  });
  return {overflow: document.documentElement.scrollWidth - window.innerWidth,
          text: smallest, where,
          series: Math.max(0, ...svgs.map(s => s.querySelectorAll("g.series").length)),
          keys: Math.max(0, ...svgs.map(s => s.querySelectorAll("g.key").length)),
          figures: figures.length, bare: bare.length};
})()"""

# A report's first screen (the top SCREEN CSS px, a phone's height): how
# far down its ranking's first row ends; where each part of how the run was
# made lies (its lists of facts and its warnings: "closed" in a closed
# <details>, drawn nowhere); how many summaries of folded parts are drawn;
# and how tall the set-up is once a reader clicks its summary, as a click
# opens a <details> with no script (closed again after).
SCREEN = 844
# Where compare.html's list of what moved ends, how many lines it has, and
# where the suite-wide geometric mean begins.
COMPARE_FIRST = """(() => {
  const moves = document.querySelector("ul.moves");
  const mean = [...document.querySelectorAll("p")].find(p => p.textContent.includes("suite-wide"));
  return {moves: moves.querySelectorAll("li").length,
          bottom: moves.getBoundingClientRect().bottom,
          mean: mean ? mean.getBoundingClientRect().top : 1e9};
})()"""
FIRST_SCREEN = """(() => {
  const rank = document.querySelector("table.rank tr");
  const where = [...document.querySelectorAll("ul.facts, p.warning")].map(e => {
    const fold = e.closest("details");
    return fold === null ? "not folded" : fold.open ? "open" :
        e.checkVisibility() ? "drawn" : "closed";
  });
  const summaries = [...document.querySelectorAll("details > summary")].filter(
      s => s.getBoundingClientRect().height > 0).length;
  const summary = document.querySelector("details#setup > summary");
  summary.click();
  const opened = document.querySelector("details#setup ul.facts").getBoundingClientRect().height;
  summary.click();
  return {rank: rank && rank.getBoundingClientRect().bottom, where, summaries, opened};
})()"""


def twin_presets(run_dir: str, out_dir: str) -> str:
    """report.html of run_dir's cells under a second preset as well (its
    times 1.1 times as long): a page of two presets by each allocator, made
    without building a second toolchain."""
    from seqbench_report.commands import export
    from seqbench_report.writers import page, report
    from seqbench_report.judgement.summary import summarize_run
    results, context = export.load(run_dir)
    first = context["run"]["presets"][0]
    results.measurements += [dataclasses.replace(m, preset="twin",
                                                 us=None if m.us is None else m.us * 1.1)
                             for m in results.measurements]
    context["run"]["presets"] = [first, "twin"]
    context["presets"]["twin"] = context["presets"][first]
    cells = summarize_run(results.measurements, context)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "report.html")
    page.write(path, page.report_page(cells, context, report.run_state(results),
                                      results.complete))
    return path


def chromium_and_programs(wanted, every):
    """Chromium, the build's bin directory and which of the wanted programs
    it has built; the test is skipped without Chromium, or without any of
    them (every: without all of them)."""
    chromium = find_chromium()
    if chromium is None:
        raise unittest.SkipTest("chromium is not installed (Debian package chromium; "
                                "tools/test installs it)")
    bin_dir = os.environ.get("SEQBENCH_BIN_DIR")
    exes = [e for e in built_programs(bin_dir) if e in wanted] \
        if bin_dir and os.path.isdir(bin_dir) else []
    if not exes or (every and len(exes) < len(wanted)):
        raise unittest.SkipTest("SEQBENCH_BIN_DIR has no built "
                                + (" and " if every else " or ").join(wanted))
    return chromium, bin_dir, exes


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium, bin_dir, exes = chromium_and_programs(EXES, every=False)
        cls.tmp = tempfile.mkdtemp(prefix="seqbench-report-browser-")
        cls.artifacts = os.environ.get("SEQBENCH_ARTIFACT_DIR") or cls.tmp
        os.makedirs(cls.artifacts, exist_ok=True)
        # A second allocator where one can be preloaded: its chart over the first.
        cls.allocators = ["glibc"] + (["jemalloc"] if preloadable(bin_dir, exes) else [])
        cls.runs = []
        for name in ("a", "b"):
            out = os.path.join(cls.tmp, name)
            err = io.StringIO()
            status = main(["run", "--bin-dir", bin_dir, "--preset", "built", "--programs",
                           ",".join(exes), "--sizes", "10,100,1000,10000,100000", "--elements",
                           "2000", "--repeat", "3", "--quadratic-limit", "100", "--allocator",
                           ",".join(cls.allocators), "--out", out],
                          out=io.StringIO(), err=err)
            assert status == 0, err.getvalue()
            cls.runs.append(out)
        cls.exes = exes
        # A counts run of the same programs, where this machine can count them.
        cls.counted = None
        if (counts.valgrind_version() and counts.marked(launch.build_dir_of(bin_dir))
                and not counts.build_refusal(launch.build_dir_of(bin_dir))):
            cls.counted = os.path.join(cls.tmp, "counts")
            err = io.StringIO()
            status = main(["run", "--measure", "counts", "--bin-dir", bin_dir, "--preset",
                           "built", "--programs", ",".join(exes), "--sizes", "10,100,1000",
                           "--elements", "2000", "--quadratic-limit", "100", "--repeat", "2",
                           "--no-plots", "--out", cls.counted], out=io.StringIO(), err=err)
            assert status == 0, err.getvalue()
        err = io.StringIO()
        cls.compare = os.path.join(cls.tmp, "compare")
        assert main(["compare", *cls.runs, "--out", cls.compare], out=io.StringIO(),
                    err=err) == 0, err.getvalue()

        cls.twin = twin_presets(cls.runs[0], os.path.join(cls.tmp, "twin"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def load(self, path, screenshot, width=None, script=NARROW, height=None):
        """The page's charts, whether it shows Japanese, its title and the
        browser's problems; at width (CSS pixels; a phone's below 500) also
        what script finds, last. height: the screenshot shows the top height
        CSS px only (a first screen), not the whole page."""
        with Browser(self.chromium) as browser:
            session = browser.open(path)
            narrow = []
            if width:
                browser.send("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": 844, "deviceScaleFactor": 1,
                              "mobile": width < 500}, session=session)
                narrow = [browser.evaluate(session, script)]
            charts = browser.evaluate(session, CHARTS)
            japanese = browser.evaluate(session, JAPANESE)
            title = browser.evaluate(session, "document.title")
            browser.screenshot(session, os.path.join(self.artifacts, screenshot), 0, height)
            return (charts, japanese, title, browser.problems(), *narrow)

    def test_report_html(self):
        charts, japanese, title, problems = self.load(
            os.path.join(self.runs[0], "report.html"), "report.png")
        self.assertEqual(problems, [])
        self.assertEqual(title, "seqbench report")
        self.assertFalse(japanese, "a Japanese label where a person reads")
        # Per program, a chart per allocator and group of cases (seqbench1's
        # quadratic sorts apart from the others): time per element, each
        # case over its baseline and, with two allocators, each case over the
        # first allocator; then a chart per allocator of the runs at the
        # largest n.
        v = len(self.allocators)
        expected = []
        for e in self.exes:
            parts = 2 if e.startswith("seqbench1") else 1
            expected += [e] * (parts * (3 * v - 1) + v)
        # (The label begins with the executable, then its variant, group or figure.)
        self.assertEqual([re.split(r"[ ,:]", c["label"])[0] for c in charts], expected)
        for c in charts:
            with self.subTest(chart=c["label"]):
                self.assertGreater(c["width"], 300)
                self.assertGreater(c["height"], 150)
                self.assertGreaterEqual(c["points"], 4)           # 4 cases at least
                self.assertEqual(c["outside"], 0)
                if "every run" not in c["label"]:
                    self.assertGreaterEqual(c["lines"], 3)
        self.assertTrue(os.path.getsize(os.path.join(self.artifacts, "report.png")) > 10_000)

    def test_report_html_opens_with_its_results(self):
        """report.html of a real run on a phone and on a desktop: the first
        screen reaches past the ranking's first row, and how the run was made
        (its facts, its noise, its warnings) is folded in closed <details>
        whose summaries are drawn; a click on one opens it."""
        path = os.path.join(self.runs[0], "report.html")
        for width in (PHONE, DESKTOP):
            with self.subTest(width=width):
                shot = f"report-first-screen-{width}.png"
                *_, problems, first = self.load(path, shot, width, FIRST_SCREEN, SCREEN)
                self.assertEqual(problems, [])
                self.assertIsNotNone(first["rank"])
                self.assertLessEqual(first["rank"], SCREEN)
                # The set-up's facts and the noise at least (the advice and the
                # warnings as the machine calls for them), each folded and closed;
                # with the legend of the marks, their summaries drawn.
                self.assertGreaterEqual(len(first["where"]), 2)
                self.assertEqual(set(first["where"]), {"closed"})
                self.assertGreaterEqual(first["summaries"], 3)
                self.assertGreater(first["opened"], 50)
                self.assertGreater(os.path.getsize(os.path.join(self.artifacts, shot)), 10_000)

    def test_pages_fit_the_window(self):
        """report.html of two presets by two allocators (where a second can
        be preloaded) and compare.html, at a desktop's and a phone's width:
        no wider than the window, no chart text under 11 CSS px, at most 8
        lines to a chart, and every figure of the report's tables with its
        spread beside it."""
        pages = (("report", self.twin), ("compare", os.path.join(self.compare, "compare.html")))
        for name, path in pages:
            for width in (DESKTOP, PHONE):
                with self.subTest(page=name, width=width):
                    *_, problems, fit = self.load(path, f"{name}-{width}.png", width, FIT)
                    self.assertEqual(problems, [])
                    self.assertLessEqual(fit["overflow"], 0)
                    self.assertGreaterEqual(fit["text"], 11, fit["where"])
                    self.assertLessEqual(fit["series"], 8)
                    self.assertLessEqual(fit["keys"], 8)
                    if name == "report":
                        self.assertGreater(fit["figures"], 0)
                        self.assertEqual(fit["bare"], 0)

    def test_counts_report_html(self):
        if self.counted is None:
            self.skipTest("valgrind is not installed or the build does not mark its timed "
                          "intervals for callgrind")
        page = os.path.join(self.counted, "report.html")
        charts, japanese, title, problems = self.load(page, "counts-report.png")
        self.assertEqual(problems, [])
        self.assertFalse(japanese, "a Japanese label where a person reads")
        # Per program: estimated cycles, each case over its baseline, mispredicted branches;
        # seqbench1's eleven cases in two charts of each, as its times are drawn.
        groups = {"seqbench1-int": ["seqbench1-int, the quadratic sorts",
                                    "seqbench1-int, the other sorts"]}
        self.assertEqual([c["label"].split(":")[0] for c in charts],
                         [g for e in self.exes for _ in range(3) for g in groups.get(e, [e])])
        for c in charts:
            with self.subTest(chart=c["label"]):
                self.assertGreaterEqual(c["points"], 2 * 4)      # 4 cases at 2 sizes at least
                self.assertEqual(c["outside"], 0)
                self.assertGreater(c["width"], 300)
        # On a phone: nothing runs past the page, the tables scroll in their boxes, and
        # the charts keep their labels readable rather than shrink to fit.
        *_, problems, narrow = self.load(page, "counts-report-phone.png", PHONE)
        self.assertEqual(problems, [])
        self.assertEqual((narrow["overflow"], narrow["loose"]), (0, 0))
        self.assertGreaterEqual(narrow["tick"], 8)

    def test_compare_html_opens_with_what_moved(self):
        """compare.html on a phone: its first screen holds the answer, the
        list of what moved, before the suite-wide geometric mean."""
        *_, problems, first = self.load(os.path.join(self.compare, "compare.html"),
                                        "compare-first-screen.png", PHONE, COMPARE_FIRST, SCREEN)
        self.assertEqual(problems, [])
        self.assertGreater(first["moves"], 0)
        self.assertLessEqual(first["bottom"], SCREEN)
        self.assertLess(first["bottom"], first["mean"])

    def test_compare_html(self):
        charts, japanese, title, problems = self.load(
            os.path.join(self.compare, "compare.html"), "compare.png")
        self.assertEqual(problems, [])
        self.assertEqual(title, "seqbench compare")
        self.assertFalse(japanese, "a Japanese label where a person reads")
        self.assertEqual(len(charts), 1)
        cells = len(support.read_text(os.path.join(self.compare, "compare.csv")).splitlines()) - 1
        self.assertEqual((charts[0]["points"], charts[0]["outside"]), (cells, 0))
        self.assertGreater(charts[0]["width"], 300)


# The flame graphs of a counts page: per graph its label, its size, how
# many boxes it draws and how many lie outside it (or have no width), how
# many boxes carry no hover text, and whether its box scrolls sideways;
# and how far the page runs past its width.
FLAMES = """({overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
  graphs: [...document.querySelectorAll("svg.flame")].map(svg => {
    const frame = svg.getBoundingClientRect();
    const boxes = [...svg.querySelectorAll("g.box rect")].map(r => r.getBoundingClientRect());
    const outside = boxes.filter(b => b.width <= 0 || b.left < frame.left - 0.5 ||
        b.right > frame.right + 0.5 || b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5);
    const untitled = [...svg.querySelectorAll("g.box")].filter(g =>
        !(g.querySelector(":scope > title") || {}).textContent);
    const box = svg.parentElement;
    return {label: svg.getAttribute("aria-label"), width: frame.width, height: frame.height,
            boxes: boxes.length, outside: outside.length, untitled: untitled.length,
            scrolls: getComputedStyle(box).overflowX === "auto",
            clipped: box.scrollWidth > box.clientWidth + 1};
  }),
  leading: document.querySelectorAll("table.leading tbody tr").length})"""
FLAME_EXES = ("seqbench1-int", "seqbench4-smpclass")


def counted_set_up(cls, exes, prefix: str) -> str:
    """A browser test class of counts runs: Chromium and the built programs
    (skipped without either, or without callgrind and a build that marks
    its intervals), a temporary directory and where screenshots go; the
    directory of the programs."""
    cls.chromium, bin_dir, _ = chromium_and_programs(exes, every=True)
    if not (counts.valgrind_version() and counts.marked(launch.build_dir_of(bin_dir))
            and not counts.build_refusal(launch.build_dir_of(bin_dir))):
        raise unittest.SkipTest("valgrind is not installed or the build does not mark "
                                "its timed intervals for callgrind")
    cls.tmp = tempfile.mkdtemp(prefix=prefix)
    cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
    cls.artifacts = os.environ.get("SEQBENCH_ARTIFACT_DIR") or cls.tmp
    os.makedirs(cls.artifacts, exist_ok=True)
    return bin_dir


class FlameGraphs(unittest.TestCase):
    """report.html of a small real counts run with its kept records, at a
    desktop's and a phone's width: a flame graph per case at the largest n,
    every box within its SVG and titled, and on a phone the graphs scroll
    in their own boxes while the page keeps to its width."""

    @classmethod
    def setUpClass(cls):
        bin_dir = counted_set_up(cls, FLAME_EXES, "seqbench-report-flame-")
        cls.page = os.path.join(cls.tmp, "counts", "report.html")
        err = io.StringIO()
        status = main(["run", "--measure", "counts", "--bin-dir", bin_dir, "--preset", "built",
                       "--programs", ",".join(FLAME_EXES), "--sizes", "10,100", "--elements",
                       "1000", "--no-plots", "--out", os.path.dirname(cls.page)],
                      out=io.StringIO(), err=err)
        assert status == 0, err.getvalue()

    def look(self, width):
        with Browser(self.chromium) as browser:
            session = browser.open(self.page)
            browser.send("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": 844, "deviceScaleFactor": 1,
                          "mobile": width < 500}, session=session)
            found = browser.evaluate(session, FLAMES)
            top = browser.evaluate(
                session, "document.querySelector('svg.flame').closest('.flamecase')"
                ".getBoundingClientRect().top + window.scrollY - 60")
            shot = f"flame-{width}.png"
            browser.screenshot(session, os.path.join(self.artifacts, shot), top, 1400)
            self.assertGreater(os.path.getsize(os.path.join(self.artifacts, shot)), 10_000)
            return found, browser.problems()

    def test_flame_graphs_at_a_desktops_and_a_phones_width(self):
        for width in (DESKTOP, PHONE):
            with self.subTest(width=width):
                found, problems = self.look(width)
                self.assertEqual(problems, [])
                self.assertLessEqual(found["overflow"], 0)
                graphs = found["graphs"]
                # seqbench1's eleven cases and seqbench4's, each at n = 100 only.
                self.assertGreater(len([g for g in graphs
                                        if g["label"].startswith("seqbench1-int,")]), 10)
                self.assertGreater(len([g for g in graphs
                                        if g["label"].startswith("seqbench4-smpclass,")]), 0)
                self.assertTrue(all("n = 100," in g["label"] for g in graphs))
                self.assertGreater(found["leading"], len(graphs))
                for g in graphs:
                    with self.subTest(graph=g["label"]):
                        self.assertGreaterEqual(g["boxes"], 3)   # interval, holder, a sort
                        self.assertEqual((g["outside"], g["untitled"]), (0, 0))
                        self.assertGreaterEqual(g["width"], 900)  # not shrunk to fit
                        self.assertTrue(g["scrolls"])
                        # A phone's page is narrower than a graph: its own box scrolls.
                        self.assertEqual(g["clipped"], width < 900)


class DifferentialFlameGraphs(unittest.TestCase):
    """compare.html of a counts run against its copy whose kept record of
    one cell has its costliest function do more and the next one less: the
    cell's differential flame graph, its boxes within it and titled with
    both sides, a red box and a blue one, at a desktop's and a phone's
    width, the graph scrolling in its own box on a phone."""

    @classmethod
    def setUpClass(cls):
        bin_dir = counted_set_up(cls, ("seqbench1-int",), "seqbench-report-flame-diff-")
        a, b = os.path.join(cls.tmp, "a"), os.path.join(cls.tmp, "b")
        err = io.StringIO()
        status = main(["run", "--measure", "counts", "--bin-dir", bin_dir, "--preset", "built",
                       "--programs", "seqbench1-int", "--sizes", "10,100", "--elements", "1000",
                       "--no-plots", "--out", a], out=io.StringIO(), err=err)
        assert status == 0, err.getvalue()
        shutil.copytree(a, b)
        result = comparison.compare(a, b)
        target = next(c for c in result.counts if c.case == "comb sort" and c.size == 100)
        rel = target.b.profiles[0]
        own = sorted(profiles.read(b, rel).functions.values(),
                     key=lambda f: -f.self_events.get("Ir", 0))
        add_instructions(os.path.join(b, rel), own[0].name, 5000)
        add_instructions(os.path.join(b, rel), own[1].name, -(own[1].self_events["Ir"] // 2))
        target.beyond = {changes.FIGURE: 1.5}
        result.function_changes = changes.changes(result.counts, a, b)
        cls.page = os.path.join(cls.tmp, "compare.html")
        with open(cls.page, "w", encoding="utf-8") as f:
            f.write(compare_page.compare_page(result, a, b, result.differences(),
                                              result.geometric_mean()))

    def test_the_graph_at_a_desktops_and_a_phones_width(self):
        for width in (DESKTOP, PHONE):
            with self.subTest(width=width), Browser(self.chromium) as browser:
                session = browser.open(self.page)
                browser.send("Emulation.setDeviceMetricsOverride",
                             {"width": width, "height": 844, "deviceScaleFactor": 1,
                              "mobile": width < 500}, session=session)
                found = browser.evaluate(session, FLAMES)
                fills = browser.evaluate(session, "[...document.querySelectorAll("
                                         "'svg.flame g.box rect')].map(r => r.getAttribute("
                                         "'fill'))")
                titles = browser.evaluate(session, "[...document.querySelectorAll("
                                          "'svg.flame g.box > title')].map(t => t.textContent)")
                top = browser.evaluate(session, "document.querySelector('svg.flame')"
                                       ".closest('.flamecase').getBoundingClientRect().top"
                                       " + window.scrollY - 140")
                shot = os.path.join(self.artifacts, f"flame-diff-{width}.png")
                browser.screenshot(session, shot, top, 900)
                self.assertGreater(os.path.getsize(shot), 10_000)
                self.assertEqual(browser.problems(), [])
                self.assertLessEqual(found["overflow"], 0)
                (graph,) = found["graphs"]
                self.assertTrue(graph["label"].startswith("seqbench1-int, comb sort, n = 100"))
                self.assertGreaterEqual(graph["boxes"], 3)
                self.assertEqual((graph["outside"], graph["untitled"]), (0, 0))
                self.assertTrue(graph["scrolls"])
                self.assertEqual(graph["clipped"], width < 900)
                self.assertTrue(any(f.startswith(f"hsl({flame_diff.COSTLIER_HUE},") for f in fills))
                self.assertTrue(any(f.startswith(f"hsl({flame_diff.CHEAPER_HUE},") for f in fills))
                self.assertTrue(any("own instructions per element: A " in t
                                    and "% of the cell's change" in t for t in titles), titles)


if __name__ == "__main__":
    unittest.main()
