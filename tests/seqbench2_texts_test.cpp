// Pins the bytes of every text seqbench2 writes: each must be the Shift_JIS
// (code page 932) form of its readable text, converted here by the platform's
// converter so that the expectation does not share the header's escapes.
#include "seqbench2/texts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/byte_match.hpp"
#include "tests/support/shift_jis.hpp"

namespace {

struct Text {
  const char* name;
  const char* bytes;
  const char* utf8;
  std::size_t size;  // in Shift_JIS bytes
};

const Text texts[] = {
    {"usage_text", usage_text, "usage> seqbench2 [size [count]]\n", 32},
    {"header_format", header_format, "個数 %d, 処理回数 %d\n", 21},
    {"result_format", result_format, "%s:%13.3fμ秒 (%e秒)\n", 21},
    {"std_sort2_label", std_sort2_label, "std::sort(arg2)      ", 21},
    {"std_sort3_label", std_sort3_label, "std::sort(arg3)      ", 21},
    {"quick_sort2_label", quick_sort2_label, "quick sort(arg2)     ", 21},
    {"quick_sort3_label", quick_sort3_label, "quick sort(arg3)     ", 21},
    {"bidi_quick_sort2_label", bidi_quick_sort2_label, "quick sort:bidi(arg2)", 21},
    {"bidi_quick_sort3_label", bidi_quick_sort3_label, "quick sort:bidi(arg3)", 21},
};

TEST(Seqbench2Texts, EveryTextIsItsShiftJisForm) {
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    EXPECT_TRUE(matches_masked(shift_jis(t.utf8), t.bytes));
    EXPECT_EQ(std::strlen(t.bytes), t.size);
  }
}

TEST(Seqbench2Texts, MuIsTheShiftJisGreekLetter) {
  EXPECT_NE(std::string(result_format).find("\x83\xCA\x95\x62 ("), std::string::npos);
}

}  // namespace
