// The builders the application runs in its own process: the chat's table of builder kinds, each
// with the builder that its program runs. A kind added to one table and not the other fails the
// build.
#include <array>
#include <string_view>

#include "app/runner.h"
#include "builders/build_afro_latin_loop.h"
#include "builders/build_afro_latin_round2.h"
#include "builders/build_afro_latin_round3.h"
#include "builders/build_hiphop_beat.h"
#include "builders/build_hiphop_round2.h"
#include "chat/builder_kinds.h"

namespace orvane::app {
namespace {

struct ProgramBuilder {
  std::string_view program;
  void (*build)(builders::Sink& out);
};
// Each builder program's build, by the program's name.
constexpr std::array<ProgramBuilder, 5> PROGRAM_BUILDERS{{
    {"build_hiphop_beat", builders::hiphop_beat::build},
    {"build_afro_latin_loop", builders::afro_latin_loop::build},
    {"build_hiphop_round2", builders::hiphop_round2::build},
    {"build_afro_latin_round2", builders::afro_latin_round2::build},
    {"build_afro_latin_round3", builders::afro_latin_round3::build},
}};

constexpr const ProgramBuilder* builder_of(std::string_view program) {
  for (const ProgramBuilder& b : PROGRAM_BUILDERS) {
    if (b.program == program) return &b;
  }
  return nullptr;
}

// Every kind's program has a builder here, and every builder here serves a kind.
constexpr bool tables_agree() {
  if (PROGRAM_BUILDERS.size() != chat::BUILDERS.size()) return false;
  for (const chat::BuilderKind& kind : chat::BUILDERS) {
    if (!builder_of(kind.program)) return false;
  }
  for (const ProgramBuilder& b : PROGRAM_BUILDERS) {
    bool served = false;
    for (const chat::BuilderKind& kind : chat::BUILDERS)
      served = served || b.program == kind.program;
    if (!served) return false;
  }
  return true;
}
static_assert(tables_agree(),
              "every builder kind of chat::BUILDERS needs its program's builder in "
              "PROGRAM_BUILDERS, and nothing more");

}  // namespace

const std::vector<Mod> MODS = [] {
  std::vector<Mod> mods;
  for (const chat::BuilderKind& kind : chat::BUILDERS) {
    mods.push_back({kind.kind, builder_of(kind.program)->build});
  }
  return mods;
}();

}  // namespace orvane::app
