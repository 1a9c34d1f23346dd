seqbench_test(perf_cnt_test SOURCES perf_cnt_test.cpp)
seqbench_test(quick_sort_test SOURCES quick_sort_test.cpp)
seqbench_test(random_test SOURCES random_test.cpp)
seqbench_test(number_format_test SOURCES number_format_test.cpp)
seqbench_test(read_number_test SOURCES read_number_test.cpp)
seqbench_test(program_exit_test SOURCES program_exit_test.cpp)

# The four programs' shared command-line and exit behaviour, run on one build
# of each.
seqbench_test(command_line_test SOURCES command_line_test.cpp output_fault_test.cpp
  PROGRAMS seqbench1-int seqbench2-int seqbench3-int seqbench4-int)

# The allocation-failure injector, preloaded into the programs a test runs.
# Windows cannot preload: there every program is built once more with the
# injector linked in, as bin/test-doubles/PROGRAM-TYPE-alloc-fault.
get_property(seqbench_programs GLOBAL PROPERTY SEQBENCH_PROGRAMS)
if(WIN32)
  set(alloc_fault_builds)
  foreach(build IN LISTS seqbench_programs)
    string(REPLACE "-" ";" parts ${build})
    list(GET parts 0 program)
    list(GET parts 1 type)
    seqbench_test_program(${build}-alloc-fault PROGRAM ${program} TYPE ${type}
      SOURCES alloc_fault/alloc_fault.cpp)
    list(APPEND alloc_fault_builds ${build}-alloc-fault)
  endforeach()
  seqbench_test(alloc_fault_test SOURCES alloc_fault_test.cpp
    DEFINES SEQBENCH_ALLOC_FAULT_LINKED
    PROGRAMS ${seqbench_programs} ${alloc_fault_builds})
else()
  add_library(alloc_fault SHARED alloc_fault/alloc_fault.cpp)
  target_link_libraries(alloc_fault PRIVATE seqbench_warnings)
  seqbench_test(alloc_fault_test SOURCES alloc_fault_test.cpp
    DEFINES SEQBENCH_ALLOC_FAULT_LIBRARY="$<TARGET_FILE:alloc_fault>"
    PROGRAMS alloc_fault ${seqbench_programs})
endif()

# The case frame, as the programs use it where fork exists and as they use it
# in-process (Windows, or SEQBENCH_CASES_IN_PROCESS).
if(NOT WIN32)
  seqbench_test(case_frame_test SOURCES case_frame_test.cpp)
endif()
seqbench_test(case_frame_in_process_test SOURCES case_frame_test.cpp
              DEFINES SEQBENCH_CASES_IN_PROCESS)

# The cases' processes as the programs meet them: forks refused by the
# injector tests/fork_fault (preloaded), the program killed during a case, a
# SIGCHLD ignored or blocked.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(fork_fault SHARED fork_fault/fork_fault.cpp)
  target_link_libraries(fork_fault PRIVATE seqbench_warnings ${CMAKE_DL_LIBS})
  seqbench_test(case_process_test SOURCES case_process_test.cpp
    DEFINES SEQBENCH_FORK_FAULT_LIBRARY="$<TARGET_FILE:fork_fault>"
    PROGRAMS fork_fault seqbench1-int seqbench2-int seqbench3-int seqbench4-int)
endif()

# Builds that name the first block each case process allocates, one per
# program; malloc and calloc are replaced through glibc's own entry points,
# which a sanitizer's allocator does not offer.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(first_block_programs)
  foreach(build IN ITEMS seqbench1:int seqbench2:string seqbench3:smpclass seqbench4:smpclass)
    string(REPLACE ":" ";" parts ${build})
    list(GET parts 0 program)
    list(GET parts 1 type)
    seqbench_test_program(${program}-${type}-first-block PROGRAM ${program} TYPE ${type}
      SOURCES first_block/first_block_probe.cpp)
    list(APPEND first_block_programs ${program}-${type}-first-block)
  endforeach()
  seqbench_test(case_start_test SOURCES case_start_test.cpp PROGRAMS ${first_block_programs})
endif()

# Builds on a clock that counts each case's work, and a test that finds every
# case's own figure in its row. The clock starts afresh in every case process,
# so only where cases run in processes of their own.
if(NOT WIN32)
  set(work_clock_programs)
  foreach(program IN ITEMS seqbench2 seqbench3 seqbench4)
    seqbench_test_program(${program}-smpclass-work-clock PROGRAM ${program} TYPE smpclass
      SOURCES work_clock/work_clock.cpp
      INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/work_clock)
    list(APPEND work_clock_programs ${program}-smpclass-work-clock)
  endforeach()
  seqbench_test(case_order_test
    SOURCES case_order_test.cpp work_clock/work_clock.cpp
            ${PROJECT_SOURCE_DIR}/seqbench3/cases.cpp ${PROJECT_SOURCE_DIR}/seqbench4/cases.cpp
    DEFINES SEQBENCH_TYPE_SMPCLASS
    LIBS Boost::headers
    PROGRAMS ${work_clock_programs})
  target_include_directories(case_order_test BEFORE PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/work_clock)
endif()
