# Tests of the set-up script tools/bootstrap, on stand-ins for apt-get, dpkg
# and sudo (Python unittest).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME bootstrap
    COMMAND ${Python3_EXECUTABLE} -m unittest discover
            -s ${CMAKE_CURRENT_SOURCE_DIR}/setup -t ${CMAKE_CURRENT_SOURCE_DIR}/setup)
  set_tests_properties(bootstrap PROPERTIES
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" TIMEOUT 120)
endif()
