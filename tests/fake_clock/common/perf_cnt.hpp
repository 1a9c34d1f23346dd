// Stand-in for the tick counter in a test build of a program: this directory
// comes first on the include path, so the program's
// #include "common/perf_cnt.hpp" finds this header (see fake_clock.cpp).
#ifndef SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP
#define SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP

#include <cstdint>

// The number of earlier reads, plus 1000000 for every heap allocation or
// release since the process started: two reads around work that neither
// allocates nor frees differ by exactly 1.
std::uint64_t PerfCnt_getTick();

// Always 4.
std::uint64_t PerfCnt_tickPerSec();

#endif  // SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP
