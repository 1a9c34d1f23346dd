// quick_sort and bidi_quick_sort, measured on an element type that counts what
// is done to it and logs every comparison with its operands.
#include "common/quick_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Counters {
  long comparisons = 0;
  long copies = 0;             // copy constructions: pivots and held elements
  long moves = 0;              // move constructions: one per std::swap
  long copy_assignments = 0;   // the insertion finish's stores
  long move_assignments = 0;   // two per std::swap

  bool operator==(const Counters& o) const {
    return comparisons == o.comparisons && copies == o.copies && moves == o.moves &&
           copy_assignments == o.copy_assignments &&
           move_assignments == o.move_assignments;
  }
};

std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{comparisons " << c.comparisons << ", copies " << c.copies
            << ", moves " << c.moves << ", copy assignments " << c.copy_assignments
            << ", move assignments " << c.move_assignments << "}";
}

typedef std::vector<std::pair<int, int>> ComparisonLog;

// An element with a key to sort by and an id that tells equal keys apart.
struct Counted {
  static inline Counters counters;
  // When set, every comparison appends its operands' keys, left first.
  static inline ComparisonLog* log = nullptr;

  int key;
  int id;

  Counted(int k, int i) : key(k), id(i) {}
  Counted(const Counted& o) : key(o.key), id(o.id) { ++counters.copies; }
  Counted(Counted&& o) noexcept : key(o.key), id(o.id) { ++counters.moves; }
  Counted& operator=(const Counted& o) {
    key = o.key;
    id = o.id;
    ++counters.copy_assignments;
    return *this;
  }
  Counted& operator=(Counted&& o) noexcept {
    key = o.key;
    id = o.id;
    ++counters.move_assignments;
    return *this;
  }

  static bool less(const Counted& a, const Counted& b) {
    ++counters.comparisons;
    if (log) log->emplace_back(a.key, b.key);
    return a.key < b.key;
  }
};

bool operator<(const Counted& a, const Counted& b) { return Counted::less(a, b); }

// A comparator of its own (not std::less, not default-constructible), so that
// the three-argument forms are seen to call comp(a, b) and nothing else.
struct KeyLess {
  explicit KeyLess(int) {}
  bool operator()(const Counted& a, const Counted& b) const { return Counted::less(a, b); }
};

// The ways of calling the sorts, all on plain element addresses.
enum class Form { quick2, quick3_std_less, quick3_own, bidi2, bidi3_std_less, bidi3_own };
const Form all_forms[] = {Form::quick2, Form::quick3_std_less, Form::quick3_own,
                          Form::bidi2,  Form::bidi3_std_less,  Form::bidi3_own};

const char* name(Form f) {
  switch (f) {
    case Form::quick2: return "quick_sort(first, last)";
    case Form::quick3_std_less: return "quick_sort(first, last, std::less)";
    case Form::quick3_own: return "quick_sort(first, last, KeyLess)";
    case Form::bidi2: return "bidi_quick_sort(first, last)";
    case Form::bidi3_std_less: return "bidi_quick_sort(first, last, std::less)";
    case Form::bidi3_own: return "bidi_quick_sort(first, last, KeyLess)";
  }
  return "?";
}

// bidi_quick_sort's forms on any bidirectional iterators.
template <class BidiIt>
void bidi_sort_with(Form f, BidiIt first, BidiIt last) {
  switch (f) {
    case Form::bidi2: bidi_quick_sort(first, last); break;
    case Form::bidi3_std_less: bidi_quick_sort(first, last, std::less<Counted>()); break;
    case Form::bidi3_own: bidi_quick_sort(first, last, KeyLess(0)); break;
    default: FAIL() << "not a form of bidi_quick_sort";
  }
}

template <class It>
void sort_with(Form f, It first, It last) {
  switch (f) {
    case Form::quick2: quick_sort(first, last); break;
    case Form::quick3_std_less: quick_sort(first, last, std::less<Counted>()); break;
    case Form::quick3_own: quick_sort(first, last, KeyLess(0)); break;
    default: bidi_sort_with(f, first, last);
  }
}

std::vector<Counted> make(const std::vector<int>& keys) {
  std::vector<Counted> v;
  v.reserve(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) v.emplace_back(keys[k], static_cast<int>(k));
  return v;
}

std::vector<int> ascending(int n) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) keys[static_cast<std::size_t>(k)] = k;
  return keys;
}

std::vector<int> descending(int n) {
  std::vector<int> keys = ascending(n);
  std::reverse(keys.begin(), keys.end());
  return keys;
}

std::vector<std::pair<int, int>> keys_and_ids(const std::vector<Counted>& v) {
  std::vector<std::pair<int, int>> out;
  for (const Counted& c : v) out.emplace_back(c.key, c.id);
  return out;
}

// The run of one sort: what it did to the elements and what it left.
struct SortRun {
  Counters counters;
  ComparisonLog log;
  std::vector<std::pair<int, int>> result;
};

SortRun run(Form f, const std::vector<int>& keys, bool keep_log = true) {
  std::vector<Counted> v = make(keys);
  SortRun r;
  Counted::counters = Counters();
  Counted::log = keep_log ? &r.log : nullptr;
  sort_with(f, v.data(), v.data() + v.size());
  Counted::log = nullptr;
  r.counters = Counted::counters;
  r.result = keys_and_ids(v);
  return r;
}

// Comparisons of insertion-sorting an ascending run of distinct keys lo..hi:
// each held key is compared once with its predecessor.
void append_ascending_insertion(ComparisonLog& log, int lo, int hi) {
  for (int k = lo + 1; k <= hi; ++k) log.emplace_back(k, k - 1);
}

TEST(QuickSort, EmptyAndSingleElementRangesAreUntouched) {
  for (Form f : all_forms) {
    SCOPED_TRACE(name(f));
    for (int n : {0, 1}) {
      SortRun r = run(f, std::vector<int>(static_cast<std::size_t>(n), 5));
      EXPECT_EQ(r.counters, Counters()) << "n = " << n;
    }
  }
}

// 2 to 32 elements: the insertion finish alone, no pivot copy, no exchange.
TEST(QuickSort, ShortRangesUseTheInsertionFinishAlone) {
  for (Form f : all_forms) {
    SCOPED_TRACE(name(f));
    for (long n : {2, 3, 17, 32}) {
      SCOPED_TRACE("n = " + std::to_string(n));
      Counters sorted;  // one comparison, one held copy, one write-back each
      sorted.comparisons = n - 1;
      sorted.copies = n - 1;
      sorted.copy_assignments = n - 1;
      SortRun up = run(f, ascending(static_cast<int>(n)));
      EXPECT_EQ(up.counters, sorted);
      ComparisonLog expected;
      append_ascending_insertion(expected, 0, static_cast<int>(n) - 1);
      EXPECT_EQ(up.log, expected);

      Counters reversed;  // every held element shifts down to the front
      reversed.comparisons = n * (n - 1) / 2;
      reversed.copies = n - 1;
      reversed.copy_assignments = n * (n - 1) / 2 + n - 1;
      SortRun down = run(f, descending(static_cast<int>(n)));
      EXPECT_EQ(down.counters, reversed);
      for (long k = 0; k < n; ++k) {
        EXPECT_EQ(down.result[static_cast<std::size_t>(k)].first, k);
      }
    }
  }
}

// The insertion finish holds the element being placed and asks
// comp(held, predecessor); the result keeps equal keys in their order.
TEST(QuickSort, InsertionFinishComparesHeldElementFirst) {
  for (Form f : all_forms) {
    SCOPED_TRACE(name(f));
    SortRun r = run(f, {2, 1, 3, 1});
    const ComparisonLog expected = {{1, 2}, {3, 2}, {1, 3}, {1, 2}, {1, 1}};
    EXPECT_EQ(r.log, expected);
    const std::vector<std::pair<int, int>> sorted = {{1, 1}, {1, 3}, {2, 0}, {3, 2}};
    EXPECT_EQ(r.result, sorted);
  }
}

// 33 elements: one partition around a copy of the element at offset 16, the
// forward scan asking comp(element, pivot), the backward scan comp(pivot,
// element); then the insertion finish on each part.
TEST(QuickSort, ThirtyThreeElementsPartitionOnceAroundOffset16) {
  // Ascending: both scans stop at the middle, nothing is exchanged, the cut
  // is offset 16.
  ComparisonLog up;
  for (int k = 0; k <= 16; ++k) up.emplace_back(k, 16);
  for (int k = 32; k >= 16; --k) up.emplace_back(16, k);
  append_ascending_insertion(up, 0, 15);
  append_ascending_insertion(up, 16, 32);
  Counters up_counts;
  up_counts.comparisons = 65;
  up_counts.copies = 1 + 15 + 16;  // the pivot, then one held copy per step
  up_counts.copy_assignments = 15 + 16;

  // Descending: every scan stops at once, 16 exchanges by std::swap (one move
  // construction and two move assignments each) meet at the middle.
  ComparisonLog down;
  for (int k = 0; k < 16; ++k) {
    down.emplace_back(32 - k, 16);
    down.emplace_back(16, k);
  }
  down.emplace_back(16, 16);
  down.emplace_back(16, 16);
  append_ascending_insertion(down, 0, 15);
  append_ascending_insertion(down, 16, 32);
  Counters down_counts = up_counts;
  down_counts.comparisons = 34 + 31;
  down_counts.moves = 16;
  down_counts.move_assignments = 32;

  for (Form f : all_forms) {
    SCOPED_TRACE(name(f));
    SortRun a = run(f, ascending(33));
    EXPECT_EQ(a.log, up);
    EXPECT_EQ(a.counters, up_counts);
    SortRun d = run(f, descending(33));
    EXPECT_EQ(d.log, down);
    EXPECT_EQ(d.counters, down_counts);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(d.result[static_cast<std::size_t>(k)].first, k);
  }
}

// The middle is offset n/2, rounded down; for an even n that is the upper of
// the two middle elements, not (n - 1)/2. The first comparison of the forward
// scan holds the pivot as its right operand.
TEST(QuickSort, PivotOfAnEvenSizeIsTheElementAtHalfTheSize) {
  for (int n : {34, 64, 100}) {
    for (Form f : all_forms) {
      SCOPED_TRACE(testing::Message() << name(f) << ", " << n << " elements");
      const SortRun r = run(f, ascending(n));
      ASSERT_FALSE(r.log.empty());
      EXPECT_EQ(r.log[0], std::make_pair(0, n / 2));
    }
  }
}

// The pivot is a copy: once the middle element has been exchanged away, the
// scans still compare against the old middle value.
TEST(QuickSort, ScansCompareAgainstACopyOfTheMiddle) {
  std::vector<int> keys = ascending(33);
  keys[16] = 50;  // the pivot
  keys[32] = 3;   // exchanged with it in the first pass
  ComparisonLog expected;
  for (int k = 0; k < 16; ++k) expected.emplace_back(k, 50);
  expected.emplace_back(50, 50);
  expected.emplace_back(50, 3);
  for (int k = 17; k < 32; ++k) expected.emplace_back(k, 50);
  expected.emplace_back(50, 50);  // the pivot's value, now at offset 32
  expected.emplace_back(50, 31);

  for (Form f : all_forms) {
    SCOPED_TRACE(name(f));
    SortRun r = run(f, keys);
    ASSERT_GE(r.log.size(), expected.size());
    EXPECT_EQ(ComparisonLog(r.log.begin(), r.log.begin() + expected.size()), expected);
    EXPECT_EQ(r.counters.moves, 1);
    std::vector<int> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(r.result[k].first, sorted[k]);
  }
}

// What the algorithm does on n equal keys: each scan stops after one step, so
// every pass exchanges pairwise from both ends and the cut is offset n/2.
struct EqualKeysModel {
  long comparisons = 0;
  long exchanges = 0;
  long pivots = 0;
  long held = 0;

  explicit EqualKeysModel(long n) { add(n); }
  void add(long n) {
    if (n <= 32) {
      if (n >= 2) {
        comparisons += n - 1;
        held += n - 1;
      }
      return;
    }
    pivots += 1;
    exchanges += n / 2;
    comparisons += 2 * (n / 2) + 2;
    add(n / 2);
    add(n - n / 2);
  }
};

TEST(QuickSort, EqualKeysSplitInTheMiddle) {
  for (long n : {33L, 34L, 1000L, 100000L}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const EqualKeysModel model(n);
    Counters expected;
    expected.comparisons = model.comparisons;
    expected.copies = model.pivots + model.held;
    expected.moves = model.exchanges;
    expected.move_assignments = 2 * model.exchanges;
    expected.copy_assignments = model.held;
    // n log n, not n^2.
    EXPECT_LT(model.comparisons, n * std::log2(static_cast<double>(n)) + n);
    for (Form f : all_forms) {
      SCOPED_TRACE(name(f));
      SortRun r = run(f, std::vector<int>(static_cast<std::size_t>(n), 4), false);
      EXPECT_EQ(r.counters, expected);
    }
  }
}

std::vector<int> random_keys(int n, int distinct, unsigned seed) {
  std::srand(seed);
  std::vector<int> keys(static_cast<std::size_t>(n));
  for (int& k : keys) k = std::rand() % distinct;
  return keys;
}

// The two-argument forms are the three-argument ones with natural order, and
// bidi_quick_sort on plain addresses is quick_sort: same comparisons, in the
// same order with the same operands, same copies and exchanges, same result.
TEST(QuickSort, AllFormsDoTheSameWork) {
  for (int distinct : {3, 1000, 1 << 30}) {
    SCOPED_TRACE("distinct keys " + std::to_string(distinct));
    const std::vector<int> keys = random_keys(5000, distinct, 11);
    const SortRun reference = run(Form::quick2, keys);
    for (Form f : all_forms) {
      SCOPED_TRACE(name(f));
      SortRun r = run(f, keys);
      EXPECT_EQ(r.counters, reference.counters);
      EXPECT_TRUE(r.log == reference.log);
      EXPECT_EQ(r.result, reference.result);
    }
  }
}

// On a list bidi_quick_sort steps where a pointer jumps, but it makes the
// same comparisons and exchanges as on a vector, and it exchanges values
// without relinking nodes.
TEST(QuickSort, BidiQuickSortOnAListMatchesAVector) {
  const std::vector<int> keys = random_keys(3000, 100, 5);
  for (Form f : {Form::bidi2, Form::bidi3_std_less, Form::bidi3_own}) {
    SCOPED_TRACE(name(f));
    const SortRun on_vector = run(f, keys);

    std::vector<Counted> values = make(keys);
    std::list<Counted> list(values.begin(), values.end());
    std::vector<const Counted*> nodes;
    for (const Counted& c : list) nodes.push_back(&c);
    SortRun on_list;
    Counted::counters = Counters();
    Counted::log = &on_list.log;
    bidi_sort_with(f, list.begin(), list.end());
    Counted::log = nullptr;
    on_list.counters = Counted::counters;

    EXPECT_EQ(on_list.counters, on_vector.counters);
    EXPECT_TRUE(on_list.log == on_vector.log);
    std::vector<std::pair<int, int>> result;
    std::vector<const Counted*> nodes_after;
    for (const Counted& c : list) {
      result.emplace_back(c.key, c.id);
      nodes_after.push_back(&c);
    }
    EXPECT_EQ(result, on_vector.result);
    EXPECT_EQ(nodes_after, nodes);
  }
}

// Input patterns, each a function of position and length.
struct Pattern {
  const char* name;
  int (*key)(int k, int n);
};

const Pattern patterns[] = {
    {"ascending", [](int k, int) { return k; }},
    {"descending", [](int k, int n) { return n - k; }},
    {"all equal", [](int, int) { return 7; }},
    {"organ pipe", [](int k, int n) { return std::min(k, n - k); }},
    {"sawtooth", [](int k, int) { return k % 37; }},
    {"few distinct", [](int k, int) { return (k * 7919) % 5; }},
    {"many duplicates", [](int k, int) { return (k * 2654435761u) % 32768u > 16000 ? 1 : 2; }},
    {"pseudo-random", [](int k, int) { return static_cast<int>((k * 2654435761u) >> 7); }},
};

template <class T> T convert(int key);
template <> int convert<int>(int key) { return key; }
template <> double convert<double>(int key) { return key + 0.25; }
template <> std::string convert<std::string>(int key) { return std::to_string(key); }

template <class T>
class QuickSortPatterns : public ::testing::Test {};
typedef ::testing::Types<int, double, std::string> ElementTypes;
TYPED_TEST_SUITE(QuickSortPatterns, ElementTypes);

// Every form sorts every pattern: the result is what std::sort makes of the
// same input, so it is ordered and a permutation of the input.
TYPED_TEST(QuickSortPatterns, SortEveryPattern) {
  typedef TypeParam T;
  for (const Pattern& p : patterns) {
    for (int n : {2, 5, 31, 32, 33, 34, 64, 65, 100, 1000, 5000}) {
      SCOPED_TRACE(std::string(p.name) + ", n = " + std::to_string(n));
      std::vector<T> input;
      for (int k = 0; k < n; ++k) input.push_back(convert<T>(p.key(k, n)));
      std::vector<T> expected = input;
      std::sort(expected.begin(), expected.end());

      std::vector<T> v = input;
      quick_sort(v.data(), v.data() + n);
      EXPECT_EQ(v, expected) << "quick_sort(first, last)";
      v = input;
      quick_sort(v.begin(), v.end(), std::less<T>());
      EXPECT_EQ(v, expected) << "quick_sort(first, last, std::less)";
      v = input;
      bidi_quick_sort(v.data(), v.data() + n);
      EXPECT_EQ(v, expected) << "bidi_quick_sort(first, last)";
      std::list<T> list(input.begin(), input.end());
      bidi_quick_sort(list.begin(), list.end(), std::less<T>());
      EXPECT_TRUE(std::equal(list.begin(), list.end(), expected.begin()))
          << "bidi_quick_sort on a list";
    }
  }
}

}  // namespace
