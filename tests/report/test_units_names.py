"""How a figure reads (units scaled to the value, three significant
digits) and the English name of every case."""
import unittest

import support  # noqa: F401
from seqbench_report.core.names import ENGLISH, english
from seqbench_report.core.programs import PROGRAMS
from seqbench_report.core.units import (percent_text, ratio_text, rough_percent, size_text,
                                        time_text)


class Units(unittest.TestCase):
    def test_times_scale_to_their_unit_with_three_significant_digits(self):
        for ns, text in ((None, "—"), (0.0, "0 ns"), (0.000846, "0.000846 ns"),
                         (0.846, "0.846 ns"), (84.64, "84.6 ns"), (100, "100 ns"),
                         (999.4, "999 ns"), (999.6, "1.00 µs"), (1234.5, "1.23 µs"),
                         (99_950, "100 µs"), (228_894_673, "229 ms"), (999_999_999, "1.00 s"),
                         (5e9, "5.00 s"), (1.234e12, "1230 s"), (float("inf"), "∞")):
            with self.subTest(ns=ns):
                self.assertEqual(time_text(ns), text)

    def test_ratios_spreads_and_sizes(self):
        for value, text in ((1.9, "1.90×"), (0.6321, "0.632×"), (123.4, "123×"),
                            (9.996, "10.0×"), (1.0, "1.00×"), (None, "—")):
            with self.subTest(ratio=value):
                self.assertEqual(ratio_text(value), text)
        for value, text in ((0.04, "±0.0%"), (3.14, "±3.1%"), (9.96, "±10%"), (12.4, "±12%"),
                            (None, "±?")):
            with self.subTest(percent=value):
                self.assertEqual(percent_text(value), text)
        # A rough share: two digits, and whole numbers from 100% up, never
        # an exponent ('1.1e+02%').
        self.assertEqual([rough_percent(f) for f in (0.031, 0.1234, 0.995, 1.113, 2.303)],
                         ["3.1%", "12%", "100%", "111%", "230%"])
        self.assertEqual([size_text(n) for n in (10, 1000, 2500, 10000, 100000, 10**6)],
                         ["10", "1000", "2500", "10k", "100k", "1M"])


class Names(unittest.TestCase):
    def test_every_label_of_every_program_has_an_english_name(self):
        for program in PROGRAMS.values():
            names = [english(program.name, c.label) for c in program.cases]
            with self.subTest(program=program.name):
                self.assertEqual(set(ENGLISH[program.name]), {c.name for c in program.cases})
                self.assertEqual(len(set(names)), len(names))          # no two alike
                for c, name in zip(program.cases, names):
                    self.assertTrue(name.isascii() and name == name.strip() and name, c.name)
        self.assertEqual(set(ENGLISH), set(PROGRAMS))
        self.assertEqual(english("seqbench3", "list  を quick sort   "), "list quick sort")
        self.assertEqual(english("seqbench9", "odd label "), "odd label")


if __name__ == "__main__":
    unittest.main()
