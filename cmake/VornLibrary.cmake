# vorn_library(<folder> [DEPS <targets>...] [LIBS <link libraries>...] [EXCLUDE <sub-folders>...])
# One static library per source folder, named vorn_<folder>, from every .cpp below the folder
# except those in the EXCLUDE sub-folders (which build a library of their own).
# Sources are globbed so that a new unit needs no edit here.
function(vorn_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  if(srcs)
    add_library(vorn_${folder} STATIC ${srcs})
    target_include_directories(vorn_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(vorn_${folder} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
  else()
    add_library(vorn_${folder} INTERFACE)
    target_include_directories(vorn_${folder} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(vorn_${folder} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
endfunction()

# Seconds one test may run before CTest stops it as failed: a deadlock fails in minutes.
set(VORN_TEST_TIMEOUT 300 CACHE STRING "Time-out of one test in seconds")
# Seconds a whole test program may run as one process (WholeProgram.test_<folder>).
set(VORN_WHOLE_PROGRAM_TIMEOUT 1200 CACHE STRING "Time-out of a whole test program in one process in seconds")

# vorn_tests(<folder> DEPS <targets>...)
# One test program per folder of tests/, test_<folder>, from every .cpp in it; every test it
# holds has the time-out VORN_TEST_TIMEOUT. Its main (tests/support/TestMain.cpp) pins the
# environment. Besides one CTest entry per test, WholeProgram.test_<folder> runs the whole program
# as one process, its tests in a new random order each time (the output names the seed, which
# --gtest_random_seed takes back): a test that needs what an earlier one left, or leaves what
# breaks a later one, fails there. Its high cost starts it first, beside the single tests.
function(vorn_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_link_libraries(test_${folder} PRIVATE ${ARG_DEPS} vorn_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(test_${folder}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES TIMEOUT ${VORN_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  add_test(NAME WholeProgram.test_${folder} COMMAND test_${folder} --gtest_shuffle
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # Its end-to-end screenshots go apart from those of the single tests, which may run meanwhile.
  set_tests_properties(WholeProgram.test_${folder} PROPERTIES TIMEOUT ${VORN_WHOLE_PROGRAM_TIMEOUT} COST 100000
    ENVIRONMENT "VORN_E2E_SHOTS=${CMAKE_BINARY_DIR}/e2e-shots-whole-program")
endfunction()
