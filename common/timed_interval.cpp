#include "common/timed_interval.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The place in the run of the case now running (0 before the first).
int case_number = 0;

// The timed intervals the case now running has opened.
long intervals_opened = 0;

#if defined(SEQBENCH_CALLGRIND)
// Where the empty intervals leave their ticks, so that the reads and the
// arithmetic on them stay as in a real interval.
volatile std::uint64_t frame_sink = 0;

// The work of an empty interval: none, behind a call with a range's two
// ends, as every interval's work is a call of a sort. The empty asm keeps
// the call and its arguments from being taken out.
__attribute__((noinline)) void do_no_work(void* first, void* last) {
  asm volatile("" : : "r"(first), "r"(last) : "memory");
}

// Opens and closes count empty intervals, each as the programs' own: the
// mark, the first tick, the call of the work, the second tick, the mark.
void open_empty_intervals(long count) {
  std::uint64_t range[2] = {0, 0};
  for (long k = 0; k < count; ++k) {
    const std::uint64_t t0 = interval_begin();
    do_no_work(&range[0], &range[1]);
    const std::uint64_t t1 = interval_end();
    frame_sink = t1 - t0;
  }
}
#endif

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

void prepare_interval() {
  ++intervals_opened;
  settle_heap();
}

void count_case_begin() {
  ++case_number;
  intervals_opened = 0;
}

void count_case_end() {
#if defined(SEQBENCH_CALLGRIND)
  if (!RUNNING_ON_VALGRIND) return;
  const long intervals = intervals_opened;
  char description[64];
  std::snprintf(description, sizeof description, "case %d intervals %ld", case_number,
                intervals);
  CALLGRIND_DUMP_STATS_AT(description);
  open_empty_intervals(intervals);
  std::snprintf(description, sizeof description, "frame %d intervals %ld", case_number,
                intervals);
  CALLGRIND_DUMP_STATS_AT(description);
  intervals_opened = intervals;
#endif
}
