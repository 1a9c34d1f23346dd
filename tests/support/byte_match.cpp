/*
 * Compares program output with a pattern in which {N} or {*} stands for a number, and renders raw
 * bytes legibly for failure messages. match walks both strings together and records the masked
 * numbers, or where and why it stopped. matches_masked turns that into a test result, while
 * masked_fields hands back the numbers.
 */
#include "tests/support/byte_match.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Only finds how far a {*} field reaches; is_number judges it afterwards. The run is greedy:
// "12fine" is taken whole and then refused.
bool is_number_char(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
         c == '+' || c == 'e' || c == 'i' || c == 'n' || c == 'f' || c == 'a';
}

// A printf rendering of a number: [sign] (inf | nan | digits[.digits][e sign digits]).
bool is_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::string_view rest = s.substr(i);
  if (rest == "inf" || rest == "nan") return true;
  // Moves k past the digits and tells whether there were any, so "5.", ".5" and "1e" are all
  // refused.
  auto digits = [&](std::size_t& k) {
    std::size_t start = k;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    return k > start;
  };
  if (!digits(i)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits(i)) return false;
  }
  if (i < s.size() && s[i] == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits(i)) return false;
  }
  return i == s.size();
}

struct Match {
  bool ok = false;
  std::size_t pattern_pos = 0;  // where the comparison stopped
  std::size_t actual_pos = 0;
  std::string why;
  // In pattern order, without leading blanks. A failed match may hold some too, so check ok first.
  std::vector<std::string> fields;
};

Match match(std::string_view pattern, std::string_view actual) {
  Match m;
  std::size_t p = 0, a = 0;
  while (p < pattern.size()) {
    m.pattern_pos = p;
    m.actual_pos = a;
    std::size_t close = std::string_view::npos;
    // A brace that is never closed leaves close at npos and is compared as an ordinary byte.
    if (pattern[p] == '{') close = pattern.find('}', p);
    if (close != std::string_view::npos) {
      std::string_view field_width = pattern.substr(p + 1, close - p - 1);
      std::string_view field;
      if (field_width == "*") {
        std::size_t end = a;
        while (end < actual.size() && is_number_char(actual[end])) ++end;
        field = actual.substr(a, end - a);
      } else {
        std::size_t width = std::strtoul(std::string(field_width).c_str(), nullptr, 10);
        // a never passes the end of actual, so the subtraction cannot wrap.
        if (actual.size() - a < width) {
          m.why = "output ends inside a masked field";
          return m;
        }
        std::string_view cell = actual.substr(a, width);
        std::size_t lead = cell.find_first_not_of(' ');
        if (lead == std::string_view::npos) {
          m.why = "masked field is blank";
          return m;
        }
        field = cell.substr(lead);
        // With {11}, "      1.234" has lead 6 and a field of 5, so a advances by 11 in all.
        // Trailing blanks stay in the field and make is_number refuse it.
        a += lead;
      }
      if (!is_number(field)) {
        m.why = "masked field is not a number: '" + std::string(field) + "'";
        return m;
      }
      m.fields.emplace_back(field);
      a += field.size();
      p = close + 1;
      continue;
    }
    if (a >= actual.size() || actual[a] != pattern[p]) {
      m.why = a >= actual.size() ? "output is shorter" : "bytes differ";
      return m;
    }
    ++p;
    ++a;
  }
  m.pattern_pos = p;
  m.actual_pos = a;
  if (a != actual.size()) {
    m.why = "output is longer";
    return m;
  }
  m.ok = true;
  return m;
}

}  // namespace

std::string escape_bytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE0 would otherwise print as FFFFFFE0.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      // The real line break after the visible one keeps the output's lines apart in a failure
      // message.
      out += "\\n\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

::testing::AssertionResult matches_masked(std::string_view pattern,
                                          std::string_view actual) {
  Match m = match(pattern, actual);
  if (m.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << m.why << " at output byte " << m.actual_pos << " (pattern byte "
         << m.pattern_pos << ")\n--- expected (pattern) ---\n"
         << escape_bytes(pattern) << "\n--- actual ---\n"
         << escape_bytes(actual) << "\n--- actual from the mismatch on ---\n"
         << escape_bytes(actual.substr(m.actual_pos));
}

std::vector<std::string> masked_fields(std::string_view pattern,
                                       std::string_view actual) {
  Match m = match(pattern, actual);
  // A mismatch gives an empty list, as does a pattern without masks, so callers should check the
  // size.
  return m.ok ? m.fields : std::vector<std::string>{};
}

// Drops digits, points and blanks, keeping signs and commas: "ab -1.5, c" becomes "ab-,c".
std::string without_figures(std::string_view out) {
  std::string kept;
  for (char c : out) {
    if ((c < '0' || c > '9') && c != '.' && c != ' ') kept += c;
  }
  return kept;
}
