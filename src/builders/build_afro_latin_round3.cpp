#include "builders/build_afro_latin_round3.h"

#include "builders/frame.h"
#include "live/bridge.h"

namespace orvane::builders::afro_latin_round3 {
namespace {

// Raw values; the delay keeps the tempo sync it loads with.
const Params DELAY = {{"Dry/Wet", 0.25}, {"Feedback", 0.35}};

}  // namespace

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  const auto tracks = track_index_by_name(bridge);
  auto vocal = tracks.find("Vocal");
  if (vocal == tracks.end()) {
    line(out, "  no Vocal track");
    bridge.close();
    return;
  }
  const int device = add_device(bridge, vocal->second, "Delay");
  set_params(bridge, vocal->second, device, DELAY);
  line(out, "  Delay -> Vocal (synced, feedback 35%, wet 25%)");
  bridge.close();
  line(out, "");
  line(out, "Round 3 — delay on the vocal. ▶");
}

}  // namespace orvane::builders::afro_latin_round3
