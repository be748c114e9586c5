// The services behind "scan", "upload_fx" and "build_arrangement" as the bridge uses them:
// the remote script on 127.0.0.1:9001, the scan's 8 s and the arrangement's 12 s limits, and the
// uploaded_fx folder (in the resource folder, or the user's own for an installed copy).
#include "bridge/services.h"

#include "services/arrangement.h"
#include "services/fx_store.h"
#include "services/scan.h"

namespace orvane::chat {

const Services& default_services() {
  static const Services services{
      [] { return scan_tracks(); },
      [](const std::string& name, const std::string& filename, std::span<char> data) {
        return save_fx_in_place(name, filename, data);
      },
      [](const Json& plan, Connection& conn) { build_arrangement(plan, conn); },
  };
  return services;
}

}  // namespace orvane::chat
