/*
 * Runs check_order and check_ref_count over small ranges and compares the exact text they write,
 * where an empty string means no fault was found. lines_of hands a check a stream and returns what
 * arrived in it, and order_faults wraps that for check_order with a chosen way of reading an
 * element's value. One test goes without the helper to cover the default stream.
 */
#include "seqbench4/checks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#if defined(_WIN32)
#include "common/windows_api.hpp"
#endif

#include "common/smp_class.hpp"
#include "seqbench4/intrusive_hooks.hpp"

namespace {

// What a check writes, collected from a memory stream; Windows has none, and
// there a file in the temporary folder serves.
#if defined(_WIN32)
template <class Check>
std::string lines_of(Check check) {
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  // With 0 as its number, GetTempFileNameA picks an unused name and creates the file, which is why
  // it is removed at the end.
  if (GetTempPathA(sizeof folder, folder) == 0 ||
      GetTempFileNameA(folder, "sb4", 0, path) == 0) {
    ADD_FAILURE() << "no temporary file";
    return std::string();
  }
  // Opened for writing and reading back, and in binary so that line ends come back exactly as
  // written.
  std::FILE* out = std::fopen(path, "w+b");
  if (out == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return std::string();
  }
  check(out);
  std::rewind(out);
  std::string lines;
  for (int c; (c = std::fgetc(out)) != EOF;) lines += static_cast<char>(c);
  std::fclose(out);
  std::remove(path);
  return lines;
}
#else
template <class Check>
std::string lines_of(Check check) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  check(out);
  // The buffer and its length are only up to date after a flush or close, so the stream is closed
  // before they are read; the buffer is then the caller's to free.
  std::fclose(out);
  std::string lines(buffer, length);
  std::free(buffer);
  return lines;
}
#endif

template <class Range, class ValueOf>
std::string order_faults(const Range& range, ValueOf value_of) {
  return lines_of([&](std::FILE* out) {
    check_order(range.begin(), range.end(), value_of, out);
  });
}

TEST(CheckOrder, NamesTheLeftIndexOfEveryDescendingPair) {
  const std::vector<int> values = {1, 3, 2, 2, 5, 4, 0, 7};
  // The descents are 3 to 2 at index 1, 5 to 4 at index 4 and 4 to 0 at index 5; the equal pair 2,
  // 2 is no fault.
  EXPECT_EQ(order_faults(values, value_itself()),
            "error 1 : > \nerror 4 : > \nerror 5 : > \n");
}

TEST(CheckOrder, AscendingEqualAndShortRangesAreQuiet) {
  for (const std::vector<int>& values : std::vector<std::vector<int> >{
           {}, {5}, {2, 2, 2}, {1, 2, 2, 3}, {-4, 0, 9}}) {
    EXPECT_EQ(order_faults(values, value_itself()), "");
  }
}

// Pointers are judged by what they point to, never by their addresses.
TEST(CheckOrder, PointersAreCheckedByTheirValues) {
  int values[] = {30, 20, 10};
  // Read through the pointers this is 10, 20, 30, although the addresses descend; by_address is
  // the reverse case, 30, 20, 10.
  const std::vector<int*> by_value = {&values[2], &values[1], &values[0]};
  const std::vector<int*> by_address = {&values[0], &values[1], &values[2]};
  EXPECT_EQ(order_faults(by_value, pointed_to_value()), "");
  EXPECT_EQ(order_faults(by_address, pointed_to_value()),
            "error 0 : > \nerror 1 : > \n");

  // As text "10" comes before "9", so this pair is in order; a numeric comparison would report it.
  const std::vector<std::shared_ptr<std::string> > strings = {
      std::make_shared<std::string>("10"), std::make_shared<std::string>("9")};
  EXPECT_EQ(order_faults(strings, pointed_to_value()), "");
}

// SmpClass is ordered by num3, num2, then text; records that differ only in
// num1 are equivalent.
TEST(CheckOrder, UsesTheRecordOrdering) {
  // Only the step from "Ab98" to "Aa98" at index 1 descends. Afterwards num2 rising from 5 to 6,
  // then num3 from 7 to 8, outweighs the later fields, even where num2 falls to 0.
  std::vector<SmpClass> records;
  records.emplace_back("Ab98", 1, 5, 7, -1);
  records.emplace_back("Ab98", 2, 5, 7, -1);
  records.emplace_back("Aa98", 3, 5, 7, -1);
  records.emplace_back("Zz99", 4, 6, 7, -1);
  records.emplace_back("Aa97", 5, 0, 8, -1);
  EXPECT_EQ(order_faults(records, value_itself()), "error 1 : > \n");
}

TEST(CheckOrder, WritesToStandardOutputByDefault) {
  const std::vector<int> values = {2, 1};
  testing::internal::CaptureStdout();
  check_order(values.begin(), values.end(), value_itself());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error 0 : > \n");
}

TEST(CheckRefCount, NamesEveryPointerWhoseRecordIsNotHeldOnce) {
  std::vector<boost::intrusive_ptr<SmpClass> > pointers;
  pointers.emplace_back(new SmpClass("Ab98", 1, 2, 3, -1));
  pointers.emplace_back(new SmpClass("Ab98", 1, 2, 3, -1));
  // The copy raises the shared record's count to 2, so both positions holding it, 1 and 2, are
  // reported.
  pointers.push_back(pointers[1]);  // that record is held twice
  pointers.emplace_back(new SmpClass("Ab98", 1, 2, 3, -1));
  EXPECT_EQ(lines_of([&](std::FILE* out) {
              check_ref_count(pointers.begin(), pointers.end(), out);
            }),
            "error 1\nerror 2\n");
}

TEST(CheckRefCount, CountsOtherThanOneAreFaults) {
  // The counts are set by hand and reached through raw pointers, which leave them unchanged. The
  // vector has its full size from the start, so the stored addresses stay valid.
  std::vector<SmpClass> records(4, SmpClass("Ab98", 1, 2, 3, -1));
  const int counts[] = {1, 0, 3, 1};
  std::vector<SmpClass*> pointers;
  for (std::size_t k = 0; k < records.size(); ++k) {
    records[k].ref_count = counts[k];
    pointers.push_back(&records[k]);
  }
  EXPECT_EQ(lines_of([&](std::FILE* out) {
              check_ref_count(pointers.begin(), pointers.end(), out);
            }),
            "error 1\nerror 2\n");
  const std::vector<SmpClass*> none;
  EXPECT_EQ(lines_of([&](std::FILE* out) {
              check_ref_count(none.begin(), none.end(), out);
            }),
            "");
}

}  // namespace
