/*
 * Replaces the global operator new and delete with versions built on malloc and free that, while a
 * probe is alive, count blocks and log the addresses released. Constructing a probe zeroes the
 * shared counters and arms recording; destroying it only disarms, so a second probe inside the
 * first would reset its counts and stop it.
 */
#include "tests/seqbench4_alloc_probe.hpp"

#include <cstdlib>
#include <new>

namespace {

// Plain statics: recording must not allocate.
bool armed = false;
std::size_t allocation_count = 0;
std::size_t release_count = 0;
constexpr std::size_t release_log_size = 1 << 16;
const void* release_log[release_log_size];

void record_release(void* block) {
  if (!armed || block == nullptr) return;
  // Past 65536 releases the count still grows but addresses are dropped, so released() knows only
  // the first 65536.
  if (release_count < release_log_size) release_log[release_count] = block;
  ++release_count;
}

}  // namespace

// Kept out of line: inlined into each other, GCC would see malloc's block
// reach free through operator delete and call the pair mismatched.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (armed) ++allocation_count;
  return block;
}

[[gnu::noinline]] void operator delete(void* block) noexcept {
  record_release(block);
  std::free(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
  record_release(block);
  std::free(block);
}

AllocProbe::AllocProbe() {
  allocation_count = 0;
  release_count = 0;
  armed = true;
}

AllocProbe::~AllocProbe() { armed = false; }

std::size_t AllocProbe::allocations() const { return allocation_count; }

std::size_t AllocProbe::releases() const { return release_count; }

bool AllocProbe::sees_allocations() {
  // The first call runs a probe of its own, so it must come before the test constructs one; later
  // calls reuse the answer.
  static const bool seen = [] {
    AllocProbe probe;
    ::operator delete(::operator new(1));
    return probe.allocations() == 1 && probe.releases() == 1;
  }();
  return seen;
}

bool AllocProbe::released(const void* block) const {
  const std::size_t logged =
      release_count < release_log_size ? release_count : release_log_size;
  for (std::size_t k = 0; k < logged; ++k)
    if (release_log[k] == block) return true;
  return false;
}
