# macOS 12 on Intel; see zig-macos.cmake.
set(ORVANE_MACOS_ARCH x86_64)
set(ORVANE_ZIG_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
