// seqbench2 as a user runs it: exact output bytes with the timing figures
// masked, exit statuses, and the refusals of bad counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/address_space_limit.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

// "個数 <size>, 処理回数 <count>\n" in Shift_JIS.
std::string header(const std::string& size, const std::string& count) {
  return "\x8C\xC2\x90\x94 " + size + ", \x8F\x88\x97\x9D\x89\xF1\x90\x94 " + count + "\n";
}

// "<label>:<%13.3f>μ秒 (<%e>秒)\n" in Shift_JIS, the two figures masked.
std::string result_line(const std::string& label, const std::string& micro = "{13}",
                        const std::string& seconds = "{*}") {
  return label + ":" + micro + "\x83\xCA\x95\x62 (" + seconds + "\x95\x62)\n";
}

const char* const labels[] = {
    "std::sort(arg2)      ",  "std::sort(arg3)      ",  "quick sort(arg2)     ",
    "quick sort(arg3)     ",  "quick sort:bidi(arg2)", "quick sort:bidi(arg3)",
};

std::string six_lines() {
  std::string out;
  for (const char* label : labels) out += result_line(label);
  return out;
}

const char usage[] = "usage> seqbench2 [size [count]]\n";
const char no_memory[] = "not enough memory.\n";

class Seqbench2Output : public ::testing::TestWithParam<const char*> {
 protected:
  ProgramResult run(const std::vector<std::string>& args) {
    return run_program(GetParam(), args);
  }
};

INSTANTIATE_TEST_SUITE_P(ElementTypes, Seqbench2Output,
                         ::testing::Values("seqbench2-int", "seqbench2-double",
                                           "seqbench2-string"));

// What a command line prints in its header: absent counts are 100 and 1,
// text reads as 0, and arguments after the second are ignored.
TEST_P(Seqbench2Output, HeaderAndSixLinesInOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* size;
    const char* count;
  };
  const Case cases[] = {
      {{}, "100", "1"},         {{"50"}, "50", "1"},         {{"33", "3"}, "33", "3"},
      {{"7", "2", "9"}, "7", "2"}, {{"abc"}, "0", "1"},      {{"0", "5"}, "0", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "");
    const std::string pattern = header(c.size, c.count) + six_lines();
    EXPECT_OUTPUT(pattern, r.out);

    // Each line shows the same time twice: microseconds and seconds.
    const std::vector<std::string> fields = masked_fields(pattern, r.out);
    ASSERT_EQ(fields.size(), 12u);
    for (std::size_t k = 0; k < fields.size(); k += 2) {
      const double micro = std::strtod(fields[k].c_str(), nullptr);
      const double seconds = std::strtod(fields[k + 1].c_str(), nullptr);
      EXPECT_GE(micro, 0.0);
      EXPECT_NEAR(micro, seconds * 1e6, 1e-6 * micro + 0.0011) << labels[k / 2];
    }
  }
}

// No sort is timed: the figures are the quotients of an elapsed time by 0.
TEST_P(Seqbench2Output, CountZeroDividesByZero) {
  ProgramResult r = run({"100", "0"});
  EXPECT_EQ(r.status, 0);
  const std::string pattern = header("100", "0") + six_lines();
  EXPECT_OUTPUT(pattern, r.out);
  for (const std::string& field : masked_fields(pattern, r.out)) {
    EXPECT_TRUE(field == "inf" || field == "nan" || field == "-nan") << field;
  }
}

TEST_P(Seqbench2Output, NegativeCountsPrintTheUsageLine) {
  const std::vector<std::string> cases[] = {
      {"-1"}, {"100", "-1"}, {"-5", "-5"}, {"-2147483648", "0"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProgramResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_OUTPUT(usage, r.out);
  }
}

// Values that cannot be had are reported after the header. The programs run
// under a 64 MiB address-space limit, so that growing into memory that is
// not there fails in well under a second instead of filling overcommitted
// pages for minutes.
//   2000000000 x 2000000000: more values than a vector of any of the three
//     element types can hold, 32-bit or 64-bit; refused before any allocation.
//   65536 x 65536 = 2^32, which wraps to 0 in 32 bits: formed in 64 bits it
//     is a size a 64-bit vector can address, so the vector grows until the
//     limit stops it, and the growth failure is reported, not thrown out of
//     main.
TEST_P(Seqbench2Output, ValuesBeyondMemoryAreReported) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  const std::vector<std::string> cases[] = {{"2000000000", "2000000000"}, {"65536", "65536"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProgramResult r;
    {
      AddressSpaceLimit limit(64u << 20);
      ASSERT_TRUE(limit.ok());
      r = run(args);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_OUTPUT(header(args[0], args[1]) + no_memory, r.out);
  }
}

// The int build on a stand-in clock that counts reads and adds a million
// ticks for every heap allocation or release, at 4 ticks per second. Two
// reads around nothing but the block sorts differ by 1 tick, so every case
// shows 1 / (4 x count) seconds exactly; generating, growing or releasing
// the values inside the timed interval would add millions.
TEST(Seqbench2TimedInterval, HoldsOnlyTheSorts) {
  struct Case {
    const char* size;
    const char* count;
    const char* micro;
    const char* seconds;
  };
  const Case cases[] = {
      {"100", "2", "   125000.000", "1.250000e-01"},
      {"5000", "3", "    83333.333", "8.333333e-02"},
      {"0", "1", "   250000.000", "2.500000e-01"},
      {"100", "0", "          inf", "inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.count);
    ProgramResult r = run_program("test-doubles/seqbench2-int-fake-clock", {c.size, c.count});
    EXPECT_EQ(r.status, 0);
    std::string expected = header(c.size, c.count);
    for (const char* label : labels) expected += result_line(label, c.micro, c.seconds);
    EXPECT_OUTPUT(expected, r.out);
  }
}

}  // namespace
