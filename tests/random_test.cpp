// The value generators: what each draws from rand() and how it shapes it.
#include "common/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The C library's random() stays callable next to the template.
static_assert(std::is_same<decltype(::random()), long>::value,
              "random() of the C library is still the plain function");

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

TEST(Random, ReseedingReproducesTheSequence) {
  EXPECT_EQ(fill<int>(2000), fill<int>(2000));
  EXPECT_EQ(fill<double>(2000), fill<double>(2000));
  EXPECT_EQ(fill<std::string>(2000), fill<std::string>(2000));
}

}  // namespace
