// Readable UTF-8 text turned into the Shift_JIS bytes (code page 932) the
// programs print, with the platform's own converter: iconv on POSIX systems,
// code page 932 of the Windows API on Windows. Tests write what they expect in
// UTF-8 and compare bytes, so an expectation does not share the escapes of the
// texts it checks.
#ifndef SEQBENCH_TESTS_SUPPORT_SHIFT_JIS_HPP
#define SEQBENCH_TESTS_SUPPORT_SHIFT_JIS_HPP

#include <stdexcept>
#include <string>

#if defined(_WIN32)

#include "common/windows_api.hpp"

inline std::string shift_jis(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(utf8.size(), L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                                        &wide[0], size);
  if (units == 0) throw std::runtime_error("text is not UTF-8: " + utf8);
  std::string out(2 * static_cast<std::size_t>(units), '\0');
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                        &out[0], static_cast<int>(out.size()), nullptr,
                                        &lossy);
  if (bytes == 0 || lossy) throw std::runtime_error("text has no Shift_JIS form: " + utf8);
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

#else

#include <iconv.h>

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

#endif

#endif  // SEQBENCH_TESTS_SUPPORT_SHIFT_JIS_HPP
