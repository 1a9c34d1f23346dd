#include "common/program_exit.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char* name_of_program = "seqbench";
// What exit_not_enough_memory calls first; nullptr for nothing.
void (*lack_of_memory_hook)() = nullptr;
// The reason of stdout's first failed write, kept because stdio does not keep
// it; 0 until a flush fails.
int stdout_error = 0;

// The last path component of argv0 ("build/bin/seqbench1-int" names
// "seqbench1-int"); on Windows without its ".exe".
const char* name_of(const char* argv0) {
  const char* name = argv0;
  for (const char* p = argv0; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
#if defined(_WIN32)
  static char bare[260];
  std::snprintf(bare, sizeof bare, "%s", name);
  const std::size_t length = std::strlen(bare);
  if (length > 4 && _stricmp(bare + length - 4, ".exe") == 0) bare[length - 4] = '\0';
  name = bare;
#endif
  return *name != '\0' ? name : "seqbench";
}

[[noreturn]] void exit_write_error(int error) {
  print_write_error(stderr, name_of_program, error != 0 ? error : stdout_error);
  // Called from within exit's handlers too, where exit must not be called again.
  std::_Exit(1);
}

// A descriptor 1 that is not open is taken by /dev/null opened for reading, on
// which every write fails as on a closed descriptor (EBADF).
void keep_stdout_closed() {
#if !defined(_WIN32)
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0 && fd != STDOUT_FILENO) {
    dup2(fd, STDOUT_FILENO);
    // Descriptor 0 stays on /dev/null when it was free as well.
    if (fd != STDIN_FILENO) close(fd);
  }
#endif
}

std::terminate_handler default_terminate = nullptr;

// An exception that cannot be allocated, for lack of memory, calls terminate
// with no exception active. The new handler keeps the runs' own allocations
// from throwing, but a std::length_error thrown when memory is short can
// still end here. Any other call of terminate goes on as by default.
[[noreturn]] void terminate_for_lack_of_memory() {
  if (!std::current_exception()) exit_not_enough_memory();
  if (default_terminate != nullptr) default_terminate();
  std::abort();
}

}  // namespace

void start_program(const char* argv0) {
  if (argv0 != nullptr) name_of_program = name_of(argv0);
#if defined(_WIN32)
  // Windows's C library writes "\n" to a text-mode stream as "\r\n"; in
  // binary mode every platform gets the same bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  keep_stdout_closed();
#if defined(SIGXFSZ)
  // A write past the file-size limit (RLIMIT_FSIZE) would end the process by
  // SIGXFSZ, without a word. Ignored, the write fails with EFBIG, and the run
  // ends as after any lost write: the line on stderr and status 1.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::atexit(flush_output);
  std::set_new_handler(exit_not_enough_memory);
  default_terminate = std::set_terminate(terminate_for_lack_of_memory);
}

int run_program(int argc, char** argv, int (*run)(int argc, char** argv)) {
  start_program(argc > 0 ? argv[0] : nullptr);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  exit_not_enough_memory();
}

void set_lack_of_memory_hook(void (*hook)()) { lack_of_memory_hook = hook; }

void exit_not_enough_memory() {
  // In a case's child process the parent prints the message.
  if (lack_of_memory_hook != nullptr) lack_of_memory_hook();
  std::fputs(not_enough_memory_text, stdout);
  std::exit(1);
}

const char* program_name() { return name_of_program; }

void flush_output() {
  int error = 0;
  if (output_lost(stdout, error)) exit_write_error(error);
}

bool output_lost(std::FILE* stream, int& error) {
  errno = 0;
  const bool flushed = std::fflush(stream) == 0;
  if (flushed && !std::ferror(stream)) return false;
  error = flushed ? 0 : errno;
  if (stream == stdout && stdout_error == 0) stdout_error = error;
  return true;
}

void print_write_error(std::FILE* out, const char* name, int error) {
  if (error != 0)
    std::fprintf(out, "%s: write error: %s\n", name, std::strerror(error));
  else
    std::fprintf(out, "%s: write error\n", name);
}
