# Cross build for Windows with Debian's MinGW-w64 g++, included by
# mingw64.cmake and mingw32.cmake after they set SEQBENCH_MINGW_TRIPLE.
#
# GoogleTest's project enables C as well. The posix thread model gives the
# tests <pthread.h>; the programs start no thread. -static links the C++
# runtime and winpthreads into every .exe, so that Windows and Wine need no
# DLL from the cross compiler.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SEQBENCH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEQBENCH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Headers and libraries come from the cross compiler's own tree only; the
# build machine's /usr/include must not leak in.
set(CMAKE_FIND_ROOT_PATH /usr/${SEQBENCH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
