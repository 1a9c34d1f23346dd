// Bounds the address space of the programs a test starts, so that a run which
// grows into memory that is not there fails quickly (the allocation is
// refused) instead of filling overcommitted pages for minutes.
#ifndef SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP
#define SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP

#include <sys/resource.h>

// AddressSanitizer reserves far more address space than any useful limit, so
// tests under it skip what needs one.
#if defined(__SANITIZE_ADDRESS__)
#define SEQBENCH_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEQBENCH_TEST_UNDER_ASAN 1
#endif
#endif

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

#endif  // SEQBENCH_TESTS_SUPPORT_ADDRESS_SPACE_LIMIT_HPP
