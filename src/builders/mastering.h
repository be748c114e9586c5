// The mastering rack that the mix builders put on the master track.
#pragma once

#include <string>
#include <string_view>

#include "live/bridge.h"

namespace orvane::builders {

// Inserts `rack` from Live's "Mixing & Mastering" rack folder on the master track. Returns what
// the mastering line shows: the rack's file name when the reply's "status" is "ok", otherwise
// "FAILED (...)" around the reply's "error" (or, without one, the whole reply as text).
std::string insert_master_rack(live::Bridge& bridge, std::string_view rack);

}  // namespace orvane::builders
