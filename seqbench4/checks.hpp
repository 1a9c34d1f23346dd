// The checks seqbench4 runs on every sorted result, outside the timed
// interval. Each prints one line per fault and changes nothing else.
//
// They work on any range: an accessor turns an element into the value that is
// checked (the element itself for a value vector, what it points to for a
// vector of raw or smart pointers). The output stream is a parameter so that
// a test can collect the lines.
#ifndef SEQBENCH4_CHECKS_HPP
#define SEQBENCH4_CHECKS_HPP

#include <cstddef>
#include <cstdio>

#include "seqbench4/texts.hpp"

// Accessor for a range of values.
struct value_itself {
  template <class T>
  const T& operator()(const T& element) const {
    return element;
  }
};

// Accessor for a range of raw, shared or intrusive pointers.
struct pointed_to_value {
  template <class P>
  const auto& operator()(const P& pointer) const {
    return *pointer;
  }
};

// For every neighbour pair whose right value is less than its left one, prints
// "error %d : > \n" with the index of the left element. Equal neighbours are
// not faults.
template <class It, class ValueOf>
void check_order(It first, It last, ValueOf value_of, std::FILE* out = stdout) {
  if (first == last) return;
  std::size_t i = 0;
  for (It next = first; ++next != last; first = next, ++i) {
    if (value_of(*next) < value_of(*first))
      std::fprintf(out, order_fault_format, static_cast<int>(i));
  }
}

// For every pointer whose record is not held exactly once (ref_count other
// than 1), prints "error %d\n" with the pointer's index.
template <class It>
void check_ref_count(It first, It last, std::FILE* out = stdout) {
  std::size_t j = 0;
  for (; first != last; ++first, ++j) {
    if ((*first)->ref_count != 1)
      std::fprintf(out, count_fault_format, static_cast<int>(j));
  }
}

#endif  // SEQBENCH4_CHECKS_HPP
