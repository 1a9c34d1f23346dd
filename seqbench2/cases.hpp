// The timed part of one seqbench2 case, for any element type T.
#ifndef SEQBENCH2_CASES_HPP
#define SEQBENCH2_CASES_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/perf_cnt.hpp"
#include "common/timed_interval.hpp"
#include "common/program_exit.hpp"
#include "common/random.hpp"

// Seeds with 1 and appends total values of random<T>, one at a time with no
// capacity reserved. More than the vector can hold (its max_size() never
// exceeds SIZE_MAX, so a total beyond the platform's size type is refused as
// well) is lack of memory, like a growth that fails.
template <class T>
void fill_values(std::vector<T>& values, std::uint64_t total) {
  if (total > values.max_size()) exit_not_enough_memory();
  std::srand(1);
  for (std::uint64_t k = 0; k != total; ++k) values.push_back(random<T>());
}

// Fresh values, then count sorts of size elements, block k starting at
// element k * size; each block goes to sort as two plain element addresses.
// Only the block loop lies between the two ticks; the values are released
// after the second. Returns the elapsed ticks.
template <class T, class Sort>
double elapsed_ticks(std::size_t size, std::size_t count, std::uint64_t total, Sort sort) {
  std::vector<T> values;
  fill_values(values, total);
  T* const storage = values.data();

  const std::uint64_t start = interval_begin();
  for (std::size_t k = 0; k != count; ++k) {
    T* const first = storage + k * size;
    sort(first, first + size);
  }
  const std::uint64_t end = interval_end();
  return static_cast<double>(end - start);
}

#endif  // SEQBENCH2_CASES_HPP
