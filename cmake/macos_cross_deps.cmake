# The dependencies of the macOS cross build (cmake/macos/), in place of find_package: the
# header-only libraries copied from the build machine's packages into the build folder (their
# folder /usr/include holds the Linux C library and cannot be searched whole), {fmt} in
# header-only mode, simdjson built from its source (/usr/local/src/simdjson, which
# scripts/setup --macos fetches from Debian), and cpp-httplib as its single header for the
# simulator's page (/usr/local/src/cpp-httplib, the same; Debian's own header is split from a
# Linux library).
# SHA-1 comes from the system's CommonCrypto, so no OpenSSL is needed.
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

set(ORVANE_HTTPLIB_SOURCE /usr/local/src/cpp-httplib CACHE PATH
    "cpp-httplib's single header of the packaged version (scripts/setup --macos)")
if(NOT EXISTS ${ORVANE_HTTPLIB_SOURCE}/httplib.h)
  message(FATAL_ERROR "no httplib.h in ${ORVANE_HTTPLIB_SOURCE}: run scripts/setup --macos")
endif()
add_library(httplib_header INTERFACE)
target_include_directories(httplib_header SYSTEM INTERFACE ${ORVANE_HTTPLIB_SOURCE})
add_library(httplib::httplib ALIAS httplib_header)

set(ASIO_INCLUDE_DIR ${_deps})
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

set(ORVANE_SIMDJSON_SOURCE /usr/local/src/simdjson CACHE PATH
    "simdjson.h and simdjson.cpp of the packaged version (scripts/setup --macos)")
if(NOT EXISTS ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
  message(FATAL_ERROR "no simdjson.cpp in ${ORVANE_SIMDJSON_SOURCE}: run scripts/setup --macos")
endif()
add_library(simdjson STATIC ${ORVANE_SIMDJSON_SOURCE}/simdjson.cpp)
target_include_directories(simdjson SYSTEM PUBLIC ${ORVANE_SIMDJSON_SOURCE})
add_library(simdjson::simdjson ALIAS simdjson)
