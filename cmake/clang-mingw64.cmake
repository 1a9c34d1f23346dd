# 64-bit Windows executables (x86-64) by clang++, run under Wine by the tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SEQBENCH_MINGW_TRIPLE x86_64-w64-mingw32)
set(SEQBENCH_PRESET_PURPOSE clang-mingw64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
