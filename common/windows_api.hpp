// The Windows API, without the parts and macros (min, max) the suite has no
// use for. Include it only under #if defined(_WIN32).
#ifndef SEQBENCH_COMMON_WINDOWS_API_HPP
#define SEQBENCH_COMMON_WINDOWS_API_HPP

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#endif  // SEQBENCH_COMMON_WINDOWS_API_HPP
