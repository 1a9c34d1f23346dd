// The process of each timed case, as the programs meet it where fork exists:
// a fork refused for lack of memory ends the run as lack of memory does and
// any other refusal with a line on stderr; a case's process ends with the
// program, whatever signal ends the program; and a run goes as usual whatever
// disposition of SIGCHLD the program was started with.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/address_space_limit.hpp"  // SEQBENCH_TEST_UNDER_ASAN
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

struct ProgramRun {
  const char* program;
  std::vector<std::string> args;
};

const ProgramRun runs[] = {
    {"seqbench1-int", {"20", "2", "-na", "30", "1"}},
    {"seqbench2-int", {"20", "2"}},
    {"seqbench3-int", {"20", "2", "30", "1"}},
    {"seqbench4-int", {"20", "2", "30", "1"}},
};

// Every case's fork refused: with ENOMEM the run ends as when memory runs out,
// "not enough memory." on stdout after the lines already printed; with any
// other reason a line on stderr. Status 1 either way, and no table.
TEST(CaseProcess, ARefusedForkEndsTheRunByItsReason) {
#if defined(SEQBENCH_TEST_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's runtime must come first: nothing can be preloaded";
#endif
  const std::string no_memory = "not enough memory.\n";
  for (const ProgramRun& r : runs) {
    SCOPED_TRACE(r.program);
    const ProgramResult reference = run_program(r.program, r.args);
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (int error : {ENOMEM, EAGAIN}) {
      SCOPED_TRACE(std::strerror(error));
      RunOptions options;
      options.environment = {"LD_PRELOAD=" SEQBENCH_FORK_FAULT_LIBRARY,
                             "SEQBENCH_FAIL_FORK=" + std::to_string(error)};
      const ProgramResult result = run_program(r.program, r.args, options);
      EXPECT_EQ(result.term_signal, 0);
      EXPECT_EQ(result.status, 1);
      // What was printed stands: the lines before the first case, which is
      // a beginning of the whole report, but no table.
      std::string printed = result.out;
      if (error == ENOMEM) {
        ASSERT_GE(printed.size(), no_memory.size());
        EXPECT_EQ(printed.substr(printed.size() - no_memory.size()), no_memory);
        printed.resize(printed.size() - no_memory.size());
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_EQ(result.err, std::string(r.program) + ": cannot start a case: " +
                                  std::strerror(error) + "\n");
      }
      EXPECT_LT(printed.size(), reference.out.size());
      EXPECT_EQ(reference.out.compare(0, printed.size(), printed), 0) << printed;
    }
  }
}

// A run goes as usual, status 0 and the whole report, with SIGCHLD ignored
// (the system would reap the cases' processes itself) or blocked.
TEST(CaseProcess, ARunIsWholeWhateverTheDispositionOfSigchld) {
  for (const ProgramRun& r : runs) {
    SCOPED_TRACE(r.program);
    const ProgramResult reference = run_program(r.program, r.args);
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (ChildSignal sigchld : {ChildSignal::ignored, ChildSignal::blocked}) {
      SCOPED_TRACE(sigchld == ChildSignal::ignored ? "ignored" : "blocked");
      RunOptions options;
      options.sigchld = sigchld;
      const ProgramResult result = run_program(r.program, r.args, options);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(without_figures(result.out), without_figures(reference.out));
    }
  }
}

// The text of a /proc file, or what could be read of it: a process may end
// between the open and the read, which then fails (ESRCH), where a stream
// would throw.
std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// The processes whose parent is pid, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    const std::string text = read_proc_file("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(text.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) children.push_back(candidate);
  }
  closedir(proc);
  return children;
}

// Waits up to `limit` for the child pid of this process to end; true when it
// did (and was reaped).
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Starts seqbench1-int on a first case that takes seconds (the bubble sort of
// 100000 elements), its standard streams on /dev/null, with the signals that
// end a run from outside at their defaults (a background shell job ignores
// SIGINT) and env added to its environment.
pid_t start_long_run(const std::vector<std::string>& env) {
  const std::string path = program_path("seqbench1-int");
  const pid_t program = fork();
  if (program != 0) return program;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  const int null_fd = open("/dev/null", O_RDWR);
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  execl(path.c_str(), path.c_str(), "100000", "1", static_cast<char*>(nullptr));
  _exit(127);
}

// The program killed in the middle of a long case, by each signal that ends
// a run from outside: its case's process is gone within a second. This
// process takes in the orphans, so that it sees the case's process end.
TEST(CaseProcess, ACaseEndsWithTheProgramWhateverSignalEndsIt) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    const pid_t program = start_long_run({});
    ASSERT_GE(program, 0);
    std::vector<pid_t> cases;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cases.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      cases = children_of(program);
    }
    ASSERT_EQ(cases.size(), 1u) << "the program started no case";
    // Past the start of the case's process, where it arranges its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(program, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    const bool ended = ended_within(cases[0], std::chrono::seconds(1));
    EXPECT_TRUE(ended) << "the case's process outlived the program by a second";
    if (!ended) {
      kill(cases[0], SIGKILL);
      waitpid(cases[0], nullptr, 0);
    }
  }
}

// The program died before its case's process could arrange to end with it
// (the injector kills it right after the fork): the case's process ends at
// once instead of sorting for nobody.
TEST(CaseProcess, ACaseWhoseProgramDiedAtItsStartEnds) {
#if defined(SEQBENCH_TEST_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's runtime must come first: nothing can be preloaded";
#endif
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
  const pid_t program = start_long_run(
      {"LD_PRELOAD=" SEQBENCH_FORK_FAULT_LIBRARY, "SEQBENCH_FORK_ORPHANS=1"});
  ASSERT_GE(program, 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The orphan, now this process's child, ends within a second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  pid_t orphan = 0;
  while (orphan == 0 && std::chrono::steady_clock::now() < until) {
    orphan = waitpid(-1, &status, WNOHANG);
    if (orphan == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(orphan, 0) << "the case's process outlived the program by a second";
  if (orphan == 0) {
    for (pid_t left : children_of(getpid())) {
      kill(left, SIGKILL);
      waitpid(left, nullptr, 0);
    }
  }
}

}  // namespace
