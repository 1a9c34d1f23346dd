"""The runs a sweep is made of: arguments per program and their order."""
import unittest

import support  # noqa: F401
from seqbench_report.measurement.jobs import plan, program_args, repetition_count


class Plan(unittest.TestCase):
    def test_arguments_of_each_program_kind(self):
        sizes = [1000, 10, 100]
        self.assertEqual(program_args("seqbench1-int", sizes, 10000, 100),
                         [["10", "1000", "100", "100", "-na", "1000", "10"]])
        self.assertEqual(program_args("seqbench1-int", sizes, 10000, 0),
                         [["-na", "10", "1000", "100", "100", "1000", "10"]])
        self.assertEqual(program_args("seqbench1-int", sizes, 10000, 1000),
                         [["10", "1000", "100", "100", "1000", "10"]])
        self.assertEqual(program_args("seqbench2-string", sizes, 10000, 100),
                         [["10", "1000"], ["100", "100"], ["1000", "10"]])
        self.assertEqual(program_args("seqbench4-smpclass", [5000], 1000, 100), [["5000", "1"]])
        self.assertEqual([repetition_count(n, 1000) for n in (1, 3, 1000, 999999)],
                         [1000, 333, 1, 1])

    def test_rounds_interleave_programs_and_presets_take_turns(self):
        jobs = plan(["a", "b"], ["seqbench3-int", "seqbench2-int"], [10, 100], 2, 1000, 0)
        self.assertEqual([(j.repetition, j.exe, j.args[0], j.preset) for j in jobs], [
            (1, "seqbench3-int", "10", "a"), (1, "seqbench3-int", "10", "b"),
            (1, "seqbench2-int", "10", "a"), (1, "seqbench2-int", "10", "b"),
            (1, "seqbench2-int", "100", "a"), (1, "seqbench2-int", "100", "b"),
            (2, "seqbench3-int", "10", "b"), (2, "seqbench3-int", "10", "a"),
            (2, "seqbench2-int", "10", "b"), (2, "seqbench2-int", "10", "a"),
            (2, "seqbench2-int", "100", "b"), (2, "seqbench2-int", "100", "a"),
        ])
        self.assertEqual(len({(j.preset, j.raw_name) for j in jobs}), len(jobs))

    def test_allocators_take_turns_under_each_preset_and_rotate_with_them(self):
        jobs = plan(["a", "b"], ["seqbench3-int"], [10], 3, 1000, 0, ["glibc", "jemalloc"])
        self.assertEqual([(j.repetition, j.preset, j.allocator) for j in jobs], [
            (1, "a", "glibc"), (1, "a", "jemalloc"), (1, "b", "glibc"), (1, "b", "jemalloc"),
            (2, "a", "jemalloc"), (2, "b", "glibc"), (2, "b", "jemalloc"), (2, "a", "glibc"),
            (3, "b", "glibc"), (3, "b", "jemalloc"), (3, "a", "glibc"), (3, "a", "jemalloc"),
        ])
        self.assertEqual(jobs[1].raw_name, "jemalloc/seqbench3-int-r1.out")
        self.assertEqual(len({(j.preset, j.raw_name) for j in jobs}), len(jobs))
        # The default allocator alone keeps the layout of raw/ as it was.
        self.assertEqual(plan(["a"], ["seqbench3-int"], [10], 1, 1000, 0)[0].raw_name,
                         "seqbench3-int-r1.out")


if __name__ == "__main__":
    unittest.main()
