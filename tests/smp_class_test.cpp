// SmpClass: ownership of text and payload, the reference count rules, the
// three-key ordering, the generator's draws, and what an exchange costs.
#include "common/smp_class.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "tests/seqbench3_probe.hpp"

namespace {

// A record whose payload is not all zero, so that copying it is visible.
SmpClass marked_record(const char* text, double n1, double n2, double n3,
                       int tag, int ref_count) {
  SmpClass record(text, n1, n2, n3, tag);
  record.ref_count = ref_count;
  for (std::size_t k = 0; k < record.payload.size(); ++k)
    record.payload[k] = static_cast<char>(k * 7 + 1);
  return record;
}

// Same text, numbers, tag and payload bytes, each in storage of its own.
void expect_independent_copy(const SmpClass& copy, const SmpClass& source) {
  EXPECT_NE(copy.name, source.name);
  EXPECT_STREQ(copy.name, source.name);
  EXPECT_EQ(copy.num1, source.num1);
  EXPECT_EQ(copy.num2, source.num2);
  EXPECT_EQ(copy.num3, source.num3);
  EXPECT_EQ(copy.tag, source.tag);
  EXPECT_NE(copy.payload.data(), source.payload.data());
  EXPECT_EQ(copy.payload, source.payload);
}

TEST(SmpClassTest, ConstructorOwnsTextAndZeroPayload) {
  char text[] = "Ab100";
  SmpClass record(text, 1.5, 2.5, 3.5, 7);
  EXPECT_NE(record.name, text);
  text[0] = 'Z';
  EXPECT_STREQ(record.name, "Ab100");
  EXPECT_EQ(record.num1, 1.5);
  EXPECT_EQ(record.num2, 2.5);
  EXPECT_EQ(record.num3, 3.5);
  EXPECT_EQ(record.tag, 7);
  EXPECT_EQ(record.ref_count, 0);
  EXPECT_EQ(record.payload, std::vector<char>(256, 0));
}

TEST(SmpClassTest, CopyOwnsFreshTextAndPayloadAndStartsUncounted) {
  const SmpClass source = marked_record("Qr110", 1, 2, 3, 4, 3);
  const SmpClass copy(source);
  expect_independent_copy(copy, source);
  EXPECT_EQ(copy.ref_count, 0);
  EXPECT_EQ(source.ref_count, 3);
}

TEST(SmpClassTest, AssignmentOwnsFreshTextAndPayloadAndStartsUncounted) {
  const SmpClass source = marked_record("Qr110", 1, 2, 3, 4, 3);
  SmpClass target = marked_record("Zz122", 9, 8, 7, 6, 5);
  target.payload.resize(10);
  SmpClass& result = (target = source);
  EXPECT_EQ(&result, &target);
  expect_independent_copy(target, source);
  EXPECT_EQ(target.ref_count, 0);
  EXPECT_EQ(source.ref_count, 3);
}

TEST(SmpClassTest, SelfAssignmentKeepsTextNumbersTagAndPayload) {
  SmpClass record = marked_record("Mn109", 1, 2, 3, 4, 3);
  const std::vector<char> payload = record.payload;
  SmpClass& alias = record;
  record = alias;
  EXPECT_STREQ(record.name, "Mn109");
  EXPECT_EQ(record.num1, 1);
  EXPECT_EQ(record.num2, 2);
  EXPECT_EQ(record.num3, 3);
  EXPECT_EQ(record.tag, 4);
  EXPECT_EQ(record.payload, payload);
  // An assigned record never carries a count over, itself included.
  EXPECT_EQ(record.ref_count, 0);
}

TEST(SmpClassTest, DestroyingOrOverwritingACopyLeavesTheSourceIntact) {
  const SmpClass source = marked_record("Kl108", 1, 2, 3, 4, 0);
  const std::vector<char> payload = source.payload;
  {
    SmpClass copy(source);
    copy.name[0] = 'X';
    copy.payload[0] = 'X';
    SmpClass assigned("Aa97", 0, 0, 0, 0);
    assigned = source;
    assigned = copy;
  }
  EXPECT_STREQ(source.name, "Kl108");
  EXPECT_EQ(source.payload, payload);
}

struct OrderCase {
  const char* what;
  SmpClass a;
  SmpClass b;
  bool a_less;
  bool b_less;
};

// A record with the given text and keys; num1 and tag as given or 0.
SmpClass keyed(const char* text, double num2, double num3, double num1 = 0,
               int tag = 0) {
  return SmpClass(text, num1, num2, num3, tag);
}

TEST(SmpClassTest, OrdersByNum3ThenNum2ThenText) {
  const OrderCase cases[] = {
      {"num3 over num2 and text", keyed("Zz", 9, 1), keyed("Aa", 1, 2), true,
       false},
      {"num2 over text", keyed("Zz", 1, 5), keyed("Aa", 2, 5), true, false},
      {"text decides", keyed("Ab", 2, 5), keyed("Ac", 2, 5), true, false},
      {"a prefix first", keyed("Ab", 2, 5), keyed("Ab1", 2, 5), true, false},
      {"bytes above 127 are unsigned", keyed("a", 2, 5), keyed("\xE0", 2, 5),
       true, false},
      {"num1 takes no part", keyed("Ab", 2, 5, 1), keyed("Ab", 2, 5, 9), false,
       false},
      {"tag takes no part", keyed("Ab", 2, 5, 0, -1), keyed("Ab", 2, 5, 0, 42),
       false, false},
      {"equal keys", keyed("Ab", 2, 5), keyed("Ab", 2, 5), false, false},
      {"negative and fractional keys", keyed("Ab", 0.5, -1.5),
       keyed("Ab", 0.25, -1.5), false, true},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(c.a < c.b, c.a_less) << c.what;
    EXPECT_EQ(c.b < c.a, c.b_less) << c.what;
  }
}

TEST(SmpClassTest, RefCountAndPayloadTakeNoPartInTheOrder) {
  SmpClass a("Ab", 0, 2, 5, 0);
  SmpClass b("Ab", 0, 2, 5, 0);
  a.ref_count = 3;
  b.payload.assign(256, 'x');
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

// The record random<SmpClass>() should make from seven draws r[0..6].
void expect_generated_from(const SmpClass& record, const int r[7]) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%c%d", 'A' + r[3] % 26, 'a' + r[2] % 26,
                'a' + r[1] % 26);
  EXPECT_STREQ(record.name, text);
  EXPECT_EQ(record.num1, r[6]);
  EXPECT_EQ(record.num2, r[5]);
  EXPECT_EQ(record.num3, r[4]);
  EXPECT_EQ(record.tag, -1);
  EXPECT_EQ(record.ref_count, 0);
  EXPECT_EQ(record.payload, std::vector<char>(256, 0));
}

TEST(SmpClassTest, TwoGenerationsConsumeFourteenDrawsInOrder) {
  std::srand(1);
  int draws[15];
  for (int& d : draws) d = std::rand();

  std::srand(1);
  const SmpClass first = random<SmpClass>();
  const SmpClass second = random<SmpClass>();
  EXPECT_EQ(std::rand(), draws[14]);
  expect_generated_from(first, draws);
  expect_generated_from(second, draws + 7);

  std::srand(1);
  const SmpClass again = random<SmpClass>();
  EXPECT_STREQ(again.name, first.name);
  EXPECT_EQ(again.num3, first.num3);
}

TEST(SmpClassTest, GeneratedTextIsTwoLettersAndALowercaseCode) {
  std::srand(1);
  for (int k = 0; k < 2000; ++k) {
    const SmpClass record = random<SmpClass>();
    const std::string text = record.name;
    ASSERT_TRUE(text.size() == 4 || text.size() == 5) << text;
    EXPECT_TRUE(text[0] >= 'A' && text[0] <= 'Z') << text;
    EXPECT_TRUE(text[1] >= 'a' && text[1] <= 'z') << text;
    const int code = std::atoi(text.c_str() + 2);
    EXPECT_TRUE(code >= 'a' && code <= 'z') << text;
    EXPECT_EQ(std::to_string(code), text.substr(2)) << text;
  }
}

// Without move operations or a swap of its own, std::swap makes one copy and
// two assignments, each assignment a copy of its own: three text duplications
// and three payload allocations, and as many releases.
TEST(SmpClassTest, SwapCostsOneCopyAndTwoAssignments) {
  SmpClass a = marked_record("Aa97", 1, 1, 1, 1, 2);
  SmpClass b = marked_record("Bb98", 2, 2, 2, 2, 5);
  {
    Probe probe;
    if (!probe.sees_allocations())
      GTEST_SKIP() << "operator new is not the probe's";
    std::swap(a, b);
    EXPECT_EQ(probe.count(ProbeEvent::text_duplication), 3u);
    EXPECT_EQ(probe.count(ProbeEvent::allocation), 3u);
    EXPECT_EQ(probe.count(ProbeEvent::release), 3u);
  }
  EXPECT_STREQ(a.name, "Bb98");
  EXPECT_STREQ(b.name, "Aa97");
  EXPECT_EQ(a.num1, 2);
  EXPECT_EQ(b.num1, 1);
  EXPECT_EQ(a.ref_count, 0);
  EXPECT_EQ(b.ref_count, 0);
}

TEST(SmpClassTest, CopyAndConstructionCostOneTextAndOnePayloadEach) {
  Probe probe;
  if (!probe.sees_allocations())
    GTEST_SKIP() << "operator new is not the probe's";
  SmpClass record("Ab100", 0, 0, 0, 0);
  SmpClass copy(record);
  EXPECT_EQ(probe.count(ProbeEvent::text_duplication), 2u);
  EXPECT_EQ(probe.count(ProbeEvent::allocation), 2u);
}

// The three ways a record gets its own text and payload: step 0 constructs,
// 1 copies source, 2 assigns source to target.
void make_record(int step, const SmpClass& source, SmpClass& target) {
  if (step == 0) {
    const SmpClass made("Ef102", 0, 0, 0, 0);
  } else if (step == 1) {
    const SmpClass copy(source);
  } else {
    target = source;
  }
}

// A failed text duplication throws bad_alloc and leaves nothing behind: no
// record with a null text, no payload leaked.
TEST(SmpClassTest, FailedTextDuplicationThrowsBadAllocWithoutLeaking) {
  const SmpClass source("Ab100", 0, 0, 0, 0);
  SmpClass target("Cd101", 0, 0, 0, 0);
  for (int step = 0; step < 3; ++step) {
    Probe probe;
    probe.fail_text_duplication(0);
    EXPECT_THROW(make_record(step, source, target), std::bad_alloc);
    EXPECT_EQ(probe.count(ProbeEvent::allocation),
              probe.count(ProbeEvent::release))
        << "step " << step;
  }
  EXPECT_STREQ(target.name, "Cd101");
}

// The text is duplicated first; when the payload cannot be had after it, the
// text is freed again before bad_alloc leaves the constructor.
TEST(SmpClassTest, FailedPayloadAllocationFreesTheTextAlreadyDuplicated) {
  if (!Probe::sees_freeing()) GTEST_SKIP() << "free is not the probe's";
  const SmpClass source("Ab100", 0, 0, 0, 0);
  SmpClass target("Cd101", 0, 0, 0, 0);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    Probe probe;
    if (!probe.sees_allocations())
      GTEST_SKIP() << "operator new is not the probe's";
    probe.fail_allocation(0);
    EXPECT_THROW(make_record(step, source, target), std::bad_alloc);
    ASSERT_EQ(probe.count(ProbeEvent::text_duplication), 1u);
    ASSERT_EQ(probe.count(ProbeEvent::allocation), 1u);
    // The exception object is malloc'ed and freed as well; the text must be
    // freed exactly once, after the failure.
    const void* text = nullptr;
    std::size_t duplicated = 0, failed = 0, freed = 0, text_frees = 0;
    for (std::size_t k = 0; k < probe.size(); ++k) {
      const ProbeRecord& r = probe[k];
      if (r.event == ProbeEvent::text_duplication) {
        text = r.block;
        duplicated = k;
      }
      if (r.event == ProbeEvent::allocation) failed = k;
      if (r.event == ProbeEvent::freeing && r.block == text) {
        freed = k;
        ++text_frees;
      }
    }
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(text_frees, 1u) << "the text leaked or was freed twice";
    EXPECT_LT(duplicated, failed) << "the payload was made before the text";
    EXPECT_LT(failed, freed);
  }
  EXPECT_STREQ(target.name, "Cd101");
  EXPECT_EQ(target.payload.size(), 256u);
}

}  // namespace
