// The suite's generic quick sorts.
//
// quick_sort works on random-access iterators, bidi_quick_sort on
// bidirectional ones (a list is sorted by exchanging values, never by
// relinking nodes). Both partition around a copy of the middle element with an
// unguarded two-sided scan, sort the left part and then the right part, and
// finish every part of 32 elements or fewer with bidi_insert_sort. The
// two-argument forms order by the value type's operator<, the three-argument
// forms by comp(a, b); both are the same code.
//
// Operand order is part of the contract: the forward scan asks
// comp(element, pivot), the backward scan comp(pivot, element), the insertion
// finish comp(held, element).
#ifndef SEQBENCH_COMMON_QUICK_SORT_HPP
#define SEQBENCH_COMMON_QUICK_SORT_HPP

#include <cstddef>
#include <iterator>
#include <utility>

namespace detail {

// Parts of this many elements or fewer are not partitioned.
constexpr std::size_t quick_sort_cutoff = 32;

// Applies the value type's own operator<.
struct operator_less {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a < b;
  }
};

}  // namespace detail

template <class BidiIt, class Compare>
void bidi_insert_sort(BidiIt first, BidiIt last, Compare comp) {
  typedef typename std::iterator_traits<BidiIt>::value_type value_type;
  if (first == last) return;
  BidiIt k = first;
  for (++k; k != last; ++k) {
    value_type tmp = *k;
    BidiIt j = k;
    while (j != first) {
      BidiIt before = j;
      --before;
      if (!comp(tmp, *before)) break;
      *j = *before;
      j = before;
    }
    // Written back even when the element did not move.
    *j = tmp;
  }
}

template <class BidiIt>
void bidi_insert_sort(BidiIt first, BidiIt last) {
  bidi_insert_sort(first, last, detail::operator_less());
}

template <class RandomIt, class Compare>
void quick_sort(RandomIt first, RandomIt last, Compare comp) {
  typedef typename std::iterator_traits<RandomIt>::value_type value_type;
  for (;;) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n <= detail::quick_sort_cutoff) {
      if (n >= 2) bidi_insert_sort(first, last, comp);
      return;
    }
    // The scans compare against this copy; the middle element itself moves.
    const value_type pivot = *(first + n / 2);
    RandomIt i = first;
    RandomIt j = last;
    // No bounds tests: the pivot's own element stops both scans in the first
    // pass, and afterwards the elements just exchanged stop them.
    for (;;) {
      while (comp(*i, pivot)) ++i;
      --j;
      while (comp(pivot, *j)) --j;
      if (i >= j) break;
      std::swap(*i, *j);
      ++i;
    }
    // Left part by recursion, right part by continuing this call.
    quick_sort(first, i, comp);
    first = i;
  }
}

template <class RandomIt>
void quick_sort(RandomIt first, RandomIt last) {
  quick_sort(first, last, detail::operator_less());
}

// As quick_sort, but the element count and the middle are found by stepping
// (constant time on plain addresses and vector iterators, linear on a list),
// and whether the scans have met is told by their positions pi and pj.
template <class BidiIt, class Compare>
void bidi_quick_sort(BidiIt first, BidiIt last, Compare comp) {
  typedef typename std::iterator_traits<BidiIt>::value_type value_type;
  typedef typename std::iterator_traits<BidiIt>::difference_type difference_type;
  for (;;) {
    const std::size_t n = static_cast<std::size_t>(std::distance(first, last));
    if (n <= detail::quick_sort_cutoff) {
      if (n >= 2) bidi_insert_sort(first, last, comp);
      return;
    }
    BidiIt middle = first;
    std::advance(middle, static_cast<difference_type>(n / 2));
    const value_type pivot = *middle;
    BidiIt i = first;
    BidiIt j = last;
    std::size_t pi = 0;
    std::size_t pj = n;
    for (;;) {
      while (comp(*i, pivot)) {
        ++i;
        ++pi;
      }
      --j;
      --pj;
      while (comp(pivot, *j)) {
        --j;
        --pj;
      }
      if (pi >= pj) break;
      std::swap(*i, *j);
      ++i;
      ++pi;
    }
    bidi_quick_sort(first, i, comp);
    first = i;
  }
}

template <class BidiIt>
void bidi_quick_sort(BidiIt first, BidiIt last) {
  bidi_quick_sort(first, last, detail::operator_less());
}

#endif  // SEQBENCH_COMMON_QUICK_SORT_HPP
