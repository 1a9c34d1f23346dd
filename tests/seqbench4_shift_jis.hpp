// Readable UTF-8 text turned into the Shift_JIS bytes (code page 932) the
// programs print, with the C library's iconv. Tests write what they expect in
// UTF-8 and compare bytes.
#ifndef SEQBENCH_TESTS_SEQBENCH4_SHIFT_JIS_HPP
#define SEQBENCH_TESTS_SEQBENCH4_SHIFT_JIS_HPP

#include <iconv.h>

#include <stdexcept>
#include <string>

inline std::string shift_jis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("iconv cannot convert UTF-8 to CP932");
  std::string in = utf8;
  std::string out(in.size() * 2 + 1, '\0');
  char* in_ptr = &in[0];
  std::size_t in_left = in.size();
  char* out_ptr = &out[0];
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || in_left != 0)
    throw std::runtime_error("text has no Shift_JIS form: " + utf8);
  out.resize(out.size() - out_left);
  return out;
}

#endif  // SEQBENCH_TESTS_SEQBENCH4_SHIFT_JIS_HPP
