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
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "common/random.hpp"

// Everything a sort calls is defined here, inline, so that the comparisons of
// a sort of records or of pointers to records are not calls.
class SmpClass {
 public:
  // Duplicates text first, then makes 256 zero bytes of payload; the caller
  // keeps its own text. ref_count starts at 0. Either that cannot be had is
  // met as operator new meets a failure (the new handler, else bad_alloc),
  // and a bad_alloc leaves nothing behind.
  SmpClass(const char* text, double n1, double n2, double n3, std::int32_t t)
      : name(duplicate_text(text)),
        num1(n1),
        num2(n2),
        num3(n3),
        tag(t),
        ref_count(0),
        payload(made_payload(nullptr, name)) {}

  // A fresh duplicate of the text, then of the payload; ref_count is 0, never
  // copied.
  SmpClass(const SmpClass& other)
      : name(duplicate_text(other.name)),
        num1(other.num1),
        num2(other.num2),
        num3(other.num3),
        tag(other.tag),
        ref_count(0),
        payload(made_payload(&other.payload, name)) {}

  // Copy and swap: the target gets its own duplicates and a ref_count of 0;
  // its former text and payload go with the temporary copy.
  SmpClass& operator=(const SmpClass& other) {
    SmpClass copy(other);
    std::swap(name, copy.name);
    std::swap(num1, copy.num1);
    std::swap(num2, copy.num2);
    std::swap(num3, copy.num3);
    std::swap(tag, copy.tag);
    std::swap(ref_count, copy.ref_count);
    payload.swap(copy.payload);
    return *this;
  }

  // The text, then the payload.
  ~SmpClass() { std::free(name); }

  // By num3, then num2, then strcmp of the texts (bytes compared unsigned).
  // num1, tag, ref_count and payload take no part.
  bool operator<(const SmpClass& other) const {
    if (num3 < other.num3) return true;
    if (other.num3 < num3) return false;
    if (num2 < other.num2) return true;
    if (other.num2 < num2) return false;
    return std::strcmp(name, other.name) < 0;
  }

  char* name;
  double num1;
  double num2;
  double num3;
  std::int32_t tag;
  // Changed only by the intrusive-pointer hooks of the programs that use them.
  std::int32_t ref_count;
  std::vector<char> payload;

 private:
  static constexpr std::size_t payload_size = 256;

  // strdup that never hands back null: a record always owns a text. A failure
  // is met as operator new meets one: the new handler is called and the copy
  // tried again, or std::bad_alloc thrown when there is no handler.
  static char* duplicate_text(const char* text) {
    for (;;) {
      if (char* const copy = strdup(text)) return copy;
      const std::new_handler handler = std::get_new_handler();
      if (handler == nullptr) throw std::bad_alloc();
      handler();
    }
  }

  // A copy of *source, or payload_size zero bytes when source is null, made
  // in place of the member. If it cannot be had, text (already duplicated:
  // the destructor will not run) is freed before the exception goes on.
  static std::vector<char> made_payload(const std::vector<char>* source,
                                        char* text) {
    try {
      if (source != nullptr) return *source;
      return std::vector<char>(payload_size, 0);
    } catch (...) {
      std::free(text);
      throw;
    }
  }
};

// Seven rand() draws r1..r7: the text is (r4 % 26) + 'A', (r3 % 26) + 'a' and
// the decimal code of (r2 % 26) + 'a' (r1 only advances the generator); num1 =
// r7, num2 = r6, num3 = r5, tag = -1.
template <>
SmpClass random<SmpClass>();

#endif  // SEQBENCH_COMMON_SMP_CLASS_HPP
