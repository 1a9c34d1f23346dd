# Tests of seqbench3 and of the sample record and pointer comparator it sorts.
# The unit tests run the case procedures built for int under the probe, which
# replaces the allocation, text duplication, generator and clock functions.
seqbench_test(seqbench3_unit_test
  SOURCES smp_class_test.cpp ptr_less_test.cpp seqbench3_cases_test.cpp
          seqbench3_probe.cpp ${PROJECT_SOURCE_DIR}/seqbench3/cases.cpp
  DEFINES SEQBENCH_TYPE_INT
  LIBS ${CMAKE_DL_LIBS})
# On Windows the probe cannot replace a system call: the case procedures read
# the stand-in tick counter, which the probe defines.
if(WIN32)
  target_include_directories(seqbench3_unit_test BEFORE PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/fake_clock)
endif()
seqbench_test(seqbench3_output_test
  SOURCES seqbench3_output_test.cpp
  PROGRAMS seqbench3-int seqbench3-double seqbench3-string seqbench3-smpclass)
