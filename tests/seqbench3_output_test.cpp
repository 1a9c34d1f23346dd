// seqbench3's report, byte for byte with the timings masked, and its exits,
// for each of the four builds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/smp_class.hpp"
#include "seqbench3/texts.hpp"
#include "tests/support/address_space_limit.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

// The expected bytes, written out here rather than taken from texts.hpp, so
// that a changed text fails both here and in TextsArePinned.
const std::string usage = "usage> seqbench3 size1 count1 [size2 count2 ...]\n";
const std::string out_of_memory = "not enough memory.\n";
const std::string kosuu = "\x8C\xC2\x90\x94";  // 個数
const std::string shori_kaisuu =
    "\x8F\x88\x97\x9D\x89\xF1\x90\x94";  // 処理回数
const std::string ko = "\x8C\xC2";       // 個
const std::string labels[4] = {
    "vector\x82\xF0 quick sort               ",  // vectorを quick sort
    "list  \x82\xF0 quick sort               ",  // list  を quick sort
    "std::list.sort                    ",
    // list要素へのポインタのvectorをsort
    "list\x97\x76\x91\x66\x82\xD6\x82\xCC"
    "\x83\x7C\x83\x43\x83\x93\x83\x5E\x82\xCC"
    "vector\x82\xF0sort",
};

struct Build {
  const char* program;
  std::size_t type_size;
};

const Build builds[] = {
    {"seqbench3-int", sizeof(int)},
    {"seqbench3-double", sizeof(double)},
    {"seqbench3-string", sizeof(std::string)},
    {"seqbench3-smpclass", sizeof(SmpClass)},
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.program; }

std::string header(const Build& build) {
  return "\nseqbench3 : sizeof(TYPE)=" + std::to_string(build.type_size) +
         "bytes\n";
}

// An entry line; the numbers are given as printed, padded to their fields.
std::string entry(const std::string& size, const std::string& count) {
  return kosuu + " " + size + ", " + shori_kaisuu + " " + count + "\n";
}

// The empty line, the head row with the given size cells, and the four case
// rows, each with the given cells.
std::string table(const std::string& size_cells, const std::string& cells) {
  std::string t =
      "\n" + std::string(30, ' ') + kosuu + " ," + size_cells + "\n";
  for (const std::string& label : labels) t += label + " ," + cells + "\n";
  return t;
}

// Runs a program with its address space limited to 256 MiB.
ProgramResult run_limited(const std::string& program,
                          const std::vector<std::string>& args) {
  AddressSpaceLimit limit(256u << 20);
  return run_program(program, args);
}

class Seqbench3Output : public ::testing::TestWithParam<Build> {
 protected:
  ProgramResult run(const std::vector<std::string>& args) {
    ProgramResult result = run_program(GetParam().program, args);
    EXPECT_EQ(result.term_signal, 0);
    EXPECT_EQ(result.err, "");
    return result;
  }
};

TEST_P(Seqbench3Output, NoArgumentPrintsTheUsageLineOnly) {
  const ProgramResult result = run({});
  EXPECT_EQ(result.out, usage);
  EXPECT_EQ(result.status, 1);
}

TEST_P(Seqbench3Output, ANegativeNumberPrintsTheUsageLineBeforeTheHeader) {
  const std::vector<std::vector<std::string>> plans = {{"-1"},
                                                       {"-1", "1"},
                                                       {"10", "-1"},
                                                       {"10", "1", "-20"},
                                                       {"10", "1", "20", "-3"}};
  for (const std::vector<std::string>& plan : plans) {
    const ProgramResult result = run(plan);
    EXPECT_EQ(result.out, usage)
        << plan.size() << " arguments, first " << plan[0];
    EXPECT_EQ(result.status, 1);
  }
}

// An odd argument count: the last entry's count is 1.
TEST_P(Seqbench3Output, PrintsHeaderEntryLinesAndTable) {
  const ProgramResult result = run({"100", "5", "200"});
  const std::string pattern =
      header(GetParam()) + entry("      100", "        5") +
      entry("      200", "        1") +
      table("      100" + ko + ",      200" + ko + ",", "{11},{11},");
  EXPECT_OUTPUT(pattern, result.out);
  EXPECT_EQ(result.status, 0);
  // Microseconds with three decimals.
  for (const std::string& cell : masked_fields(pattern, result.out)) {
    const std::size_t point = cell.find('.');
    EXPECT_TRUE(point != std::string::npos && point > 0 &&
                cell.size() - point == 4 && cell[0] != '-')
        << cell;
  }
}

TEST_P(Seqbench3Output, ASingleArgumentIsOneEntryOfOneRepetition) {
  const ProgramResult result = run({"1000"});
  EXPECT_OUTPUT(header(GetParam()) + entry("     1000", "        1") +
                    table("     1000" + ko + ",", "{11},"),
                result.out);
  EXPECT_EQ(result.status, 0);
}

TEST_P(Seqbench3Output, SizeZeroTimesEmptyContainers) {
  const ProgramResult result = run({"0", "3"});
  const std::string pattern = header(GetParam()) +
                              entry("        0", "        3") +
                              table("        0" + ko + ",", "{11},");
  EXPECT_OUTPUT(pattern, result.out);
  EXPECT_EQ(result.status, 0);
  for (const std::string& cell : masked_fields(pattern, result.out))
    EXPECT_GE(std::atof(cell.c_str()), 0.0) << cell;
}

// No repetition: 0 ticks over 0 sorts, not a number. On x86 the division
// yields the default NaN, whose sign bit is set: glibc prints "-nan", the
// MinGW C library "nan" (number_format_test pins both).
TEST_P(Seqbench3Output, CountZeroPrintsNotANumber) {
  const ProgramResult result = run({"10", "0"});
#if defined(_WIN32)
  const std::string cell = "        nan,";
#elif defined(__x86_64__) || defined(__i386__)
  const std::string cell = "       -nan,";
#else
  const std::string cell = "{11},";
#endif
  const std::string pattern = header(GetParam()) +
                              entry("       10", "        0") +
                              table("       10" + ko + ",", cell);
  EXPECT_OUTPUT(pattern, result.out);
  for (const std::string& field : masked_fields(pattern, result.out))
    EXPECT_NE(field.find("nan"), std::string::npos) << field;
  EXPECT_EQ(result.status, 0);
}

// Numbers wider than their fields push the row on; count 0 keeps it cheap.
TEST_P(Seqbench3Output, NumbersFillOrOverflowTheirFields) {
  const ProgramResult result = run({"123456789", "0", "1234567890", "0"});
  const std::string pattern =
      header(GetParam()) + entry("123456789", "        0") +
      entry("1234567890", "        0") +
      table("123456789" + ko + ",1234567890" + ko + ",", "{11},{11},");
  EXPECT_OUTPUT(pattern, result.out);
  EXPECT_EQ(result.status, 0);
}

// The first case's reserve asks for 2^31 - 1 elements: beyond max_size on a
// 32-bit build, beyond the address-space limit on a 64-bit one.
TEST_P(Seqbench3Output, AnImpossibleSizeReportsNotEnoughMemory) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  const ProgramResult result =
      run_limited(GetParam().program, {"2147483647", "1"});
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, header(GetParam()) + entry("2147483647", "        1") +
                            out_of_memory);
  EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, Seqbench3Output, ::testing::ValuesIn(builds),
                         [](const testing::TestParamInfo<Build>& info) {
                           std::string name = info.param.program;
                           return name.substr(name.find('-') + 1);
                         });

// Reserving succeeds, but the records' texts and payloads run out while the
// vector is being filled: the partial vector is unwound, the run ends.
TEST(Seqbench3OutOfMemory, RunningOutWhileFillingReportsNotEnoughMemory) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  const ProgramResult result =
      run_limited("seqbench3-smpclass", {"1000000", "1"});
  EXPECT_EQ(result.out, header(builds[3]) + entry("  1000000", "        1") +
                            out_of_memory);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.term_signal, 0);
}

TEST(Seqbench3Texts, TextsArePinned) {
  EXPECT_EQ(std::string(usage_line) + "\n", usage);
  EXPECT_EQ(std::string(header_format), "\nseqbench3 : sizeof(TYPE)=%dbytes\n");
  EXPECT_EQ(std::string(entry_format), entry("%9d", "%9d"));
  EXPECT_EQ(std::string(size_heading), kosuu);
  EXPECT_EQ(std::string(size_cell_format), "%9d" + ko + ",");
  const char* const constants[4] = {vector_quick_sort_label,
                                    list_quick_sort_label, list_sort_label,
                                    list_pointer_sort_label};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(std::string(constants[c]), labels[c]) << "label " << c;
    EXPECT_EQ(labels[c].size(), 34u) << "label " << c;
  }
}

}  // namespace
