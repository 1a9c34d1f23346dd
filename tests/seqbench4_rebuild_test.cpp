/*
 * Tests two functions that order a vector by sorting pointers to its elements and then replace its
 * contents. Results are checked for ascending order and, against a copy or addresses noted
 * beforehand, for holding the same elements. An AllocProbe opened just around the call shows what
 * was allocated and released, which tells copied records from records that were kept. Generated
 * input is drawn after srand(1), so a failing case can be repeated.
 */
#include "seqbench4/rebuild.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "common/random.hpp"
#include "common/smp_class.hpp"
#include "tests/seqbench4_alloc_probe.hpp"

namespace {

typedef std::vector<boost::intrusive_ptr<SmpClass> > IntrusivePointers;

template <class T>
bool same_value(const T& a, const T& b) {
  return a == b;
}

// Chosen over the template for records. The texts are compared by content because each copy owns
// its own. num1 and tag count here although operator< ignores them, so a mixed-up record is
// noticed; ref_count is left out because a copy restarts at 0.
bool same_value(const SmpClass& a, const SmpClass& b) {
  return std::strcmp(a.name, b.name) == 0 && a.num1 == b.num1 &&
         a.num2 == b.num2 && a.num3 == b.num3 && a.tag == b.tag &&
         a.payload == b.payload;
}

// Looks for a neighbour pair whose later value is less than the earlier one; finding none gives
// last. So 2, 2, 3 passes, 3, 2 does not, and an empty range passes.
template <class It, class ValueOf>
bool ascending(It first, It last, ValueOf value_of) {
  return std::adjacent_find(first, last, [&](const auto& a, const auto& b) {
           return value_of(b) < value_of(a);
         }) == last;
}

// Both return references, so checking the order copies no record and leaves the counts alone.
const auto itself = [](const auto& v) -> const auto& { return v; };
const auto pointee = [](const auto& p) -> const auto& { return *p; };

template <class T>
std::vector<T> random_values(std::size_t n) {
  std::vector<T> values;
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k) values.push_back(random<T>());
  return values;
}

enum class Pattern { random, ascending, descending, all_equal, few_distinct };

template <class T>
std::vector<T> input(Pattern pattern, std::size_t n) {
  // Reseeding on each call makes the patterns of one size start from the same values.
  std::srand(1);
  std::vector<T> values = random_values<T>(n);
  switch (pattern) {
    case Pattern::random:
      break;
    case Pattern::ascending:
      std::sort(values.begin(), values.end());
      break;
    case Pattern::descending:
      // Sorting upwards from the back leaves the vector descending: 3, 1, 2 becomes 3, 2, 1.
      std::sort(values.rbegin(), values.rend());
      break;
    case Pattern::all_equal:
      if (n > 0) values.assign(n, values[0]);
      break;
    case Pattern::few_distinct:
      // Repeats the first three values in turn: index 3 takes values[0], 4 takes values[1], 5
      // takes values[2]. Sizes up to 3 stay as drawn.
      for (std::size_t k = 3; k < n; ++k) values[k] = values[k % 3];
      break;
  }
  return values;
}

template <class T>
class RebuildByPointerSortTyped : public testing::Test {};

typedef testing::Types<int, double, std::string, SmpClass> ElementTypes;
TYPED_TEST_SUITE(RebuildByPointerSortTyped, ElementTypes);

// Sizes around the insertion-sort cut-off of 32 and well beyond it.
TYPED_TEST(RebuildByPointerSortTyped, SortsEveryPatternIntoAPermutation) {
  for (Pattern pattern : {Pattern::random, Pattern::ascending, Pattern::descending,
                          Pattern::all_equal, Pattern::few_distinct}) {
    for (std::size_t n : {0, 1, 2, 32, 33, 300}) {
      SCOPED_TRACE("pattern " + std::to_string(static_cast<int>(pattern)) +
                   ", n " + std::to_string(n));
      std::vector<TypeParam> v = input<TypeParam>(pattern, n);
      const std::vector<TypeParam> before = v;
      rebuild_by_pointer_sort(v);
      EXPECT_TRUE(ascending(v.begin(), v.end(), itself));
      EXPECT_TRUE(std::is_permutation(
          v.begin(), v.end(), before.begin(), before.end(),
          [](const TypeParam& a, const TypeParam& b) { return same_value(a, b); }));
    }
  }
}

TEST(RebuildByPointerSort, EmptyStaysEmptyWithoutAllocating) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  std::vector<int> ints;
  std::vector<SmpClass> records;
  AllocProbe probe;
  rebuild_by_pointer_sort(ints);
  rebuild_by_pointer_sort(records);
  EXPECT_TRUE(ints.empty());
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(probe.allocations(), 0u);
}

// Exactly one copy per record, into new storage, and the old records are
// destroyed before the call returns. The sort itself copies no record.
TEST(RebuildByPointerSort, SmpClassValuesAreReplacedByCopiesInsideTheCall) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  for (std::size_t n : {1, 40}) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::srand(1);
    std::vector<SmpClass> v = random_values<SmpClass>(n);
    const std::vector<SmpClass> before = v;
    // These addresses outlive what they point to, so after the call they are compared but never
    // read through.
    const void* old_buffer = v.data();
    std::set<const char*> old_names;
    std::vector<const void*> old_payloads;
    for (const SmpClass& record : v) {
      old_names.insert(record.name);
      old_payloads.push_back(record.payload.data());
    }
    {
      AllocProbe probe;
      rebuild_by_pointer_sort(v);
      // The pointer vector, the new vector, and one payload per copy (the
      // texts come from strdup, which the probe does not see).
      EXPECT_EQ(probe.allocations(), n + 2);
      // For n = 40 that is 42: the pointer vector, the old buffer and 40 old payloads.
      EXPECT_EQ(probe.releases(), n + 2);
      EXPECT_TRUE(probe.released(old_buffer));
      for (const void* payload : old_payloads) EXPECT_TRUE(probe.released(payload));
    }
    ASSERT_EQ(v.size(), n);
    for (const SmpClass& record : v) {
      // Relies on the copies being made while the old texts are still allocated, since strdup may
      // hand out a freed address again.
      EXPECT_EQ(old_names.count(record.name), 0u);
      EXPECT_EQ(record.ref_count, 0);
    }
    EXPECT_TRUE(ascending(v.begin(), v.end(), itself));
    EXPECT_TRUE(std::is_permutation(v.begin(), v.end(), before.begin(), before.end(),
                                    [](const SmpClass& a, const SmpClass& b) {
                                      return same_value(a, b);
                                    }));
  }
}

// Each record is a heap copy of a generated one, so its count starts at 0 and the pointer that
// takes it raises it to 1. The vector is then the sole owner.
IntrusivePointers held_once(std::size_t n) {
  std::srand(1);
  IntrusivePointers pointers;
  for (std::size_t k = 0; k < n; ++k)
    pointers.push_back(boost::intrusive_ptr<SmpClass>(new SmpClass(random<SmpClass>())));
  return pointers;
}

// The same records at the same addresses, none copied (each keeps its own
// text) and none freed, in ascending order, each held once again. The only
// allocations are the pointer vector and the new vector; the only releases are
// the pointer vector and the old vector's buffer.
TEST(RebuildIntrusiveByPointerSort, KeepsTheSameRecordsInOrderEachHeldOnce) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  for (std::size_t n : {1, 2, 33, 200}) {
    SCOPED_TRACE("n " + std::to_string(n));
    IntrusivePointers v = held_once(n);
    std::map<const SmpClass*, const char*> name_of;
    for (const auto& pointer : v) name_of[pointer.get()] = pointer->name;
    const void* old_buffer = v.data();
    {
      AllocProbe probe;
      rebuild_intrusive_by_pointer_sort(v);
      EXPECT_EQ(probe.allocations(), 2u);
      EXPECT_EQ(probe.releases(), 2u);
      EXPECT_TRUE(probe.released(old_buffer));
    }
    ASSERT_EQ(v.size(), n);
    std::set<const SmpClass*> seen;
    for (const auto& pointer : v) {
      // Must stop the test on failure: operator[] below would add a null entry for an unknown
      // address.
      ASSERT_EQ(name_of.count(pointer.get()), 1u);
      // Compares addresses, not characters. A record overwritten by a copy would show equal text
      // at another address.
      EXPECT_EQ(pointer->name, name_of[pointer.get()]);
      EXPECT_EQ(pointer->ref_count, 1);
      seen.insert(pointer.get());
    }
    // Every address was a known one, so n distinct addresses mean that none was lost or held
    // twice.
    EXPECT_EQ(seen.size(), n);
    EXPECT_TRUE(ascending(v.begin(), v.end(), pointee));
  }
}

TEST(RebuildIntrusiveByPointerSort, EmptyStaysEmptyWithoutAllocating) {
  SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS();
  IntrusivePointers v;
  AllocProbe probe;
  rebuild_intrusive_by_pointer_sort(v);
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(probe.allocations(), 0u);
}

}  // namespace
