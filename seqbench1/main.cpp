// seqbench1: times eleven array sorting procedures on blocks of TYPE.
//
//   seqbench1 [-na] size1 count1 [size2 count2 ...]
//
// Each pair is a run entry: count blocks of size pseudo-random elements, sorted
// one after another by each procedure. "-na" where a pair begins leaves the
// quadratic procedures out from that entry on. After all entries a table shows
// microseconds per block sort, one row per procedure, one column per entry.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/case_frame.hpp"
#include "common/element_type.hpp"
#include "common/program_exit.hpp"
#include "common/read_number.hpp"
#include "seqbench1/array_sorts.hpp"
#include "seqbench1/benchmark.hpp"
#include "seqbench1/texts.hpp"

namespace {

constexpr int max_entries = 128;
constexpr int procedure_count = 11;
// Slots 0 to 3 of the run plan are the quadratic procedures.
constexpr int quadratic_count = 4;

struct RunEntry {
  std::size_t size;   // elements per block
  std::size_t count;  // blocks sorted in one timing
  int run_n2;         // 1 when the quadratic procedures are timed
  double time[procedure_count];  // seconds per block sort; 0.0 when not run
};

struct Procedure {
  const char* label;  // 18 bytes, space-padded
  void (*routine)(TYPE*, std::size_t);
};

const Procedure run_plan[procedure_count] = {
    {"bubble sort       ", bubble_sort<TYPE>},
    {"selection sort    ", selection_sort<TYPE>},
    {"insert sort       ", insert_sort<TYPE>},
    {"insert sort(tarv) ", tarv_insert_sort<TYPE>},
    {"comb sort         ", comb_sort<TYPE>},
    {"comb sort11       ", comb_sort11<TYPE>},
    {"quick sort        ", quick_sort<TYPE>},
    {"quick+insert sort ", ex_quick_sort<TYPE>},
    {"quick+insert(tarv)", tarv_quick_sort<TYPE>},
    {"std::sort         ", std_sort<TYPE>},
    {"qsort             ", c_qsort<TYPE>},
};

int usage() {
  std::printf("%s", usage_text);
  return 1;
}

// Reads the pairs into entries, at most max_entries of them; returns how many,
// or -1 when a number lies outside 0 to 2147483647.
int parse_entries(int argc, char** argv, RunEntry* entries) {
  int run_n2 = 1;
  int used = 0;
  int i = 1;
  while (i < argc && used < max_entries) {
    if (std::strcmp(argv[i], "-na") == 0) {
      run_n2 = 0;
      ++i;
    }
    int size = 10;
    int count = 1;
    if (i < argc && !read_number(argv[i], size)) return -1;
    if (i + 1 < argc && !read_number(argv[i + 1], count)) return -1;
    RunEntry& e = entries[used++];
    e = RunEntry{};
    e.size = static_cast<std::size_t>(size);
    e.count = static_cast<std::size_t>(count);
    e.run_n2 = run_n2;
    i += 2;
  }
  return used;
}

void print_table(const RunEntry* entries, int used, const char* const* labels) {
  std::printf("\n");
  std::printf("%18s ,", heading_label);
  for (int e = 0; e < used; ++e)
    std::printf(heading_cell_format, static_cast<int>(entries[e].size));
  std::printf("\n");
  for (int k = 0; k < procedure_count; ++k) {
    if (labels[k] == nullptr) continue;
    std::printf("%-18s ,", labels[k]);
    for (int e = 0; e < used; ++e) {
      const double microseconds = entries[e].time[k] * 1000000.0;
      if (microseconds > 0)
        std::printf("%11.3f,", microseconds);
      else
        std::printf("%11s,", "---");
    }
    std::printf("\n");
  }
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  static RunEntry entries[max_entries];
  const int used = parse_entries(argc, argv, entries);
  if (used < 0) return usage();

  // Slot k holds run_plan[k]'s label once that procedure has been timed; the
  // twelfth slot stays empty.
  const char* labels[procedure_count + 1] = {};

  std::printf("\nseqbench1 : sizeof(TYPE)=%dbytes\n", static_cast<int>(sizeof(TYPE)));
  for (int e = 0; e < used; ++e) {
    RunEntry& entry = entries[e];
    std::printf(entry_line_format, static_cast<int>(entry.size),
                static_cast<int>(entry.count));
    // Shows progress at once also when the output goes to a pipe.
    flush_output();
    for (int k = entry.run_n2 ? 0 : quadratic_count; k < procedure_count; ++k) {
      const Procedure& procedure = run_plan[k];
      entry.time[k] = run_case_frame(
          [&] { return benchmark(procedure.routine, entry.size, entry.count, 1); });
      labels[k] = run_plan[k].label;
    }
  }
  print_table(entries, used, labels);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_program(argc, argv, run); }
