# Windows executables of a cross build run under Wine: CTest starts every test
# executable through CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-run), and so
# does GoogleTest's discovery of the tests in it. Wine keeps its state in a
# prefix in the build folder (nothing in $HOME), which the build creates once:
# that takes seconds, a later start a fraction of one. The prefix records the
# Wine loaders it was made with (cmake/wine-loaders); every build checks that
# record and makes the prefix again when the machine's Wine set-up changed
# (wine32 installed or removed), since such a prefix runs no program.
#
# Sets SEQBENCH_WINE_RUNS when this machine can run the build's executables;
# SEQBENCH_WINE_MISSING says why not otherwise.
find_program(SEQBENCH_WINE wine)
# Debian's wine starts 64-bit programs with the loader of wine64 and 32-bit
# ones with that of wine32, which needs the i386 architecture.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(loader_package wine64)
  set(loader_name wine64)
  set(bits 64)
else()
  set(loader_package wine32)
  set(loader_name wine)
  set(bits 32)
endif()
find_program(SEQBENCH_WINE_LOADER ${loader_name}
  PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

set(SEQBENCH_WINE_RUNS OFF)
if(NOT SEQBENCH_WINE)
  set(SEQBENCH_WINE_MISSING "Wine is not installed (wine64, wine32)")
elseif(NOT SEQBENCH_WINE_LOADER)
  set(SEQBENCH_WINE_MISSING
    "${loader_package} is not installed, so Wine cannot run ${bits}-bit Windows programs")
else()
  set(SEQBENCH_WINE_RUNS ON)
endif()

if(SEQBENCH_WINE_RUNS)
  set(SEQBENCH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/cmake/wine-run ${SEQBENCH_WINE_PREFIX})
  # Runs on every build; it does nothing while the prefix matches this
  # machine's loaders, and says why when it makes the prefix.
  add_custom_target(wine_prefix ALL
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix ${SEQBENCH_WINE_PREFIX}
    VERBATIM)
  # For tools that run the programs (seqbench-report): the command that
  # starts one.
  set(SEQBENCH_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE INTERNAL
    "Command that runs this build's programs")
else()
  unset(SEQBENCH_EMULATOR CACHE)
  message(STATUS "This build's programs cannot run here, its tests will be skipped: "
    "${SEQBENCH_WINE_MISSING}")
endif()
