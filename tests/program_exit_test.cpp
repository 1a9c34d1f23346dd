// The output check behind every program's exit: a write that did not reach
// its destination is seen, now or later, and reported in one line.
#include "common/program_exit.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(OutputLost, WrittenOutputIsNotLost) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("table\n", file);
  int error = -1;
  EXPECT_FALSE(output_lost(file, error));
  EXPECT_EQ(contents(file), "table\n");
  std::fclose(file);
}

// A stream every write to which fails, and the errno it fails with: a full
// device, or on Windows, which has none, a pipe whose reader is gone (which
// Windows's C library reports as EINVAL).
std::FILE* unwritable(int* reason) {
#if defined(_WIN32)
  int ends[2];
  if (_pipe(ends, 4096, _O_BINARY) != 0) return nullptr;
  _close(ends[0]);
  *reason = EINVAL;
  return _fdopen(ends[1], "w");
#else
  *reason = ENOSPC;
  return std::fopen("/dev/full", "w");
#endif
}

// The failure is seen when the buffer is flushed, and still afterwards, when
// nothing is left to flush.
TEST(OutputLost, AnUnwritableStreamLosesTheOutputForGood) {
  int reason = 0;
  std::FILE* full = unwritable(&reason);
  ASSERT_NE(full, nullptr);
  std::fputs("table\n", full);
  int error = 0;
  EXPECT_TRUE(output_lost(full, error));
  EXPECT_EQ(error, reason);
  error = -1;
  EXPECT_TRUE(output_lost(full, error));
  std::fclose(full);
}

TEST(PrintWriteError, NamesTheProgramAndTheReasonWhenKnown) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  print_write_error(file, "seqbench1-int", ENOSPC);
  print_write_error(file, "seqbench2-string", 0);
  EXPECT_EQ(contents(file),
            "seqbench1-int: write error: No space left on device\n"
            "seqbench2-string: write error\n");
  std::fclose(file);
}

}  // namespace
