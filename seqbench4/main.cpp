// seqbench4: what indirection costs when a vector of TYPE is sorted.
//
// For every (size, count) pair of the command line it times, on the same
// pseudo-random data, sorting a vector of pointers to the values, sorting the
// values, sorting pointers and rebuilding the values from them, and sorting a
// vector of shared pointers; the SmpClass build adds sorting a vector of
// intrusive pointers and rebuilding one from a raw-pointer sort. Every sorted
// result is checked after the second tick. One table of microseconds per sort
// follows the last entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/case_frame.hpp"
#include "common/element_type.hpp"
#include "common/program_exit.hpp"
#include "common/read_number.hpp"
#include "seqbench4/cases.hpp"
#include "seqbench4/texts.hpp"

// One command-line pair and the seconds per sort of each case; slot k belongs
// to case k + 1.
struct St {
  std::int32_t size;
  std::int32_t count;
  double time[6];
};

// Row labels in case order, ended by a null entry.
const char* const case_labels[] = {
    label_pointer_sort,
    label_value_sort,
    label_pointer_rebuild,
    label_shared_ptr_sort,
#if defined(SEQBENCH_TYPE_SMPCLASS)
    label_intrusive_ptr_sort,
    label_intrusive_rebuild,
#endif
    nullptr,
};

namespace {

// The run entries, or the status to end with after the usage line: a number
// outside 0 to 2147483647 anywhere refuses the whole command line.
int read_entries(int argc, char* argv[], std::vector<St>& entries) {
  for (int k = 1; k < argc; k += 2) {
    int size = 0;
    int count = 1;
    if (!read_number(argv[k], size) ||
        (k + 1 < argc && !read_number(argv[k + 1], count))) {
      std::fputs(usage_line, stdout);
      return 1;
    }
    entries.push_back(St{size, count, {}});
  }
  return 0;
}

void run_entry(St& entry) {
  typedef double (*case_procedure)(std::uint32_t, std::uint32_t, unsigned);
  static const case_procedure cases[] = {
      run_pointer_sort,       run_value_sort,        run_pointer_rebuild,
      run_shared_ptr_sort,
#if defined(SEQBENCH_TYPE_SMPCLASS)
      run_intrusive_ptr_sort, run_intrusive_rebuild,
#endif
  };
  std::printf(entry_format, entry.size, entry.count);
  int slot = 0;
  const std::uint32_t n = static_cast<std::uint32_t>(entry.size);
  const std::uint32_t r = static_cast<std::uint32_t>(entry.count);
  for (case_procedure run : cases)
    entry.time[slot++] = run_case_frame([=] { return run(n, r, 1); });
}

void print_table(const std::vector<St>& entries) {
  std::printf("\n");
  std::printf(heading_label_format, count_word);
  for (const St& entry : entries) std::printf(size_cell_format, entry.size);
  std::printf("\n");
  for (int row = 0; case_labels[row] != nullptr; ++row) {
    std::printf(row_label_format, case_labels[row]);
    for (const St& entry : entries)
      std::printf(time_cell_format, entry.time[row] * 1000000.0);
    std::printf("\n");
  }
}

int run(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs(usage_line, stdout);
    return 1;
  }
  std::vector<St> entries;
  const int status = read_entries(argc, argv, entries);
  if (status != 0) return status;
  std::printf(header_format, static_cast<int>(sizeof(TYPE)));
  for (St& entry : entries) run_entry(entry);
  print_table(entries);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) { return run_program(argc, argv, run); }
