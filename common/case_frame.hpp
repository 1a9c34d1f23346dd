// The process frame of one timed case, shared by the four programs.
//
// A figure must not depend on what ran before it in the same process: the
// heap that earlier cases left behind changes how fast a case's own
// allocations are and where its data lies. So every timed case (each
// procedure of each entry in seqbench1, each case in seqbench2, each case of
// each entry in seqbench3 and seqbench4) runs through run_case_frame():
//
//   entry.time[k] = run_case_frame([&] { return run_case(size, count); });
//
// The body does the whole case: seeds, builds its data, reads the two ticks
// around the sorting work, checks, releases, and returns its figure. Where
// the platform can fork, the body runs in a child process forked from the
// parent, which holds no case data, so every case starts from the same
// process state; the child hands its CaseReport back through a pipe and
// ends. The fork, the pipe and the wait all lie outside the body, and so
// outside its two ticks. Where it cannot (Windows), or where the program is
// built with SEQBENCH_CASES_IN_PROCESS defined, the body runs in this
// process, as a plain call.
//
// The child never outlives the parent: it is killed when the parent ends,
// by whatever signal, so that no case goes on sorting, and holding the
// parent's stdout open, for a run that is over. The wait works whatever
// SIGCHLD disposition the program was started with.
//
// Output: stdout is flushed before each fork (flush_output(), which ends the
// run when the write fails), and whatever the body prints (seqbench4's fault
// lines) is flushed by the child before it reports, so the lines appear in
// the order the program prints them. The parent prints the figures.
//
// Failures end the whole run, with the lines already printed kept:
// - memory that cannot be had: "not enough memory.\n" on stdout, status 1, as
//   when a single process runs out (common/program_exit.hpp). In the child,
//   exit_not_enough_memory() (the new handler) hands the parent an
//   out_of_memory report, and so does a bad_alloc or length_error that
//   leaves the body;
// - stdout cannot be written: "PROGRAM: write error: REASON" on stderr,
//   status 1, as at the program's exit (common/program_exit.hpp);
// - the child is killed by a signal: "PROGRAM: a case ended by signal N
//   (NAME)" on stderr, status 1; SIGPIPE (the reader of stdout went away)
//   ends this process by the same signal instead, as a single process would;
// - the child ends without a report (also when an exception other than
//   bad_alloc and length_error leaves the body there), or the pipe or the
//   fork cannot be had: a line on stderr, status 1 (a fork refused for lack
//   of memory counts as out of memory).
// A run therefore never prints a table with a figure missing.
//
// A new kind of outcome is one more CaseOutcome, made in run_case_here() and
// turned into the run's end in case_figure().
#ifndef SEQBENCH_COMMON_CASE_FRAME_HPP
#define SEQBENCH_COMMON_CASE_FRAME_HPP

#include <cstdint>

#include "common/timed_interval.hpp"

#if !defined(_WIN32) && !defined(SEQBENCH_CASES_IN_PROCESS)
#define SEQBENCH_CASES_IN_CHILD 1
#endif

// How a case ended, as its report says.
enum class CaseOutcome : std::int32_t {
  figure = 0,         // the body returned; CaseReport::figure holds its result
  out_of_memory = 1,  // memory could not be had
  write_error = 2,    // stdout could not be written; CaseReport::error is errno
};

// What a case hands back: a fixed-size record, written whole to the pipe.
struct CaseReport {
  CaseOutcome outcome;
  std::int32_t error;  // errno of a write_error, else 0
  double figure;       // the body's result when outcome is figure, else 0
};

// Calls body(context) in this process and makes its report (and, under
// callgrind, the case's record of counts: count_case_end()): the returned
// figure, or out_of_memory for bad_alloc and length_error (other exceptions
// pass through). Flushes stdout afterwards; a failed flush is a write_error.
CaseReport run_case_here(double (*body)(void*), void* context);

#if defined(SEQBENCH_CASES_IN_CHILD)
// Flushes stdout (see above), forks, runs run_case_here(body, context) in the child,
// and returns the child's report once the child has ended. Ends the run when
// the child ends without a report (see above).
CaseReport run_case_in_child(double (*body)(void*), void* context);
#endif

// The report's figure; any other outcome ends the run as described above.
double case_figure(const CaseReport& report);

// In a case's child process: flushes what the body printed, hands the parent
// an out_of_memory report (or write_error when the flush fails) and ends the
// child; it needs no memory. Anywhere else it returns at once. The child sets
// it as the hook of exit_not_enough_memory (common/program_exit.hpp).
void end_case_for_lack_of_memory();

// Runs one timed case in its frame and returns the figure body returned.
// body is called once with no arguments and returns a double.
template <class Body>
double run_case_frame(Body body) {
  double (*const call)(void*) = [](void* b) { return (*static_cast<Body*>(b))(); };
  count_case_begin();
#if defined(SEQBENCH_CASES_IN_CHILD)
  return case_figure(run_case_in_child(call, &body));
#else
  return case_figure(run_case_here(call, &body));
#endif
}

#endif  // SEQBENCH_COMMON_CASE_FRAME_HPP
