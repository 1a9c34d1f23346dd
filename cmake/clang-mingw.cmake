# Cross build for Windows with Debian's clang++, targeting MinGW-w64, included
# by clang-mingw64.cmake and clang-mingw32.cmake after they set
# SEQBENCH_MINGW_TRIPLE. Its programs are the same sources as the mingw
# presets' under another compiler: the same MinGW-w64 headers and C runtime,
# the same libstdc++ (that of MinGW-w64's posix g++, with winpthreads), linked
# by lld instead of binutils.
#
# clang finds no C++ library for these triples by itself: Debian keeps it in
# /usr/lib/gcc/TRIPLE/VERSION-posix, a folder name clang does not read as a
# GCC version, and without a sysroot clang would search the build machine's
# /usr/include. So the sysroot is MinGW-w64's tree and the C++ library's
# folders are given; the posix g++ says where they are.
set(CMAKE_SYSTEM_NAME Windows)

set(gcc_driver ${SEQBENCH_MINGW_TRIPLE}-gcc-posix)
execute_process(COMMAND ${gcc_driver} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT EXISTS "${libgcc}")
  message(FATAL_ERROR "${gcc_driver} is not installed, and with it the C++ library "
    "for ${SEQBENCH_MINGW_TRIPLE} (tools/bootstrap ${SEQBENCH_PRESET_PURPOSE})")
endif()
get_filename_component(gcc_dir ${libgcc} DIRECTORY)
set(sysroot /usr/${SEQBENCH_MINGW_TRIPLE})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
# The target and sysroot are flags, not CMAKE_<LANG>_COMPILER_TARGET, so that
# whatever runs the compiler with the cache's flags (seqbench-report's probe
# of the standard library) asks about this build's target.
set(target_flags "--target=${SEQBENCH_MINGW_TRIPLE} --sysroot=${sysroot}")
set(CMAKE_C_FLAGS_INIT "${target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${target_flags} \
-stdlib++-isystem ${gcc_dir}/include/c++ \
-stdlib++-isystem ${gcc_dir}/include/c++/${SEQBENCH_MINGW_TRIPLE} \
-stdlib++-isystem ${gcc_dir}/include/c++/backward")
# -static links libstdc++, libgcc and winpthreads into every .exe, as the
# mingw presets do; -pthread adds winpthreads, which the posix libstdc++
# needs (g++-posix adds it by itself). -B makes clang link GCC's crtbegin.o
# and crtend.o, not MinGW-w64's stand-ins: on i686, where exceptions unwind
# by DWARF tables, GCC's crtbegin.o registers the tables, and without it
# every throw ends the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -static -pthread -B${gcc_dir} -L${gcc_dir}")

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
