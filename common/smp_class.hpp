// SmpClass: the heavyweight sample record.
//
// Every record owns a strdup'ed text and a 256-byte payload, so each copy costs
// two heap allocations and each destruction two releases. The record declares
// no move operations and no swap of its own on purpose: exchanging two records
// in a sort, or growing a vector of them, costs copies, and that cost is what
// the benchmarks set against sorting pointers.
#ifndef SEQBENCH_COMMON_SMP_CLASS_HPP
#define SEQBENCH_COMMON_SMP_CLASS_HPP

#include <cstdint>
#include <vector>

#include "common/random.hpp"

class SmpClass {
 public:
  // Duplicates text; the caller keeps its own. ref_count starts at 0 and the
  // payload holds 256 zero bytes. A text that cannot be duplicated is met as
  // operator new meets a failure: the new handler, else std::bad_alloc.
  SmpClass(const char* text, double n1, double n2, double n3, std::int32_t t);
  // A fresh duplicate of the text and of the payload; ref_count is 0, never
  // copied.
  SmpClass(const SmpClass& other);
  // Copy and swap: the target gets its own duplicates and a ref_count of 0;
  // its former text and payload go with the temporary copy.
  SmpClass& operator=(const SmpClass& other);
  ~SmpClass();

  // By num3, then num2, then strcmp of the texts (bytes compared unsigned).
  // num1, tag, ref_count and payload take no part.
  bool operator<(const SmpClass& other) const;

  char* name;
  double num1;
  double num2;
  double num3;
  std::int32_t tag;
  // Changed only by the intrusive-pointer hooks of the programs that use them.
  std::int32_t ref_count;
  std::vector<char> payload;
};

// Seven rand() draws r1..r7: the text is (r4 % 26) + 'A', (r3 % 26) + 'a' and
// the decimal code of (r2 % 26) + 'a' (r1 only advances the generator); num1 =
// r7, num2 = r6, num3 = r5, tag = -1.
template <>
SmpClass random<SmpClass>();

#endif  // SEQBENCH_COMMON_SMP_CLASS_HPP
