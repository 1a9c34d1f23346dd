#include "common/read_number.hpp"

#include <climits>

namespace {

// The white space atoi skips in the C locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool read_number(const char* text, int& value) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Stops growing once past INT_MAX, so that no count of digits can wrap it.
  long long magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*text - '0');
  }
  if (magnitude > INT_MAX || (negative && magnitude != 0)) return false;
  value = static_cast<int>(magnitude);
  return true;
}
