// Every number of the four programs' command lines goes through one reader:
// a text reads as atoi reads it while the value lies in 0 to 2147483647, and
// anything else prints the program's usage line and ends with status 1, in
// every program and in the place of a size as in that of a count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/address_space_limit.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

struct Program {
  const char* name;
  const char* usage;
  // How the line that shows the size and the count read is printed:
  bool padded;  // "%9d" in seqbench1, 3 and 4; "%d" in seqbench2
  bool pairs;   // takes more than one pair (seqbench2 takes one)
};

const Program programs[] = {
    {"seqbench1-int",
     "usage> seqbench1 [-na] size1 count1 [size2 count2 ...]\n"
     " -na \x88\xC8\x8D\x7EO(n^2)\x82\xC8\x83\x41\x83\x8B\x83\x53\x83\x8A"
     "\x83\x59\x83\x80\x96\xB3\x8E\x8B\n",  // 以降O(n^2)なアルゴリズム無視
     true, true},
    {"seqbench2-int", "usage> seqbench2 [size [count]]\n", false, false},
    {"seqbench3-int", "usage> seqbench3 size1 count1 [size2 count2 ...]\n", true, true},
    {"seqbench4-int", "usage> seqbench4 size1 count1 [size2 count2 ...]\n", true, true},
};

// "個数 <size>, 処理回数 <count>\n" as the program prints it.
std::string entry_line(const Program& program, int size, int count) {
  char line[96];
  std::snprintf(line, sizeof line,
                program.padded ? "\x8C\xC2\x90\x94 %9d, \x8F\x88\x97\x9D\x89\xF1\x90\x94 %9d\n"
                               : "\x8C\xC2\x90\x94 %d, \x8F\x88\x97\x9D\x89\xF1\x90\x94 %d\n",
                size, count);
  return line;
}

// Texts read as a small value: the run goes ahead with it.
struct Accepted {
  const char* text;
  int value;
};
const Accepted accepted[] = {
    {"+5", 5}, {" 12abc", 12}, {"007", 7}, {"abc", 0}, {"-0", 0}, {"\t3", 3},
};

// Texts outside 0 to 2147483647; the comment says what atoi made of them.
const char* const refused[] = {
    "-1",
    "2147483648",
    "-2147483648",
    "-2147483649",
    "4294967296",             // 0
    "4294967396",             // 100
    "4294967297",             // 1
    "9223372036854775807",    // -1
    "9223372036854775808",    // 0
    "18446744073709551621",   // 5
    "-18446744073709551611",  // 5
    "-4294967286",            // 10
    "-99999999999999999999999999999999999999",
    "99999999999999999999999999999999999999",
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class CommandLine : public ::testing::TestWithParam<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('-'));
                         });

TEST_P(CommandLine, InRangeTextsReadAsAtoiReadsThem) {
  const Program& program = GetParam();
  for (const Accepted& a : accepted) {
    SCOPED_TRACE(std::string("\"") + a.text + "\"");
    const ProgramResult as_size = run_program(program.name, {a.text, "2"});
    EXPECT_NE(as_size.out.find(entry_line(program, a.value, 2)), std::string::npos)
        << escape_bytes(as_size.out);
    EXPECT_EQ(as_size.status, 0);
    const ProgramResult as_count = run_program(program.name, {"3", a.text});
    EXPECT_NE(as_count.out.find(entry_line(program, 3, a.value)), std::string::npos)
        << escape_bytes(as_count.out);
    EXPECT_EQ(as_count.status, 0);
  }
}

// The largest value is taken, not refused: the run starts and then finds
// that memory for it cannot be had.
TEST_P(CommandLine, LargestValueIsTaken) {
#ifdef SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT
  GTEST_SKIP() << SEQBENCH_TEST_NO_ADDRESS_SPACE_LIMIT;
#endif
  const Program& program = GetParam();
  ProgramResult result;
  {
    const AddressSpaceLimit limit(64u << 20);
    result = run_program(program.name, {"2147483647", "1"});
  }
  EXPECT_NE(result.out.find(entry_line(program, 2147483647, 1)), std::string::npos)
      << escape_bytes(result.out);
  const std::string no_memory = "not enough memory.\n";
  EXPECT_EQ(result.out.substr(result.out.size() - no_memory.size()), no_memory);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.term_signal, 0);
}

TEST_P(CommandLine, TextsOutOfRangePrintOnlyTheUsage) {
  const Program& program = GetParam();
  for (const char* text : refused) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    std::vector<std::vector<std::string> > lines = {{text, "1"}, {"1", text}};
    if (program.pairs) lines.push_back({"1", "1", text, "1"});
    for (const std::vector<std::string>& args : lines) {
      const ProgramResult result = run_program(program.name, args);
      EXPECT_EQ(escape_bytes(result.out), escape_bytes(program.usage));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 1);
    }
  }
}

}  // namespace
