// Memory that runs out at any point of a run ends it with "not enough
// memory." and status 1 after the lines already printed, never by a signal:
// every allocation of a small run is refused in turn (the alloc_fault
// injector, preloaded, or on Windows linked into a build of the program), and
// the address space is bounded just above what a program needs to start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/address_space_limit.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

const std::string no_memory = "not enough memory.\n";
const std::string refusal = "alloc_fault: refused allocation ";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// stderr without the injector's own lines.
std::string program_errors(const std::string& err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(start, end - start);
    if (line.compare(0, refusal.size(), refusal) != 0) kept += line;
    start = end;
  }
  return kept;
}

// A run that was cut by lack of memory printed a beginning of the complete
// report, then the message; any other run printed the complete report.
::testing::AssertionResult ended_well(const ProgramResult& r,
                                      const std::string& complete) {
  if (r.term_signal != 0)
    return ::testing::AssertionFailure() << "ended by signal " << r.term_signal
                                         << ", stderr: " << r.err;
  if (program_errors(r.err) != "")
    return ::testing::AssertionFailure() << "stderr: " << r.err;
  if (r.status == 0 && without_figures(r.out) == complete)
    return ::testing::AssertionSuccess();
  if (r.status == 1 && ends_with(r.out, no_memory)) {
    const std::string before =
        without_figures(r.out.substr(0, r.out.size() - no_memory.size()));
    if (complete.compare(0, before.size(), before) == 0)
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "status " << r.status << ", stdout:\n" << escape_bytes(r.out);
}

struct Program {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
  for (const std::string& arg : program.args) *out << ' ' << arg;
}

// 40 elements: above the quick sorts' cutoff of 32, so that their pivot and
// insertion copies are made too.
const Program programs[] = {
    {"seqbench1-int", {"40", "1"}},      {"seqbench1-double", {"40", "1"}},
    {"seqbench2-int", {"40", "1"}},      {"seqbench2-double", {"40", "1"}},
    {"seqbench2-string", {"40", "1"}},   {"seqbench3-int", {"40", "1"}},
    {"seqbench3-double", {"40", "1"}},   {"seqbench3-string", {"40", "1"}},
    {"seqbench3-smpclass", {"40", "1"}}, {"seqbench4-int", {"40", "1"}},
    {"seqbench4-double", {"40", "1"}},   {"seqbench4-string", {"40", "1"}},
    {"seqbench4-smpclass", {"40", "1"}},
};

class AllocationFailure : public ::testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, AllocationFailure, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.name;
                           name[name.find('-')] = '_';
                           return name;
                         });

// k = 1, 2, ... until the run ends before its k-th allocation.
TEST_P(AllocationFailure, EveryRefusedAllocationEndsTheRunWell) {
#if defined(SEQBENCH_TEST_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer keeps its own allocator";
#endif
  const Program& program = GetParam();
  const ProgramResult reference = run_program(program.name, program.args);
  ASSERT_EQ(reference.status, 0);
  const std::string complete = without_figures(reference.out);

  int runs = 0;
  int cut = 0;
  for (int k = 1; k <= 20000; ++k) {
    RunOptions options;
    options.environment = {"SEQBENCH_FAIL_ALLOCATION=" + std::to_string(k)};
#if defined(SEQBENCH_ALLOC_FAULT_LINKED)
    // The build of the program with the injector linked in.
    const std::string injected = std::string("test-doubles/") + program.name + "-alloc-fault";
#else
    options.environment.push_back("LD_PRELOAD=" SEQBENCH_ALLOC_FAULT_LIBRARY);
    const std::string injected = program.name;
#endif
    const ProgramResult r = run_program(injected, program.args, options);
    const bool refused = r.err.find(refusal + std::to_string(k) + "\n") != std::string::npos;
    EXPECT_TRUE(ended_well(r, complete)) << "allocation " << k;
    if (!refused) break;
    ++runs;
    if (r.status == 1) ++cut;
    if (HasFailure()) break;
  }
  // The sweep reached the sorts: most refusals cut the run.
  EXPECT_GT(cut, runs / 2) << runs << " runs";
}

// One program of each kind, with an entry large enough to need more memory
// than the smallest limits leave.
const Program limited[] = {
    {"seqbench1-int", {"100", "3", "-na", "100000", "1"}},
    {"seqbench2-int", {"20000", "2"}},
    {"seqbench3-int", {"100", "3", "0", "1", "1", "2", "20000", "1"}},
    {"seqbench4-int", {"100", "3", "20000", "1"}},
};

class LowAddressSpace : public ::testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, LowAddressSpace, ::testing::ValuesIn(limited),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('-'));
                         });

// From limits at which the program cannot even be loaded up to ones at which
// it completes: between them, every run must end with the message. Around
// 5.6 MiB (for the gcc build) a bad_alloc once could not be allocated itself
// and the process ended by std::terminate.
TEST_P(LowAddressSpace, EveryLimitEndsTheRunWell) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  const Program& program = GetParam();
  const ProgramResult reference = run_program(program.name, program.args);
  ASSERT_EQ(reference.status, 0);
  const std::string complete = without_figures(reference.out);

  // Up in steps of 16 KiB until four runs have completed: beyond that the
  // limit leaves the program all it needs.
  int cut = 0;
  int complete_runs = 0;
  for (unsigned long long limit = 1u << 20; limit <= 16u << 20 && complete_runs < 4;
       limit += 16u << 10) {
    RunOptions options;
    options.address_space = limit;
    const ProgramResult r = run_program(program.name, program.args, options);
    // The loader, not the program, refuses the smallest limits.
    if (r.status == 127 && r.term_signal == 0) continue;
    EXPECT_TRUE(ended_well(r, complete)) << "limit " << limit;
    if (r.status == 1) ++cut;
    if (r.status == 0) ++complete_runs;
  }
  EXPECT_EQ(complete_runs, 4);
  EXPECT_GT(cut, 0);
}

}  // namespace
