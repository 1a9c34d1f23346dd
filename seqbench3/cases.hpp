// The four timed cases of seqbench3, for the build's element type TYPE.
//
// Each case seeds rand() with 1, then, count times: builds its container of
// size generated values, reads a tick, sorts, reads a tick, and destroys the
// container after the second tick. The result is the summed ticks over
// (ticks per second * count): seconds per sort, NaN when count is 0.
#ifndef SEQBENCH3_CASES_HPP
#define SEQBENCH3_CASES_HPP

#include <cstdint>

// bidi_quick_sort of a vector reserved to size and filled by size appends.
double run_vector_quick_sort(std::uint32_t size, std::uint32_t count);

// bidi_quick_sort of a list filled by size appends; values are exchanged, the
// nodes stay linked as they were.
double run_list_quick_sort(std::uint32_t size, std::uint32_t count);

// The list's own sort.
double run_list_sort(std::uint32_t size, std::uint32_t count);

// Timed together: creating a vector of size null pointers, pointing it at the
// list's elements in list order, and bidi_quick_sort of it with ptr_less. The
// list keeps its generated order.
double run_list_pointer_sort(std::uint32_t size, std::uint32_t count);

#endif  // SEQBENCH3_CASES_HPP
