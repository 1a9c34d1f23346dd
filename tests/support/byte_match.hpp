// Byte-exact comparison of program output with the timing figures masked.
//
// A pattern is the expected output byte for byte, except for placeholders:
//   {N}  exactly N bytes holding a number right-aligned with leading spaces,
//        as printf's "%N.3f" or "%Nd" prints it (digits, '.', sign, or the
//        words inf and nan); N is decimal.
//   {*}  a number of any width with no spaces, as "%e" or "%d" prints it.
// Everything else, spaces and Shift_JIS bytes included, must match exactly.
#ifndef SEQBENCH_TESTS_SUPPORT_BYTE_MATCH_HPP
#define SEQBENCH_TESTS_SUPPORT_BYTE_MATCH_HPP

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

// Printable form of bytes: ASCII as is, newlines as \n plus a line break,
// every other byte as \xHH.
std::string escape_bytes(std::string_view bytes);

// Whether actual fits the pattern; on failure the message shows both, escaped,
// and the offset where they part.
::testing::AssertionResult matches_masked(std::string_view pattern,
                                          std::string_view actual);

// Values of the placeholders of a pattern that matched, in order, as text
// with the padding spaces removed.
std::vector<std::string> masked_fields(std::string_view pattern,
                                       std::string_view actual);

// The output without its digits, decimal points and spaces: the figures and
// the padding they decide, so that two runs of the same arguments compare
// equal wherever their times differ.
std::string without_figures(std::string_view out);

#define EXPECT_OUTPUT(pattern, actual) EXPECT_TRUE(matches_masked((pattern), (actual)))

#endif  // SEQBENCH_TESTS_SUPPORT_BYTE_MATCH_HPP
