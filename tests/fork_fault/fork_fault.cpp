// A fork that fails, for tests of how a run ends when the process of a case
// cannot be started.
//
//   SEQBENCH_FAIL_FORK=N   every fork of the process fails with errno N (12
//                          is ENOMEM, 11 EAGAIN on Linux); unset or empty: no
//                          fork fails
//   SEQBENCH_FORK_ORPHANS=1  the parent is killed (SIGKILL) as soon as its
//                          fork returns, and the child goes on only once it
//                          is an orphan: as when the parent dies before the
//                          child's first instruction
//
// Preloaded (LD_PRELOAD) into a program, it stands in for the C library's
// fork, which it calls when no failure is asked for.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" pid_t fork() {
  const char* const fault = std::getenv("SEQBENCH_FAIL_FORK");
  if (fault != nullptr && *fault != '\0') {
    errno = std::atoi(fault);
    return -1;
  }
  using Fork = pid_t (*)();
  static const Fork real_fork = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
  if (real_fork == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const char* const orphans = std::getenv("SEQBENCH_FORK_ORPHANS");
  if (orphans == nullptr || *orphans == '\0') return real_fork();
  const pid_t parent = getpid();
  const pid_t child = real_fork();
  if (child > 0) kill(parent, SIGKILL);
  if (child == 0) {
    while (getppid() == parent) usleep(1000);
  }
  return child;
}
