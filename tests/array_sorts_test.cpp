#include "seqbench1/array_sorts.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the procedures did to Probe elements since the last reset.
struct ProbeStats {
  long comparisons = 0;
  long copies = 0;   // copy or move constructions
  long assigns = 0;  // copy or move assignments: every store into an element
  // Operands of each comparison, when recording.
  bool record = false;
  std::vector<std::pair<const void*, const void*>> compared;
};
ProbeStats stats;

// An element that orders by key alone, carries a tag to tell equal keys apart,
// and counts its comparisons, copies and assignments.
struct Probe {
  int key = 0;
  int tag = 0;
  Probe() = default;
  Probe(int k, int t) : key(k), tag(t) {}
  Probe(const Probe& o) : key(o.key), tag(o.tag) { ++stats.copies; }
  Probe(Probe&& o) noexcept : key(o.key), tag(o.tag) { ++stats.copies; }
  Probe& operator=(const Probe& o) {
    key = o.key;
    tag = o.tag;
    ++stats.assigns;
    return *this;
  }
  Probe& operator=(Probe&& o) noexcept { return *this = static_cast<const Probe&>(o); }
  friend bool operator<(const Probe& x, const Probe& y) {
    ++stats.comparisons;
    if (stats.record) stats.compared.emplace_back(&x, &y);
    return x.key < y.key;
  }
};

void reset_stats(bool record = false) { stats = ProbeStats{}; stats.record = record; }

std::vector<Probe> probes(const std::vector<int>& keys) {
  std::vector<Probe> v;
  for (std::size_t i = 0; i < keys.size(); ++i) v.emplace_back(keys[i], static_cast<int>(i));
  return v;
}

std::vector<int> tags(const std::vector<Probe>& v) {
  std::vector<int> t;
  for (const Probe& p : v) t.push_back(p.tag);
  return t;
}

std::vector<int> ascending(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

std::vector<int> descending(int n) {
  std::vector<int> v = ascending(n);
  std::reverse(v.begin(), v.end());
  return v;
}

template <class T>
struct NamedSort {
  const char* name;
  void (*sort)(T*, std::size_t);
};

// Every procedure of the header, the one the run plan leaves out included.
template <class T>
std::vector<NamedSort<T>> all_sorts() {
  return {{"bubble_sort", bubble_sort<T>},         {"selection_sort", selection_sort<T>},
          {"insert_sort", insert_sort<T>},         {"tarv_insert_sort", tarv_insert_sort<T>},
          {"old_insert_sort", old_insert_sort<T>}, {"comb_sort", comb_sort<T>},
          {"comb_sort11", comb_sort11<T>},         {"quick_sort", quick_sort<T>},
          {"ex_quick_sort", ex_quick_sort<T>},     {"tarv_quick_sort", tarv_quick_sort<T>},
          {"std_sort", std_sort<T>},               {"c_qsort", c_qsort<T>}};
}

// --- Every procedure sorts every pattern ------------------------------------

struct Pattern {
  const char* name;
  int (*value)(int i, int n);
};

const Pattern patterns[] = {
    {"random", [](int, int) { return std::rand(); }},
    {"ascending", [](int i, int) { return i; }},
    {"descending", [](int i, int n) { return n - i; }},
    {"all equal", [](int, int) { return 7; }},
    {"few distinct", [](int, int) { return std::rand() % 4; }},
    {"organ pipe", [](int i, int n) { return i < n / 2 ? i : n - i; }},
};

const int pattern_sizes[] = {0, 1, 2, 3, 5, 31, 32, 33, 34, 100, 1000};

template <class T>
class ArraySorts : public ::testing::Test {};
using ElementTypes = ::testing::Types<int, double>;
TYPED_TEST_SUITE(ArraySorts, ElementTypes);

// Sorted, a permutation of the input, and nothing written outside the block:
// the guards would sort into the block if a procedure reached them.
TYPED_TEST(ArraySorts, SortEveryPatternAndSizeInPlace) {
  using T = TypeParam;
  const T low_guard = static_cast<T>(INT_MIN);
  const T high_guard = static_cast<T>(INT_MAX);
  for (const NamedSort<T>& sort : all_sorts<T>()) {
    for (const Pattern& pattern : patterns) {
      for (int n : pattern_sizes) {
        SCOPED_TRACE(std::string(sort.name) + " on " + pattern.name + ", n = " +
                     std::to_string(n));
        std::srand(1);
        std::vector<T> input;
        for (int i = 0; i < n; ++i) input.push_back(static_cast<T>(pattern.value(i, n)));
        std::vector<T> block;
        block.push_back(high_guard);
        block.insert(block.end(), input.begin(), input.end());
        block.push_back(low_guard);

        sort.sort(block.data() + 1, input.size());

        std::vector<T> expected = input;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(block.front(), high_guard);
        EXPECT_EQ(block.back(), low_guard);
        EXPECT_EQ(std::vector<T>(block.begin() + 1, block.end() - 1), expected);
      }
    }
  }
}

// --- Quadratic sorts --------------------------------------------------------

struct Counts {
  long comparisons;
  long copies;
  long assigns;
};

// Comparisons, copies and stores each quadratic sort makes on n = 10. An
// exchange is one move construction and two assignments.
struct QuadraticCase {
  NamedSort<Probe> sort;
  Counts on_ascending;
  Counts on_descending;
};

TEST(QuadraticSorts, MakeTheirAlgorithmsCountsOnSortedAndReversedInput) {
  const QuadraticCase cases[] = {
      // No early exit: 45 comparisons either way; 45 exchanges when reversed.
      {{"bubble_sort", bubble_sort<Probe>}, {45, 0, 0}, {45, 45, 90}},
      // 45 comparisons and 9 exchanges always, with itself where in place.
      {{"selection_sort", selection_sort<Probe>}, {45, 9, 18}, {45, 9, 18}},
      // One held copy per element, always written back.
      {{"insert_sort", insert_sort<Probe>}, {9, 9, 9}, {45, 9, 54}},
      // An element in place costs one comparison and writes nothing.
      {{"tarv_insert_sort", tarv_insert_sort<Probe>}, {9, 9, 0}, {45, 9, 54}},
      {{"old_insert_sort", old_insert_sort<Probe>}, {9, 0, 0}, {45, 45, 90}},
  };
  for (const QuadraticCase& c : cases) {
    SCOPED_TRACE(c.sort.name);
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "descending" : "ascending");
      std::vector<Probe> v = probes(reversed ? descending(10) : ascending(10));
      reset_stats();
      c.sort.sort(v.data(), v.size());
      const Counts& want = reversed ? c.on_descending : c.on_ascending;
      EXPECT_EQ(stats.comparisons, want.comparisons);
      EXPECT_EQ(stats.copies, want.copies);
      EXPECT_EQ(stats.assigns, want.assigns);
      EXPECT_EQ(tags(v), reversed ? descending(10) : ascending(10)) << "keys 0..9 in order";
    }
  }
}

TEST(QuadraticSorts, BlocksOfZeroAndOneElementAreNotTouched) {
  for (const NamedSort<Probe>& sort : all_sorts<Probe>()) {
    if (std::string(sort.name) == "c_qsort") continue;  // qsort bypasses the element's operations
    for (std::size_t n : {0u, 1u}) {
      SCOPED_TRACE(std::string(sort.name) + ", n = " + std::to_string(n));
      std::vector<Probe> v = probes({5});
      reset_stats();
      sort.sort(v.data(), n);
      EXPECT_EQ(stats.assigns, 0);
      EXPECT_EQ(v[0].key, 5);
    }
  }
  // bubble_sort returns at once; comb_sort compares the one element with itself.
  std::vector<Probe> one = probes({5});
  reset_stats();
  bubble_sort(one.data(), 1);
  EXPECT_EQ(stats.comparisons, 0);
  reset_stats(true);
  comb_sort(one.data(), 1);
  ASSERT_EQ(stats.compared.size(), 1u);
  EXPECT_EQ(stats.compared[0].first, stats.compared[0].second);
}

// Keys 2, 2, 1 tagged a, b, c: the first exchange moves 2a behind 2b.
TEST(QuadraticSorts, OnlySelectionSortReordersEqualKeys) {
  const std::vector<int> keys = {2, 2, 1};
  for (const NamedSort<Probe>& sort : all_sorts<Probe>()) {
    const std::string name = sort.name;
    if (name != "bubble_sort" && name != "selection_sort" && name != "insert_sort" &&
        name != "tarv_insert_sort" && name != "old_insert_sort")
      continue;
    SCOPED_TRACE(name);
    std::vector<Probe> v = probes(keys);
    sort.sort(v.data(), v.size());
    const std::vector<int> want =
        name == "selection_sort" ? std::vector<int>{2, 1, 0} : std::vector<int>{2, 0, 1};
    EXPECT_EQ(tags(v), want);
  }
}

TEST(QuadraticSorts, StableOnesKeepEqualKeysInOrderOnFewDistinctValues) {
  std::srand(3);
  std::vector<int> keys;
  for (int i = 0; i < 200; ++i) keys.push_back(std::rand() % 5);
  for (const NamedSort<Probe>& sort :
       {NamedSort<Probe>{"bubble_sort", bubble_sort<Probe>},
        NamedSort<Probe>{"insert_sort", insert_sort<Probe>},
        NamedSort<Probe>{"tarv_insert_sort", tarv_insert_sort<Probe>},
        NamedSort<Probe>{"old_insert_sort", old_insert_sort<Probe>}}) {
    SCOPED_TRACE(sort.name);
    std::vector<Probe> v = probes(keys);
    sort.sort(v.data(), v.size());
    std::vector<Probe> want = probes(keys);
    std::stable_sort(want.begin(), want.end());
    EXPECT_EQ(tags(v), tags(want));
  }
}

// --- Comb sorts ---------------------------------------------------------------

// The gap of every pass, read off the recorded comparisons a[i + gap] < a[i]:
// a pass begins where it compares against element 0.
std::vector<std::size_t> pass_gaps(const Probe* base) {
  std::vector<std::size_t> gaps;
  for (const auto& c : stats.compared) {
    const std::size_t right = static_cast<std::size_t>(static_cast<const Probe*>(c.first) - base);
    const std::size_t left = static_cast<std::size_t>(static_cast<const Probe*>(c.second) - base);
    EXPECT_LE(left, right);
    if (left == 0) gaps.push_back(right - left);
  }
  return gaps;
}

struct CombCase {
  std::size_t n;
  std::vector<std::size_t> comb;
  std::vector<std::size_t> comb11;
};

const CombCase comb_cases[] = {
    {12, {9, 6, 4, 3, 2, 1}, {9, 11, 8, 6, 4, 3, 2, 1}},
    {13, {10, 7, 5, 3, 2, 1}, {10, 11, 8, 6, 4, 3, 2, 1}},
    {100,
     {76, 58, 44, 33, 25, 19, 14, 10, 7, 5, 3, 2, 1},
     {76, 58, 44, 33, 25, 19, 14, 10, 11, 8, 6, 4, 3, 2, 1}},
};

// Equal elements are never exchanged, so each gap gets exactly one whole pass.
TEST(CombSorts, MakeOnePassPerGapOnEqualElements) {
  for (const CombCase& c : comb_cases) {
    for (bool eleven : {false, true}) {
      SCOPED_TRACE((eleven ? "comb_sort11, n = " : "comb_sort, n = ") + std::to_string(c.n));
      std::vector<Probe> v(c.n, Probe(4, 0));
      reset_stats(true);
      (eleven ? comb_sort11<Probe> : comb_sort<Probe>)(v.data(), v.size());
      const std::vector<std::size_t>& want = eleven ? c.comb11 : c.comb;
      EXPECT_EQ(pass_gaps(v.data()), want);
      long comparisons = 0;
      for (std::size_t gap : want) comparisons += static_cast<long>(c.n - gap);
      EXPECT_EQ(stats.comparisons, comparisons);
      EXPECT_EQ(stats.assigns, 0);
    }
  }
}

// On shuffled input the same sequence runs, followed by repeated gap-1 passes
// until one exchanges nothing.
TEST(CombSorts, FollowTheirGapSequenceOnShuffledInput) {
  for (const CombCase& c : comb_cases) {
    for (bool eleven : {false, true}) {
      SCOPED_TRACE((eleven ? "comb_sort11, n = " : "comb_sort, n = ") + std::to_string(c.n));
      std::srand(5);
      std::vector<int> keys;
      for (std::size_t i = 0; i < c.n; ++i) keys.push_back(std::rand() % 1000);
      std::vector<Probe> v = probes(keys);
      reset_stats(true);
      (eleven ? comb_sort11<Probe> : comb_sort<Probe>)(v.data(), v.size());
      std::vector<std::size_t> gaps = pass_gaps(v.data());
      const std::vector<std::size_t>& want = eleven ? c.comb11 : c.comb;
      ASSERT_GE(gaps.size(), want.size());
      EXPECT_EQ(std::vector<std::size_t>(gaps.begin(), gaps.begin() + static_cast<long>(want.size())),
                want);
      EXPECT_EQ(std::count(gaps.begin() + static_cast<long>(want.size()), gaps.end(), 1u),
                static_cast<long>(gaps.size() - want.size()));
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }
  }
}

TEST(CombSorts, ExchangeADescendingPairOnceAndCheckWithASecondPass) {
  for (auto sort : {comb_sort<Probe>, comb_sort11<Probe>}) {
    std::vector<Probe> v = probes({2, 1});
    reset_stats();
    sort(v.data(), v.size());
    EXPECT_EQ(stats.comparisons, 2);
    EXPECT_EQ(tags(v), (std::vector<int>{1, 0}));
  }
}

// --- Quick sorts --------------------------------------------------------------

// Two equal elements stop both scans at once and are exchanged.
TEST(QuickSorts, PlainQuickSortExchangesTwoEqualElements) {
  std::vector<Probe> v = probes({3, 3});
  reset_stats();
  quick_sort(v.data(), v.size());
  EXPECT_EQ(tags(v), (std::vector<int>{1, 0}));
  EXPECT_EQ(stats.comparisons, 4);
}

// Each partition of m equal elements makes 2m comparisons and m - 1 exchanges
// and splits off one element: 5, 4, 3 and 2 elements are partitioned.
TEST(QuickSorts, PlainQuickSortOnEqualElementsSplitsOffOneElementPerPartition) {
  std::vector<Probe> v = probes({8, 8, 8, 8, 8});
  reset_stats();
  quick_sort(v.data(), v.size());
  EXPECT_EQ(stats.comparisons, 2 * (5 + 4 + 3 + 2));
  EXPECT_EQ(stats.assigns, 2 * (4 + 3 + 2 + 1));
  EXPECT_EQ(stats.copies, (4 + 3 + 2 + 1) + 4) << "exchanges and one pivot copy per partition";
  EXPECT_EQ(tags(v), (std::vector<int>{2, 0, 4, 1, 3}));
}

// 32 equal elements go straight to the insertion sort: no pivot copy, order
// kept. 33 are partitioned once (66 comparisons, a pivot copy, 32 exchanges)
// into parts of 32 and 1, and the 32 are insertion-sorted.
TEST(QuickSorts, FinishedQuickSortsPartitionOnlyAbove32Elements) {
  struct Case {
    NamedSort<Probe> sort;
    long insertion_assigns;  // stores of the insertion sort over 32 equal elements
  };
  const Case cases[] = {{{"ex_quick_sort", ex_quick_sort<Probe>}, 31},
                        {{"tarv_quick_sort", tarv_quick_sort<Probe>}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort.name);
    std::vector<Probe> v32 = probes(std::vector<int>(32, 6));
    reset_stats();
    c.sort.sort(v32.data(), v32.size());
    EXPECT_EQ(stats.comparisons, 31);
    EXPECT_EQ(stats.copies, 31) << "the held copies of the insertion sort only";
    EXPECT_EQ(stats.assigns, c.insertion_assigns);
    EXPECT_EQ(tags(v32), ascending(32));

    std::vector<Probe> v33 = probes(std::vector<int>(33, 6));
    reset_stats();
    c.sort.sort(v33.data(), v33.size());
    EXPECT_EQ(stats.comparisons, 66 + 31);
    EXPECT_EQ(stats.copies, 1 + 32 + 31);
    EXPECT_EQ(stats.assigns, 2 * 32 + c.insertion_assigns);
    EXPECT_NE(tags(v33), ascending(33));
  }
}

// A block of one repeated value splits off one element per partition. The
// work is quadratic, but recursing into the smaller part keeps the stack depth
// logarithmic, so even a 256 KiB stack suffices.
TEST(QuickSorts, SortLongEqualBlocksOnASmallStack) {
  struct Job {
    void (*sort)(int*, std::size_t);
    bool sorted = false;
  };
  for (auto sort : {quick_sort<int>, ex_quick_sort<int>, tarv_quick_sort<int>}) {
    Job job{sort};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
      Job* j = static_cast<Job*>(arg);
      std::vector<int> v(20000, 42);
      j->sort(v.data(), v.size());
      j->sorted = std::count(v.begin(), v.end(), 42) == 20000;
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.sorted);
  }
}

// --- qsort comparison ---------------------------------------------------------

TEST(QsortCmp, IntegersCompareByDifferenceDoublesByMinusOneZeroOne) {
  const int seven = 7, three = 3;
  EXPECT_EQ(qsort_cmp<int>(&seven, &three), 4);
  EXPECT_EQ(qsort_cmp<int>(&three, &seven), -4);
  EXPECT_EQ(qsort_cmp<int>(&three, &three), 0);
  const double small = 1.25, large = 1.5;  // closer than 1: a truncated difference is 0
  EXPECT_EQ(qsort_cmp<double>(&small, &large), -1);
  EXPECT_EQ(qsort_cmp<double>(&large, &small), 1);
  EXPECT_EQ(qsort_cmp<double>(&large, &large), 0);
}

}  // namespace
