/* A counter of the allocations each timed interval makes, preloaded into a
 * native run of a program (LD_PRELOAD) beside its counts run.
 *
 * The programs read CLOCK_MONOTONIC at the two ends of every timed interval
 * and nowhere else, so the counter takes the reads in turn as an interval's
 * opening and closing and counts, in between, the calls of operator new and
 * operator delete (every form), the calls of malloc, calloc, realloc,
 * memalign, aligned_alloc and posix_memalign made by other code than operator
 * new, the calls of free made by other code than operator delete, and the
 * bytes asked for by them all. It writes one line per interval, as the
 * interval closes, to the file SEQBENCH_ALLOC_LOG names:
 *
 *   seqbench-alloc 1
 *   NEW MALLOC DELETE FREE BYTES        (one line per interval, in order)
 *
 * The malloc family goes to glibc's own entry points (__libc_malloc and its
 * kin), operator new and delete to the next library's (the C++ runtime's),
 * whose own calls of malloc and free are then not counted twice: a call is
 * counted at its outermost entry only. The run is not timed and its output
 * is dropped; the counts run's figures come from callgrind, never from here.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

enum { NEW, MALLOC, DELETE, FREE, BYTES, FIGURES };

typedef unsigned long long count_t;

static count_t current[FIGURES];
static int interval_open;
static int log_fd = -1;

/* A line of the log, whole or not at all (a short write leaves the log
 * unreadable, and the tool then counts no allocations). */
static void write_line(const char* line) {
  if (log_fd < 0) return;
  const size_t length = strlen(line);
  if (write(log_fd, line, length) != (ssize_t)length) {
    close(log_fd);
    log_fd = -1;
  }
}
/* How deep the thread is in an allocation entry point: only depth 0 counts.
 * The programs are single-threaded; thread-local all the same. */
static __thread int depth;

static void count(int figure, count_t bytes) {
  if (!interval_open || depth != 0) return;
  ++current[figure];
  current[BYTES] += bytes;
}

void* malloc(size_t size) {
  count(MALLOC, size);
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  count(MALLOC, (count_t)n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* block, size_t size) {
  count(MALLOC, size);
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  count(MALLOC, size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count(MALLOC, size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  count(MALLOC, size);
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

void free(void* block) {
  count(FREE, 0);
  __libc_free(block);
}

/* operator new and delete in every form, by their mangled names: each counts
 * itself, then calls the C++ runtime's own with the counting held off. */
#if __SIZEOF_SIZE_T__ == 8
#define SIZE_M "m"
#else
#define SIZE_M "j"
#endif

#define FORWARD_NEW(ident, mangled, params, args)                           \
  static void* (*next_##ident) params;                                      \
  __attribute__((constructor)) static void find_##ident(void) {             \
    next_##ident = (void* (*) params)dlsym(RTLD_NEXT, mangled);             \
  }                                                                         \
  void* ident params __asm__(mangled);                                      \
  void* ident params {                                                      \
    count(NEW, size);                                                       \
    ++depth;                                                                \
    void* block = next_##ident args;                                        \
    --depth;                                                                \
    return block;                                                           \
  }

#define FORWARD_DELETE(ident, mangled, params, args)                        \
  static void (*next_##ident) params;                                       \
  __attribute__((constructor)) static void find_##ident(void) {             \
    next_##ident = (void (*) params)dlsym(RTLD_NEXT, mangled);              \
  }                                                                         \
  void ident params __asm__(mangled);                                       \
  void ident params {                                                       \
    count(DELETE, 0);                                                       \
    ++depth;                                                                \
    next_##ident args;                                                      \
    --depth;                                                                \
  }

typedef struct nothrow_tag nothrow_tag;
typedef size_t align_tag;

FORWARD_NEW(new_1, "_Znw" SIZE_M, (size_t size), (size))
FORWARD_NEW(new_2, "_Zna" SIZE_M, (size_t size), (size))
FORWARD_NEW(new_3, "_Znw" SIZE_M "RKSt9nothrow_t", (size_t size, const nothrow_tag* t), (size, t))
FORWARD_NEW(new_4, "_Zna" SIZE_M "RKSt9nothrow_t", (size_t size, const nothrow_tag* t), (size, t))
FORWARD_NEW(new_5, "_Znw" SIZE_M "St11align_val_t", (size_t size, align_tag a), (size, a))
FORWARD_NEW(new_6, "_Zna" SIZE_M "St11align_val_t", (size_t size, align_tag a), (size, a))
FORWARD_NEW(new_7, "_Znw" SIZE_M "St11align_val_tRKSt9nothrow_t",
            (size_t size, align_tag a, const nothrow_tag* t), (size, a, t))
FORWARD_NEW(new_8, "_Zna" SIZE_M "St11align_val_tRKSt9nothrow_t",
            (size_t size, align_tag a, const nothrow_tag* t), (size, a, t))

FORWARD_DELETE(delete_1, "_ZdlPv", (void* p), (p))
FORWARD_DELETE(delete_2, "_ZdaPv", (void* p), (p))
FORWARD_DELETE(delete_3, "_ZdlPv" SIZE_M, (void* p, size_t n), (p, n))
FORWARD_DELETE(delete_4, "_ZdaPv" SIZE_M, (void* p, size_t n), (p, n))
FORWARD_DELETE(delete_5, "_ZdlPvRKSt9nothrow_t", (void* p, const nothrow_tag* t), (p, t))
FORWARD_DELETE(delete_6, "_ZdaPvRKSt9nothrow_t", (void* p, const nothrow_tag* t), (p, t))
FORWARD_DELETE(delete_7, "_ZdlPvSt11align_val_t", (void* p, align_tag a), (p, a))
FORWARD_DELETE(delete_8, "_ZdaPvSt11align_val_t", (void* p, align_tag a), (p, a))
FORWARD_DELETE(delete_9, "_ZdlPv" SIZE_M "St11align_val_t", (void* p, size_t n, align_tag a),
               (p, n, a))
FORWARD_DELETE(delete_10, "_ZdaPv" SIZE_M "St11align_val_t", (void* p, size_t n, align_tag a),
               (p, n, a))

/* The log, opened when the counter is loaded and appended to: the programs
 * run each case in a child process of their own that ends without exit's
 * handlers, so every interval's line is written as the interval closes. */
__attribute__((constructor)) static void open_log(void) {
  const char* path = getenv("SEQBENCH_ALLOC_LOG");
  if (path == NULL || *path == '\0') return;
  log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd >= 0) write_line("seqbench-alloc 1\n");
}

static void close_interval(void) {
  char line[128];
  snprintf(line, sizeof line, "%llu %llu %llu %llu %llu\n", current[NEW], current[MALLOC],
           current[DELETE], current[FREE], current[BYTES]);
  write_line(line);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  /* The system call itself: the counter is not timing anything. */
  const int status = (int)syscall(SYS_clock_gettime, clock, now);
  if (clock == CLOCK_MONOTONIC) {
    if (interval_open) {
      interval_open = 0;
      close_interval();
    } else {
      memset(current, 0, sizeof current);
      interval_open = 1;
    }
  }
  return status;
}

