include(GoogleTest)
# Test code needs no speed, and backtraces need only functions and lines: compiled so, a test program
# builds in about a third of the time. The libraries under test keep the build type's flags.
set(KORVO_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-Og -g1>)
# korvo_add_test(<name> SOURCES ... LIBS ... [INCLUDES ...]): one GoogleTest program registered with CTest.
function(korvo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(KORVO_FUZZ)
    # Fuzzing builds only the fuzz targets; the test target exists (folders may add to it) but is not built.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_compile_options(${name} PRIVATE ${KORVO_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
