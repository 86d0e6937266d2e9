# SPDX-License-Identifier: MIT
# baler_add_bale_file(<target> OUTPUT <file> CONTROL <file> [OPTIONS <word>...] [STRICT])
#
# Makes <file> (relative: to the current binary folder) a build target:
# baler packs the sources named in the control file (relative: to the
# current source folder, where baler runs, so that the control file's names
# and the OPTIONS' -i paths are read from there) with the OPTIONS words
# (-i, -e, -s, --null; -q is always given). An absolute -i path is passed
# relative to the current source folder, so that neither the IDs of a -s
# bale file nor the limit of 65 characters for a search path depend on where
# the project lives. With STRICT, a warning of baler fails the build (baler
# --strict; the bale file is still written). baler's --depfile names the control file
# and every source as found, so Ninja and Makefile generators repack exactly
# when one of them changes; the target <target> is built by default. Each
# bale file is its own command: the build tool runs them in parallel.
set(_BALER_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(baler_add_bale_file target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "OUTPUT;CONTROL" "OPTIONS")
  if(NOT arg_OUTPUT OR NOT arg_CONTROL OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "usage: baler_add_bale_file(<target> OUTPUT <file> CONTROL <file> [OPTIONS <word>...] [STRICT])")
  endif()
  set(options)
  foreach(word IN LISTS arg_OPTIONS)
    if(word MATCHES "^-[iI](.+)$")
      set(path "${CMAKE_MATCH_1}")
      cmake_path(IS_ABSOLUTE path absolute)
      if(absolute)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        set(word "-i${path}")
      endif()
    endif()
    list(APPEND options "${word}")
  endforeach()
  if(arg_STRICT)
    list(APPEND options --strict)
  endif()
  if(NOT TARGET baler::baler)
    message(FATAL_ERROR "baler_add_bale_file: the program baler was not found beside the baler package "
      "(install the baler package, or define the imported executable baler::baler)")
  endif()
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" NORMALIZE
    OUTPUT_VARIABLE output)
  cmake_path(ABSOLUTE_PATH arg_CONTROL BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
    OUTPUT_VARIABLE control)
  # The folder of the output, which Makefile generators do not make.
  cmake_path(GET output PARENT_PATH folder)
  file(MAKE_DIRECTORY "${folder}")
  set(retarget)
  cmake_policy(PUSH)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    # Ninja reads baler's rule itself, its target renamed as Ninja names the
    # output: CMake 3.25's own rewriting of a rule for Ninja (policy
    # CMP0116) drops the escapes of "#" and "$", which Ninja then reads as a
    # comment and a variable.
    cmake_policy(SET CMP0116 OLD)
    cmake_path(RELATIVE_PATH output BASE_DIRECTORY "${CMAKE_BINARY_DIR}" OUTPUT_VARIABLE ninja_output)
    set(retarget COMMAND "${CMAKE_COMMAND}" "-DDEPFILE=${output}.d" "-DTARGET=${ninja_output}"
      -P "${_BALER_CMAKE_DIR}/balerRetargetDepfile.cmake")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND baler::baler -q "--depfile=${output}.d" ${options} -- "${control}" "${output}"
    ${retarget}
    DEPENDS "${control}"
    DEPFILE "${output}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Packing bale file ${arg_OUTPUT}"
    VERBATIM)
  cmake_policy(POP)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
