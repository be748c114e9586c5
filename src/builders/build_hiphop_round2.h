// The hip-hop mix: replays one reference mix on the beat's "Drums", "Bass", "Top Loop" and
// "Choir" (fader values, EQs, a Saturator, a Compressor) and masters it. Missing tracks are
// skipped.
#pragma once

#include "builders/sink.h"

namespace orvane::builders::hiphop_round2 {

void build(Sink& out);

}  // namespace orvane::builders::hiphop_round2
