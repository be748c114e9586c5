// The listener as the bridge runs it: each chat served by `handle` with the bridge's services,
// and the banner that names the address and the builder kinds.
#pragma once

#include <cstdint>

#include "bridge/services.h"
#include "net/frames.h"
#include "net/server.h"

namespace orvane::chat {

// `options` with `handle` over `services` (which must outlive the server) as the handler, and
// the bridge's banner.
ServeOptions chat_serving(ServeOptions options, const Services& services = default_services(),
                          std::uint64_t max_frame = MAX_FRAME);

// The bridge's server routine: Server(chat_serving(options)).run(). Bind, listen and accept
// failures escape as std::system_error.
void serve_chat(const ServeOptions& options = {});

}  // namespace orvane::chat
