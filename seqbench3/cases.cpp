#include "seqbench3/cases.hpp"

#include <cstdlib>
#include <functional>
#include <list>
#include <vector>

#include "common/element_type.hpp"
#include "common/perf_cnt.hpp"
#include "common/timed_interval.hpp"
#include "common/ptr_less.hpp"
#include "common/quick_sort.hpp"
#include "common/random.hpp"

namespace {

// Appends size generated values by copy; each temporary dies at once.
template <class Container>
void fill(Container& container, std::uint32_t size) {
  for (std::uint32_t k = 0; k < size; ++k) {
    const TYPE value = random<TYPE>();
    container.push_back(value);
  }
}

// The vector gets its whole capacity before it is filled; a list has none.
void reserve(std::vector<TYPE>& values, std::uint32_t size) {
  values.reserve(size);
}
void reserve(std::list<TYPE>&, std::uint32_t) {}

double seconds_per_sort(std::uint64_t ticks, std::uint32_t count) {
  return static_cast<double>(ticks) /
         static_cast<double>(PerfCnt_tickPerSec() *
                             static_cast<std::uint64_t>(count));
}

// What a sort that keeps nothing past its end tick hands back.
struct Nothing {};

// The frame of every case: seed with 1, then count times build a Container
// of size generated values, time sort(values) between two ticks, and only
// after the end tick destroy what sort handed back and then the container.
template <class Container, class Sort>
double time_case(std::uint32_t size, std::uint32_t count, Sort sort) {
  std::srand(1);
  std::uint64_t total = 0;
  for (std::uint32_t r = 0; r < count; ++r) {
    Container values;
    reserve(values, size);
    fill(values, size);
    const std::uint64_t start = interval_begin();
    const auto kept = sort(values);
    const std::uint64_t end = interval_end();
    total += end - start;
    static_cast<void>(kept);
  }
  return seconds_per_sort(total, count);
}

}  // namespace

double run_vector_quick_sort(std::uint32_t size, std::uint32_t count) {
  return time_case<std::vector<TYPE>>(
      size, count, [](std::vector<TYPE>& values) {
        bidi_quick_sort(values.begin(), values.end(), std::less<TYPE>());
        return Nothing();
      });
}

double run_list_quick_sort(std::uint32_t size, std::uint32_t count) {
  return time_case<std::list<TYPE>>(size, count, [](std::list<TYPE>& values) {
    bidi_quick_sort(values.begin(), values.end(), std::less<TYPE>());
    return Nothing();
  });
}

double run_list_sort(std::uint32_t size, std::uint32_t count) {
  return time_case<std::list<TYPE>>(size, count, [](std::list<TYPE>& values) {
    values.sort();
    return Nothing();
  });
}

double run_list_pointer_sort(std::uint32_t size, std::uint32_t count) {
  return time_case<std::list<TYPE>>(
      size, count, [size](std::list<TYPE>& values) {
        std::vector<TYPE*> pointers(size);
        std::size_t next = 0;
        for (TYPE& value : values) pointers[next++] = &value;
        bidi_quick_sort(pointers.begin(), pointers.end(), ptr_less<TYPE*>());
        // Handed back, so that it is released after the end tick.
        return pointers;
      });
}
