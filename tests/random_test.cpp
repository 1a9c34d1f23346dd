// The value generators: what each draws from rand() and how it shapes it.
#include "common/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

#if !defined(_WIN32)
// The C library's random() stays callable next to the template (Windows's C
// library has none).
static_assert(std::is_same<decltype(::random()), long>::value,
              "random() of the C library is still the plain function");
#endif

std::vector<int> draws(std::size_t n) {
  std::srand(1);
  std::vector<int> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(std::rand());
  return out;
}

template <class T>
std::vector<T> fill(std::size_t n) {
  std::srand(1);
  std::vector<T> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(random<T>());
  return out;
}

TEST(Random, IntegersAreTheRandValuesUnchanged) {
  EXPECT_EQ(fill<int>(1000), draws(1000));
}

TEST(Random, DoublesAreTheRandValuesAsWholeNumbers) {
  const std::vector<int> expected = draws(1000);
  const std::vector<double> values = fill<double>(1000);
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_EQ(values[k], static_cast<double>(expected[k])) << "value " << k;
    EXPECT_EQ(values[k], std::floor(values[k]));
  }
}

// The string at position k is made of draws 3k+1, 3k+2 and 3k+3, the last
// draw printed first.
TEST(Random, StringsAreThreeDrawsLastFirst) {
  const std::vector<int> d = draws(3 * 500);
  const std::vector<std::string> values = fill<std::string>(500);
  const std::size_t max_length = 3 * std::to_string(RAND_MAX).size();
  for (std::size_t k = 0; k < values.size(); ++k) {
    SCOPED_TRACE("value " + std::to_string(k));
    EXPECT_EQ(values[k], std::to_string(d[3 * k + 2]) + std::to_string(d[3 * k + 1]) +
                             std::to_string(d[3 * k]));
    EXPECT_GE(values[k].size(), 3u);
    EXPECT_LE(values[k].size(), max_length);
    EXPECT_EQ(values[k].find_first_not_of("0123456789"), std::string::npos);
  }
  // The generator has moved three steps per string.
  const int next = std::rand();
  EXPECT_EQ(next, draws(3 * 500 + 1).back());
}

// The data the programs sort is the platform C library's: the first draws
// after srand(1), and what they make of them, are pinned per platform so that
// a build on another generator shows. Windows's rand() has 15 bits, so its
// strings are 3 to 15 digits long (glibc's: up to 30).
TEST(Random, TheFirstValuesAreThePlatformGenerators) {
#if defined(_WIN32)
  EXPECT_EQ(RAND_MAX, 32767);
  EXPECT_EQ(fill<int>(3), (std::vector<int>{41, 18467, 6334}));
  EXPECT_EQ(fill<std::string>(2), (std::vector<std::string>{"63341846741", "157241916926500"}));
#elif defined(__GLIBC__)
  EXPECT_EQ(RAND_MAX, 2147483647);
  EXPECT_EQ(fill<int>(3), (std::vector<int>{1804289383, 846930886, 1681692777}));
  EXPECT_EQ(fill<std::string>(1), (std::vector<std::string>{"16816927778469308861804289383"}));
#else
  GTEST_SKIP() << "no pinned sequence for this C library";
#endif
}

TEST(Random, ReseedingReproducesTheSequence) {
  EXPECT_EQ(fill<int>(2000), fill<int>(2000));
  EXPECT_EQ(fill<double>(2000), fill<double>(2000));
  EXPECT_EQ(fill<std::string>(2000), fill<std::string>(2000));
}

}  // namespace
