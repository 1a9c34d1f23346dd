// seqbench3's case procedures, built for int: what lies between the two ticks
// of every repetition, what lies outside, and how the ticks become seconds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "seqbench3/cases.hpp"
#include "tests/seqbench3_probe.hpp"

namespace {

// Reading k of the fake clock; repetition r then lasts 1000 * (4r + 1) ticks,
// so count repetitions take 1000 * count * (2 count - 1) ticks in all.
std::uint64_t square_clock(std::size_t k) {
  return 1000u * static_cast<std::uint64_t>(k) * k;
}

// The same durations, but the counter passes 2^64 during the second
// repetition.
std::uint64_t wrapping_clock(std::size_t k) { return square_clock(k) - 2500u; }

// Heap blocks made by one repetition before its start tick, in it, and
// released after its end tick.
struct CaseShape {
  const char* name;
  double (*run)(std::uint32_t size, std::uint32_t count);
  std::size_t built;  // allocations before the start tick
  std::size_t timed;  // allocations between the ticks (never a release)
};

const std::uint32_t size = 100;
const std::uint32_t count = 3;

const CaseShape shapes[] = {
    // One block: the vector is reserved, so its fill never grows it.
    {"run_vector_quick_sort", run_vector_quick_sort, 1, 0},
    {"run_list_quick_sort", run_list_quick_sort, size, 0},
    {"run_list_sort", run_list_sort, size, 0},
    // The pointer vector is made inside the interval.
    {"run_list_pointer_sort", run_list_pointer_sort, size, 1},
};

void PrintTo(const CaseShape& shape, std::ostream* out) { *out << shape.name; }

// The first draws after srand(1).
std::vector<std::uint64_t> reference_draws(std::size_t n) {
  std::srand(1);
  std::vector<std::uint64_t> draws;
  for (std::size_t k = 0; k < n; ++k)
    draws.push_back(static_cast<std::uint64_t>(std::rand()));
  return draws;
}

class Seqbench3Cases : public ::testing::TestWithParam<CaseShape> {};

TEST_P(Seqbench3Cases, TimesOnlyTheSortAndBuildsAndDestroysOutside) {
  const CaseShape& shape = GetParam();
  const std::vector<std::uint64_t> expected_draws =
      reference_draws(size * count);
  std::vector<ProbeRecord> records;
  double seconds = 0;
  {
    Probe probe;
    if (!probe.sees_allocations())
      GTEST_SKIP() << "operator new is not the probe's";
    probe.fake_clock(square_clock);
    seconds = shape.run(size, count);
    const std::size_t n = probe.size();
    for (std::size_t k = 0; k < n; ++k) records.push_back(probe[k]);
  }
  // Summed over the repetitions, divided once by ticks per second * count.
  EXPECT_DOUBLE_EQ(seconds, 1000.0 * count * (2 * count - 1) / (1e9 * count));

  std::vector<std::size_t> ticks;
  for (std::size_t k = 0; k < records.size(); ++k)
    if (records[k].event == ProbeEvent::tick) ticks.push_back(k);
  ASSERT_EQ(ticks.size(), 2 * count);

  // Seeded once with 1, before anything else the generator does.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].event, ProbeEvent::seeding);
  EXPECT_EQ(records[0].value, 1u);
  std::size_t seedings = 0;
  for (const ProbeRecord& r : records)
    seedings += r.event == ProbeEvent::seeding;
  EXPECT_EQ(seedings, 1u);

  auto events = [&](ProbeEvent event, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t k = from; k < to; ++k) n += records[k].event == event;
    return n;
  };

  std::size_t draw = 0;
  for (std::uint32_t r = 0; r < count; ++r) {
    SCOPED_TRACE(testing::Message() << "repetition " << r);
    const std::size_t start = ticks[2 * r];
    const std::size_t end = ticks[2 * r + 1];
    const std::size_t build_from = r == 0 ? 1 : ticks[2 * r - 1] + 1;
    const std::size_t release_to =
        r + 1 < count ? ticks[2 * r + 2] : records.size();

    // Before the start tick: the next size values of the sequence, and the
    // container's blocks.
    for (std::size_t k = build_from; k < start; ++k) {
      const ProbeRecord& rec = records[k];
      if (rec.event == ProbeEvent::draw) {
        ASSERT_LT(draw, expected_draws.size());
        EXPECT_EQ(rec.value, expected_draws[draw]) << "draw " << draw;
        ++draw;
      }
    }
    EXPECT_EQ(draw, (r + 1) * size);
    EXPECT_EQ(events(ProbeEvent::allocation, build_from, start), shape.built);

    // Between the ticks: the sort, and nothing made, freed or drawn besides
    // what the case times.
    EXPECT_EQ(events(ProbeEvent::allocation, start, end), shape.timed);
    EXPECT_EQ(events(ProbeEvent::release, start, end), 0u);
    EXPECT_EQ(events(ProbeEvent::draw, start, end), 0u);

    // After the end tick, before anything of the next repetition: every block
    // of this one is released, the pointer vector first.
    const std::size_t blocks = shape.built + shape.timed;
    ASSERT_LE(end + 1 + blocks, release_to);
    for (std::size_t k = end + 1; k < end + 1 + blocks; ++k)
      EXPECT_EQ(records[k].event, ProbeEvent::release) << "record " << k;
    if (shape.timed == 1) {
      std::size_t made = start;
      while (records[made].event != ProbeEvent::allocation) ++made;
      EXPECT_EQ(records[end + 1].block, records[made].block)
          << "the pointer vector is not released first";
    }
    EXPECT_EQ(events(ProbeEvent::release, end + 1, release_to), blocks);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Seqbench3Cases, ::testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<CaseShape>& info) {
                           return std::string(info.param.name);
                         });

TEST(Seqbench3CaseArithmetic, TickDifferencesAreTakenModulo2To64) {
  // A tick near 2^64 is about 1.8e10 seconds.
  if (sizeof(time_t) < 8)
    GTEST_SKIP() << "time_t cannot carry a tick near 2^64";
  for (const CaseShape& shape : shapes) {
    Probe probe;
    probe.fake_clock(wrapping_clock);
    EXPECT_DOUBLE_EQ(shape.run(10, 3), 15000.0 / 3e9) << shape.name;
  }
}

TEST(Seqbench3CaseArithmetic, NoRepetitionGivesNotANumberWithoutSorting) {
  for (const CaseShape& shape : shapes) {
    Probe probe;
    EXPECT_TRUE(std::isnan(shape.run(100, 0))) << shape.name;
    EXPECT_EQ(probe.count(ProbeEvent::tick), 0u) << shape.name;
    EXPECT_EQ(probe.count(ProbeEvent::draw), 0u) << shape.name;
  }
}

TEST(Seqbench3CaseArithmetic, EmptyContainersAreTimedToo) {
  for (const CaseShape& shape : shapes) {
    Probe probe;
    probe.fake_clock(square_clock);
    EXPECT_DOUBLE_EQ(shape.run(0, 2), 1000.0 * 2 * 3 / 2e9) << shape.name;
    EXPECT_EQ(probe.count(ProbeEvent::draw), 0u) << shape.name;
  }
}

}  // namespace
