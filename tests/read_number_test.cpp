// The reader every program's command line goes through: what atoi reads for
// values in range, and a refusal, never a wrapped value, for any other.
#include "common/read_number.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Text {
  const char* text;
  bool accepted;
  int value;  // when accepted
};

const Text texts[] = {
    {"0", true, 0},
    {"5", true, 5},
    {"+5", true, 5},
    {" 12abc", true, 12},
    {"\t\n\v\f\r 9", true, 9},
    {"007", true, 7},
    {"abc", true, 0},
    {"", true, 0},
    {"-", true, 0},
    {"- 5", true, 0},
    {"+-5", true, 0},
    {"-0", true, 0},
    {"-000", true, 0},
    {"12 34", true, 12},
    {"2147483647", true, 2147483647},
    {"0002147483647", true, 2147483647},
    {"2147483648", false, 0},
    {"21474836470", false, 0},  // INT_MAX and one digit more
    {"21474836479", false, 0},
    {"-21474836470", false, 0},
    {"-1", false, 0},
    {"-2147483647", false, 0},
    {"-2147483648", false, 0},
    {"-2147483649", false, 0},
    {"4294967295", false, 0},
    {"4294967296", false, 0},
    {"4294967396", false, 0},  // atoi: 100
    {"9223372036854775807", false, 0},
    {"9223372036854775808", false, 0},
    {"18446744073709551616", false, 0},
    {"18446744073709551716", false, 0},
    {"-18446744073709551611", false, 0},  // atoi: 5
    {"-9223372036854775808", false, 0},
    {"-18446744073709551615", false, 0},  // strtoul: 1
    {"1000000000000000000000000000000000000000", false, 0},
    {"-1000000000000000000000000000000000000000", false, 0},
};

TEST(ReadNumber, ReadsAsAtoiInRangeAndRefusesTheRest) {
  for (const Text& t : texts) {
    SCOPED_TRACE(std::string("\"") + t.text + "\"");
    int value = -7;
    EXPECT_EQ(read_number(t.text, value), t.accepted);
    EXPECT_EQ(value, t.accepted ? t.value : -7);
  }
}

}  // namespace
