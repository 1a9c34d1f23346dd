#include "common/perf_cnt.hpp"

namespace {

// 0 until the first PerfCnt_tickPerSec() call has obtained the frequency.
std::uint64_t cached_frequency = 0;

// The counter's fixed rate in counts per second. PerfCnt_getTick() counts
// nanoseconds of CLOCK_MONOTONIC, whatever the clock's own resolution.
void query_frequency(std::uint64_t* frequency) { *frequency = 1000000000u; }

}  // namespace

std::uint64_t PerfCnt_tickPerSec() {
  if (cached_frequency != 0) return cached_frequency;
  query_frequency(&cached_frequency);
  return cached_frequency;
}
