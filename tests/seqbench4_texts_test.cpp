/*
 * Checks seqbench4's messages, formats and labels byte by byte. Each table row pairs a constant
 * with its reading in UTF-8; one test converts the reading to Shift_JIS and compares the two, the
 * other measures the row labels.
 */
#include "seqbench4/texts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/shift_jis.hpp"
#include "tests/support/byte_match.hpp"

namespace {

struct Text {
  const char* name;
  const char* bytes;
  const char* reading;  // UTF-8
};

const Text texts[] = {
    {"usage_line", usage_line, "usage> seqbench4 size1 count1 [size2 count2 ...]\n"},
    {"header_format", header_format, "\nseqbench4 : sizeof(TYPE)=%dbytes\n"},
    {"entry_format", entry_format, "個数 %9d, 処理回数 %9d\n"},
    {"order_fault_format", order_fault_format, "error %d : > \n"},
    {"count_fault_format", count_fault_format, "error %d\n"},
    {"count_word", count_word, "個数"},
    {"heading_label_format", heading_label_format, "%47s ,"},
    {"size_cell_format", size_cell_format, "%9d個,"},
    {"row_label_format", row_label_format, "%-47s ,"},
    {"time_cell_format", time_cell_format, "%11.3f,"},
    {"label_pointer_sort", label_pointer_sort,
     "vector要素へのポインタのvectorのみをsort       "},
    {"label_value_sort", label_value_sort,
     "vectorを sort                                  "},
    {"label_pointer_rebuild", label_pointer_rebuild,
     "ポインタでソートして、その結果でvector再構築   "},
    {"label_shared_ptr_sort", label_shared_ptr_sort,
     "shared_ptrのvectorを sort                      "},
    {"label_intrusive_ptr_sort", label_intrusive_ptr_sort,
     "intrusive_ptrのvectorを sort                   "},
    {"label_intrusive_rebuild", label_intrusive_rebuild,
     "intrusive_ptrのvectorを生ポインタソートで再構築"},
};

TEST(Seqbench4Texts, EveryTextIsTheShiftJisOfItsReading) {
  for (const Text& text : texts) {
    SCOPED_TRACE(text.name);
    // Format strings are compared unexpanded, so a changed width such as %9d fails too. Escaping
    // both sides keeps Shift_JIS bytes legible in the failure message.
    EXPECT_EQ(escape_bytes(text.bytes), escape_bytes(shift_jis(text.reading)));
  }
}

TEST(Seqbench4Texts, RowLabelsAreFortySevenBytes) {
  for (const char* label :
       {label_pointer_sort, label_value_sort, label_pointer_rebuild,
        label_shared_ptr_sort, label_intrusive_ptr_sort, label_intrusive_rebuild}) {
    // strlen counts bytes, and a full-width character takes two: "vectorを sort" is 6 + 2 + 5 = 13,
    // so 34 blanks follow. The %-47s format pads by bytes as well, so a longer label would push
    // its row's cells to the right.
    EXPECT_EQ(std::strlen(label), 47u) << escape_bytes(label);
  }
}

}  // namespace
