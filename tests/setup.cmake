# Tests of the set-up scripts (Python unittest): tools/bootstrap on stand-ins
# for apt-get, dpkg and sudo, and the Wine prefix of a Windows build
# (cmake/wine-prefix, cmake/wine-run) on a stand-in Wine, so that they run
# in this Linux build without Wine.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  foreach(script bootstrap wine_prefix)
    add_test(NAME ${script}
      COMMAND ${Python3_EXECUTABLE} -m unittest discover
              -s ${CMAKE_CURRENT_SOURCE_DIR}/setup -t ${CMAKE_CURRENT_SOURCE_DIR}/setup
              -p test_${script}.py)
    set_tests_properties(${script} PROPERTIES
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" TIMEOUT 120)
  endforeach()
endif()
