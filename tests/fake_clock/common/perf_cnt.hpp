// Stand-in for the tick counter in a test build: this directory comes first
// on the include path, so #include "common/perf_cnt.hpp" finds this header.
// The test build defines the two functions: fake_clock.cpp as below, and
// seqbench3_probe.cpp on Windows as its probe's clock.
#ifndef SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP
#define SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP

#include <cstdint>

// fake_clock.cpp: the number of earlier reads, plus 1000000 for every heap
// allocation or release since the process started: two reads around work that
// neither allocates nor frees differ by exactly 1.
std::uint64_t PerfCnt_getTick();

// fake_clock.cpp: always 4.
std::uint64_t PerfCnt_tickPerSec();

#endif  // SEQBENCH_TESTS_FAKE_CLOCK_PERF_CNT_HPP
