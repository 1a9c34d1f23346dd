/*
 * Makes a pseudo-random record from rand() draws, taken one per statement so that their order is
 * fixed.
 */
#include "common/smp_class.hpp"

#include <cstdio>
#include <cstdlib>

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
  // Draws r4 = 16, r3 = 2, r2 = 7 give "Qc104".
  std::snprintf(text, sizeof text, "%c%c%d", r4 % 26 + 'A', r3 % 26 + 'a',
                r2 % 26 + 'a');
  return SmpClass(text, r7, r6, r5, -1);
}
