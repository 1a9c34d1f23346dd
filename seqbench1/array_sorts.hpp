// The array sorting procedures that seqbench1 times.
//
// Each sorts the block a[0..n) ascending in place. Elements are ordered only
// by their less-than operator and exchanged with std::swap, so a test can run
// every procedure on an element type that counts what it does.
#ifndef SEQBENCH1_ARRAY_SORTS_HPP
#define SEQBENCH1_ARRAY_SORTS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

// Passes from the end to i, each carrying the smallest remaining element down;
// no early exit, so every call makes n(n-1)/2 comparisons.
template <class T>
void bubble_sort(T* a, std::size_t n) {
  if (n < 2) return;
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (std::size_t j = n - 1; j > i; --j)
      if (a[j] < a[j - 1]) std::swap(a[j], a[j - 1]);
}

// Picks the first of the smallest remaining elements and exchanges it into
// place, even with itself. Not stable.
template <class T>
void selection_sort(T* a, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::size_t m = i;
    for (std::size_t j = i + 1; j < n; ++j)
      if (a[j] < a[m]) m = j;
    std::swap(a[i], a[m]);
  }
}

// Insertion from a held copy, written back even where nothing moved.
template <class T>
void insert_sort(T* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    T x = a[i];
    std::size_t j = i;
    while (j > 0 && x < a[j - 1]) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// Early-exit insertion: an element already in place costs one comparison and
// no store; that comparison is also the first of the shifting loop.
template <class T>
void tarv_insert_sort(T* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    T x = a[i];
    if (!(x < a[i - 1])) continue;
    std::size_t j = i;
    do {
      a[j] = a[j - 1];
      --j;
    } while (j > 0 && x < a[j - 1]);
    a[j] = x;
  }
}

// Insertion by exchanges with the left neighbour. Kept for comparison; the
// run plan does not time it.
template <class T>
void old_insert_sort(T* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t k = i; k > 0; --k) {
      if (!(a[k] < a[k - 1])) break;
      std::swap(a[k], a[k - 1]);
    }
}

namespace array_sorts_detail {

// One exchange pass over the pairs gap apart; whether it exchanged anything.
template <class T>
bool comb_pass(T* a, std::size_t n, std::size_t gap) {
  bool exchanged = false;
  for (std::size_t i = 0; i + gap < n; ++i)
    if (a[i + gap] < a[i]) {
      std::swap(a[i], a[i + gap]);
      exchanged = true;
    }
  return exchanged;
}

// Comb sort with the gap shrinking by 10/13; with eleven set, a pass with gap
// 9 or 10 is followed by one with gap 11. Passes with gap 1 (0 for n <= 1)
// repeat until one exchanges nothing.
template <class T>
void comb_passes(T* a, std::size_t n, bool eleven) {
  std::size_t gap = n * 10 / 13;
  for (;;) {
    bool exchanged = comb_pass(a, n, gap);
    if (gap > 1) {
      gap = eleven && (gap == 9 || gap == 10) ? 11 : gap * 10 / 13;
    } else if (!exchanged) {
      return;
    }
  }
}

// Splits a[0..n), n >= 2, around a copy of the middle element. Both scans stop
// on elements equal to the pivot and need no bounds test; the result l leaves
// a non-empty left part [a, l) and a non-empty right part [l, a + n).
template <class T>
T* partition_around_middle(T* a, std::size_t n) {
  const T pivot = a[n / 2];
  T* l = a;
  T* r = a + n - 1;
  for (;;) {
    while (*l < pivot) ++l;
    while (pivot < *r) --r;
    if (!(l < r)) return l;
    std::swap(*l, *r);
    ++l;
  }
}

// Partitions until a part has at most cutoff elements, then hands parts of two
// or more to finish. Recurses into the smaller part and loops on the larger,
// so the depth stays logarithmic even where a block of equal values splits
// off one element per partition.
template <class T, class Finish>
void partition_sort(T* a, std::size_t n, std::size_t cutoff, Finish finish) {
  while (n > cutoff) {
    T* l = partition_around_middle(a, n);
    std::size_t left = static_cast<std::size_t>(l - a);
    std::size_t right = n - left;
    if (left < right) {
      partition_sort(a, left, cutoff, finish);
      a = l;
      n = right;
    } else {
      partition_sort(l, right, cutoff, finish);
      n = left;
    }
  }
  if (n >= 2) finish(a, n);
}

// Parts this small are left to the finishing insertion sort.
constexpr std::size_t quick_sort_cutoff = 32;

}  // namespace array_sorts_detail

template <class T>
void comb_sort(T* a, std::size_t n) {
  array_sorts_detail::comb_passes(a, n, false);
}

template <class T>
void comb_sort11(T* a, std::size_t n) {
  array_sorts_detail::comb_passes(a, n, true);
}

// Partitions down to single elements.
template <class T>
void quick_sort(T* a, std::size_t n) {
  array_sorts_detail::partition_sort(a, n, 1, [](T*, std::size_t) {});
}

// Partitions parts of more than 32 elements, insertion-sorts the rest.
template <class T>
void ex_quick_sort(T* a, std::size_t n) {
  array_sorts_detail::partition_sort(a, n, array_sorts_detail::quick_sort_cutoff,
                                     [](T* p, std::size_t m) { insert_sort(p, m); });
}

// As ex_quick_sort, finished by the early-exit insertion sort.
template <class T>
void tarv_quick_sort(T* a, std::size_t n) {
  array_sorts_detail::partition_sort(a, n, array_sorts_detail::quick_sort_cutoff,
                                     [](T* p, std::size_t m) { tarv_insert_sort(p, m); });
}

template <class T>
void std_sort(T* a, std::size_t n) {
  std::sort(a, a + n);
}

// qsort's comparison: -1, 1 or 0 as the first element is less than, greater
// than or equal to the second, by less-than alone.
template <class T>
int qsort_cmp(const void* p, const void* q) {
  const T& x = *static_cast<const T*>(p);
  const T& y = *static_cast<const T*>(q);
  if (x < y) return -1;
  if (y < x) return 1;
  return 0;
}

// Integers compare by their difference. The benchmark's values come from
// rand() and are never negative, so the difference cannot overflow.
template <>
inline int qsort_cmp<int>(const void* p, const void* q) {
  return *static_cast<const int*>(p) - *static_cast<const int*>(q);
}

template <class T>
void c_qsort(T* a, std::size_t n) {
  std::qsort(a, n, sizeof(T), qsort_cmp<T>);
}

#endif  // SEQBENCH1_ARRAY_SORTS_HPP
