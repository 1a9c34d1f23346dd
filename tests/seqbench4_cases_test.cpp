// seqbench4's case frame and case procedures, built for int: what lies
// between the two ticks of every repetition, what lies outside, and in which
// order.
#include "seqbench4/cases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/seqbench3_probe.hpp"

namespace {

// Reading k of the fake clock; repetition r then lasts 1000 * (4r + 1) ticks.
std::uint64_t square_clock(std::size_t k) {
  return 1000u * static_cast<std::uint64_t>(k) * k;
}

// What the frame did, and how many ticks had been read when it did it.
std::vector<std::pair<char, std::size_t> > steps;
const Probe* current_probe = nullptr;

void step(char what) { steps.push_back({what, current_probe->count(ProbeEvent::tick)}); }

struct State {
  ~State() { step('d'); }
};

TEST(Seqbench4CaseFrame, BuildsBeforeTheFirstTickChecksAfterTheSecondThenDestroys) {
  Probe probe;
  current_probe = &probe;
  probe.fake_clock(square_clock);
  steps.clear();
  const double seconds = time_case<State>(
      3, 7, [](State&) { step('b'); }, [](State&) { step('s'); },
      [](const State&) { step('c'); });
  current_probe = nullptr;
  // Repetition k: build after 2k readings, sort between the k-th pair,
  // check and destruction after it.
  const std::vector<std::pair<char, std::size_t> > expected = {
      {'b', 0}, {'s', 1}, {'c', 2}, {'d', 2}, {'b', 2}, {'s', 3},
      {'c', 4}, {'d', 4}, {'b', 4}, {'s', 5}, {'c', 6}, {'d', 6}};
  EXPECT_EQ(steps, expected);
  ASSERT_GT(probe.size(), 0u);
  EXPECT_EQ(probe[0].event, ProbeEvent::seeding);
  EXPECT_EQ(probe[0].value, 7u);
  EXPECT_EQ(probe.count(ProbeEvent::seeding), 1u);
  // (1000 + 5000 + 9000) ticks over 3 sorts at 10^9 ticks per second.
  EXPECT_DOUBLE_EQ(seconds, 15000.0 / 3e9);
}

TEST(Seqbench4CaseFrame, NoRepetitionGivesNotANumber) {
  Probe probe;
  steps.clear();
  EXPECT_TRUE(std::isnan(time_case<State>(0, 1, [](State&) { step('b'); },
                                          [](State&) {}, [](const State&) {})));
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(probe.count(ProbeEvent::tick), 0u);
}

const std::uint32_t n = 100;
const std::uint32_t r = 3;

// Heap blocks one repetition of a case makes and frees around its ticks.
struct CaseShape {
  const char* name;
  double (*run)(std::uint32_t n, std::uint32_t r, unsigned seed);
  std::size_t built;          // allocations before the start tick; 0: the
                              // vector grows, so more than one
  std::size_t timed;          // allocations between the ticks
  std::size_t timed_released; // releases between the ticks
};

void PrintTo(const CaseShape& shape, std::ostream* out) { *out << shape.name; }

const CaseShape shapes[] = {
    // The pointer vector is made inside the interval and freed after it.
    {"run_pointer_sort", run_pointer_sort, 0, 1, 0},
    {"run_value_sort", run_value_sort, 1, 0, 0},
    // The pointer vector and the new vector are made, the old values' buffer
    // and the pointer vector freed, all inside the interval.
    {"run_pointer_rebuild", run_pointer_rebuild, 1, 2, 2},
    // The reserved vector, then an object and a count block per element.
    {"run_shared_ptr_sort", run_shared_ptr_sort, 1 + 2 * n, 0, 0},
};

class Seqbench4Cases : public testing::TestWithParam<CaseShape> {};

TEST_P(Seqbench4Cases, TimesOnlyTheSortingWork) {
  const CaseShape& shape = GetParam();
  std::vector<ProbeRecord> records;
  {
    Probe probe;
    if (!probe.sees_allocations()) GTEST_SKIP() << "operator new is not the probe's";
    probe.fake_clock(square_clock);
    shape.run(n, r, 1);
    records = probe.records();
  }
  const std::vector<std::size_t> ticks = tick_indices(records);
  ASSERT_EQ(ticks.size(), 2 * r);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].event, ProbeEvent::seeding);

  auto events = [&](ProbeEvent event, std::size_t from, std::size_t to) {
    return count_events(records, event, from, to);
  };
  std::size_t build_from = 1;
  for (std::uint32_t rep = 0; rep < r; ++rep) {
    SCOPED_TRACE(testing::Message() << "repetition " << rep);
    const std::size_t start = ticks[2 * rep];
    const std::size_t end = ticks[2 * rep + 1];
    // The next repetition begins with its first allocation or draw.
    std::size_t next = end + 1;
    while (next < records.size() && records[next].event != ProbeEvent::allocation &&
           records[next].event != ProbeEvent::draw)
      ++next;
    // The repetition's values are drawn before the start tick, none inside.
    EXPECT_EQ(events(ProbeEvent::draw, build_from, start), n);
    EXPECT_EQ(events(ProbeEvent::draw, start, end), 0u);
    const std::size_t built = events(ProbeEvent::allocation, build_from, start);
    if (shape.built == 0)
      EXPECT_GT(built, 1u) << "the value vector was reserved";
    else
      EXPECT_EQ(built, shape.built);
    EXPECT_EQ(events(ProbeEvent::allocation, start, end), shape.timed);
    EXPECT_EQ(events(ProbeEvent::release, start, end), shape.timed_released);
    // After the end tick, before the next repetition: everything still alive
    // is released, and nothing is drawn.
    const std::size_t alive = built + shape.timed -
                              events(ProbeEvent::release, build_from, start) -
                              shape.timed_released;
    EXPECT_EQ(events(ProbeEvent::release, end, next), alive);
    if (shape.run == run_pointer_sort) {
      std::size_t made = start;
      while (records[made].event != ProbeEvent::allocation) ++made;
      std::size_t freed = end;
      while (records[freed].event != ProbeEvent::release) ++freed;
      EXPECT_EQ(records[freed].block, records[made].block)
          << "the pointer vector is not released first";
    }
    build_from = next;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Seqbench4Cases, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<CaseShape>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
