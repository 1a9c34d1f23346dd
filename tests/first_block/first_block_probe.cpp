// Linked into a test build of a program: in every child process the program
// forks, the first block that malloc or calloc hands out (operator new takes
// its blocks from malloc) is written to stderr as "first block 0x...\n", so
// that a test can compare where the data of every case begins. Built on the
// C library's own entry points, which glibc exports as __libc_malloc and
// __libc_calloc; free stays the C library's.
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);

namespace {

bool report_next = false;

void report(const void* block) {
  if (!report_next) return;
  report_next = false;
  char line[64] = "first block 0x";
  std::size_t length = 14;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
  for (int shift = static_cast<int>(sizeof address * 8) - 4; shift >= 0; shift -= 4)
    line[length++] = "0123456789abcdef"[(address >> shift) & 0xF];
  line[length++] = '\n';
  if (write(2, line, length) < 0) std::_Exit(98);
}

void arm() { report_next = true; }

// Registered before main: every fork arms the report in its child.
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, arm);

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  void* const block = __libc_malloc(size);
  report(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* const block = __libc_calloc(count, size);
  report(block);
  return block;
}

}  // extern "C"
