// An allocator that refuses one allocation of a run, for tests of what a
// program does when memory runs out at that point.
//
//   SEQBENCH_FAIL_ALLOCATION=k   the k-th allocation of the run (counted
//                                from 1) is refused; unset or 0: none is
//
// The run is the process and the processes it forks for its cases: they
// count on one counter in memory they share, so that a child goes on from
// its parent's count and the parent, once the child has ended, from the
// child's.
//
// The refused call reports the failure as the allocator it stands for would
// (malloc, calloc and realloc give null with ENOMEM; operator new calls the
// new handler, or throws std::bad_alloc without one), and writes
// "alloc_fault: refused allocation k\n" to stderr, so that a test can tell a
// run that met its refusal from one that ended before the k-th allocation.
//
// The same source serves three ways. Preloaded (LD_PRELOAD) or linked into a
// program on glibc it replaces malloc, calloc, realloc and free, which every
// allocation of the process reaches: operator new, strdup and stdio's
// buffers alike. On Windows, which cannot preload, it is linked into a test
// build of a program (see tests/common.cmake) and replaces the same four for
// the program's own code, forwarding to the C library's (msvcrt.dll's); what
// that library allocates inside itself is not counted.
// Elsewhere it replaces only the global operator new and delete, so that at
// least every allocation of the C++ code is counted.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
// Straight to the handle: descriptor 2 may still be in text mode, which would
// write "\r\n".
#include "common/windows_api.hpp"
#define SEQBENCH_WRITE_STDERR(text, size)                                              \
  do {                                                                                 \
    DWORD written;                                                                     \
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, \
              nullptr);                                                                \
  } while (false)
#else
#include <sys/mman.h>
#include <unistd.h>
#define SEQBENCH_WRITE_STDERR(text, size) static_cast<void>(write(2, text, size))
#endif

#if defined(__GLIBC__)
#define SEQBENCH_REPLACES_C_ALLOCATOR 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}
#elif defined(_WIN32)
#define SEQBENCH_REPLACES_C_ALLOCATOR 1
#include "common/windows_api.hpp"

namespace {

// The C library's own function, looked up at first use.
template <class Function>
Function c_library(Function* cache, const char* name) {
  if (*cache == nullptr) {
    *cache = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name)));
  }
  return *cache;
}

void* (*c_malloc)(std::size_t) = nullptr;
void* (*c_calloc)(std::size_t, std::size_t) = nullptr;
void* (*c_realloc)(void*, std::size_t) = nullptr;
void (*c_free)(void*) = nullptr;

// Named as glibc names its own, so that the replacements below serve both.
void* __libc_malloc(std::size_t size) { return c_library(&c_malloc, "malloc")(size); }
void* __libc_calloc(std::size_t count, std::size_t size) {
  return c_library(&c_calloc, "calloc")(count, size);
}
void* __libc_realloc(void* block, std::size_t size) {
  return c_library(&c_realloc, "realloc")(block, size);
}
void __libc_free(void* block) { c_library(&c_free, "free")(block); }

}  // namespace
#endif

namespace {

// Read at the first allocation, before any constructor of the process may
// have run; getenv does not allocate.
unsigned long long refused_allocation = 0;
unsigned long long own_count = 0;
unsigned long long* allocations = &own_count;
bool configured = false;

// The count shared with the processes this one forks; this process's own
// where there is no fork or no shared mapping.
void share_count() {
#if !defined(_WIN32)
  void* const shared = mmap(nullptr, sizeof *allocations, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) allocations = static_cast<unsigned long long*>(shared);
#endif
}

void report_refusal(unsigned long long k) {
  char text[64] = "alloc_fault: refused allocation ";
  std::size_t n = 32;
  char digits[24];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + k % 10);
    k /= 10;
  } while (k != 0);
  while (d != 0) text[n++] = digits[--d];
  text[n++] = '\n';
  SEQBENCH_WRITE_STDERR(text, n);
}

#if defined(_WIN32)
// The C runtime's start-up allocates before any constructor runs and takes a
// refusal for a crash: counting starts with the first constructor, as the
// program's own code begins.
bool counting = false;
struct StartCounting {
  StartCounting() { counting = true; }
};
__attribute__((init_priority(101))) StartCounting start_counting;
#endif

// Counts one allocation; true when it is the one to refuse.
bool refuse() {
#if defined(_WIN32)
  if (!counting) return false;
#endif
  if (!configured) {
    configured = true;
    share_count();
#if defined(_WIN32)
    // The C library's environment may not be set up yet at the first
    // allocation; the system's is.
    char value[32];
    const DWORD length = GetEnvironmentVariableA("SEQBENCH_FAIL_ALLOCATION", value, sizeof value);
    const char* k = length > 0 && length < sizeof value ? value : nullptr;
#else
    const char* k = std::getenv("SEQBENCH_FAIL_ALLOCATION");
#endif
    if (k != nullptr) {
      for (; *k >= '0' && *k <= '9'; ++k)
        refused_allocation = refused_allocation * 10 + static_cast<unsigned>(*k - '0');
    }
  }
  if (++*allocations != refused_allocation) return false;
  report_refusal(*allocations);
  return true;
}

#if defined(SEQBENCH_REPLACES_C_ALLOCATOR)
// operator new reaches the counted malloc below, so it counts nothing itself.
void* counted_new_block(std::size_t size) { return std::malloc(size); }
#else
void* counted_new_block(std::size_t size) {
  return refuse() ? nullptr : std::malloc(size);
}
#endif

// The protocol of the standard operator new: on failure the new handler is
// called and the allocation tried again, or bad_alloc is thrown without one.
void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* block = counted_new_block(size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

#if defined(SEQBENCH_REPLACES_C_ALLOCATOR)
extern "C" {

void* malloc(std::size_t size) {
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  if (refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

void free(void* block) { __libc_free(block); }

}  // extern "C"
#endif

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
