# Each top-level folder is one static library built from every .cpp below it,
# except tests (*_test.cpp) and program entry points (main.cpp). Tests of a
# folder form one GoogleTest program registered with CTest.

function(korvex_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  if(KORVEX_SANITIZE)
    # The sanitized build only runs tests: compiled in batches its libraries
    # take half the time. So no two files of a library may give one name to
    # two things of their own (an unnamed namespace is one a batch).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A file of a batch is included, not compiled: its classes that hold a
    # type of its unnamed namespace would be warned of as if in a header.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARGN})
endfunction()

# Test programs are most of what a build compiles, and nearly all of that is the
# test framework's templates: precompile its headers and, in the default
# build, optimise the test bodies less (the code under test keeps the build's
# flags in its libraries). Line tables stay for backtraces.
function(korvex_test_compile_options name)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  # Test sources share heavy headers and the test framework: compiled in
  # batches they take a fraction of the time.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

function(korvex_tests name dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  korvex_test_program(${name} "${tests}" ${ARGN})
endfunction()

# A test program of the sources `tests`, linked with the libraries that follow.
function(korvex_test_program name tests)
  add_executable(${name} ${tests})
  korvex_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} korvex_test_main korvex_testing GTest::gmock GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  korvex_register_tests(${name})
endfunction()

# Registers the tests of test program `name` with CTest, labelled with the
# program so that a run can pick programs (ctest -L): one test each, or, in the
# sanitized build, one test a suite. A sanitized program takes a third of a
# second to start and end (its runtime registers every global and scans them
# for leaks at the exit), which one process a test pays two thousand times.
function(korvex_register_tests name)
  if(NOT KORVEX_SANITIZE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 LABELS ${name})
    return()
  endif()
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(GENERATE OUTPUT "${suites}" CONTENT
       "set(suites_program [==[$<TARGET_FILE:${name}>]==])
set(suites_label ${name})
include([==[${PROJECT_SOURCE_DIR}/cmake/KorvexTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suites}")
endfunction()
