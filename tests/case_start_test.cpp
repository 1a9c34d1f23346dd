// Every timed case starts from the same process state, whatever ran before
// it: in builds that name the first block each case process allocates, that
// block lies at the same address in every case of every entry of a run.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

struct CaseRun {
  const char* program;
  std::vector<std::string> args;
  std::size_t cases;  // timed cases of the whole run
};

void PrintTo(const CaseRun& run, std::ostream* out) { *out << run.program; }

// Entries of different sizes, so that what one case leaves behind would show
// in the next; seqbench1 also leaves out its quadratic procedures after -na.
const CaseRun runs[] = {
    {"test-doubles/seqbench1-int-first-block", {"1000", "3", "-na", "2000", "2", "500", "1"}, 11 + 7 + 7},
    {"test-doubles/seqbench2-string-first-block", {"3000", "2"}, 6},
    {"test-doubles/seqbench3-smpclass-first-block", {"300", "2", "100", "1"}, 8},
    {"test-doubles/seqbench4-smpclass-first-block", {"300", "2", "100", "1"}, 12},
};

class CaseStart : public testing::TestWithParam<CaseRun> {};

INSTANTIATE_TEST_SUITE_P(Programs, CaseStart, testing::ValuesIn(runs),
                         [](const testing::TestParamInfo<CaseRun>& info) {
                           const std::string name = info.param.program;
                           const std::size_t from = name.find('/') + 1;
                           std::string id =
                               name.substr(from, name.find("-first-block") - from);
                           for (char& c : id)
                             if (c == '-') c = '_';
                           return id;
                         });

TEST_P(CaseStart, FirstBlockOfEveryCaseHasTheSameAddress) {
  const CaseRun& run = GetParam();
  const ProgramResult result = run_program(run.program, run.args);
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.err);
  std::vector<std::string> blocks;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("first block 0x", 0), 0u) << line;
    blocks.push_back(line);
  }
  ASSERT_EQ(blocks.size(), run.cases) << "one line per case process";
  for (std::size_t k = 1; k < blocks.size(); ++k)
    EXPECT_EQ(blocks[k], blocks[0]) << "case " << k;
}

}  // namespace
