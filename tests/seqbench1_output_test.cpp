// Runs seqbench1 and compares every output byte; only the timing figures are
// masked, as {11} (an 11-byte right-aligned number).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

// Shift_JIS: 個数, 処理回数, 個; the second usage line reads
// " -na 以降O(n^2)なアルゴリズム無視".
const std::string kosuu = "\x8C\xC2\x90\x94";
const std::string shori_kaisuu = "\x8F\x88\x97\x9D\x89\xF1\x90\x94";
const std::string ko = "\x8C\xC2";

const std::string usage =
    "usage> seqbench1 [-na] size1 count1 [size2 count2 ...]\n"
    " -na \x88\xC8\x8D\x7EO(n^2)\x82\xC8\x83\x41\x83\x8B\x83\x53\x83\x8A\x83\x59\x83\x80"
    "\x96\xB3\x8E\x8B\n";

const char* const quadratic_labels[] = {
    "bubble sort       ", "selection sort    ", "insert sort       ", "insert sort(tarv) "};
const char* const other_labels[] = {
    "comb sort         ", "comb sort11       ", "quick sort        ", "quick+insert sort ",
    "quick+insert(tarv)", "std::sort         ", "qsort             "};

const std::string timed = "{11},";
const std::string skipped = "        ---,";

std::string header(int type_bytes) {
  return "\nseqbench1 : sizeof(TYPE)=" + std::to_string(type_bytes) + "bytes\n";
}

// As printf's "%<width>d": right-aligned, wider numbers in full.
std::string padded(int value, std::size_t width) {
  std::string s = std::to_string(value);
  if (s.size() >= width) return s;
  return std::string(width - s.size(), ' ') + s;
}

std::string entry_line(int size, int count) {
  return kosuu + " " + padded(size, 9) + ", " + shori_kaisuu + " " + padded(count, 9) + "\n";
}

struct Entry {
  int size;
  int count;
  bool quadratic;  // whether this entry times the quadratic procedures
};

// The whole report of a complete run: header, entry lines and the table.
// Cells of timed procedures are masked, except for a repetition count of 0
// (see without_infinities); the four quadratic rows appear when any entry
// times them, showing "---" for the entries that skip them.
std::string report(int type_bytes, const std::vector<Entry>& entries) {
  std::string out = header(type_bytes);
  bool any_quadratic = false;
  for (const Entry& e : entries) {
    out += entry_line(e.size, e.count);
    any_quadratic = any_quadratic || e.quadratic;
  }
  out += "\n              " + kosuu + " ,";
  for (const Entry& e : entries) out += padded(e.size, 9) + ko + ",";
  out += "\n";
  if (any_quadratic) {
    for (const char* label : quadratic_labels) {
      out += std::string(label) + " ,";
      for (const Entry& e : entries) out += e.quadratic && e.count != 0 ? timed : skipped;
      out += "\n";
    }
  }
  for (const char* label : other_labels) {
    out += std::string(label) + " ,";
    for (const Entry& e : entries) out += e.count != 0 ? timed : skipped;
    out += "\n";
  }
  return out;
}

ProgramResult run_int(const std::vector<std::string>& args) {
  return run_program("seqbench1-int", args);
}

void expect_clean_exit(const ProgramResult& r, int status) {
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
}

TEST(Seqbench1Output, FullTableLaidOutByteForByte) {
  // One case written out literally, to pin the widths independently of the
  // helpers above.
  const std::string expected = std::string("\nseqbench1 : sizeof(TYPE)=4bytes\n") + kosuu +
                               "        20, " + shori_kaisuu + "         3\n"
                               "\n"
                               "              " + kosuu + " ,       20" + ko + ",\n"
                               "bubble sort        ,{11},\n"
                               "selection sort     ,{11},\n"
                               "insert sort        ,{11},\n"
                               "insert sort(tarv)  ,{11},\n"
                               "comb sort          ,{11},\n"
                               "comb sort11        ,{11},\n"
                               "quick sort         ,{11},\n"
                               "quick+insert sort  ,{11},\n"
                               "quick+insert(tarv) ,{11},\n"
                               "std::sort          ,{11},\n"
                               "qsort              ,{11},\n";
  const ProgramResult r = run_int({"20", "3"});
  expect_clean_exit(r, 0);
  EXPECT_OUTPUT(expected, r.out);
  // Microseconds with three decimals, every cell a positive figure.
  for (const std::string& cell : masked_fields(expected, r.out)) {
    EXPECT_EQ(cell.size() - cell.find('.'), 4u) << cell;
    EXPECT_GT(std::stod(cell), 0.0) << cell;
  }
}

TEST(Seqbench1Output, DoubleBuildReportsEightByteElements) {
  const ProgramResult r = run_program("seqbench1-double", {"20", "3", "7", "2"});
  expect_clean_exit(r, 0);
  EXPECT_OUTPUT(report(8, {{20, 3, true}, {7, 2, true}}), r.out);
}

TEST(Seqbench1Output, UsageForTooFewArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"100"}, {"-na"}}) {
    SCOPED_TRACE(args.size());
    const ProgramResult r = run_int(args);
    expect_clean_exit(r, 1);
    EXPECT_OUTPUT(usage, r.out);
  }
}

// A negative element or repetition count in any of the first 128 pairs is
// refused before anything else is printed.
TEST(Seqbench1Output, UsageForANegativeCount) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-5", "10"}, {"10", "-1"}, {"10", "2", "-3", "1"},
        {"-na", "-1", "1"}, {"10", "2", "-na", "5", "-2147483648"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const ProgramResult r = run_int(args);
    expect_clean_exit(r, 1);
    EXPECT_OUTPUT(usage, r.out);
  }
}

TEST(Seqbench1Output, NaOptionLeavesTheQuadraticProceduresOutFromItsPairOn) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      // No entry before the option: no quadratic rows at all.
      {{"-na", "30"}, {{30, 1, false}}},
      {{"-na", "30", "2", "-na", "8", "1"}, {{30, 2, false}, {8, 1, false}}},
      // Entries after the option show "---" in the quadratic rows.
      {{"30", "2", "-na", "40", "1", "9", "2"},
       {{30, 2, true}, {40, 1, false}, {9, 2, false}}},
      // A trailing option still opens an entry of 10 elements, 1 repetition.
      {{"30", "2", "-na"}, {{30, 2, true}, {10, 1, false}}},
      // An odd number of numbers: the last pair has 1 repetition.
      {{"30", "2", "40"}, {{30, 2, true}, {40, 1, true}}},
      // atoi reads the leading digits.
      {{"25x", "2"}, {{25, 2, true}}},
      // Only "-na" itself is the option; "-nax" is an element count of 0.
      {{"-nax", "50", "-na", "20", "1"}, {{0, 50, true}, {20, 1, false}}},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    SCOPED_TRACE(args);
    const ProgramResult r = run_int(c.args);
    expect_clean_exit(r, 0);
    EXPECT_OUTPUT(report(4, c.entries), r.out);
  }
}

// Every cell of a repetition count of 0 is infinity (time passed, no block)
// or NaN (no tick passed either), which is not positive and prints "---";
// report() expects "---", so infinities are read as such.
std::string without_infinities(std::string out) {
  const std::string inf = "        inf,";
  for (std::size_t at; (at = out.find(inf)) != std::string::npos;)
    out.replace(at, inf.size(), skipped);
  return out;
}

// The clock advances between two readings, so at least one of eleven empty
// intervals shows as infinity.
TEST(Seqbench1Output, RepetitionCountZeroPrintsInfinityOrDashes) {
  {
    const ProgramResult r = run_int({"100", "0"});
    expect_clean_exit(r, 0);
    EXPECT_OUTPUT(report(4, {{100, 0, true}}), without_infinities(r.out));
    EXPECT_NE(r.out.find("        inf,"), std::string::npos);
  }
  {
    // "-na" where a repetition count is due is atoi 0, and the quadratic flag
    // stays set for both entries.
    const ProgramResult r = run_int({"20", "-na", "30", "2"});
    expect_clean_exit(r, 0);
    EXPECT_OUTPUT(report(4, {{20, 0, true}, {30, 2, true}}), without_infinities(r.out));
  }
}

// The 129th and later pairs are ignored, negative ones included.
TEST(Seqbench1Output, RunsAtMost128Pairs) {
  std::vector<std::string> args;
  std::vector<Entry> entries;
  args.push_back("-na");
  for (int k = 1; k <= 128; ++k) {
    args.push_back(std::to_string(20 + k));
    args.push_back("1");
    entries.push_back({20 + k, 1, false});
  }
  for (const char* extra : {"200", "1", "-7", "-7", "-na", "5"}) args.push_back(extra);
  const ProgramResult r = run_int(args);
  expect_clean_exit(r, 0);
  EXPECT_OUTPUT(report(4, entries), r.out);
}

// Header and entry lines already printed stay; no table follows.
TEST(Seqbench1Output, NotEnoughMemoryForAnImpossibleSize) {
  struct Case {
    const char* program;
    int type_bytes;
    int size;
    int count;
  };
  const Case cases[] = {
      // 16e18 bytes: calloc refuses.
      {"seqbench1-int", 4, 2000000000, 2000000000},
      // With a 64-bit size type the byte count wraps around to 61200, which
      // calloc would grant: it is refused before calloc.
      {"seqbench1-double", 8, 1518506280, 1518494220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const ProgramResult r = run_program(
        c.program, {"5", "1", std::to_string(c.size), std::to_string(c.count), "5", "1"});
    // Standard error is not examined: a sanitizer's allocator warns there.
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(escape_bytes(r.out), escape_bytes(header(c.type_bytes) + entry_line(5, 1) +
                                                entry_line(c.size, c.count) +
                                                "not enough memory.\n"));
  }
}

}  // namespace
