// The builder programs' entry: what a user sees when Live cannot be reached, and when something
// other than the network fails.
#include <gtest/gtest.h>

#include "support/run_fixture.h"

namespace orvane::builders {
namespace {

const char* const PROGRAMS[] = {"build_hiphop_beat", "build_afro_latin_loop"};

TEST(StandaloneEntry, LiveAbsentGivesOnlyTheMessageOnStdout) {
  for (const char* name : PROGRAMS) {
    const auto run =
        test::run_program(orvane::test::bin_dir() / name,
                          {{"ORVANE_BRIDGE_PORT", std::to_string(orvane::test::free_port())}});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.out,
              std::vector<std::string>{"Can't reach Ableton. Open Ableton Live 12 with the "
                                       "Orvane remote script enabled, then run again."})
        << name;
  }
}

TEST(StandaloneEntry, OtherFailuresGoToStderr) {
  for (const char* name : PROGRAMS) {
    const auto run =
        test::run_program(orvane::test::bin_dir() / name, {{"ORVANE_BRIDGE_PORT", "nine"}});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_TRUE(run.out.empty()) << name;
    EXPECT_NE(run.err.find("nine"), std::string::npos) << name << ": " << run.err;
  }
}

}  // namespace
}  // namespace orvane::builders
