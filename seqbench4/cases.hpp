// The six timed cases of seqbench4 for the build's element type TYPE, and the
// frame they share. Each takes the element count n, the repetition count r and
// the seed, and returns the seconds one sort took on average: the summed
// ticks of the r repetitions over (r * ticks per second), NaN when r is 0.
#ifndef SEQBENCH4_CASES_HPP
#define SEQBENCH4_CASES_HPP

#include <cstdint>
#include <cstdlib>

#include "common/perf_cnt.hpp"
#include "common/timed_interval.hpp"

// The mean: the tick total over r sorts, divided once. r = 0 gives 0 / 0.
inline double seconds_per_sort(std::uint64_t ticks, std::uint32_t r) {
  return static_cast<double>(ticks) /
         static_cast<double>(static_cast<std::uint64_t>(r) * PerfCnt_tickPerSec());
}

// The frame every case shares: seed once, then r repetitions, each with fresh
// containers (a State) that build fills before the first tick, sort works on
// between the two ticks, and check inspects after the second. The State is
// destroyed at the end of its repetition, after the check, outside the
// interval.
template <class State, class Build, class Sort, class Check>
double time_case(std::uint32_t r, unsigned seed, Build build, Sort sort, Check check) {
  std::srand(seed);
  std::uint64_t total = 0;
  for (std::uint32_t rep = 0; rep < r; ++rep) {
    State state;
    build(state);
    const std::uint64_t t0 = interval_begin();
    sort(state);
    const std::uint64_t t1 = interval_end();
    total += t1 - t0;
    check(state);
  }
  return seconds_per_sort(total, r);
}

// Case 1: the value vector grows while it is filled (no capacity reserved);
// the pointer vector is made, filled and sorted inside the interval and freed
// after it, before the values.
double run_pointer_sort(std::uint32_t n, std::uint32_t r, unsigned seed);

// Case 2: the values themselves are sorted, in a vector reserved to n.
double run_value_sort(std::uint32_t n, std::uint32_t r, unsigned seed);

// Case 3: the whole rebuild by pointer sort is timed, including the release
// of the old values and of the pointer vector.
double run_pointer_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed);

// Case 4: a vector of shared pointers, each object and its count block made
// before the interval; every comparison copies two shared pointers.
double run_shared_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed);

#if defined(SEQBENCH_TYPE_SMPCLASS)
// Case 5: as case 4, with the count inside the record and plain increments.
double run_intrusive_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed);

// Case 6: the rebuild of the intrusive-pointer vector from a raw-pointer sort
// is timed whole; afterwards every record must again be held exactly once.
double run_intrusive_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed);
#endif

#endif  // SEQBENCH4_CASES_HPP
