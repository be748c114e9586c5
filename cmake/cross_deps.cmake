# The dependencies both cross builds share (cmake/windows_cross_deps.cmake and
# cmake/macos_cross_deps.cmake include this first), in place of find_package: the header-only
# libraries copied from the build machine's packages into the build folder (their folder
# /usr/include holds the Linux C library and cannot be searched whole), {fmt} in header-only
# mode, and simdjson built from its source (/usr/local/src/simdjson, which scripts/setup
# --windows or --macos fetches from Debian). Each system's file adds what is its own.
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
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

set(ORVANE_SIMDJSON_SOURCE /usr/local/src/simdjson CACHE PATH
    "simdjson.h and simdjson.cpp of the packaged version (scripts/setup --windows or --macos)")
if(NOT EXISTS ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
  message(FATAL_ERROR
          "no simdjson.cpp in ${ORVANE_SIMDJSON_SOURCE}: run scripts/setup --windows or --macos")
endif()
add_library(simdjson STATIC ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
target_include_directories(simdjson SYSTEM PUBLIC ${ORVANE_SIMDJSON_SOURCE})
add_library(simdjson::simdjson ALIAS simdjson)
