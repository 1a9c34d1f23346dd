// High-resolution tick counter: the programs' only clock.
//
// A tick is a count of CLOCK_MONOTONIC in nanoseconds. Only differences of two
// ticks of one run mean anything: elapsed seconds are
// double(t1 - t0) / double(PerfCnt_tickPerSec() * repetitions).
#ifndef SEQBENCH_COMMON_PERF_CNT_HPP
#define SEQBENCH_COMMON_PERF_CNT_HPP

#include <cstdint>
#include <ctime>

// Reads the counter. Inline so that the timed intervals hold nothing but the
// clock query itself; the query's result code is not examined.
inline std::uint64_t PerfCnt_getTick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Ticks per second. Obtained from the platform at the first call and cached;
// a platform answer of 0 is not cached, so the next call asks again.
std::uint64_t PerfCnt_tickPerSec();

#endif  // SEQBENCH_COMMON_PERF_CNT_HPP
