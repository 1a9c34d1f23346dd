# Tests of tools/seqbench-report: Python unittest on captured outputs, on
# stand-in executables, and on this build's programs (SEQBENCH_BIN_DIR).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME seqbench_report
    COMMAND ${Python3_EXECUTABLE} -m unittest discover
            -s ${CMAKE_CURRENT_SOURCE_DIR}/report -t ${CMAKE_CURRENT_SOURCE_DIR}/report)
  set_tests_properties(seqbench_report PROPERTIES
    ENVIRONMENT "SEQBENCH_BIN_DIR=${CMAKE_BINARY_DIR}/bin;PYTHONDONTWRITEBYTECODE=1;SEQBENCH_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/test-artifacts"
    TIMEOUT 300)
else()
  message(STATUS "No Python 3 interpreter: the seqbench-report tests are left out")
endif()

# common/'s object files: no two may need each other's symbols.
if(Python3_Interpreter_FOUND AND CMAKE_NM)
  add_test(NAME common_objects_need_no_circle
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/object_circles.py ${CMAKE_NM}
            $<TARGET_OBJECTS:seqbench_common>
    COMMAND_EXPAND_LISTS)
  set_tests_properties(common_objects_need_no_circle PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()
