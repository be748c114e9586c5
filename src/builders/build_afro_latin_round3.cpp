#include "builders/build_afro_latin_round3.h"

#include "builders/frame.h"
#include "live/bridge.h"

namespace orvane::builders::afro_latin_round3 {
namespace {

// Raw values; the delay keeps the tempo sync it loads with.
const DeviceStep VOCAL_DELAY = {"Vocal",
                                "Delay",
                                {{"Dry/Wet", 0.25}, {"Feedback", 0.35}},
                                "  Delay -> Vocal (synced, feedback 35%, wet 25%)"};

}  // namespace

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  const auto tracks = track_index_by_name(bridge);
  if (!tracks.contains(VOCAL_DELAY.track)) {
    line(out, "  no Vocal track");
    bridge.close();
    return;
  }
  apply_steps(bridge, out, tracks, {VOCAL_DELAY});
  bridge.close();
  line(out, "");
  line(out, "Round 3 — delay on the vocal. ▶");
}

}  // namespace orvane::builders::afro_latin_round3
