/*
 * Checks the tick counter that timings are computed from: successive reads must not go backwards,
 * and the rate must be the platform's and the same on a second call.
 */
#include "common/perf_cnt.hpp"

#include <gtest/gtest.h>

TEST(PerfCnt, TicksNeverDecrease) {
  std::uint64_t previous = PerfCnt_getTick();
  for (int k = 0; k < 100000; ++k) {
    std::uint64_t now = PerfCnt_getTick();
    // Equal reads pass, since two can fall within one tick; the first step back ends the loop.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

#if defined(_WIN32)
// The rate is the platform's: QueryPerformanceFrequency's, never 0, and ticks
// are the performance counter's own counts.
TEST(PerfCnt, FrequencyIsThePerformanceCountersAndStable) {
  LARGE_INTEGER rate;
  ASSERT_TRUE(QueryPerformanceFrequency(&rate));
  const std::uint64_t first = PerfCnt_tickPerSec();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, static_cast<std::uint64_t>(rate.QuadPart));
  EXPECT_EQ(PerfCnt_tickPerSec(), first);

  LARGE_INTEGER before, after;
  QueryPerformanceCounter(&before);
  // Read between two direct reads of the system's counter, so a different scale or origin would
  // fall outside them.
  const std::uint64_t tick = PerfCnt_getTick();
  QueryPerformanceCounter(&after);
  EXPECT_GE(tick, static_cast<std::uint64_t>(before.QuadPart));
  EXPECT_LE(tick, static_cast<std::uint64_t>(after.QuadPart));
}
#else
TEST(PerfCnt, FrequencyIsNanosecondsAndStable) {
  std::uint64_t first = PerfCnt_tickPerSec();
  EXPECT_EQ(first, 1000000000u);
  EXPECT_EQ(PerfCnt_tickPerSec(), first);
}
#endif
