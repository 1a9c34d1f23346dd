"""The report tool's structure, drawn from its own imports (tools/layers-check):
every import points down the layers (commands, writers, judgement,
measurement, storage, core), none stands inside a function, none takes a
private name of another module, no command imports another, no two modules
need each other, and no module grows past what one reader can hold."""
import os
import runpy
import unittest

import support

CHECK = runpy.run_path(os.path.join(support.TOOLS, "layers-check"), run_name="layers_check")


class Layers(unittest.TestCase):
    def test_the_rules_of_the_layers_hold(self):
        figures = CHECK["figures"]()
        # Every layer is there and holds modules: the check read the package.
        self.assertEqual(set(figures["layers"]) - {"(top)"}, set(CHECK["LAYERS"]))
        for rule in CHECK["BROKEN"]:
            with self.subTest(rule):
                self.assertEqual(figures[rule], [])

    def test_an_import_that_points_up_or_closes_a_circle_is_seen(self):
        # A writer importing a command, and the command importing it back.
        graph = {"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}
        self.assertEqual(CHECK["circles"](graph), [["a", "b", "c"]])
        self.assertEqual(CHECK["layer"]("seqbench_report.writers.page"), "writers")
        self.assertEqual(CHECK["layer"]("seqbench_report.cli"), "(top)")
