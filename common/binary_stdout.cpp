// Windows only: stdout in binary mode from before main on, so that "\n" is
// written as the one byte it is, as on every other platform, and not as "\r\n".
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const int binary_stdout = _setmode(_fileno(stdout), _O_BINARY);

}  // namespace
