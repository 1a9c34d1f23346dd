# Tests of seqbench2.
seqbench_test(seqbench2_texts_test SOURCES seqbench2_texts_test.cpp)

# seqbench2-int built on a counting stand-in for the tick counter, so that a
# test can see what lies between the two reads of every case.
seqbench_test_program(seqbench2-int-fake-clock PROGRAM seqbench2 TYPE int
  SOURCES fake_clock/fake_clock.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/fake_clock)

seqbench_test(seqbench2_output_test SOURCES seqbench2_output_test.cpp
  PROGRAMS seqbench2-int seqbench2-double seqbench2-string seqbench2-int-fake-clock)

# The timed part of a case, under the probe of seqbench3's tests.
seqbench_test(seqbench2_cases_test
  SOURCES seqbench2_cases_test.cpp seqbench3_probe.cpp
  LIBS ${CMAKE_DL_LIBS})
# On Windows the probe defines the stand-in tick counter (see seqbench3.cmake).
if(WIN32)
  target_include_directories(seqbench2_cases_test BEFORE PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/fake_clock)
endif()
