// The timing harness of seqbench1: times one procedure on one run entry.
#ifndef SEQBENCH1_BENCHMARK_HPP
#define SEQBENCH1_BENCHMARK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/perf_cnt.hpp"
#include "common/timed_interval.hpp"
#include "common/program_exit.hpp"

// Bytes of the harness's buffer: size * count elements and 16 spare bytes
// after them. Returns false when that total cannot be represented.
template <class T>
bool benchmark_buffer_bytes(std::size_t size, std::size_t count, std::size_t* bytes) {
  const std::size_t max_elements = (SIZE_MAX - 16) / sizeof(T);
  if (count != 0 && size > max_elements / count) return false;
  *bytes = size * count * sizeof(T) + 16;
  return true;
}

// Fills count blocks of size elements from rand() after srand(seed), sorts
// them one after another with procedure, and returns the seconds one block
// sort took on average. Only the loop of procedure calls lies between the two
// ticks. A buffer that cannot be had, or whose size cannot be represented,
// ends the process with "not enough memory.\n" and status 1.
template <class T>
double benchmark(void (*procedure)(T*, std::size_t), std::size_t size, std::size_t count,
                 int seed) {
  std::size_t bytes = 0;
  void* buffer = nullptr;
  if (benchmark_buffer_bytes<T>(size, count, &bytes)) buffer = std::calloc(1, bytes);
  if (buffer == nullptr) exit_not_enough_memory();
  T* a = static_cast<T*>(buffer);
  const std::size_t total = size * count;
  std::srand(seed);
  for (std::size_t i = 0; i < total; ++i) a[i] = static_cast<T>(std::rand());

  const std::uint64_t t0 = interval_begin();
  for (std::size_t k = 0; k < count; ++k) procedure(a + k * size, size);
  const std::uint64_t t1 = interval_end();

  std::free(buffer);
  const std::uint64_t denominator = PerfCnt_tickPerSec() * static_cast<std::uint64_t>(count);
  return static_cast<double>(t1 - t0) / static_cast<double>(denominator);
}

#endif  // SEQBENCH1_BENCHMARK_HPP
