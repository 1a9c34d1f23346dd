#include "common/smp_class.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr std::size_t payload_size = 256;

// strdup that never hands back null: a record always owns a text. A failure
// is met as operator new meets one: the new handler is called and the copy
// tried again, or std::bad_alloc thrown when there is no handler.
char* duplicate_text(const char* text) {
  for (;;) {
    if (char* copy = strdup(text)) return copy;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

// name is filled in the body, after the payload exists, so that a failing
// duplication leaves nothing behind.
SmpClass::SmpClass(const char* text, double n1, double n2, double n3,
                   std::int32_t t)
    : name(nullptr),
      num1(n1),
      num2(n2),
      num3(n3),
      tag(t),
      ref_count(0),
      payload(payload_size, 0) {
  name = duplicate_text(text);
}

SmpClass::SmpClass(const SmpClass& other)
    : name(nullptr),
      num1(other.num1),
      num2(other.num2),
      num3(other.num3),
      tag(other.tag),
      ref_count(0),
      payload(other.payload) {
  name = duplicate_text(other.name);
}

SmpClass& SmpClass::operator=(const SmpClass& other) {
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

SmpClass::~SmpClass() { std::free(name); }

bool SmpClass::operator<(const SmpClass& other) const {
  if (num3 < other.num3) return true;
  if (other.num3 < num3) return false;
  if (num2 < other.num2) return true;
  if (other.num2 < num2) return false;
  return std::strcmp(name, other.name) < 0;
}

template <>
SmpClass random<SmpClass>() {
  const int r1 = std::rand();
  const int r2 = std::rand();
  const int r3 = std::rand();
  const int r4 = std::rand();
  const int r5 = std::rand();
  const int r6 = std::rand();
  const int r7 = std::rand();
  static_cast<void>(r1);
  char text[128];
  std::snprintf(text, sizeof text, "%c%c%d", r4 % 26 + 'A', r3 % 26 + 'a',
                r2 % 26 + 'a');
  return SmpClass(text, r7, r6, r5, -1);
}
