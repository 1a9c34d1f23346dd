#include "seqbench1/texts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/byte_match.hpp"

namespace {

// The bytes each text must hold, written out apart from the header so that a
// re-encoded or retyped constant is caught. Readings: 個数 8C C2 90 94,
// 処理回数 8F 88 97 9D 89 F1 90 94, 個 8C C2, 以降 88 C8 8D 7E, な 82 C8,
// アルゴリズム 83 41 83 8B 83 53 83 8A 83 59 83 80, 無視 96 B3 8E 8B.
struct TextCase {
  const char* name;
  std::string actual;
  std::string expected;
};

TEST(Seqbench1Texts, HoldTheirShiftJisBytes) {
  const TextCase cases[] = {
      {"usage_text", usage_text,
       std::string("usage> seqbench1 [-na] size1 count1 [size2 count2 ...]\n -na ") +
           "\x88\xC8\x8D\x7E" + "O(n^2)" + "\x82\xC8" +
           "\x83\x41\x83\x8B\x83\x53\x83\x8A\x83\x59\x83\x80" + "\x96\xB3\x8E\x8B" + "\n"},
      {"entry_line_format", entry_line_format,
       std::string("\x8C\xC2\x90\x94") + " %9d, " + "\x8F\x88\x97\x9D\x89\xF1\x90\x94" +
           " %9d\n"},
      {"heading_label", heading_label, "\x8C\xC2\x90\x94"},
      {"heading_cell_format", heading_cell_format, std::string("%9d") + "\x8C\xC2" + ","},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_bytes(c.actual), escape_bytes(c.expected));
  }
}

}  // namespace
