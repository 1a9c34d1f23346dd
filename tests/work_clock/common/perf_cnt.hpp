// Stand-in for the tick counter in the work-clock builds of the programs
// (this directory comes first on their include path): a clock that counts
// work instead of time, so that every case's figure tells what the case did.
#ifndef SEQBENCH_TESTS_WORK_CLOCK_PERF_CNT_HPP
#define SEQBENCH_TESTS_WORK_CLOCK_PERF_CNT_HPP

#include <cstdint>

// Work counts one for every call of operator new or operator delete and of
// std::less<SmpClass> (see element_type.hpp here) since the process began,
// or since work_clock_restart(). An end reading (the second, fourth, ...)
// gives the work so far; a start reading gives the value of the end reading
// before it (0 at first). So an interval t1 - t0 counts all the work since
// the previous end tick: the releases after it, the next build, the timed
// work itself.
std::uint64_t PerfCnt_getTick();

// 1000000: a figure in microseconds is work per repetition.
std::uint64_t PerfCnt_tickPerSec();

void work_clock_count_comparison();

// Starts the count and the readings afresh, as a case process forked from
// its parent does.
void work_clock_restart();

#endif  // SEQBENCH_TESTS_WORK_CLOCK_PERF_CNT_HPP
