# Counts: a probe whose timed interval holds a loop of known cost, built on
# the programs' own interval marks and case frame, run under callgrind with
# the report tool's options (tests/counts_probe). Without valgrind, or in a
# build that found no valgrind/callgrind.h, the test is skipped and says why.
# A sanitizer's runtime does not run under valgrind, and a cross build's
# programs are not this machine's: neither has the test.
if(CMAKE_CROSSCOMPILING OR CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  return()
endif()
add_executable(counts_probe counts_probe/counts_probe.cpp)
target_link_libraries(counts_probe PRIVATE seqbench_common seqbench_warnings)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME counts_probe
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/counts_probe/test_counts_probe.py
            --marked ${SEQBENCH_COUNTS_MARKED} $<TARGET_FILE:counts_probe>)
  set_tests_properties(counts_probe PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# Costs per function: a sort whose comparator is called a known number of
# times, its kept records read back by the report tool's own reader
# (tests/counts_probe/sort_probe.cpp).
add_executable(counts_sort_probe counts_probe/sort_probe.cpp)
target_link_libraries(counts_sort_probe PRIVATE seqbench_common seqbench_warnings)
if(Python3_Interpreter_FOUND)
  add_test(NAME counts_sort_probe
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/counts_probe/test_sort_probe.py
            --marked ${SEQBENCH_COUNTS_MARKED} $<TARGET_FILE:counts_sort_probe>)
  set_tests_properties(counts_sort_probe PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
