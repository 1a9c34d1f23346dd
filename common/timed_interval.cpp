#include "common/timed_interval.hpp"

#include <cstdio>

namespace {

// The place in the run of the case now running (0 before the first).
int case_number = 0;

}  // namespace

void count_case_begin() { ++case_number; }

void count_case_end() {
#if defined(SEQBENCH_CALLGRIND)
  if (!RUNNING_ON_VALGRIND) return;
  char description[32];
  std::snprintf(description, sizeof description, "case %d", case_number);
  CALLGRIND_DUMP_STATS_AT(description);
#endif
}
