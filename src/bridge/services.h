// The services behind "scan", "upload_fx" and "build_arrangement", as `handle` calls them: the
// bridge's own, or a test's or fuzzer's in their place.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "net/connection.h"

namespace orvane::chat {

// The services behind the other message types. Replaceable for tests and fuzzing.
struct Services {
  std::function<Json()> scan_tracks;  // {"tracks": [...]} or {"error": text}
  // "upload_fx" with its Base64 text in the message's own buffer, which it may overwrite
  // (decoding in place): {"ok": true, "name": name} or {"error": text}.
  std::function<Json(const std::string& name, const std::string& filename, std::span<char> data)>
      save_fx;
  std::function<void(const Json& plan, Connection& conn)> build_arrangement;
};
// A service that this build cannot serve throws this; `handle` answers
// {"type": "error", "msg": what()} and the connection stays open.
struct ServiceUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The services the bridge really uses.
const Services& default_services();

}  // namespace orvane::chat
