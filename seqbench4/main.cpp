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
#include <functional>
#include <memory>
#include <vector>

#include "common/case_frame.hpp"
#include "common/element_type.hpp"
#include "common/perf_cnt.hpp"
#include "common/program_exit.hpp"
#include "common/ptr_less.hpp"
#include "common/quick_sort.hpp"
#include "common/random.hpp"
#include "common/read_number.hpp"
#include "seqbench4/checks.hpp"
#include "seqbench4/rebuild.hpp"
#include "seqbench4/texts.hpp"

#if defined(SEQBENCH_TYPE_SMPCLASS)
#include <boost/intrusive_ptr.hpp>

#include "seqbench4/intrusive_hooks.hpp"
#endif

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

// The mean: the tick total over r sorts, divided once. r = 0 gives 0 / 0.
double seconds_per_sort(std::uint64_t ticks, std::uint32_t r) {
  return static_cast<double>(ticks) /
         static_cast<double>(static_cast<std::uint64_t>(r) * PerfCnt_tickPerSec());
}

// The frame every case shares: seed once, then r repetitions, each with fresh
// containers (a State) that build fills before the first tick, sort works on
// between the two ticks, and check inspects after the second. The State is
// destroyed at the end of its repetition, after the check, outside the
// interval.
template <class State, class Build, class Sort, class Check>
double run_case(std::uint32_t r, unsigned seed, Build build, Sort sort,
                Check check) {
  std::srand(seed);
  std::uint64_t total = 0;
  for (std::uint32_t rep = 0; rep < r; ++rep) {
    State state;
    build(state);
    const std::uint64_t t0 = PerfCnt_getTick();
    sort(state);
    const std::uint64_t t1 = PerfCnt_getTick();
    total += t1 - t0;
    check(state);
  }
  return seconds_per_sort(total, r);
}

typedef std::vector<TYPE> Values;

// n values with their capacity reserved first.
void fill_reserved(Values& values, std::uint32_t n) {
  values.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) values.push_back(random<TYPE>());
}

void check_values(const Values& values) {
  check_order(values.begin(), values.end(), value_itself());
}

}  // namespace

// Case 1: the pointer vector is made, filled and sorted inside the interval;
// the value vector grows while it is filled (no capacity reserved).
double run_pointer_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  // Members die in reverse: the pointer vector is freed first, then the values.
  struct Vectors {
    Values values;
    std::vector<TYPE*> pointers;
  };
  return run_case<Vectors>(
      r, seed,
      [n](Vectors& v) {
        for (std::uint32_t k = 0; k < n; ++k) v.values.push_back(random<TYPE>());
      },
      [n](Vectors& v) {
        v.pointers.assign(n, nullptr);
        for (std::uint32_t k = 0; k < n; ++k) v.pointers[k] = &v.values[k];
        quick_sort(v.pointers.begin(), v.pointers.end(), ptr_less<TYPE*>());
      },
      [](const Vectors& v) {
        check_order(v.pointers.begin(), v.pointers.end(), pointed_to_value());
      });
}

// Case 2: the values themselves are sorted.
double run_value_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return run_case<Values>(
      r, seed, [n](Values& values) { fill_reserved(values, n); },
      [](Values& values) {
        quick_sort(values.begin(), values.end(), std::less<TYPE>());
      },
      check_values);
}

// Case 3: the whole rebuild is timed, including the release of the old values
// and of the pointer vector.
double run_pointer_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return run_case<Values>(
      r, seed, [n](Values& values) { fill_reserved(values, n); },
      [](Values& values) { rebuild_by_pointer_sort(values); }, check_values);
}

// Case 4: every object is its own heap allocation with a count block apart
// from it; ptr_less takes both shared pointers by value, so every comparison
// raises and lowers two atomic counts.
double run_shared_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  typedef std::vector<std::shared_ptr<TYPE> > Pointers;
  return run_case<Pointers>(
      r, seed,
      [n](Pointers& pointers) {
        pointers.reserve(n);
        for (std::uint32_t k = 0; k < n; ++k)
          pointers.push_back(std::shared_ptr<TYPE>(new TYPE(random<TYPE>())));
      },
      [](Pointers& pointers) {
        quick_sort(pointers.begin(), pointers.end(),
                   ptr_less<std::shared_ptr<TYPE> >());
      },
      [](const Pointers& pointers) {
        check_order(pointers.begin(), pointers.end(), pointed_to_value());
      });
}

#if defined(SEQBENCH_TYPE_SMPCLASS)

namespace {

typedef std::vector<boost::intrusive_ptr<SmpClass> > IntrusivePointers;

// n records, each held by exactly one intrusive pointer: the temporary takes
// the count to 1, the appended copy to 2, the temporary's release back to 1.
void fill_intrusive(IntrusivePointers& pointers, std::uint32_t n) {
  pointers.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const boost::intrusive_ptr<SmpClass> held(new SmpClass(random<SmpClass>()));
    pointers.push_back(held);
  }
}

void check_intrusive_order(const IntrusivePointers& pointers) {
  check_order(pointers.begin(), pointers.end(), pointed_to_value());
}

}  // namespace

// Case 5: as case 4, with the count inside the record and plain increments.
double run_intrusive_ptr_sort(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return run_case<IntrusivePointers>(
      r, seed, [n](IntrusivePointers& pointers) { fill_intrusive(pointers, n); },
      [](IntrusivePointers& pointers) {
        quick_sort(pointers.begin(), pointers.end(),
                   ptr_less<boost::intrusive_ptr<SmpClass> >());
      },
      check_intrusive_order);
}

// Case 6: the rebuild from a raw-pointer sort is timed whole; afterwards every
// record must again be held exactly once.
double run_intrusive_rebuild(std::uint32_t n, std::uint32_t r, unsigned seed) {
  return run_case<IntrusivePointers>(
      r, seed, [n](IntrusivePointers& pointers) { fill_intrusive(pointers, n); },
      [](IntrusivePointers& pointers) {
        rebuild_intrusive_by_pointer_sort(pointers);
      },
      [](const IntrusivePointers& pointers) {
        check_ref_count(pointers.begin(), pointers.end());
        check_intrusive_order(pointers);
      });
}

#endif  // SEQBENCH_TYPE_SMPCLASS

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
