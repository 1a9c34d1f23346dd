// Output that cannot reach its destination is a failed run: for a full
// device, a closed stdout, a file that takes only the first 16 bytes (with
// SIGXFSZ ignored or at its default) and a pipe whose reader is gone (SIGPIPE
// ignored), every program ends with status
// 1 and one line on stderr naming itself and the reason, whether the run was
// a table, a usage line or "not enough memory.". With SIGPIPE at its default
// the gone reader ends it by the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/address_space_limit.hpp"  // SEQBENCH_TEST_UNDER_ASAN
#include "tests/support/run_program.hpp"

namespace {

struct ProgramRun {
  const char* kind;
  const char* program;
  std::vector<std::string> args;
  int status;        // with stdout captured
  // Run with 64 MiB of address space: a run meant to find no memory must not
  // find the machine's.
  bool needs_limit;
};

// seqbench1 writes its entry lines during the run, the others at its end.
const ProgramRun runs[] = {
    {"table", "seqbench1-int", {"-na", "20", "1", "20", "1", "20", "1", "20", "1"}, 0, false},
    {"table", "seqbench2-int", {"20", "2"}, 0, false},
    {"table", "seqbench3-int", {"20", "2", "30", "1"}, 0, false},
    {"table", "seqbench4-int", {"20", "2", "30", "1"}, 0, false},
    {"usage", "seqbench1-int", {"-1", "1"}, 1, false},
    {"usage", "seqbench2-int", {"-1"}, 1, false},
    {"usage", "seqbench3-int", {}, 1, false},
    {"usage", "seqbench4-int", {"1", "4294967296"}, 1, false},
    {"no_memory", "seqbench1-int", {"2147483647", "2147483647"}, 1, true},
    {"no_memory", "seqbench2-int", {"2147483647", "2147483647"}, 1, true},
    {"no_memory", "seqbench3-int", {"2147483647", "1"}, 1, true},
    {"no_memory", "seqbench4-int", {"100000000", "1"}, 1, true},
};

struct Fault {
  const char* name;
  Stdout stdout_to;
  const char* reason;  // in the stderr line; null: ended by SIGPIPE
};

#if defined(_WIN32)
// Windows has neither a full device nor SIGPIPE, and its C library reports a
// gone reader as EINVAL.
const Fault faults[] = {
    {"closed", Stdout::closed, "Bad file descriptor"},
    {"gone_reader", Stdout::gone_reader, "Invalid argument"},
};
#else
const Fault faults[] = {
    {"full_device", Stdout::full_device, "No space left on device"},
    {"closed", Stdout::closed, "Bad file descriptor"},
    {"short_file", Stdout::short_file, "File too large"},
    {"short_file_sigxfsz_default", Stdout::short_file_sigxfsz_default, "File too large"},
    {"gone_reader_sigpipe_ignored", Stdout::gone_reader_sigpipe_ignored, "Broken pipe"},
    {"gone_reader", Stdout::gone_reader, nullptr},
};
#endif

ProgramResult run(const ProgramRun& r, Stdout stdout_to) {
  RunOptions options;
  options.stdout_to = stdout_to;
  if (r.needs_limit) options.address_space = 64u << 20;
  return run_program(r.program, r.args, options);
}

TEST(OutputFault, LostOutputFailsTheRunWithOneLine) {
  for (const ProgramRun& r : runs) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
    if (r.needs_limit) continue;
#endif
    SCOPED_TRACE(std::string(r.program) + " " + r.kind);
    const ProgramResult captured = run(r, Stdout::captured);
    EXPECT_EQ(captured.status, r.status);
    EXPECT_EQ(captured.err, "");
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.name);
      const ProgramResult result = run(r, f.stdout_to);
      if (f.reason == nullptr) {
#if !defined(_WIN32)
        EXPECT_EQ(result.term_signal, SIGPIPE);
#endif
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_EQ(result.term_signal, 0);
        EXPECT_EQ(result.status, 1);
        const std::string line = std::string(r.program) + ": write error";
#if defined(_WIN32)
        // Windows's C library may fail a write already in printf, before the
        // flush at exit that keeps the reason: the line then has none.
        if (result.err == line + "\n") continue;
#endif
        EXPECT_EQ(result.err, line + ": " + f.reason + "\n");
      }
    }
  }
}

}  // namespace
