// The opening handshake of the chat's WebSocket: the request is read, its Origin checked, and
// the 101 answer written. Only the part of RFC 6455 the chat needs: no extensions, no
// subprotocols.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/connection.h"

namespace orvane::chat {

inline constexpr const char* GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// A request that grows beyond this many bytes is refused without an answer.
inline constexpr std::size_t MAX_REQUEST = 65536;

// True when the Origin may open the chat: the site's two https origins, no Origin at all (""),
// and the loopback http origins with or without a port. "null" is refused: any page can send it
// from a sandboxed frame.
bool origin_allowed(std::string_view origin);

// Base64 of SHA-1(key + GUID): the Sec-WebSocket-Accept value.
std::string accept_value(std::string_view key);

// Reads and answers the opening handshake. A request that carries neither Sec-WebSocket-Key nor
// Upgrade is plain HTTP and gets the relay page or a refusal (see relay_page.h), then false;
// "  rejected Host:" is logged for a Host we do not serve. True: the 101 response has gone out and
// the connection carries frames from now on. False: refused (the caller closes the connection); an
// Origin that does not pass got the 403 response and the "  rejected Origin:" log line. Network
// failures are std::system_error.
bool handshake(Connection& conn);

}  // namespace orvane::chat
