#include "common/perf_cnt.hpp"

namespace {

// 0 until the first PerfCnt_tickPerSec() call has obtained the frequency.
std::uint64_t cached_frequency = 0;

}  // namespace

std::uint64_t PerfCnt_tickPerSec() {
  if (cached_frequency != 0) return cached_frequency;
  detail::perf_cnt_query_frequency(&cached_frequency);
  return cached_frequency;
}
