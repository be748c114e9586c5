// The builder kinds a chat may ask for: the banner lists them, the child-process runner starts
// their programs, and the application's in-process runner keeps a builder for each.
#pragma once

#include <array>

namespace orvane::chat {

struct BuilderKind {
  const char* kind;
  const char* program;
};
// The five kinds in banner order, with the builder program that serves each.
inline constexpr std::array<BuilderKind, 5> BUILDERS{{
    {"hiphop", "build_hiphop_beat"},
    {"afrolatin", "build_afro_latin_loop"},
    {"hiphop_mix", "build_hiphop_round2"},
    {"afrolatin_mix", "build_afro_latin_round2"},
    {"afrolatin_fx", "build_afro_latin_round3"},
}};

}  // namespace orvane::chat
