# Helpers shared by the folders' CMakeLists.

# The test helpers (tests/support, included as "support/..."): start the built programs and read
# their output, free ports and temporary folders, the simulator on a free port, a scripted remote
# script. Every platform's tests link it, wherever they are declared.
if(ORVANE_BUILD_TESTS)
  set(_support ${CMAKE_SOURCE_DIR}/tests/support)
  add_library(orvane_test_support STATIC ${_support}/harness.cpp ${_support}/sim.cpp
                                         ${_support}/run_fixture.cpp
                                         ${_support}/scripted_peer.cpp)
  target_include_directories(orvane_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(orvane_test_support PUBLIC orvane_live orvane_common asio)
endif()

# orvane_unit_test(NAME SOURCES... LIBS ...): a GoogleTest program whose cases CTest lists one by one.
function(orvane_unit_test name)
  if(NOT ORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # One case per program, run through the emulator (Wine): listing the cases would start
    # every program at build time.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS ${name}
                         ENVIRONMENT "ORVANE_BIN_DIR=${ORVANE_BIN_DIR}")
    return()
  endif()
  # Each case is labelled with its program, so a partial build can run just its own (ctest -L).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120 LABELS ${name}
                       ENVIRONMENT "ORVANE_BIN_DIR=${ORVANE_BIN_DIR}")
endfunction()

# orvane_netns_test(NAME SOURCES... LIBS ...): a GoogleTest program run as one CTest case inside a
# private network namespace, so the fixed ports 9011 and 9001 are its own.
function(orvane_netns_test name)
  if(NOT ORVANE_BUILD_TESTS OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/in-netns $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${name}
                       ENVIRONMENT "ORVANE_BIN_DIR=${ORVANE_BIN_DIR}")
endfunction()
