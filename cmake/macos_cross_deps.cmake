# The dependencies of the macOS cross build (cmake/macos/): those it shares with the Windows
# cross build (cross_deps.cmake), and cpp-httplib as its single header for the simulator's page
# (/usr/local/src/cpp-httplib, which scripts/setup --macos fetches from Debian; Debian's own
# header is split from a Linux library). SHA-1 comes from the system's CommonCrypto, so no
# OpenSSL is needed.
include(${CMAKE_CURRENT_LIST_DIR}/cross_deps.cmake)

set(ORVANE_HTTPLIB_SOURCE /usr/local/src/cpp-httplib CACHE PATH
    "cpp-httplib's single header of the packaged version (scripts/setup --macos)")
if(NOT EXISTS ${ORVANE_HTTPLIB_SOURCE}/httplib.h)
  message(FATAL_ERROR "no httplib.h in ${ORVANE_HTTPLIB_SOURCE}: run scripts/setup --macos")
endif()
add_library(httplib_header INTERFACE)
target_include_directories(httplib_header SYSTEM INTERFACE ${ORVANE_HTTPLIB_SOURCE})
add_library(httplib::httplib ALIAS httplib_header)
