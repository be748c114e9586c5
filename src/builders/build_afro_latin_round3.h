// The Afro Latin effects pass: a tempo-synced Delay on "Vocal" so the vocal's tail rings on.
#pragma once

#include "builders/sink.h"

namespace orvane::builders::afro_latin_round3 {

void build(Sink& out);

}  // namespace orvane::builders::afro_latin_round3
