// The bytes the platform's C library prints for the results that are not
// numbers: a repetition count of 0 divides by 0, and the reports show what
// printf makes of infinity and of the NaN that x86 gives for 0/0 (its sign bit
// set). The bytes differ between C libraries, so each platform's are pinned.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Kept from constant folding, so that the division happens at run time as in
// the programs.
volatile double zero = 0.0;

TEST(NumberFormat, InfinityAndNotANumberAreThePlatformsBytes) {
  const double not_a_number = zero / zero;
  const double infinity = 1.0 / zero;
  EXPECT_EQ(format("%10.3f", infinity), "       inf");
  EXPECT_EQ(format("%e", infinity), "inf");
#if defined(_WIN32)
  // MinGW-w64's printf (the C++ library selects it over the system's, which
  // would print "1.#INF") shows no sign on a NaN.
  EXPECT_EQ(format("%10.3f", not_a_number), "       nan");
  EXPECT_EQ(format("%e", not_a_number), "nan");
  EXPECT_EQ(format("%10.3f", -not_a_number), "       nan");
#elif defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
  EXPECT_EQ(format("%10.3f", not_a_number), "      -nan");
  EXPECT_EQ(format("%e", not_a_number), "-nan");
  EXPECT_EQ(format("%10.3f", -not_a_number), "       nan");
#else
  GTEST_SKIP() << "no pinned bytes for this platform's NaN";
#endif
}

}  // namespace
