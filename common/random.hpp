// Value generators: one fresh pseudo-random value of T per call, drawn from
// the C library's rand(). They never seed; the programs call srand(1) at the
// start of every timed case, so every case sorts the same values.
//
// Always called with an explicit type argument, random<TYPE>(), which keeps
// the template apart from the C library's random().
#ifndef SEQBENCH_COMMON_RANDOM_HPP
#define SEQBENCH_COMMON_RANDOM_HPP

#include <cstdlib>
#include <string>

// One rand() value converted to T: the integer unchanged, a double whole.
template <class T>
T random() {
  return static_cast<T>(std::rand());
}

// Three rand() values written as decimal digits, the third draw first:
// draws 1, 2 and 3 give "321".
template <>
std::string random<std::string>();

#endif  // SEQBENCH_COMMON_RANDOM_HPP
