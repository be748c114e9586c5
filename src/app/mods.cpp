// The builders the application runs in its own process, one row per builder kind.
#include "app/runner.h"
#include "builders/build_afro_latin_loop.h"
#include "builders/build_afro_latin_round2.h"
#include "builders/build_afro_latin_round3.h"
#include "builders/build_hiphop_beat.h"
#include "builders/build_hiphop_round2.h"

namespace orvane::app {

const std::vector<Mod> MODS = {
    {"hiphop", builders::hiphop_beat::build},
    {"afrolatin", builders::afro_latin_loop::build},
    {"hiphop_mix", builders::hiphop_round2::build},
    {"afrolatin_mix", builders::afro_latin_round2::build},
    {"afrolatin_fx", builders::afro_latin_round3::build},
};

}  // namespace orvane::app
