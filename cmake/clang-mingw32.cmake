# 32-bit Windows executables (i686) by clang++, run under Wine by the tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SEQBENCH_MINGW_TRIPLE i686-w64-mingw32)
set(SEQBENCH_PRESET_PURPOSE clang-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
