// Bounds the address space of the programs a test starts, so that a run which
// grows into memory that is not there fails quickly (the allocation is
// refused) instead of filling overcommitted pages for minutes.
#ifndef SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP
#define SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP

// Where no limit can be set, SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT says why,
// and the tests that need one skip with that reason: AddressSanitizer reserves
// far more address space than any useful limit and lets no operator new
// throw, and Windows has no limit on a process's address space.
#if defined(__SANITIZE_ADDRESS__)
#define SEQBENCH_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEQBENCH_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(SEQBENCH_TEST_UNDER_ASAN)
#define SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT \
  "AddressSanitizer needs more address space than the limit and lets no operator new throw"
#elif defined(_WIN32)
#define SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT "Windows has no address-space limit"
#endif

#if defined(_WIN32)

// Sets nothing: ok() is false.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(unsigned long long) {}
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool ok() const { return false; }
};

#else

#include <sys/resource.h>

// Lowers this process's soft address-space limit for the life of the guard;
// a program started meanwhile inherits it through fork and exec.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(rlim_t bytes) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = bytes;
    if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max < bytes)
      tight.rlim_cur = saved_.rlim_max;
    ok_ = setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  // Whether the limit is in force.
  bool ok() const { return ok_; }

 private:
  rlimit saved_;
  bool ok_ = false;
};

#endif  // _WIN32

#endif  // SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP
