# The dependencies of the Windows cross build, in place of find_package: the header-only
# libraries copied from the build machine's packages into the build folder (their folder
# /usr/include cannot be searched whole, it holds the Linux C library), {fmt} in header-only
# mode, simdjson and GoogleTest built from their sources (simdjson's in /usr/local/src/simdjson,
# which scripts/setup --windows fetches from Debian; GoogleTest's in /usr/src/googletest).
set(_deps ${CMAKE_BINARY_DIR}/cross-include)
file(COPY /usr/include/nlohmann /usr/include/fmt /usr/include/asio /usr/include/asio.hpp
     /usr/include/fast_float DESTINATION ${_deps})

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${_deps})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_library(fast_float INTERFACE)
target_include_directories(fast_float SYSTEM INTERFACE ${_deps})
add_library(FastFloat::fast_float ALIAS fast_float)

add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${_deps})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

set(ASIO_INCLUDE_DIR ${_deps})
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00)
target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

set(ORVANE_SIMDJSON_SOURCE /usr/local/src/simdjson CACHE PATH
    "simdjson.h and simdjson.cpp of the packaged version (scripts/setup --windows)")
if(NOT EXISTS ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
  message(FATAL_ERROR "no simdjson.cpp in ${ORVANE_SIMDJSON_SOURCE}: run scripts/setup --windows")
endif()
add_library(simdjson STATIC ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
target_include_directories(simdjson SYSTEM PUBLIC ${ORVANE_SIMDJSON_SOURCE})
# mingw-w64's GCC does not align the stack for 32-byte vectors, so the AVX2 and AVX-512 kernels
# could fault; the SSE4.2 kernel serves instead.
target_compile_definitions(simdjson PUBLIC SIMDJSON_IMPLEMENTATION_HASWELL=0
                                           SIMDJSON_IMPLEMENTATION_ICELAKE=0)
add_library(simdjson::simdjson ALIAS simdjson)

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
