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

# vorn_tests(<folder> DEPS <targets>...)
# One test program per folder of tests/, test_<folder>, from every .cpp in it; every test it
# holds has the time-out VORN_TEST_TIMEOUT. Its main (tests/support/TestMain.cpp) pins the
# environment.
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
endfunction()
