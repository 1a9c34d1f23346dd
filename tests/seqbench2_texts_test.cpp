// Pins the bytes of every text seqbench2 writes: each must be the Shift_JIS
// (code page 932) form of its readable text, converted here by iconv(3) so that
// the expectation does not share the header's escapes.
#include "seqbench2/texts.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "tests/support/byte_match.hpp"

namespace {

std::string to_cp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert UTF-8 to CP932";
    return std::string();
  }
  std::string in = utf8;
  std::string out(4 * in.size() + 4, '\0');
  char* src = &in[0];
  std::size_t src_left = in.size();
  char* dst = &out[0];
  std::size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1))
    ADD_FAILURE() << "iconv failed on " << utf8;
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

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
    EXPECT_TRUE(matches_masked(to_cp932(t.utf8), t.bytes));
    EXPECT_EQ(std::strlen(t.bytes), t.size);
  }
}

TEST(Seqbench2Texts, MuIsTheShiftJisGreekLetter) {
  EXPECT_NE(std::string(result_format).find("\x83\xCA\x95\x62 ("), std::string::npos);
}

}  // namespace
