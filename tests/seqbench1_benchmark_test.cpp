#include "seqbench1/benchmark.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/perf_cnt.hpp"

namespace {

// What one call of the procedure under time was given.
struct Call {
  const void* block;
  std::size_t n;
  std::vector<double> values;
  unsigned char after[16];  // the bytes behind the block: the spare bytes for the last one
};
std::vector<Call> calls;

template <class T>
void record(T* a, std::size_t n) {
  Call c;
  c.block = a;
  c.n = n;
  c.values.assign(a, a + n);
  std::memcpy(c.after, a + n, sizeof c.after);
  calls.push_back(std::move(c));
}

// Only the ticks at entry and exit of the one call.
std::uint64_t mark_entered, mark_left;
void mark(int*, std::size_t) {
  mark_entered = PerfCnt_getTick();
  mark_left = PerfCnt_getTick();
}

template <class T>
std::vector<double> generated(int seed, std::size_t total) {
  std::srand(seed);
  std::vector<double> v;
  for (std::size_t i = 0; i < total; ++i) v.push_back(static_cast<double>(static_cast<T>(std::rand())));
  return v;
}

template <class T>
class Benchmark : public ::testing::Test {};
using ElementTypes = ::testing::Types<int, double>;
TYPED_TEST_SUITE(Benchmark, ElementTypes);

// Block k starts at element k * size and holds the (k * size + 1)-th to
// ((k + 1) * size)-th values after srand(seed); 16 zero bytes follow the last.
TYPED_TEST(Benchmark, HandsOutConsecutiveBlocksOfTheSeededSequence) {
  using T = TypeParam;
  for (int seed : {1, 2}) {
    SCOPED_TRACE(seed);
    calls.clear();
    benchmark<T>(record<T>, 4, 3, seed);
    ASSERT_EQ(calls.size(), 3u);
    std::vector<double> seen;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(calls[k].block, static_cast<const T*>(calls[0].block) + 4 * k);
      EXPECT_EQ(calls[k].n, 4u);
      seen.insert(seen.end(), calls[k].values.begin(), calls[k].values.end());
    }
    EXPECT_EQ(seen, generated<T>(seed, 12));
    const unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(calls[2].after, zeros, 16), 0);
  }
}

TEST(Benchmark, CallsTheProcedureWithEmptyBlocksForSizeZero) {
  calls.clear();
  const double seconds = benchmark<int>(record<int>, 0, 5, 1);
  ASSERT_EQ(calls.size(), 5u);
  for (const Call& c : calls) {
    EXPECT_EQ(c.n, 0u);
    EXPECT_EQ(c.block, calls[0].block);
  }
  EXPECT_GE(seconds, 0.0);
}

// No block to sort: the quotient of a division by zero.
TEST(Benchmark, NeverCallsTheProcedureForCountZero) {
  calls.clear();
  const double seconds = benchmark<int>(record<int>, 100, 0, 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(std::isnan(seconds) || (std::isinf(seconds) && seconds > 0)) << seconds;
}

// Each call spins for at least 1 ms, so the average per block is at least
// 1 ms and at most a quarter of the whole benchmark call, however long a
// loaded machine makes the spins.
TEST(Benchmark, ReturnsSecondsPerBlock) {
  auto spin = [](int*, std::size_t) {
    const std::uint64_t start = PerfCnt_getTick();
    while (PerfCnt_getTick() - start < 1000000u) {
    }
  };
  const std::uint64_t before = PerfCnt_getTick();
  const double seconds = benchmark<int>(spin, 1, 4, 1);
  const double whole = static_cast<double>(PerfCnt_getTick() - before) /
                       static_cast<double>(PerfCnt_tickPerSec());
  EXPECT_GE(seconds, 0.001);
  EXPECT_LE(seconds, whole / 4);
}

// The interval holds the calls alone. The 64 MiB buffer is above the size
// that the C library ever serves from its heap, so releasing it unmaps it,
// which takes milliseconds, and filling it takes much longer, against well
// under 0.2 ms for two tick readings around one call. The smallest of three
// tries rules out a preemption inside the interval.
TEST(Benchmark, TimesOnlyTheProcedureCalls) {
  const std::size_t size = std::size_t{16} << 20;
  double least_overhead_ns = 1e18;
  for (int attempt = 0; attempt < 3 && least_overhead_ns >= 200000; ++attempt) {
    mark_entered = mark_left = 0;
    const double seconds = benchmark<int>(mark, size, 1, 1);
    ASSERT_NE(mark_entered, 0u);
    const double call_ns = static_cast<double>(mark_left - mark_entered);
    const double timed_ns = seconds * 1e9;
    EXPECT_GE(timed_ns, call_ns);
    least_overhead_ns = std::min(least_overhead_ns, timed_ns - call_ns);
  }
  EXPECT_LT(least_overhead_ns, 200000);
}

TEST(Benchmark, BufferBytesAreTheElementsAndSixteenSpareBytesWhenRepresentable) {
  std::size_t bytes = 0;
  ASSERT_TRUE(benchmark_buffer_bytes<int>(1000, 10, &bytes));
  EXPECT_EQ(bytes, 40016u);
  ASSERT_TRUE(benchmark_buffer_bytes<double>(SIZE_MAX, 0, &bytes));
  EXPECT_EQ(bytes, 16u);
  ASSERT_TRUE(benchmark_buffer_bytes<double>(0, SIZE_MAX, &bytes));
  EXPECT_EQ(bytes, 16u);
  // The largest element total that still fits, and one element more.
  const std::size_t most = (SIZE_MAX - 16) / sizeof(int);
  ASSERT_TRUE(benchmark_buffer_bytes<int>(most, 1, &bytes));
  EXPECT_EQ(bytes, most * sizeof(int) + 16);
  EXPECT_FALSE(benchmark_buffer_bytes<int>(most + 1, 1, &bytes));
  EXPECT_FALSE(benchmark_buffer_bytes<char>(SIZE_MAX - 15, 1, &bytes));
  EXPECT_TRUE(benchmark_buffer_bytes<char>(SIZE_MAX - 16, 1, &bytes));
  // Products that wrap around to a small number of bytes: to 16 here, and to
  // 61200 with a 64-bit size type.
  EXPECT_FALSE(benchmark_buffer_bytes<int>(SIZE_MAX / sizeof(int) + 1, 1, &bytes));
  EXPECT_FALSE(benchmark_buffer_bytes<double>(1518506280, 1518494220, &bytes));
}

// A total that wraps must not reach calloc as a small request.
TEST(BenchmarkDeathTest, RefusesABufferSizeThatCannotBeRepresented) {
  EXPECT_EXIT(benchmark<double>(record<double>, 1518506280, 1518494220, 1),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
