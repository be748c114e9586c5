// What the chat's outgoing writer and the reader beside a job ask of a connected socket directly,
// outside the connection's event loop: these calls never block past their limit, so they may run
// on a thread of their own while another thread uses the same socket. POSIX in stream_io_posix.cpp,
// Winsock in stream_io_win32.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::chat {

// A socket as the system names it (a descriptor, or a Winsock SOCKET).
using NativeSocket = std::uintptr_t;

// Sends what the peer takes of `bytes` within `limit`: the count sent, 0 when the limit passed
// with nothing taken. A failure is std::system_error. A limit of 0 never waits; where the system
// cannot promise that of a blocking socket (Winsock), it sends nothing and returns 0.
std::size_t send_within(NativeSocket s, std::string_view bytes, std::chrono::milliseconds limit);

// True when a read would not wait (bytes, the end of the stream or a failure are there) within
// `limit`. Takes nothing from the stream.
bool readable_within(NativeSocket s, std::chrono::milliseconds limit) noexcept;

// Reads at most `n` bytes of what has arrived, without waiting: nothing when none has, 0 at the
// end of the stream. A failure is std::system_error.
std::optional<std::size_t> receive_now(NativeSocket s, char* buf, std::size_t n);

// Shuts the stream down both ways: a read blocked on another thread returns.
void shut_down(NativeSocket s) noexcept;

}  // namespace orvane::chat
