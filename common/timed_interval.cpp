#include "common/timed_interval.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The place in the run of the case now running (0 before the first).
int case_number = 0;

}  // namespace

void settle_heap() {
#if defined(__GLIBC__)
  // Only where the fast bins hold freed blocks: then a request beyond the
  // sizes the per-thread cache and the small bins serve makes malloc merge
  // them (a request it cannot meet merges them all the same). The pointer
  // is volatile, so that the pair is not taken out as unused.
  if (mallinfo2().fsmblks == 0) return;
  void* volatile block = std::malloc(4096);
  std::free(block);
#endif
}

void count_case_begin() { ++case_number; }

void count_case_end() {
#if defined(SEQBENCH_CALLGRIND)
  if (!RUNNING_ON_VALGRIND) return;
  char description[32];
  std::snprintf(description, sizeof description, "case %d", case_number);
  CALLGRIND_DUMP_STATS_AT(description);
#endif
}
