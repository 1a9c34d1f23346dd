// The case frame: what a case hands back, where its body runs, the order of
// the lines it prints, and how a case that fails ends the run. Built twice:
// as the programs use it where fork exists, and with SEQBENCH_CASES_IN_PROCESS
// as on Windows.
#include "common/case_frame.hpp"

#include "common/program_exit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#if defined(SEQBENCH_CASES_IN_CHILD)
#define CASE_FRAME CaseFrameInChild
#define CASE_FRAME_DEATH CaseFrameInChildDeathTest
#else
#define CASE_FRAME CaseFrameInProcess
#define CASE_FRAME_DEATH CaseFrameInProcessDeathTest
#endif

namespace {

int touched = 0;

#define SEQBENCH_STRING(x) #x
#define SEQBENCH_NAME(x) SEQBENCH_STRING(x)

// One file per test of each of the two executables, so that tests running at
// once do not share one. A death test's child (a new process on Windows)
// names the same file as its parent.
std::string captured_file() {
  return testing::TempDir() + SEQBENCH_NAME(CASE_FRAME) "." +
         testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string captured() {
  std::ifstream in(captured_file(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In a death test's child: from here on stdout goes to captured_file().
void capture_stdout() {
  if (std::freopen(captured_file().c_str(), "wb", stdout) == nullptr) std::_Exit(99);
}

#if !defined(_WIN32)
// The captured files lie in a directory of the build's own: the same test of
// two builds running at once (the toolchain matrix) must not share one.
TEST(CASE_FRAME, CapturesIntoADirectoryOfTheBuildsOwn) {
  const char* dir = std::getenv("TEST_TMPDIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(captured_file().rfind(dir, 0), 0u);
}
#endif

TEST(CASE_FRAME, HandsBackWhatTheBodyReturns) {
  EXPECT_EQ(run_case_frame([] { return 2.5; }), 2.5);
  EXPECT_EQ(run_case_frame([] { return 1.0 / 3.0; }), 1.0 / 3.0);
  EXPECT_EQ(run_case_frame([] { return HUGE_VAL; }), HUGE_VAL);
  EXPECT_TRUE(std::isnan(run_case_frame([] { return std::nan(""); })));
  const double captured_value = 7.25;
  EXPECT_EQ(run_case_frame([&] { return captured_value * 2; }), 14.5);
}

#if defined(SEQBENCH_CASES_IN_CHILD)
// Whatever the body changes stays in its child.
TEST(CASE_FRAME, RunsTheBodyInAChildThatLeavesThisProcessAsItWas) {
  touched = 0;
  const double body_pid = run_case_frame([] {
    touched = 1;
    return static_cast<double>(getpid());
  });
  EXPECT_NE(body_pid, static_cast<double>(getpid()));
  EXPECT_EQ(touched, 0);
}
#else
TEST(CASE_FRAME, RunsTheBodyInThisProcess) {
  touched = 0;
  const double body_pid = run_case_frame([] {
    touched = 1;
    return static_cast<double>(getpid());
  });
  EXPECT_EQ(body_pid, static_cast<double>(getpid()));
  EXPECT_EQ(touched, 1);
}
#endif

// What the body prints stands between what was printed before and after.
TEST(CASE_FRAME_DEATH, LinesComeOutInTheOrderTheyArePrinted) {
  EXPECT_EXIT(
      {
        capture_stdout();
        std::printf("before\n");
        run_case_frame([] {
          std::printf("in the case\n");
          return 0.0;
        });
        std::printf("after\n");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(captured(), "before\nin the case\nafter\n");
}

// bad_alloc and length_error from anywhere in the body: the lines already
// printed stay, the message follows, status 1, nothing on stderr.
TEST(CASE_FRAME_DEATH, RunningOutOfMemoryEndsTheRunWithTheMessage) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "bad_alloc" : "length_error");
    EXPECT_EXIT(
        {
          capture_stdout();
          std::printf("line\n");
          run_case_frame([kind]() -> double {
            std::printf("partial\n");
            if (kind == 0) throw std::bad_alloc();
            throw std::length_error("vector");
          });
          std::printf("table\n");
          std::exit(0);
        },
        testing::ExitedWithCode(1), "^$");
    EXPECT_EQ(captured(), "line\npartial\nnot enough memory.\n");
  }
}

#if !defined(_WIN32)
// /dev/full takes nothing: the flush before the case, or the child's flush
// of what the body printed, fails.
TEST(CASE_FRAME_DEATH, AFailedWriteEndsTheRunWithTheError) {
  for (bool printed_before : {true, false}) {
    SCOPED_TRACE(printed_before ? "before the case" : "in the case");
    EXPECT_EXIT(
        {
          if (std::freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(99);
          start_program("/some/dir/seqbench9-test");
          if (printed_before) std::printf("line\n");
          run_case_frame([printed_before] {
            if (!printed_before) std::printf("fault line\n");
            return 1.0;
          });
          std::exit(0);
        },
        testing::ExitedWithCode(1),
        "^seqbench9-test: write error: No space left on device\n$");
  }
}
#endif

#if defined(SEQBENCH_CASES_IN_CHILD)
// A case killed by a signal never yields a figure: the run ends with a line
// on stderr and status 1, and nothing is printed after it.
TEST(CASE_FRAME_DEATH, ACaseKilledByASignalEndsTheRun) {
  EXPECT_EXIT(
      {
        capture_stdout();
        start_program("seqbench9-test");
        std::printf("line\n");
        run_case_frame([]() -> double {
          std::raise(SIGKILL);
          return 1.0;
        });
        std::printf("table\n");
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^seqbench9-test: a case ended by signal 9 \\(Killed\\)\n$");
  EXPECT_EQ(captured(), "line\n");
}

// The reader of stdout went away: the run ends by SIGPIPE, as a single
// process writing there would.
TEST(CASE_FRAME_DEATH, ACaseEndedBySigpipeEndsTheRunBySigpipe) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        run_case_frame([]() -> double {
          std::raise(SIGPIPE);
          return 1.0;
        });
        std::exit(0);
      },
      testing::KilledBySignal(SIGPIPE), "");
}

TEST(CASE_FRAME_DEATH, ACaseThatEndsWithoutItsResultEndsTheRun) {
  // Status 0 without a report is no figure either.
  for (int status : {3, 0}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(
        {
          capture_stdout();
          start_program("seqbench9-test");
          run_case_frame([status]() -> double { _exit(status); });
          std::printf("table\n");
          std::exit(0);
        },
        testing::ExitedWithCode(1),
        "^seqbench9-test: a case ended without its result: status " +
            std::to_string(status) + "\n$");
    EXPECT_EQ(captured(), "");
  }
  // An exception the frame does not know ends the child, not the parent's
  // run continued in the child.
  EXPECT_EXIT(
      {
        capture_stdout();
        start_program("seqbench9-test");
        run_case_frame([]() -> double { throw std::runtime_error("unknown"); });
        std::printf("after the case\n");
        std::exit(0);
      },
      testing::ExitedWithCode(1),
      "^seqbench9-test: a case ended without its result: status 1\n$");
  EXPECT_EQ(captured(), "");
}

// A SIGCHLD ignored or blocked by whoever started the program: the case's
// child is still waited for and hands back its figure.
TEST(CASE_FRAME_DEATH, ACaseRunsWhateverTheDispositionOfSigchld) {
  EXPECT_EXIT(
      {
        std::signal(SIGCHLD, SIG_IGN);
        if (run_case_frame([] { return 2.5; }) != 2.5) std::_Exit(2);
        struct sigaction no_wait = {};
        no_wait.sa_handler = SIG_DFL;
        no_wait.sa_flags = SA_NOCLDWAIT;
        sigaction(SIGCHLD, &no_wait, nullptr);
        if (run_case_frame([] { return 3.5; }) != 3.5) std::_Exit(3);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        if (run_case_frame([] { return 4.5; }) != 4.5) std::_Exit(4);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
