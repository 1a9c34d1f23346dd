// ptr_less: orders pointers by the pointed-to values, takes its operands by
// value, and drives bidi_quick_sort over a vector of pointers.
#include "common/ptr_less.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/quick_sort.hpp"
#include "common/random.hpp"
#include "common/smp_class.hpp"

namespace {

// Values of T in ascending order of k.
template <class T>
T value_of(int k) {
  return static_cast<T>(k);
}
template <>
std::string value_of<std::string>(int k) {
  return std::string(1, static_cast<char>('a' + k));
}
template <>
SmpClass value_of<SmpClass>(int k) {
  return SmpClass("Ab", 0, 0, k, 0);
}

template <class T>
class PtrLessTest : public ::testing::Test {};

typedef ::testing::Types<int, double, std::string, SmpClass> ElementTypes;
TYPED_TEST_SUITE(PtrLessTest, ElementTypes);

TYPED_TEST(PtrLessTest, ComparesValuesNotAddresses) {
  // values[0] has the lower address and the greater value.
  const TypeParam values[3] = {value_of<TypeParam>(5), value_of<TypeParam>(1),
                               value_of<TypeParam>(5)};
  const ptr_less<const TypeParam*> less;
  ASSERT_LT(&values[0], &values[1]);
  EXPECT_TRUE(less(&values[1], &values[0]));
  EXPECT_FALSE(less(&values[0], &values[1]));
  // Distinct pointers to equal values are equivalent.
  EXPECT_FALSE(less(&values[0], &values[2]));
  EXPECT_FALSE(less(&values[2], &values[0]));
  // Nothing is less than itself.
  EXPECT_FALSE(less(&values[1], &values[1]));
}

// A pointer-like type that counts its copies.
struct CountingPointer {
  const int* target;
  static int copies;
  explicit CountingPointer(const int* t) : target(t) {}
  CountingPointer(const CountingPointer& other) : target(other.target) {
    ++copies;
  }
  CountingPointer& operator=(const CountingPointer&) = default;
  const int& operator*() const { return *target; }
};
int CountingPointer::copies = 0;

TEST(PtrLessOperandsTest, TakesBothOperandsByValue) {
  const int one = 1, two = 2;
  const CountingPointer a(&one), b(&two);
  CountingPointer::copies = 0;
  EXPECT_TRUE(ptr_less<CountingPointer>()(a, b));
  EXPECT_EQ(CountingPointer::copies, 2);
}

TEST(PtrLessOperandsTest, SharedPointerUseCountsReturnAfterSorting) {
  std::srand(1);
  std::vector<std::shared_ptr<int>> pointers;
  for (int k = 0; k < 500; ++k)
    pointers.push_back(std::make_shared<int>(random<int>()));
  const std::vector<std::shared_ptr<int>> keep = pointers;  // use count 2 each
  bidi_quick_sort(pointers.begin(), pointers.end(),
                  ptr_less<std::shared_ptr<int>>());
  for (const std::shared_ptr<int>& p : pointers) EXPECT_EQ(p.use_count(), 2);
  EXPECT_TRUE(std::is_sorted(pointers.begin(), pointers.end(),
                             ptr_less<std::shared_ptr<int>>()));
}

template <class T>
class PointerSortTest : public ::testing::Test {};
typedef ::testing::Types<int, std::string, SmpClass> SortedTypes;
TYPED_TEST_SUITE(PointerSortTest, SortedTypes);

// As seqbench3's fourth case does it: pointers to a list's elements in list
// order, then sorted. The pointers end in value order; the list is untouched.
TYPED_TEST(PointerSortTest, SortsPointersAndLeavesTheListAsItWas) {
  std::srand(1);
  std::list<TypeParam> values;
  for (int k = 0; k < 300; ++k) values.push_back(random<TypeParam>());
  const std::list<TypeParam> before = values;
  std::vector<TypeParam*> pointers;
  for (TypeParam& v : values) pointers.push_back(&v);

  bidi_quick_sort(pointers.begin(), pointers.end(), ptr_less<TypeParam*>());

  EXPECT_TRUE(
      std::is_sorted(pointers.begin(), pointers.end(), ptr_less<TypeParam*>()));
  std::vector<TypeParam*> addresses;
  for (TypeParam& v : values) addresses.push_back(&v);
  std::sort(addresses.begin(), addresses.end(), std::less<TypeParam*>());
  std::vector<TypeParam*> sorted_pointers = pointers;
  std::sort(sorted_pointers.begin(), sorted_pointers.end(),
            std::less<TypeParam*>());
  EXPECT_EQ(sorted_pointers, addresses) << "not a permutation of the elements";
  auto b = before.begin();
  for (const TypeParam& v : values) {
    EXPECT_FALSE(v < *b || *b < v) << "the list changed";
    ++b;
  }
}

}  // namespace
