// The services behind "scan", "upload_fx" and "build_arrangement". Not part of this build yet:
// each one answers with an "error" message that says so.
#include "chat/protocol.h"

namespace orvane::chat {

const Services& default_services() {
  static const Services services{
      []() -> Json { throw ServiceUnavailable("scan is not available yet"); },
      [](const std::string&, const std::string&, const std::string&) -> Json {
        throw ServiceUnavailable("upload_fx is not available yet");
      },
      [](const Json&, Connection&) {
        throw ServiceUnavailable("build_arrangement is not available yet");
      },
  };
  return services;
}

}  // namespace orvane::chat
