# The dependencies of the Windows cross build, in place of find_package: the header-only
# libraries copied from the build machine's packages into the build folder (their folder
# /usr/include cannot be searched whole, it holds the Linux C library), {fmt} in header-only
# mode, and GoogleTest built from its sources in /usr/src/googletest.
set(_deps ${CMAKE_BINARY_DIR}/cross-include)
file(COPY /usr/include/nlohmann /usr/include/fmt /usr/include/asio /usr/include/asio.hpp
     DESTINATION ${_deps})

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_deps})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${_deps})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

set(ASIO_INCLUDE_DIR ${_deps})
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00)
target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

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
