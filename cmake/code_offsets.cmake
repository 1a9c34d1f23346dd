# Code-offset variants of the programs. A variant is a program linked once
# more, from the same objects, with a padding object in front of its own:
# every function of the program then lies N bytes further on than in the
# variant at offset 0, and nothing else changes. Timing a program over
# several such variants shows how much of a figure is only where the linker
# happened to put a loop.
#
# The padding goes where the linker places the first code of the program:
# ELF linkers gather .text.unlikely (cold code) ahead of .text.startup (main)
# and .text; the PE linker puts .text ahead of the .text$ (template) and
# .text.* sections. An offset is a multiple of 16, the alignment of the
# compilers' functions, so that every function moves by exactly N bytes.
#
# The padding itself starts on a page boundary. Whatever the linker puts
# ahead of it (start-up code, the PLT, whose size follows from the functions
# a program imports, or any other object linked first) then no longer moves
# the program's code: a variant's code lies at the same N bytes into a page
# in every build of the same sources. Above the page, the system's
# address-space randomisation places the code anew in every process.

set(SEQBENCH_CODE_OFFSET_ALIGNMENT 16)
set(SEQBENCH_CODE_OFFSET_PAGE 4096)
set(SEQBENCH_CODE_OFFSET_LIMIT 1048576)

# A decimal number without leading zeros: the assembler would read 0160 as
# octal (112 bytes) while the variant is named offset-0160, and 0 and 00
# would be two variants of one placement.
set(_seqbench_offsets_seen)
foreach(offset IN LISTS SEQBENCH_CODE_OFFSETS)
  if(NOT offset MATCHES "^(0|[1-9][0-9]*)$" OR offset GREATER SEQBENCH_CODE_OFFSET_LIMIT)
    message(FATAL_ERROR "SEQBENCH_CODE_OFFSETS: \"${offset}\" is not a number of bytes from 0 "
      "to ${SEQBENCH_CODE_OFFSET_LIMIT}, in decimal without leading zeros; give a list such as "
      "0;16;32;48")
  endif()
  math(EXPR rest "${offset} % ${SEQBENCH_CODE_OFFSET_ALIGNMENT}")
  if(NOT rest EQUAL 0)
    message(FATAL_ERROR "SEQBENCH_CODE_OFFSETS: ${offset} is not a multiple of "
      "${SEQBENCH_CODE_OFFSET_ALIGNMENT}, the alignment of the programs' functions: "
      "they would move by the next multiple")
  endif()
  if(offset IN_LIST _seqbench_offsets_seen)
    message(FATAL_ERROR "SEQBENCH_CODE_OFFSETS: ${offset} is given twice")
  endif()
  list(APPEND _seqbench_offsets_seen ${offset})
endforeach()

# The object library seqbench-code-offset-N: two objects of int3 in the
# section that the linker places first, a page from a page boundary on,
# under a local name (nm shows where the padding begins) so that it cannot
# meet another object's, then N bytes. The page keeps the padding from being
# empty at offset 0 (a linker may drop an empty section, and its alignment
# with it); the N bytes are an object of their own because the PE assembler
# rounds a section up to its alignment, which would be a page.
function(_seqbench_code_offset_object offset)
  set(lib seqbench-code-offset-${offset})
  if(TARGET ${lib})
    return()
  endif()
  if(WIN32)
    set(section ".text")
  else()
    set(section ".section .text.unlikely,\\\"ax\\\",@progbits")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/code-offsets)
  file(CONFIGURE OUTPUT ${dir}/offset-${offset}-page.cpp CONTENT
"// A page of code ahead of a program's own, from a page boundary on (cmake/code_offsets.cmake).
asm(\"${section}\\n\"
    \"\\t.balign ${SEQBENCH_CODE_OFFSET_PAGE}\\n\"
    \"seqbench_code_offset_${offset}:\\n\"
    \"\\t.fill ${SEQBENCH_CODE_OFFSET_PAGE}, 1, 0xcc\\n\");
")
  file(CONFIGURE OUTPUT ${dir}/offset-${offset}.cpp CONTENT
"// ${offset} bytes of code between that page and a program's own (cmake/code_offsets.cmake).
asm(\"${section}\\n\"
    \"\\t.balign ${SEQBENCH_CODE_OFFSET_ALIGNMENT}\\n\"
    \"\\t.fill ${offset}, 1, 0xcc\\n\");
")
  add_library(${lib} OBJECT ${dir}/offset-${offset}-page.cpp ${dir}/offset-${offset}.cpp)
  # A sanitizer would add a constructor of its own to the object, and with
  # it code of another size.
  target_compile_options(${lib} PRIVATE -fno-sanitize=all)
endfunction()

# seqbench_code_variant(VARIANT TARGET OFFSET OUTPUT_DIR)
# Links the executable VARIANT, named as TARGET, into OUTPUT_DIR: the padding
# object first, then the objects of TARGET (TARGET-objects) and TARGET's
# libraries.
function(seqbench_code_variant variant target offset output_dir)
  _seqbench_code_offset_object(${offset})
  add_executable(${variant}
    $<TARGET_OBJECTS:seqbench-code-offset-${offset}> $<TARGET_OBJECTS:${target}-objects>)
  get_target_property(libs ${target} LINK_LIBRARIES)
  target_link_libraries(${variant} PRIVATE ${libs})
  set_target_properties(${variant} PROPERTIES
    OUTPUT_NAME ${target} RUNTIME_OUTPUT_DIRECTORY ${output_dir})
endfunction()
