# macOS 12 on Apple silicon; see zig-macos.cmake.
set(ORVANE_MACOS_ARCH arm64)
set(ORVANE_ZIG_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
