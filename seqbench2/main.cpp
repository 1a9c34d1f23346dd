// seqbench2: the sort-interface benchmark.
//
// Times the standard library's sort, quick_sort and bidi_quick_sort, each in
// its two-argument form (natural order) and its three-argument form (an
// explicit std::less), on the same pseudo-random blocks of TYPE.
//
//   seqbench2 [size [count]]
//
// size elements per sort (default 100), count sorts per case (default 1). Each
// case prints one line with the average time of one sort.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/case_frame.hpp"
#include "common/element_type.hpp"
#include "common/perf_cnt.hpp"
#include "common/program_exit.hpp"
#include "common/quick_sort.hpp"
#include "common/read_number.hpp"
#include "seqbench2/cases.hpp"
#include "seqbench2/texts.hpp"

namespace {

// One case in its own frame, then its line. A failed allocation ends the run
// with "not enough memory.\n" after the lines already printed.
template <class Sort>
void run_case(const char* label, std::size_t size, std::size_t count,
              std::uint64_t total, Sort sort) {
  const double elapsed =
      run_case_frame([&] { return elapsed_ticks<TYPE>(size, count, total, sort); });
  const double divisor = static_cast<double>(
      PerfCnt_tickPerSec() * static_cast<std::uint64_t>(count));
  std::printf(result_format, label, elapsed * 1000000 / divisor,
              elapsed / divisor);
}

int run(int argc, char** argv) {
  int size = 100;
  int count = 1;
  if ((argc > 1 && !read_number(argv[1], size)) ||
      (argc > 2 && !read_number(argv[2], count))) {
    std::fputs(usage_text, stdout);
    return 1;
  }
  std::printf(header_format, size, count);

  // Formed in 64 bits: two counts up to 2^31 - 1 never wrap here, and a total
  // the vector cannot hold is refused by fill_values().
  const std::uint64_t total =
      static_cast<std::uint64_t>(size) * static_cast<std::uint64_t>(count);
  const std::size_t n = static_cast<std::size_t>(size);
  const std::size_t c = static_cast<std::size_t>(count);

  run_case(std_sort2_label, n, c, total,
           [](TYPE* first, TYPE* last) { std::sort(first, last); });
  run_case(std_sort3_label, n, c, total, [](TYPE* first, TYPE* last) {
    std::sort(first, last, std::less<TYPE>());
  });
  run_case(quick_sort2_label, n, c, total,
           [](TYPE* first, TYPE* last) { quick_sort(first, last); });
  run_case(quick_sort3_label, n, c, total, [](TYPE* first, TYPE* last) {
    quick_sort(first, last, std::less<TYPE>());
  });
  run_case(bidi_quick_sort2_label, n, c, total,
           [](TYPE* first, TYPE* last) { bidi_quick_sort(first, last); });
  run_case(bidi_quick_sort3_label, n, c, total, [](TYPE* first, TYPE* last) {
    bidi_quick_sort(first, last, std::less<TYPE>());
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, run); }
