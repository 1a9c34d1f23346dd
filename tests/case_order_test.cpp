// Each row of a report shows the figure of its own case. In the work-clock
// builds a figure counts what its case did (heap events and explicit
// comparator calls, see tests/work_clock), so cases that do different work
// show different figures; this test computes every case's figure by calling
// that case here, as its label says, and finds it in the program's row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/element_type.hpp"
#include "common/perf_cnt.hpp"
#include "common/quick_sort.hpp"
#include "seqbench2/cases.hpp"
#include "seqbench3/cases.hpp"
#include "seqbench4/cases.hpp"
#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

std::string cell(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%11.3f", seconds * 1000000.0);
  return text;
}

// The cells of the last rows of a table, row by row, without the labels.
std::vector<std::vector<std::string> > last_rows(const std::string& out, std::size_t rows) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::vector<std::string> > cells;
  for (std::size_t k = lines.size() - rows; k < lines.size(); ++k) {
    std::vector<std::string> row;
    std::istringstream fields(lines[k].substr(lines[k].find(" ,") + 2));
    for (std::string field; std::getline(fields, field, ',');) row.push_back(field);
    cells.push_back(row);
  }
  return cells;
}

struct Entry {
  std::uint32_t size;
  std::uint32_t count;
};
const Entry entries[] = {{200, 2}, {90, 1}};
const std::vector<std::string> arguments = {"200", "2", "90", "1"};

// The figures of a program's cases for every entry, computed here, row by
// row; every row of an entry must differ from the others for the test to
// tell them apart.
template <class Case>
std::vector<std::vector<std::string> > expected_rows(const std::vector<Case>& cases) {
  std::vector<std::vector<std::string> > rows;
  for (const Case& run : cases) {
    std::vector<std::string> row;
    for (const Entry& e : entries) {
      work_clock_restart();
      row.push_back(cell(run(e.size, e.count)));
    }
    rows.push_back(row);
  }
  for (std::size_t e = 0; e < std::size(entries); ++e) {
    std::set<std::string> distinct;
    for (const auto& row : rows) distinct.insert(row[e]);
    EXPECT_EQ(distinct.size(), rows.size()) << "two cases of entry " << e << " do the same work";
  }
  return rows;
}

TEST(CaseOrder, Seqbench3RowsShowTheirOwnCases) {
  typedef double (*Case)(std::uint32_t, std::uint32_t);
  const std::vector<Case> cases = {run_vector_quick_sort, run_list_quick_sort, run_list_sort,
                                   run_list_pointer_sort};
  const auto expected = expected_rows(cases);
  const ProgramResult r = run_program("test-doubles/seqbench3-smpclass-work-clock", arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_rows(r.out, cases.size()), expected) << escape_bytes(r.out);
}

TEST(CaseOrder, Seqbench4RowsShowTheirOwnCases) {
  typedef double (*Case)(std::uint32_t, std::uint32_t, unsigned);
  const std::vector<Case> with_seed = {run_pointer_sort,       run_value_sort,
                                       run_pointer_rebuild,    run_shared_ptr_sort,
                                       run_intrusive_ptr_sort, run_intrusive_rebuild};
  std::vector<std::function<double(std::uint32_t, std::uint32_t)> > cases;
  for (Case c : with_seed)
    cases.push_back([c](std::uint32_t n, std::uint32_t r) { return c(n, r, 1); });
  const auto expected = expected_rows(cases);
  const ProgramResult r = run_program("test-doubles/seqbench4-smpclass-work-clock", arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("error"), std::string::npos);
  EXPECT_EQ(last_rows(r.out, cases.size()), expected) << escape_bytes(r.out);
}

// seqbench2's six calls as its labels name them. The forms of quick_sort and
// bidi_quick_sort do the same work on plain addresses, and show the same
// figure; every other pair of cases differs.
TEST(CaseOrder, Seqbench2LinesShowTheirOwnCases) {
  typedef void (*Sort)(TYPE*, TYPE*);
  const Sort sorts[] = {
      [](TYPE* f, TYPE* l) { std::sort(f, l); },
      [](TYPE* f, TYPE* l) { std::sort(f, l, std::less<TYPE>()); },
      [](TYPE* f, TYPE* l) { quick_sort(f, l); },
      [](TYPE* f, TYPE* l) { quick_sort(f, l, std::less<TYPE>()); },
      [](TYPE* f, TYPE* l) { bidi_quick_sort(f, l); },
      [](TYPE* f, TYPE* l) { bidi_quick_sort(f, l, std::less<TYPE>()); },
  };
  const std::size_t size = 150, count = 2;
  std::vector<std::string> expected;
  for (Sort sort : sorts) {
    work_clock_restart();
    const double elapsed = elapsed_ticks<TYPE>(size, count, size * count, sort);
    char text[64];
    std::snprintf(text, sizeof text, ":%13.3f",
                  elapsed * 1000000 / static_cast<double>(PerfCnt_tickPerSec() * count));
    expected.push_back(text);
  }
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), 4u);
  EXPECT_EQ(expected[2], expected[4]);
  EXPECT_EQ(expected[3], expected[5]);

  const ProgramResult r = run_program("test-doubles/seqbench2-smpclass-work-clock", {"150", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the header
  for (std::size_t k = 0; k < expected.size(); ++k) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(21, 14), expected[k]) << "line " << k + 1 << ": " << escape_bytes(line);
  }
}

}  // namespace
