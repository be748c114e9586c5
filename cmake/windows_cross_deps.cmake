# The dependencies of the Windows cross build: those it shares with the macOS cross build
# (cross_deps.cmake), Winsock for Asio, and GoogleTest built from its source
# (/usr/src/googletest), since the tests run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/cross_deps.cmake)
target_compile_definitions(asio INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(asio INTERFACE ws2_32 mswsock)

# mingw-w64's GCC does not align the stack for 32-byte vectors, so the AVX2 and AVX-512 kernels
# could fault; the SSE4.2 kernel serves instead.
target_compile_definitions(simdjson PUBLIC SIMDJSON_IMPLEMENTATION_HASWELL=0
                                           SIMDJSON_IMPLEMENTATION_ICELAKE=0)

if(ORVANE_BUILD_TESTS)
  enable_testing()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  include(GoogleTest)
endif()
