#include "tests/seqbench3_probe.hpp"

#include "tests/support/address_space_limit.hpp"

#if defined(_WIN32)
// The case procedures include the stand-in tick counter of tests/fake_clock
// here (see seqbench3.cmake): a call into the system cannot be interposed on
// Windows, so the probe defines the counter's two functions itself.
#include "common/perf_cnt.hpp"
#include "common/windows_api.hpp"
// The C library's functions that the probe replaces are not declared noexcept
// there.
#define PROBE_NOEXCEPT
#else
#include <dlfcn.h>
#define PROBE_NOEXCEPT noexcept
#endif

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace {

// Plain statics: recording must not allocate.
bool armed = false;
constexpr std::size_t log_capacity = 1 << 18;
ProbeRecord probe_log[log_capacity];
std::size_t log_size = 0;
std::uint64_t (*fake_tick_of)(std::size_t) = nullptr;
std::size_t tick_readings = 0;
std::size_t duplications_until_failure = 0;
bool duplication_failure_pending = false;
std::size_t allocations_until_failure = 0;
bool allocation_failure_pending = false;

// block is taken as void*: gcc reads a const void* parameter as a read of
// the block, and a new block has not been written yet.
void record(ProbeEvent event, void* block, std::uint64_t value) {
  if (!armed) return;
  // Past the capacity the test fails in Probe::size(), not here.
  if (log_size < log_capacity) {
    probe_log[log_size].event = event;
    probe_log[log_size].block = block;
    probe_log[log_size].value = value;
  }
  ++log_size;
}

// The C library's own definitions, looked up at first use.
template <class Function>
Function next_definition(Function* cache, const char* name) {
  if (*cache == nullptr) {
#if defined(_WIN32)
    *cache = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name)));
#else
    *cache = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
#endif
  }
  return *cache;
}

typedef int (*RandFunction)();
typedef void (*SrandFunction)(unsigned);

RandFunction real_rand = nullptr;
SrandFunction real_srand = nullptr;
#if !defined(_WIN32)
typedef int (*ClockFunction)(clockid_t, timespec*);
ClockFunction real_clock_gettime = nullptr;
#endif

// The tick a reading gives while the clock is faked.
std::uint64_t next_fake_tick() { return fake_tick_of(tick_readings++); }

// Counts down to an injected failure: true once, when the count is done.
bool failure_due(bool* pending, std::size_t* until) {
  if (!armed || !*pending) return false;
  if (*until > 0) {
    --*until;
    return false;
  }
  *pending = false;
  return true;
}

// free is replaced where glibc exports its own as __libc_free, except under
// AddressSanitizer, whose free it must stay.
#if defined(__GLIBC__) && !defined(SEQBENCH_TEST_UNDER_ASAN)
#define SEQBENCH_PROBE_SEES_FREE 1
extern "C" void __libc_free(void* block);
void free_block(void* block) { __libc_free(block); }
#else
void free_block(void* block) { std::free(block); }
#endif

void release(void* block) noexcept {
  if (block != nullptr) record(ProbeEvent::release, block, 0);
  free_block(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (failure_due(&allocation_failure_pending, &allocations_until_failure)) {
    record(ProbeEvent::allocation, nullptr, size);
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  record(ProbeEvent::allocation, block, size);
  return block;
}

void operator delete(void* block) noexcept { release(block); }

void operator delete(void* block, std::size_t) noexcept { release(block); }

extern "C" {

char* strdup(const char* text) PROBE_NOEXCEPT {
  char* copy = nullptr;
  if (!failure_due(&duplication_failure_pending, &duplications_until_failure)) {
    const std::size_t length = std::strlen(text) + 1;
    copy = static_cast<char*>(std::malloc(length));
    if (copy != nullptr) std::memcpy(copy, text, length);
  }
  record(ProbeEvent::text_duplication, copy, 0);
  return copy;
}

#if defined(SEQBENCH_PROBE_SEES_FREE)
void free(void* block) noexcept {
  if (block != nullptr) record(ProbeEvent::freeing, block, 0);
  __libc_free(block);
}
#endif

int rand() PROBE_NOEXCEPT {
  const int draw = next_definition(&real_rand, "rand")();
  record(ProbeEvent::draw, nullptr, static_cast<std::uint64_t>(draw));
  return draw;
}

void srand(unsigned seed) PROBE_NOEXCEPT {
  record(ProbeEvent::seeding, nullptr, seed);
  next_definition(&real_srand, "srand")(seed);
}

#if !defined(_WIN32)
int clock_gettime(clockid_t clock, timespec* now) noexcept {
  const ClockFunction real_clock =
      next_definition(&real_clock_gettime, "clock_gettime");
  if (!(armed && clock == CLOCK_MONOTONIC)) return real_clock(clock, now);
  std::uint64_t tick = 0;
  if (fake_tick_of != nullptr) {
    tick = next_fake_tick();
    now->tv_sec = static_cast<time_t>(tick / 1000000000u);
    now->tv_nsec = static_cast<long>(tick % 1000000000u);
  } else {
    const int result = real_clock(clock, now);
    if (result != 0) return result;
    tick = static_cast<std::uint64_t>(now->tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now->tv_nsec);
  }
  record(ProbeEvent::tick, nullptr, tick);
  return 0;
}
#endif

}  // extern "C"

#if defined(_WIN32)
// Nanoseconds, as on the other platforms: faked, or converted from the
// performance counter.
std::uint64_t PerfCnt_getTick() {
  std::uint64_t tick = 0;
  if (armed && fake_tick_of != nullptr) {
    tick = next_fake_tick();
  } else {
    LARGE_INTEGER count, rate;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&rate);
    const std::uint64_t c = static_cast<std::uint64_t>(count.QuadPart);
    const std::uint64_t f = static_cast<std::uint64_t>(rate.QuadPart);
    tick = c / f * 1000000000u + c % f * 1000000000u / f;
  }
  record(ProbeEvent::tick, nullptr, tick);
  return tick;
}

std::uint64_t PerfCnt_tickPerSec() { return 1000000000u; }
#endif

Probe::Probe() {
  log_size = 0;
  fake_tick_of = nullptr;
  tick_readings = 0;
  duplication_failure_pending = false;
  allocation_failure_pending = false;
  armed = true;
}

Probe::~Probe() {
  armed = false;
  fake_tick_of = nullptr;
  duplication_failure_pending = false;
  allocation_failure_pending = false;
}

void Probe::fake_clock(std::uint64_t (*tick_of)(std::size_t k)) {
  fake_tick_of = tick_of;
  tick_readings = 0;
}

void Probe::fail_text_duplication(std::size_t n) {
  duplications_until_failure = n;
  duplication_failure_pending = true;
}

void Probe::fail_allocation(std::size_t n) {
  allocations_until_failure = n;
  allocation_failure_pending = true;
}

bool Probe::sees_freeing() {
#if defined(SEQBENCH_PROBE_SEES_FREE)
  return true;
#else
  return false;
#endif
}

bool Probe::sees_allocations() const {
  const std::size_t before = log_size;
  // Called through pointers, so that the compiler sees no new paired with
  // the free() inside release().
  void* (*volatile make)(std::size_t) = &::operator new;
  void (*volatile drop)(void*) noexcept = &::operator delete;
  drop(make(1));
  const bool seen = log_size > before;
  log_size = before;
  return seen;
}

std::size_t Probe::size() const {
  if (log_size > log_capacity) throw std::length_error("probe log overflow");
  return log_size;
}

const ProbeRecord& Probe::operator[](std::size_t k) const { return probe_log[k]; }

std::size_t Probe::count(ProbeEvent event, std::size_t from,
                         std::size_t to) const {
  std::size_t n = 0;
  for (std::size_t k = from; k < to; ++k)
    if (probe_log[k].event == event) ++n;
  return n;
}

std::vector<ProbeRecord> Probe::records() const {
  const std::size_t n = size();
  return std::vector<ProbeRecord>(probe_log, probe_log + n);
}

std::size_t count_events(const std::vector<ProbeRecord>& records, ProbeEvent event,
                         std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t k = from; k < to; ++k) n += records[k].event == event;
  return n;
}

std::vector<std::size_t> tick_indices(const std::vector<ProbeRecord>& records) {
  std::vector<std::size_t> ticks;
  for (std::size_t k = 0; k < records.size(); ++k)
    if (records[k].event == ProbeEvent::tick) ticks.push_back(k);
  return ticks;
}
