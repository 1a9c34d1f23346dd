// A timed case whose counts are known in advance, for the counts tests.
//
//   counts_probe N...
//
// Runs one case per argument through the programs' own case frame
// (run_case_frame) and marks its timed interval with the programs' own
// interval_begin() and interval_end(). Inside the interval lies a count of a
// volatile from 0 to N; before and after it lies the same count to
// OUTSIDE_STEPS, far more work than any interval of the run holds, which
// callgrind must not count. Prints one line per case: its place, N, and the
// value the inside count ended at (N again), so that the output does not
// depend on the clock or on valgrind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/case_frame.hpp"
#include "common/program_exit.hpp"
#include "common/timed_interval.hpp"

namespace {

// The work outside each interval, before it and after it.
constexpr std::size_t OUTSIDE_STEPS = 1000000;

// Counts a volatile from 0 to n. Every step reads it for the test, reads it
// again, adds one and writes it back, so the compiler can neither fold the
// loop nor unroll it (the number of steps is known only by reading the
// volatile), and every step costs the same instructions and one branch,
// whatever the compiler.
std::size_t count_to(std::size_t n) {
  volatile std::size_t i = 0;
  while (i < n) i = i + 1;
  return i;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    char* end = nullptr;
    const std::size_t n = std::strtoull(argv[k], &end, 10);
    if (end == argv[k] || *end != '\0') {
      std::fprintf(stderr, "counts_probe: not a number: %s\n", argv[k]);
      return 2;
    }
    const double counted = run_case_frame([n] {
      const std::size_t before = count_to(OUTSIDE_STEPS);
      const std::uint64_t t0 = interval_begin();
      const std::size_t inside = count_to(n);
      const std::uint64_t t1 = interval_end();
      const std::size_t after = count_to(OUTSIDE_STEPS);
      static_cast<void>(t1 - t0);
      // The outside counts end where they must, or the figure says so.
      return before == OUTSIDE_STEPS && after == OUTSIDE_STEPS ? static_cast<double>(inside)
                                                               : -1.0;
    });
    std::printf("case %d: n %zu, counted %.0f\n", k, n, counted);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, run); }
