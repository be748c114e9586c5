// Live's browser as the simulator knows it: the stock audio effects, the two instrument presets
// and the mastering racks, each built with its parameter list in Live's order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "live_set.h"

namespace orvane::sim {

// The device that loading `filename` from the browser folder `path` gives, or nothing when the
// browser has no such item.
std::optional<Device> browser_item(const std::vector<std::string>& path,
                                   const std::string& filename);

// Every item, as "folder/folder/file", for error texts and the picture.
std::vector<std::string> browser_listing();

// Instruments and drum racks need a MIDI track.
bool is_instrument(const Device& device);

Param make_volume();
Param make_panning();

}  // namespace orvane::sim
