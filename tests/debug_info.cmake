# Debug information (SEQBENCH_DEBUG_INFO) is on only where it leaves the
# code unchanged: two programs, the one of the header sorts and the one of
# the most templates and the heaviest inlining, are built again with -g0
# throughout (their support library too), and their .text must match the
# programs' own byte for byte.
if(NOT SEQBENCH_DEBUG_INFO OR WIN32 OR NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  return()
endif()
get_target_property(common_sources seqbench_common SOURCES)
get_target_property(common_dir seqbench_common SOURCE_DIR)
list(TRANSFORM common_sources PREPEND ${common_dir}/)
add_library(seqbench_common_no_debug_info STATIC ${common_sources})
target_include_directories(seqbench_common_no_debug_info PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(seqbench_common_no_debug_info
  PUBLIC $<TARGET_PROPERTY:seqbench_common,INTERFACE_COMPILE_DEFINITIONS>)
target_compile_options(seqbench_common_no_debug_info PRIVATE -g0)
target_link_libraries(seqbench_common_no_debug_info PRIVATE seqbench_warnings)

foreach(program IN ITEMS seqbench1:int seqbench4:smpclass)
  string(REPLACE ":" ";" parts ${program})
  list(GET parts 0 name)
  list(GET parts 1 type)
  set(target ${name}-${type}-no-debug-info)
  get_property(sources GLOBAL PROPERTY SEQBENCH_${name}_SOURCES)
  get_property(libs GLOBAL PROPERTY SEQBENCH_${name}_LIBS)
  list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/)
  string(TOUPPER "${type}" type_macro)
  add_executable(${target} ${sources})
  target_compile_definitions(${target} PRIVATE SEQBENCH_TYPE_${type_macro}
    $<$<BOOL:${SEQBENCH_CASES_IN_PROCESS}>:SEQBENCH_CASES_IN_PROCESS>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -g0)
  target_link_libraries(${target} PRIVATE seqbench_common_no_debug_info seqbench_warnings ${libs})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/test-doubles)
  add_test(NAME debug_info_leaves_code.${name}-${type}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/debug_info_code.py
            --objcopy ${CMAKE_OBJCOPY} --readelf ${CMAKE_READELF}
            $<TARGET_FILE:${name}-${type}> $<TARGET_FILE:${target}>)
endforeach()
