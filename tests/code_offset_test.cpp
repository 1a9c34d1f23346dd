// A code-offset variant prints what its program prints, byte for byte but
// for the timing figures: it is the same program with its code elsewhere.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/byte_match.hpp"
#include "tests/support/run_program.hpp"

namespace {

// Every timing figure, with the spaces that pad it to its field, becomes
// <W>, W the field's width: two runs of one program then read the same.
std::string timings_masked(const std::string& out) {
  // A figure needs a decimal point, so whole numbers such as sizes and counts stay and are still
  // compared. The leading " *" takes the padding into the match.
  static const std::regex figure(" *-?[0-9]+\\.[0-9]+(e[-+][0-9]+)?");
  std::string masked;
  auto last = out.cbegin();
  for (std::sregex_iterator it(out.begin(), out.end(), figure), end; it != end; ++it) {
    // position() counts from the start of out, not from the previous match, so it is added to
    // cbegin() each time.
    masked.append(last, out.cbegin() + it->position());
    // Only the digits are hidden: a figure that outgrows its field changes the width and still
    // shows as a difference.
    masked += "<" + std::to_string(it->length()) + ">";
    last = out.cbegin() + it->position() + it->length();
  }
  // The text after the last figure; without a figure, last is still the beginning and the whole
  // output is copied.
  masked.append(last, out.cend());
  return masked;
}

struct Variant {
  const char* program;
  // Kept as text because it becomes part of a directory name and of the test's name.
  const char* offset;
  std::vector<std::string> args;
};

// The variants tests/code_offsets.cmake builds.
const Variant variants[] = {
    {"seqbench1-double", "0", {"100", "3", "-na", "1000", "2"}},
    {"seqbench1-double", "48", {"100", "3", "-na", "1000", "2"}},
    {"seqbench1-double", "4144", {"100", "3", "-na", "1000", "2"}},
    {"seqbench4-smpclass", "0", {"100", "2", "1000", "1"}},
    {"seqbench4-smpclass", "32", {"100", "2", "1000", "1"}},
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.program << " at offset " << v.offset;
}

class CodeOffsetVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(CodeOffsetVariant, PrintsWhatTheProgramPrints) {
  const Variant& v = GetParam();
  const ProgramResult original = run_program(v.program, v.args);
  // For offset 48 this runs test-doubles/offset-48/seqbench1-double.
  const ProgramResult variant =
      run_program(std::string("test-doubles/offset-") + v.offset + "/" + v.program, v.args);
  // Without a good reference run the comparisons below would mean nothing, so this one stops the
  // test.
  ASSERT_EQ(original.status, 0) << original.err;
  EXPECT_EQ(variant.status, 0) << variant.err;
  EXPECT_EQ(variant.err, original.err);
  EXPECT_EQ(timings_masked(variant.out), timings_masked(original.out))
      << escape_bytes(variant.out);
}

TEST_P(CodeOffsetVariant, RefusesBadInputAsTheProgramDoes) {
  const Variant& v = GetParam();
  const ProgramResult original = run_program(v.program, {"-1"});
  const ProgramResult variant =
      run_program(std::string("test-doubles/offset-") + v.offset + "/" + v.program, {"-1"});
  // Pinned to 1 so that two runs that both wrongly succeed cannot pass as equal. The output is
  // compared unmasked, since a refused run has no timings.
  EXPECT_EQ(original.status, 1);
  EXPECT_EQ(variant.status, original.status);
  EXPECT_EQ(variant.out, original.out);
}

INSTANTIATE_TEST_SUITE_P(Variants, CodeOffsetVariant, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // The offset keeps the names of one program's variants apart, as in
                           // seqbench1_double_48; GoogleTest refuses duplicates and hyphens.
                           std::string name = std::string(info.param.program) + "_" +
                                              info.param.offset;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(TimingsMasked, MasksFiguresWithTheirPaddingOnly) {
  // "1000" ends at a comma and keeps its six spaces; "    12.345" is four spaces and six
  // characters, hence <10>.
  EXPECT_EQ(timings_masked("\x8C\xC2\x90\x94      1000,    12.345,1.5e-06\n"),
            "\x8C\xC2\x90\x94      1000,<10>,<7>\n");
}

}  // namespace
