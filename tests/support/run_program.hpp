// Runs a built program of the suite and captures what it writes.
#ifndef SEQBENCH_TESTS_SUPPORT_RUN_PROGRAM_HPP
#define SEQBENCH_TESTS_SUPPORT_RUN_PROGRAM_HPP

#include <string>
#include <vector>

struct ProgramResult {
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error, raw bytes
  int status = -1;      // exit status when the program exited
  int term_signal = 0;  // the signal that ended it, 0 when it exited; on
                        // Windows the code of the exception that ended it
};

// Path of a program in the build's bin directory, e.g. "seqbench1-int"
// (with ".exe" on Windows).
std::string program_path(const std::string& name);

// Where a program's standard output goes.
enum class Stdout {
  captured,      // a pipe read into ProgramResult::out
  full_device,   // /dev/full: every write fails with ENOSPC
  closed,        // descriptor 1 not open
  short_file,    // a file that takes 16 bytes, then fails with EFBIG, as a
                 // disk that fills up during the run (SIGXFSZ ignored)
  short_file_sigxfsz_default,  // the same with SIGXFSZ at its default, which
                               // ends a process that writes past the limit
  gone_reader,   // a pipe whose read end is closed, SIGPIPE at its default
  gone_reader_sigpipe_ignored,  // the same with SIGPIPE ignored: EPIPE
};
// Windows has no /dev/full, no file-size limit and no SIGPIPE: there
// full_device and the short files throw, and the two gone readers are the
// same.

// The disposition of SIGCHLD the program starts with (not on Windows).
enum class ChildSignal {
  as_is,    // this process's
  ignored,  // SIG_IGN, as a shell's `trap "" CHLD` leaves it
  blocked,  // in the signal mask
};

struct RunOptions {
  Stdout stdout_to = Stdout::captured;
  // NAME=value entries added to the program's environment.
  std::vector<std::string> environment;
  // The program's address-space limit in bytes, set in the child alone, so
  // that this process may go on allocating; 0 leaves the limit as it is.
  unsigned long long address_space = 0;
  ChildSignal sigchld = ChildSignal::as_is;
};

// Runs the named program (see program_path) with the given arguments and
// standard input from /dev/null, and waits for it. The environment is empty
// but for ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS, passed on when set,
// and what options add; on Windows (run_program_windows.cpp) the program
// inherits the test's environment, with what options add.
ProgramResult run_program(const std::string& name,
                          const std::vector<std::string>& args,
                          const RunOptions& options = RunOptions());

#endif  // SEQBENCH_TESTS_SUPPORT_RUN_PROGRAM_HPP
