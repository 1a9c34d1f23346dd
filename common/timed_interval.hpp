// The two ends of every timed interval of the four programs.
//
//   const std::uint64_t t0 = interval_begin();
//   ... the sorting work ...
//   const std::uint64_t t1 = interval_end();
//
// Each end reads the tick counter. In a build with valgrind's client
// requests (SEQBENCH_CALLGRIND, where valgrind/callgrind.h is installed)
// each end also toggles callgrind's event collection, so that a program run
// under `valgrind --tool=callgrind --collect-atstart=no` counts only what
// lies between the marks: the work and the two tick reads. The marks stand
// outside the ticks: the time between t0 and t1 holds what it holds without
// them. Outside the simulator a client request is a handful of register
// instructions with no effect.
//
// Each case's counts are written out when its body returns
// (count_case_end(), called by the case frame), so that every case of a run
// has a record of its own, named after its place in the run. The record
// says how many intervals the case opened, and is followed by one of the
// same number of empty intervals: what the frame (the marks and the two tick
// reads) costs, so that the tool can take it off the sorting work. In
// seqbench3 and seqbench4 every sort is an interval of its own, and at
// small n the frame is a seventh of what a record counts.
#ifndef SEQBENCH_COMMON_TIMED_INTERVAL_HPP
#define SEQBENCH_COMMON_TIMED_INTERVAL_HPP

#include <cstdint>

#include "common/perf_cnt.hpp"

#if defined(SEQBENCH_CALLGRIND)
#include <valgrind/callgrind.h>
#define SEQBENCH_TOGGLE_COUNTING() CALLGRIND_TOGGLE_COLLECT
#else
#define SEQBENCH_TOGGLE_COUNTING() static_cast<void>(0)
#endif

// Settles the heap before a timed interval: glibc's malloc merges the free
// chunks of its fast bins (those that building a case's data freed) at the
// first request beyond its small sizes, which would otherwise be the
// interval's own first large allocation and count as its work. One such
// request here, outside the interval, pays it before. Elsewhere it does
// nothing.
void settle_heap();

// Numbers the interval about to open among its case's, then settles the
// heap. Out of line, so that every interval's own code is the same call.
void prepare_interval();

// Opens a timed interval: settles the heap, starts counting, then reads the
// first tick.
inline std::uint64_t interval_begin() {
  prepare_interval();
  SEQBENCH_TOGGLE_COUNTING();
  return PerfCnt_getTick();
}

// Closes a timed interval: reads the second tick, then stops counting.
inline std::uint64_t interval_end() {
  const std::uint64_t tick = PerfCnt_getTick();
  SEQBENCH_TOGGLE_COUNTING();
  return tick;
}

// Whether this build marks its timed intervals for callgrind.
constexpr bool counts_marked() {
#if defined(SEQBENCH_CALLGRIND)
  return true;
#else
  return false;
#endif
}

// Under callgrind: writes the counts collected since the last call as one
// record described "case N intervals K", N being the case's 1-based place in
// the run (count_case_begin() numbers them) and K the intervals it opened;
// then opens K empty intervals and writes them as the record "frame N
// intervals K". Anywhere else it does nothing.
void count_case_end();

// Numbers the next case of the run, whose intervals count from zero; the
// case frame calls it before the case.
void count_case_begin();

#endif  // SEQBENCH_COMMON_TIMED_INTERVAL_HPP
