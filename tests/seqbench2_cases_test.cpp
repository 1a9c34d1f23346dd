// The timed part of seqbench2's cases: seeded with 1 before the values are
// drawn, the values drawn and stored before the first tick, nothing but the
// block sorts between the ticks, the values released after the second.
#include "seqbench2/cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/seqbench3_probe.hpp"

namespace {

std::uint64_t square_clock(std::size_t k) { return 1000u * static_cast<std::uint64_t>(k) * k; }

template <class T>
class Seqbench2Case : public testing::Test {};
using ElementTypes = testing::Types<int, std::string>;
TYPED_TEST_SUITE(Seqbench2Case, ElementTypes);

// What random<T> draws per value.
template <class T>
std::size_t draws_per_value() {
  return 1;
}
template <>
std::size_t draws_per_value<std::string>() {
  return 3;
}

TYPED_TEST(Seqbench2Case, SeedsDrawsThenTimesOnlyTheBlockSorts) {
  using T = TypeParam;
  const std::size_t size = 50;
  const std::size_t count = 4;
  // Seeded from elsewhere, as an earlier case or the parent process would be.
  std::srand(12345);
  std::vector<std::pair<const T*, const T*> > blocks;
  blocks.reserve(count);  // so that recording a block allocates nothing
  std::vector<ProbeRecord> records;
  double elapsed = 0;
  {
    Probe probe;
    if (!probe.sees_allocations()) GTEST_SKIP() << "operator new is not the probe's";
    probe.fake_clock(square_clock);
    elapsed = elapsed_ticks<T>(size, count, size * count, [&](T* first, T* last) {
      blocks.emplace_back(first, last);
    });
    records = probe.records();
  }
  // Two readings: 0 and 1000 ticks.
  EXPECT_EQ(elapsed, 1000.0);
  ASSERT_EQ(blocks.size(), count);
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_EQ(blocks[k].first, blocks[0].first + k * size) << "block " << k;
    EXPECT_EQ(blocks[k].second, blocks[k].first + size) << "block " << k;
  }

  const std::vector<std::size_t> ticks = tick_indices(records);
  ASSERT_EQ(ticks.size(), 2u);
  std::size_t seeding = records.size(), draws_before = 0, draws_after_seeding = 0;
  for (std::size_t k = 0; k < ticks[0]; ++k) {
    if (records[k].event == ProbeEvent::seeding) {
      EXPECT_EQ(seeding, records.size()) << "seeded twice";
      EXPECT_EQ(records[k].value, 1u);
      seeding = k;
    }
    if (records[k].event == ProbeEvent::draw) {
      ++draws_before;
      if (seeding < k) ++draws_after_seeding;
    }
  }
  ASSERT_LT(seeding, records.size()) << "not seeded before the values were drawn";
  EXPECT_EQ(draws_after_seeding, size * count * draws_per_value<T>());
  EXPECT_EQ(draws_before, draws_after_seeding) << "drawn before the seeding";
  EXPECT_EQ(count_events(records, ProbeEvent::draw, ticks[0], ticks[1]), 0u);
  EXPECT_EQ(count_events(records, ProbeEvent::allocation, ticks[0], ticks[1]), 0u);
  EXPECT_EQ(count_events(records, ProbeEvent::release, ticks[0], ticks[1]), 0u);
  // What the values hold (the vector's storage, long strings' texts) is
  // released after the second tick, all of it.
  const std::size_t alive = count_events(records, ProbeEvent::allocation, 0, ticks[0]) -
                            count_events(records, ProbeEvent::release, 0, ticks[0]);
  EXPECT_GT(alive, 0u);
  EXPECT_EQ(count_events(records, ProbeEvent::release, ticks[1], records.size()), alive);
}

}  // namespace
