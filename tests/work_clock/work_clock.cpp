/*
 * Replaces the global allocation operators so that they advance one shared counter, which the tick
 * function reads in alternating start and end calls.
 */
#include <pthread.h>

#include <cstdlib>
#include <new>

#include "common/perf_cnt.hpp"

namespace {

std::uint64_t work = 0;
std::uint64_t readings = 0;
std::uint64_t last_end = 0;

// Every case process starts counting at its fork.
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, work_clock_restart);

}  // namespace

void work_clock_restart() {
  work = 0;
  readings = 0;
  last_end = 0;
}

void work_clock_count_comparison() { ++work; }

std::uint64_t PerfCnt_getTick() {
  // With work at 7 then 12 at the end readings, four calls give 0, 7, 7, 12.
  if (readings++ % 2 == 0) return last_end;
  last_end = work;
  return work;
}

std::uint64_t PerfCnt_tickPerSec() { return 1000000; }

void* operator new(std::size_t size) {
  ++work;
  // malloc(0) may return null, which would pass for exhaustion.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  ++work;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
