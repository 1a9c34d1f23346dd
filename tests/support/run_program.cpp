/*
 * Forks and execs a built program, gathers its two output streams through pipes until both reach
 * end of file, then reaps it. Argument and environment arrays, pipes and the temporary file are
 * prepared before the fork; the child only rearranges descriptors, signals and limits before
 * execve. The parent drops its copies of the write ends before reading, since end of file comes
 * only when no writer is left.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

std::string program_path(const std::string& name) {
  return std::string(SEQBENCH_BIN_DIR) + "/" + name;
}

ProgramResult run_program(const std::string& name,
                          const std::vector<std::string>& args,
                          const RunOptions& options) {
  const Stdout stdout_to = options.stdout_to;
  const std::string path = program_path(name);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The programs read no environment; only the sanitizers' settings reach
  // them, so that a sanitized build's child reports stay fatal.
  std::vector<std::string> env_strings;
  for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(var))
      env_strings.push_back(std::string(var) + "=" + value);
  }
  for (const std::string& e : options.environment) env_strings.push_back(e);
  std::vector<char*> env;
  // These pointers aim into env_strings, so they are taken only after its last push_back: growth
  // could move the strings.
  for (std::string& e : env_strings) env.push_back(&e[0]);
  env.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  // The pipe the program writes to instead of out_pipe when its reader is to
  // be gone: the read end is closed before the program starts.
  int gone_pipe[2] = {-1, -1};
  const bool gone = stdout_to == Stdout::gone_reader ||
                    stdout_to == Stdout::gone_reader_sigpipe_ignored;
  if (gone) {
    if (pipe(gone_pipe) != 0) throw std::runtime_error("pipe failed");
    close(gone_pipe[0]);
  }
  int short_fd = -1;
  if (stdout_to == Stdout::short_file || stdout_to == Stdout::short_file_sigxfsz_default) {
    char path[] = "/tmp/seqbench-stdout-XXXXXX";
    short_fd = mkstemp(path);
    if (short_fd < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the nameless file alive; it vanishes with the last close.
    unlink(path);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    switch (stdout_to) {
      case Stdout::captured:
        dup2(out_pipe[1], 1);
        break;
      case Stdout::full_device:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case Stdout::closed:
        close(1);
        break;
      case Stdout::short_file:
      case Stdout::short_file_sigxfsz_default: {
        // An ignored or default disposition survives execve, so what is set here is what the
        // program starts with.
        signal(SIGXFSZ, stdout_to == Stdout::short_file ? SIG_IGN : SIG_DFL);
        // The limit applies to regular files, so standard error, a pipe, is not cut off.
        const rlimit file_size = {16, 16};
        setrlimit(RLIMIT_FSIZE, &file_size);
        dup2(short_fd, 1);
        break;
      }
      case Stdout::gone_reader_sigpipe_ignored:
        signal(SIGPIPE, SIG_IGN);
        dup2(gone_pipe[1], 1);
        break;
      case Stdout::gone_reader:
        signal(SIGPIPE, SIG_DFL);
        dup2(gone_pipe[1], 1);
        break;
    }
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // No descriptor but 0, 1 and 2 reaches the program.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    switch (options.sigchld) {
      case ChildSignal::as_is:
        break;
      case ChildSignal::ignored:
        signal(SIGCHLD, SIG_IGN);
        break;
      case ChildSignal::blocked: {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, nullptr);
        break;
      }
    }
    if (options.address_space != 0) {
      rlimit limit;
      getrlimit(RLIMIT_AS, &limit);
      // A soft limit may not exceed the hard one: 2 GiB asked under a hard limit of 1 GiB becomes
      // 1 GiB.
      limit.rlim_cur = static_cast<rlim_t>(options.address_space);
      if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur)
        limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(path.c_str(), argv.data(), env.data());
    // Reached only when execve fails, which the caller sees as status 127. _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (gone) close(gone_pipe[1]);
  if (short_fd >= 0) close(short_fd);

  ProgramResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    // Waiting on both pipes keeps the child from blocking on a full one while the other is read.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // poll skips negative descriptors, which mark finished streams. Testing revents against 0
      // rather than POLLIN lets a bare hang-up through to read, whose 0 ends the stream.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A field whose case does not apply keeps its default: a killed program leaves status at -1.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.term_signal = WTERMSIG(wstatus);
  return result;
}
