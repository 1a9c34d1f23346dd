#include "common/perf_cnt.hpp"

#include <gtest/gtest.h>

TEST(PerfCnt, TicksNeverDecrease) {
  std::uint64_t previous = PerfCnt_getTick();
  for (int k = 0; k < 100000; ++k) {
    std::uint64_t now = PerfCnt_getTick();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(PerfCnt, FrequencyIsNanosecondsAndStable) {
  std::uint64_t first = PerfCnt_tickPerSec();
  EXPECT_EQ(first, 1000000000u);
  EXPECT_EQ(PerfCnt_tickPerSec(), first);
}
