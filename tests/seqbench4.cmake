# Tests of seqbench4.
seqbench_test(seqbench4_unit_test
  SOURCES seqbench4_texts_test.cpp seqbench4_hooks_test.cpp
          seqbench4_rebuild_test.cpp seqbench4_checks_test.cpp
          seqbench4_alloc_probe.cpp
  LIBS Boost::headers)
seqbench_test(seqbench4_output_test
  SOURCES seqbench4_output_test.cpp
  PROGRAMS seqbench4-int seqbench4-double seqbench4-string seqbench4-smpclass)
# The case procedures built for int under the probe of seqbench3's tests.
seqbench_test(seqbench4_cases_test
  SOURCES seqbench4_cases_test.cpp seqbench3_probe.cpp
          ${PROJECT_SOURCE_DIR}/seqbench4/cases.cpp
  DEFINES SEQBENCH_TYPE_INT
  LIBS Boost::headers ${CMAKE_DL_LIBS})
# On Windows the probe defines the stand-in tick counter (see seqbench3.cmake).
if(WIN32)
  target_include_directories(seqbench4_cases_test BEFORE PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/fake_clock)
endif()
