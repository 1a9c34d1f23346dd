// How a run ends: its output checked, its lack of memory reported.
//
// Memory that cannot be had, wherever the run asks for it (filling, sorting,
// checking, rebuilding, printing), ends the run with "not enough memory.\n"
// on stdout after the lines already printed, and status 1. The message is
// printed from the new handler, where the allocation fails, and no exception
// is thrown for it: throwing needs memory too, and an exception that cannot
// be allocated ends the process by std::terminate.
//
// A result that never reached its destination is a failed run, so the
// programs never end with status 0 after a write to stdout failed: at exit,
// whichever way the program gets there (return from main or std::exit), stdout
// is flushed and checked, and a lost write becomes one line on stderr, for
// example "seqbench1-int: write error: No space left on device", and status
// 1; a write past the file-size limit too ("File too large"), whatever the
// disposition of SIGXFSZ the program was started with. A SIGPIPE at its
// default still ends the process by the signal.
#ifndef SEQBENCH_COMMON_PROGRAM_EXIT_HPP
#define SEQBENCH_COMMON_PROGRAM_EXIT_HPP

#include <cstdio>

// The message of a run that cannot have its memory.
inline constexpr char not_enough_memory_text[] = "not enough memory.\n";

// Call first in main. Names the program after argv0's last path component,
// has stdout checked at exit, and makes every failed allocation end the run
// through exit_not_enough_memory. A stdout that was closed before the start
// is kept closed for writing, so that no file or pipe the run opens can take
// its place and receive the results. SIGXFSZ is ignored, so that a write past
// the file-size limit fails instead of ending the process. On Windows stdout
// and stderr are put in binary mode, so that "\n" is written as one byte
// there too.
void start_program(const char* argv0);

// start_program, then run(argc, argv) as the body of main, whose status it
// returns. A size that a standard container refuses to represent
// (std::length_error), or a std::bad_alloc from an allocator that throws
// without asking the new handler, ends the run as lack of memory does.
int run_program(int argc, char** argv, int (*run)(int argc, char** argv));

// Prints "not enough memory.\n" on stdout and exits with status 1, the output
// checked as at every exit. The new handler of every program. When a hook is
// set (set_lack_of_memory_hook), it is called first: in a case's child
// process the case frame's hook hands the parent an out_of_memory report and
// ends the child, and the parent ends the run so (common/case_frame.hpp).
[[noreturn]] void exit_not_enough_memory();

// Sets the function exit_not_enough_memory calls before it prints (nullptr:
// none). The function needs no memory; it may end the process or return.
void set_lack_of_memory_hook(void (*hook)());

// The name start_program took from argv0; "seqbench" before it is called.
const char* program_name();

// Flushes stdout now, for output that must be seen at once; when the write
// fails, the run cannot report anything and ends as at exit: the line on
// stderr and status 1.
void flush_output();

// Flushes stream and tells whether anything written to it was lost, now or
// earlier. When lost, error is the reason (an errno value) if known, else 0.
bool output_lost(std::FILE* stream, int& error);

// The line start_program's check prints for a lost write:
// "NAME: write error: REASON\n", or "NAME: write error\n" when error is 0.
void print_write_error(std::FILE* out, const char* name, int error);

#endif  // SEQBENCH_COMMON_PROGRAM_EXIT_HPP
