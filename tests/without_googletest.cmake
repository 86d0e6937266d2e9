# The project configures without GoogleTest: the tests are left out when
# BALER_BUILD_TESTS is left at AUTO, and an explicit ON fails with a clear
# message. Run as: cmake -DSOURCE=<root> -DSCRATCH=<folder> -P without_googletest.cmake
function(configure name)
  set(build ${SCRATCH}/${name})
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
  set(build ${build} PARENT_SCOPE)
endfunction()

configure(auto)
if(NOT status EQUAL 0 OR NOT output MATCHES "GoogleTest not found: the tests are not built")
  message(FATAL_ERROR "configuring without GoogleTest failed: ${output}")
endif()
file(READ ${build}/build.ninja ninja)
if(ninja MATCHES "baler_unit_tests" OR NOT ninja MATCHES "build baler:")
  message(FATAL_ERROR "without GoogleTest the tests must be left out and the programs kept")
endif()

configure(on -DBALER_BUILD_TESTS=ON)
if(status EQUAL 0 OR NOT output MATCHES "BALER_BUILD_TESTS is ON but GoogleTest was not found")
  message(FATAL_ERROR "an explicit BALER_BUILD_TESTS=ON without GoogleTest must fail clearly: ${output}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "without GoogleTest: tests left out at AUTO, ON refused")
