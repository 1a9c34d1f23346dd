// A tick counter that shows what happens between two reads: every call of the
// global operator new or operator delete adds a million ticks.
#include "common/perf_cnt.hpp"

#include <cstdlib>
#include <new>

namespace {

std::uint64_t reads = 0;
std::uint64_t heap_events = 0;

}  // namespace

std::uint64_t PerfCnt_getTick() { return reads++ + 1000000 * heap_events; }

std::uint64_t PerfCnt_tickPerSec() { return 4; }

void* operator new(std::size_t size) {
  ++heap_events;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  ++heap_events;
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
