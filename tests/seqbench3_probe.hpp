// Records, in order, what a piece of code does with the heap, the text
// duplication, the C library's generator and the tick counter, so that a test
// can tell which steps lie between two ticks. The test executable that links
// seqbench3_probe.cpp has operator new and delete, strdup, rand, srand and
// clock_gettime replaced (on Windows the tick counter's functions in place of
// clock_gettime), and on glibc free as well unless under AddressSanitizer;
// outside a probe they behave as usual.
#ifndef SEQBENCH_TESTS_SEQBENCH3_PROBE_HPP
#define SEQBENCH_TESTS_SEQBENCH3_PROBE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

enum class ProbeEvent {
  allocation,        // operator new; block is the new block
  release,           // operator delete; block is the released block
  text_duplication,  // strdup; block is the copy (null when made to fail)
  freeing,           // free, other than operator delete's; block is the block
  draw,              // rand; value is the draw
  seeding,           // srand; value is the seed
  tick,              // a tick counter reading; value is the tick in ns
};

struct ProbeRecord {
  ProbeEvent event;
  const void* block;
  std::uint64_t value;
};

// One probe at a time; it records from construction to destruction.
class Probe {
 public:
  Probe();
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // From now on the tick counter reads tick_of(k) at its k-th reading
  // (counting from 0) instead of the clock.
  void fake_clock(std::uint64_t (*tick_of)(std::size_t k));
  // Makes the n-th strdup from now on (counting from 0) return null.
  void fail_text_duplication(std::size_t n);
  // Makes the n-th operator new from now on (counting from 0) throw
  // bad_alloc; it is recorded as an allocation of a null block.
  void fail_allocation(std::size_t n);
  // Whether this probe sees free().
  static bool sees_freeing();

  // Whether this probe sees operator new; a memory checker such as valgrind
  // puts its own in place of the test's, and then it does not.
  bool sees_allocations() const;

  std::size_t size() const;
  const ProbeRecord& operator[](std::size_t k) const;
  // How many records of the event lie in [from, to).
  std::size_t count(ProbeEvent event, std::size_t from, std::size_t to) const;
  std::size_t count(ProbeEvent event) const { return count(event, 0, size()); }
  // A copy of the records so far, to be read after the probe is gone.
  std::vector<ProbeRecord> records() const;
};

// How many records of the event lie in [from, to) of records.
std::size_t count_events(const std::vector<ProbeRecord>& records, ProbeEvent event,
                         std::size_t from, std::size_t to);

// The indices of the tick records.
std::vector<std::size_t> tick_indices(const std::vector<ProbeRecord>& records);

#endif  // SEQBENCH_TESTS_SEQBENCH3_PROBE_HPP
