#include "common/random.hpp"

#include <cstdio>

template <>
std::string random<std::string>() {
  // Separate statements fix the order of the draws; the order in which
  // snprintf's arguments are evaluated does not matter then.
  const int r1 = std::rand();
  const int r2 = std::rand();
  const int r3 = std::rand();
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%d%d%d", r3, r2, r1);
  return std::string(buffer);
}
