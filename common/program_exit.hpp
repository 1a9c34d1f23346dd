// How a run ends: its output checked, its lack of memory reported.
//
// A result that never reached its destination is a failed run, so the
// programs never end with status 0 after a write to stdout failed: at exit,
// whichever way the program gets there (return from main or std::exit), stdout
// is flushed and checked, and a lost write becomes one line on stderr, for
// example "seqbench1-int: write error: No space left on device", and status
// 1. A SIGPIPE at its default still ends the process by the signal.
#ifndef SEQBENCH_COMMON_PROGRAM_EXIT_HPP
#define SEQBENCH_COMMON_PROGRAM_EXIT_HPP

#include <cstdio>

// Call first in main. Names the program after argv0's last path component and
// has stdout checked at exit. A stdout that was closed before the start is
// kept closed for writing, so that no file or pipe the run opens can take its
// place and receive the results.
void start_program(const char* argv0);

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
