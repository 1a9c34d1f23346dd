# Memcheck: every program run once under valgrind with a small plan that
# reaches every case (a normal pair, an empty block, a one-element block).
# Labelled memcheck so that the per-toolchain test presets leave it out and
# `ctest --preset memcheck` runs it alone. Any memory error, or any byte
# definitely or indirectly lost, fails the test, and so does an exit status
# other than 0.
option(SEQBENCH_MEMCHECK "Declare the valgrind tests (label memcheck)" OFF)
if(SEQBENCH_MEMCHECK)
  find_program(SEQBENCH_VALGRIND valgrind)
  # Without valgrind (the default tests do not need it) the memcheck is one
  # test that fails and says what is missing.
  if(NOT SEQBENCH_VALGRIND)
    add_test(NAME memcheck.valgrind_missing COMMAND ${CMAKE_COMMAND} -E echo
      "valgrind is not installed: tools/bootstrap memcheck installs it; configure again")
    set_tests_properties(memcheck.valgrind_missing PROPERTIES LABELS memcheck WILL_FAIL TRUE)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY SEQBENCH_PROGRAMS)
  foreach(program IN LISTS programs)
    add_test(NAME memcheck.${program}
      COMMAND ${SEQBENCH_VALGRIND} --quiet --error-exitcode=1
              --leak-check=full --errors-for-leak-kinds=definite,indirect
              $<TARGET_FILE:${program}> 100 3 0 1 1 2)
    set_tests_properties(memcheck.${program} PROPERTIES LABELS memcheck)
  endforeach()
endif()
