// seqbench3: sorts the same generated data held in a vector and in a list,
// and through a vector of pointers to the list's elements, and prints the
// microseconds per sort of each case for every (size, count) pair.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/case_frame.hpp"
#include "common/element_type.hpp"
#include "common/program_exit.hpp"
#include "common/read_number.hpp"
#include "seqbench3/cases.hpp"
#include "seqbench3/texts.hpp"

namespace {

constexpr int case_count = 4;

// One command-line pair and the seconds per sort of each case.
struct St {
  std::int32_t size;
  std::int32_t count;
  double time[case_count];
};

typedef double (*CaseProcedure)(std::uint32_t size, std::uint32_t count);

const CaseProcedure case_procedures[case_count] = {
    run_vector_quick_sort, run_list_quick_sort, run_list_sort,
    run_list_pointer_sort};

// The table's row labels in case order; the printer stops at the null entry.
const char* const case_labels[] = {vector_quick_sort_label,
                                   list_quick_sort_label, list_sort_label,
                                   list_pointer_sort_label, nullptr};

void print_usage() { std::printf("%s\n", usage_line); }

// Arguments taken in pairs; a last pair without its count gets count 1.
// False when a number lies outside 0 to 2147483647.
bool read_entries(int argc, char* argv[], std::vector<St>& entries) {
  for (int k = 1; k < argc; k += 2) {
    int size = 0;
    int count = 1;
    if (!read_number(argv[k], size)) return false;
    if (k + 1 < argc && !read_number(argv[k + 1], count)) return false;
    St entry = {};
    entry.size = size;
    entry.count = count;
    entries.push_back(entry);
  }
  return true;
}

void run_entries(std::vector<St>& entries) {
  for (St& entry : entries) {
    std::printf(entry_format, entry.size, entry.count);
    const std::uint32_t size = static_cast<std::uint32_t>(entry.size);
    const std::uint32_t count = static_cast<std::uint32_t>(entry.count);
    for (int c = 0; c < case_count; ++c) {
      const CaseProcedure procedure = case_procedures[c];
      entry.time[c] = run_case_frame([=] { return procedure(size, count); });
    }
  }
}

void print_table(const std::vector<St>& entries) {
  std::printf("\n%34s ,", size_heading);
  for (const St& entry : entries) std::printf(size_cell_format, entry.size);
  std::printf("\n");
  for (int c = 0; case_labels[c] != nullptr; ++c) {
    std::printf("%-34s ,", case_labels[c]);
    for (const St& entry : entries)
      std::printf("%11.3f,", entry.time[c] * 1000000.0);
    std::printf("\n");
  }
}

int run(int argc, char* argv[]) {
  if (argc < 2) {
    print_usage();
    return 1;
  }
  std::vector<St> entries;
  if (!read_entries(argc, argv, entries)) {
    print_usage();
    return 1;
  }
  std::printf(header_format, static_cast<int>(sizeof(TYPE)));
  run_entries(entries);
  print_table(entries);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return run_program(argc, argv, run); }
