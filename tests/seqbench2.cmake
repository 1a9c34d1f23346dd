# Tests of seqbench2.
seqbench_test(seqbench2_texts_test SOURCES seqbench2_texts_test.cpp)

# seqbench2-int built on a counting stand-in for the tick counter, so that a
# test can see what lies between the two reads of every case.
add_executable(seqbench2-int-fake-clock
  ${PROJECT_SOURCE_DIR}/seqbench2/main.cpp
  fake_clock/fake_clock.cpp)
target_compile_definitions(seqbench2-int-fake-clock PRIVATE SEQBENCH_TYPE_INT)
target_include_directories(seqbench2-int-fake-clock BEFORE PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/fake_clock)
target_link_libraries(seqbench2-int-fake-clock PRIVATE seqbench_common seqbench_warnings)
set_target_properties(seqbench2-int-fake-clock PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test-doubles)

seqbench_test(seqbench2_output_test SOURCES seqbench2_output_test.cpp
  PROGRAMS seqbench2-int seqbench2-double seqbench2-string seqbench2-int-fake-clock)
