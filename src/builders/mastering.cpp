/*
 * Asks Live to put a rack preset on the master track and turns the reply into display text. A
 * refusal comes back as text too, so the calling build can go on.
 */
#include "builders/mastering.h"

#include <fmt/format.h>

#include "common/wire_json.h"

namespace orvane::builders {
namespace {

// A text as itself, any other value in its JSON form.
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : to_wire(v); }

}  // namespace

std::string insert_master_rack(live::Bridge& bridge, std::string_view rack) {
  const Json preset_path =
      Json::array({"audio_effects", "Audio Effect Rack", "Mixing & Mastering", std::string(rack)});
  const Json reply =
      bridge.send("insert_preset", Json{{"preset_path", preset_path}, {"track_name", "master"}});
  if (reply.is_object()) {
    auto status = reply.find("status");
    // The match is exact, so "OK" counts as a failure.
    if (status != reply.end() && *status == "ok") return std::string(rack);
    auto error = reply.find("error");
    if (error != reply.end()) return fmt::format("FAILED ({})", as_text(*error));
  }
  // Reached by a reply that is no object, or that has neither an "ok" status nor an "error".
  return fmt::format("FAILED ({})", as_text(reply));
}

}  // namespace orvane::builders
