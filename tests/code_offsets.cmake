# Tests of the code-offset variants (cmake/code_offsets.cmake): a few variants
# of two programs, enough to prove on every toolchain that a variant prints
# what the program prints and that its code lies exactly OFFSET bytes further
# on than that of the variant at offset 0. Each costs one link. The table of
# code_offset_test.cpp names the same variants.
# program:offset:hot functions, at least one of which must move.
set(code_offset_variants seqbench1-double:0:comb_passes,comb_sort
                         seqbench1-double:48:comb_passes,comb_sort
                         seqbench1-double:4144:comb_passes,comb_sort
                         seqbench4-smpclass:0:quick_sort,run_value_sort
                         seqbench4-smpclass:32:quick_sort,run_value_sort)
set(code_offset_targets)
foreach(variant IN LISTS code_offset_variants)
  string(REPLACE ":" ";" parts ${variant})
  list(GET parts 0 program)
  list(GET parts 1 offset)
  seqbench_code_variant(${program}-test-offset-${offset} ${program} ${offset}
    ${CMAKE_BINARY_DIR}/bin/test-doubles/offset-${offset})
  list(APPEND code_offset_targets ${program} ${program}-test-offset-${offset})
endforeach()

seqbench_test(code_offset_test SOURCES code_offset_test.cpp PROGRAMS ${code_offset_targets})

# The addresses, read by the build machine's nm for the target.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND CMAKE_NM)
  foreach(variant IN LISTS code_offset_variants)
    string(REPLACE ":" ";" parts ${variant})
    list(GET parts 0 program)
    list(GET parts 1 offset)
    list(GET parts 2 hot)
    if(offset EQUAL 0)
      continue()
    endif()
    add_test(NAME code_offset_addresses.${program}.${offset}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/code_offset_addresses.py
              --nm ${CMAKE_NM} --offset ${offset} --page ${SEQBENCH_CODE_OFFSET_PAGE} --hot ${hot}
              $<TARGET_FILE:${program}-test-offset-0>
              $<TARGET_FILE:${program}-test-offset-${offset}>)
  endforeach()
else()
  message(STATUS "No Python 3 or nm: the code-offset address tests are left out")
endif()
