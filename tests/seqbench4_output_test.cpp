// seqbench4's command line and report, byte for byte, for every build. Only
// the timing cells are masked ({11}: a number right-aligned in 11 bytes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/smp_class.hpp"
#include "tests/support/shift_jis.hpp"
#include "tests/support/address_space_limit.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

struct Build {
  const char* program;
  std::size_t type_size;
  bool intrusive_cases;
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.program; }

const Build builds[] = {
    {"seqbench4-int", sizeof(int), false},
    {"seqbench4-double", sizeof(double), false},
    {"seqbench4-string", sizeof(std::string), false},
    {"seqbench4-smpclass", sizeof(SmpClass), true},
};

const std::string usage = "usage> seqbench4 size1 count1 [size2 count2 ...]\n";

std::string header(const Build& build) {
  return "\nseqbench4 : sizeof(TYPE)=" + std::to_string(build.type_size) + "bytes\n";
}

// The row labels in UTF-8, with their trailing blanks; each is 47 bytes in
// Shift_JIS.
std::vector<std::string> row_labels(const Build& build) {
  std::vector<std::string> labels = {
      "vector要素へのポインタのvectorのみをsort       ",
      "vectorを sort                                  ",
      "ポインタでソートして、その結果でvector再構築   ",
      "shared_ptrのvectorを sort                      ",
  };
  if (build.intrusive_cases) {
    labels.push_back("intrusive_ptrのvectorを sort                   ");
    labels.push_back("intrusive_ptrのvectorを生ポインタソートで再構築");
  }
  return labels;
}

class Seqbench4Output : public testing::TestWithParam<Build> {};

INSTANTIATE_TEST_SUITE_P(Builds, Seqbench4Output, testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) {
                           std::string name = info.param.program;
                           return name.substr(name.find('-') + 1);
                         });

TEST_P(Seqbench4Output, NoArgumentsPrintsOnlyTheUsageLine) {
  const ProgramResult result = run_program(GetParam().program, {});
  EXPECT_EQ(escape_bytes(result.out), escape_bytes(usage));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
}

// Checked before anything runs: no header, whatever pair holds the number,
// and a size beyond 2147483647 is refused like a count.
TEST_P(Seqbench4Output, NumberOutsideRangePrintsOnlyTheUsageLine) {
  const std::vector<std::vector<std::string> > arguments = {
      {"-1"},       {"-1", "3"},           {"5", "-2"},
      {"5", "2", "7", "-3"}, {"5", "2", "-7"}, {"5", "2147483648"},
      {"2147483648", "1"}, {"99999999999999999999"}, {"5", "1", "4294967296", "1"},
  };
  for (const std::vector<std::string>& args : arguments) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramResult result = run_program(GetParam().program, args);
    EXPECT_EQ(escape_bytes(result.out), escape_bytes(usage));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.term_signal, 0);
  }
}

// With 64 MiB of address space, case 1's growing value vector of 10^8
// elements runs out after a few million values: the run ends with the message
// after the entry line, by a caught exception, not a signal.
TEST_P(Seqbench4Output, MemoryThatCannotBeHadEndsTheRunWithTheMessage) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  ProgramResult result;
  {
    const AddressSpaceLimit limit(64u << 20);
    result = run_program(GetParam().program, {"100000000", "1"});
  }
  EXPECT_OUTPUT(header(GetParam()) +
                    shift_jis("個数 100000000, 処理回数         1\n") +
                    "not enough memory.\n",
                result.out);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.term_signal, 0);
}

// Five entries: a normal one, size 0, size 1, count 0, and an odd last size
// whose count defaults to 1.
TEST_P(Seqbench4Output, ReportIsExactApartFromTheTimes) {
  const Build& build = GetParam();
  const ProgramResult result =
      run_program(build.program, {"300", "3", "0", "2", "1", "2", "20", "0", "7"});
  std::string expected = header(build) +
                         "個数       300, 処理回数         3\n"
                         "個数         0, 処理回数         2\n"
                         "個数         1, 処理回数         2\n"
                         "個数        20, 処理回数         0\n"
                         "個数         7, 処理回数         1\n"
                         "\n" +
                         std::string(43, ' ') +
                         "個数 ,      300個,        0個,        1個,       20個,        7個,\n";
  const std::vector<std::string> labels = row_labels(build);
  for (const std::string& label : labels)
    expected += label + " ,{11},{11},{11},{11},{11},\n";
  const std::string pattern = shift_jis(expected);

  EXPECT_OUTPUT(pattern, result.out);
  EXPECT_EQ(result.out.find("error"), std::string::npos) << "a check found a fault";
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  // No repetition at count 0 gives 0 / 0; every other mean is a finite,
  // non-negative time.
  const std::vector<std::string> cells = masked_fields(pattern, result.out);
  ASSERT_EQ(cells.size(), labels.size() * 5);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    SCOPED_TRACE("cell " + std::to_string(k) + ": " + cells[k]);
    const double micros = std::strtod(cells[k].c_str(), nullptr);
    if (k % 5 == 3) {
      EXPECT_TRUE(std::isnan(micros));
    } else {
      EXPECT_TRUE(std::isfinite(micros));
      EXPECT_GE(micros, 0.0);
    }
  }
}

}  // namespace
