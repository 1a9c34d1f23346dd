// A timed sort whose calls are known in advance, for the tests of the costs
// per function.
//
//   counts_sort_probe N...
//
// Runs one case per argument through the programs' own case frame and
// interval marks: an insertion sort of N ints in descending order, which
// compares every pair once, so that its comparator, a function of its own,
// is called exactly N(N-1)/2 times. Prints one line per case: its place, N
// and the comparisons counted, so that the output says it too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/case_frame.hpp"
#include "common/program_exit.hpp"
#include "common/timed_interval.hpp"

namespace {

std::size_t comparisons = 0;

// The comparator: never inlined, so that callgrind sees every call; each call
// costs the same instructions.
__attribute__((noinline)) bool probe_less(const int* a, const int* b) {
  ++comparisons;
  return *a < *b;
}

// Insertion sort: element k is compared with each of the k before it (all
// greater, in a descending input) and moves past them.
__attribute__((noinline)) void probe_sort(int* first, std::size_t n) {
  for (std::size_t k = 1; k < n; ++k) {
    const int value = first[k];
    std::size_t j = k;
    while (j > 0 && probe_less(&value, &first[j - 1])) {
      first[j] = first[j - 1];
      --j;
    }
    first[j] = value;
  }
}

int run(int argc, char** argv) {
  for (int k = 1; k < argc; ++k) {
    char* end = nullptr;
    const std::size_t n = std::strtoull(argv[k], &end, 10);
    if (end == argv[k] || *end != '\0') {
      std::fprintf(stderr, "counts_sort_probe: not a number: %s\n", argv[k]);
      return 2;
    }
    const double counted = run_case_frame([n] {
      std::vector<int> values(n);
      for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<int>(n - i);
      comparisons = 0;
      const std::uint64_t t0 = interval_begin();
      probe_sort(values.data(), n);
      const std::uint64_t t1 = interval_end();
      static_cast<void>(t1 - t0);
      for (std::size_t i = 1; i < n; ++i)
        if (values[i - 1] > values[i]) return -1.0;
      return static_cast<double>(comparisons);
    });
    std::printf("case %d: n %zu, compared %.0f\n", k, n, counted);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, run); }
