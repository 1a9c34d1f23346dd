# 32-bit Windows executables (i686), run under Wine by the tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SEQBENCH_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
