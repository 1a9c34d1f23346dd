// Counts what passes through the global operator new and operator delete while
// a probe is alive, so that a test can tell how many allocations a procedure
// made and whether it freed a given block. The test executable that links
// seqbench4_alloc_probe.cpp has these operators replaced.
#ifndef SEQBENCH_TESTS_SEQBENCH4_ALLOC_PROBE_HPP
#define SEQBENCH_TESTS_SEQBENCH4_ALLOC_PROBE_HPP

#include <gtest/gtest.h>

#include <cstddef>

// One probe at a time; it starts counting from zero when constructed.
class AllocProbe {
 public:
  AllocProbe();
  ~AllocProbe();
  AllocProbe(const AllocProbe&) = delete;
  AllocProbe& operator=(const AllocProbe&) = delete;

  std::size_t allocations() const;
  std::size_t releases() const;
  // Whether block was handed to operator delete while the probe was alive.
  bool released(const void* block) const;

  // Whether the replaced operators are the ones in use. A memory checker such
  // as valgrind puts its own in their place unless told not to
  // (--soname-synonyms=somalloc=nouserintercepts).
  static bool sees_allocations();
};

// Leaves the calling test early, as skipped, when the probe cannot count.
#define SKIP_UNLESS_ALLOC_PROBE_SEES_ALLOCATIONS()                          \
  do {                                                                     \
    if (!AllocProbe::sees_allocations())                                   \
      GTEST_SKIP() << "operator new is not the probe's (memory checker?)"; \
  } while (false)

#endif  // SEQBENCH_TESTS_SEQBENCH4_ALLOC_PROBE_HPP
