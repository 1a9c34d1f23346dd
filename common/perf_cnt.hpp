// High-resolution tick counter: the programs' only clock.
//
// On Windows a tick is a count of QueryPerformanceCounter, at the rate that
// QueryPerformanceFrequency reports; elsewhere it is a count of
// CLOCK_MONOTONIC in nanoseconds. This header is the one place that chooses.
// Only differences of two ticks of one run mean anything: elapsed seconds are
// double(t1 - t0) / double(PerfCnt_tickPerSec() * repetitions).
#ifndef SEQBENCH_COMMON_PERF_CNT_HPP
#define SEQBENCH_COMMON_PERF_CNT_HPP

#include <cstdint>

#if defined(_WIN32)

#include "common/windows_api.hpp"

// Reads the counter. Inline so that the timed intervals hold nothing but the
// counter query itself; the query's result is not examined.
inline std::uint64_t PerfCnt_getTick() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

namespace detail {

// Stores the counter's fixed rate in counts per second; the query's result is
// not examined.
inline void perf_cnt_query_frequency(std::uint64_t* frequency) {
  LARGE_INTEGER rate;
  QueryPerformanceFrequency(&rate);
  *frequency = static_cast<std::uint64_t>(rate.QuadPart);
}

}  // namespace detail

#else

#include <ctime>

// Reads the counter. Inline so that the timed intervals hold nothing but the
// clock query itself; the query's result code is not examined.
inline std::uint64_t PerfCnt_getTick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

namespace detail {

// PerfCnt_getTick() counts nanoseconds, whatever the clock's own resolution.
inline void perf_cnt_query_frequency(std::uint64_t* frequency) {
  *frequency = 1000000000u;
}

}  // namespace detail

#endif

// Ticks per second. Obtained from the platform at the first call and cached;
// a platform answer of 0 is not cached, so the next call asks again.
std::uint64_t PerfCnt_tickPerSec();

#endif  // SEQBENCH_COMMON_PERF_CNT_HPP
