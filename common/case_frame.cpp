#include "common/case_frame.hpp"

#include "common/program_exit.hpp"
#include "common/timed_interval.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(SEQBENCH_CASES_IN_CHILD)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

// A child under LeakSanitizer checks for leaks before it ends, as a process
// that returns from main would; _exit() alone skips the check.
#if defined(__SANITIZE_ADDRESS__)
#define SEQBENCH_LEAK_CHECK_CHILDREN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEQBENCH_LEAK_CHECK_CHILDREN 1
#endif
#endif
#if defined(SEQBENCH_LEAK_CHECK_CHILDREN) && defined(SEQBENCH_CASES_IN_CHILD)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

[[noreturn]] void end_with_message(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s%s%s\n", program_name(), what, detail[0] ? ": " : "",
               detail);
  std::exit(1);
}

#if defined(SEQBENCH_CASES_IN_CHILD)

// The write end of the report pipe in a case's child process; -1 elsewhere.
int report_fd = -1;

// Writes or reads the whole record; false when the pipe ends early.
bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    length -= static_cast<std::size_t>(done);
  }
  return true;
}

std::size_t read_all(int fd, char* bytes, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t done = read(fd, bytes + got, length - got);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    got += static_cast<std::size_t>(done);
  }
  return got;
}

[[noreturn]] void end_child(int fd, const CaseReport& report) {
  const bool sent =
      write_all(fd, reinterpret_cast<const char*>(&report), sizeof report);
#if defined(SEQBENCH_LEAK_CHECK_CHILDREN)
  __lsan_do_leak_check();
#endif
  _exit(sent ? 0 : 1);
}

// A case's child ends with its parent, however the parent ends (SIGKILL
// included): the system kills it when the parent is gone. A parent that died
// between the fork and this call is seen as a parent that is not the one that
// forked, and the child ends at once. Nobody would read its report.
void end_with_parent(pid_t parent) {
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (getppid() != parent) _exit(1);
}

// The case's child must stay waitable, whatever SIGCHLD disposition the
// program was started with: an ignored SIGCHLD (as a shell's `trap "" CHLD`
// leaves it) or SA_NOCLDWAIT has the system reap the child, and the wait
// fails.
void keep_children_waitable() {
  struct sigaction action;
  if (sigaction(SIGCHLD, nullptr, &action) != 0) return;
  if (action.sa_handler != SIG_IGN && (action.sa_flags & SA_NOCLDWAIT) == 0) return;
  action.sa_handler = SIG_DFL;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, nullptr);
}

// Ends the run as the child ended when it did not end by reporting.
[[noreturn]] void end_after_child(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    if (signal_number == SIGPIPE) {
      // The reader of stdout is gone: end as a lone process writing there
      // would, by the signal itself.
      signal(SIGPIPE, SIG_DFL);
      raise(SIGPIPE);
    }
    char what[64];
    std::snprintf(what, sizeof what, "a case ended by signal %d", signal_number);
    const char* const name = strsignal(signal_number);
    std::fprintf(stderr, "%s: %s (%s)\n", program_name(), what,
                 name != nullptr ? name : "unknown signal");
    std::exit(1);
  }
  char detail[64];
  std::snprintf(detail, sizeof detail, "status %d",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  end_with_message("a case ended without its result", detail);
}

#endif  // SEQBENCH_CASES_IN_CHILD

}  // namespace

CaseReport run_case_here(double (*body)(void*), void* context) {
  CaseReport report = {CaseOutcome::figure, 0, 0.0};
  try {
    report.figure = body(context);
    count_case_end();
  } catch (const std::bad_alloc&) {
    report.outcome = CaseOutcome::out_of_memory;
  } catch (const std::length_error&) {
    report.outcome = CaseOutcome::out_of_memory;
  }
  int error = 0;
  if (output_lost(stdout, error) && report.outcome == CaseOutcome::figure) {
    report.outcome = CaseOutcome::write_error;
    report.error = error;
  }
  if (report.outcome != CaseOutcome::figure) report.figure = 0.0;
  return report;
}

#if defined(SEQBENCH_CASES_IN_CHILD)

CaseReport run_case_in_child(double (*body)(void*), void* context) {
  // Nothing buffered may be inherited: the child would print it again.
  flush_output();
  keep_children_waitable();
  const pid_t parent = getpid();
  int fds[2];
  if (pipe(fds) != 0) end_with_message("cannot open a pipe to a case", std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    if (error == ENOMEM) return CaseReport{CaseOutcome::out_of_memory, 0, 0.0};
    end_with_message("cannot start a case", std::strerror(error));
  }
  if (child == 0) {
    end_with_parent(parent);
    close(fds[0]);
    report_fd = fds[1];
    set_lack_of_memory_hook(end_case_for_lack_of_memory);
    // No exception may leave the child: it would unwind into the parent's
    // frames, copied into the child, and go on with the run there.
    try {
      end_child(fds[1], run_case_here(body, context));
    } catch (...) {
      _exit(1);
    }
  }
  close(fds[1]);
  CaseReport report;
  const std::size_t got =
      read_all(fds[0], reinterpret_cast<char*>(&report), sizeof report);
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) end_with_message("cannot wait for a case", std::strerror(errno));
  }
  if (got != sizeof report || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    end_after_child(status);
  return report;
}

#endif  // SEQBENCH_CASES_IN_CHILD

double case_figure(const CaseReport& report) {
  switch (report.outcome) {
    case CaseOutcome::figure:
      return report.figure;
    case CaseOutcome::out_of_memory:
      exit_not_enough_memory();
    case CaseOutcome::write_error:
      // As at exit: the line, and status 1 without flushing again what was
      // lost already.
      print_write_error(stderr, program_name(), report.error);
      std::_Exit(1);
  }
  end_with_message("a case reported an unknown outcome", "");
}

void end_case_for_lack_of_memory() {
#if defined(SEQBENCH_CASES_IN_CHILD)
  if (report_fd < 0) return;
  CaseReport report = {CaseOutcome::out_of_memory, 0, 0.0};
  int error = 0;
  if (output_lost(stdout, error)) report = CaseReport{CaseOutcome::write_error, error, 0.0};
  end_child(report_fd, report);
#endif
}
