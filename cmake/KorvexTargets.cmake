# Each top-level folder is one static library built from every .cpp below it,
# except tests (*_test.cpp) and program entry points (main.cpp). Tests of a
# folder form one GoogleTest program registered with CTest.

function(korvex_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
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
  # Labelled with their program, so that a run can pick programs (ctest -L).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()
