// The chat message protocol: the per-connection routine `handle`, the token and the build-runner
// slot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/services.h"
#include "net/connection.h"
#include "net/frames.h"

namespace orvane::chat {

// ORVANE_DEMO_TOKEN when set (even empty), else the built-in default. Read once.
const std::string& token();

// Serves a "build" message: zero or more "progress", then exactly one "done" (with "kind") or
// "error". `kind` is the message's "kind" value as received ("" when absent).
using BuildRunner = std::function<void(const Json& kind, Connection& conn)>;

// The process-wide slot; holds the child-process runner until the application installs its own,
// which it does before the listener starts.
void set_build_runner(BuildRunner runner);
const BuildRunner& build_runner();

// Serves one connection: handshake, then one message at a time. Closes the connection on every
// path where it ends and logs "  client connected:" / "  client closed:". Between messages, once
// the chat has spoken, a connection that can rest is handed the chat (Connection::rest) and this
// returns: the chat is served on from the loop of resting chats until it ends.
// Payloads announced above `max_frame` bytes end the connection.
void handle(Connection& conn, const Services& services = default_services(),
            std::uint64_t max_frame = MAX_FRAME);

}  // namespace orvane::chat
