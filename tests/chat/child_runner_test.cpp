// The child-process runner with small builder programs in a temporary resource folder.
#include "chat/child_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fake_connection.h"
#include "support/harness.h"

namespace orvane::chat::test {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

// Writes an executable shell script named `program` into `dir`.
void builder(const fs::path& dir, const std::string& program, const std::string& body) {
  // The shebang line lets the system start the text as a program, so each body must be plain sh.
  write_file(dir / program, "#!/bin/sh\n" + body);
  // The given set replaces the whole mode. Without the execute bits the start fails, which a later
  // test brings about by calling write_file alone.
  fs::permissions(dir / program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
}

// Runs one build to its end on a fresh connection, so messages of separate runs never mix. The
// kind is Json because some tests pass numbers, booleans and null.
std::vector<std::string> run(const fs::path& here, const Json& kind) {
  FakeConnection conn;
  // The payloads are read after this returns, so they show order but not timing.
  run_build_in(here, kind, conn);
  return text_payloads(conn.written);
}

// Built with to_wire, so expectations compare as exact wire text.
std::string progress(const std::string& line) {
  return to_wire(Json{{"type", "progress"}, {"line", line}});
}
std::string error(const std::string& msg) { return to_wire(Json{{"type", "error"}, {"msg", msg}}); }

// Line ends and trailing blanks are cut while leading spaces stay. The second printf gives three
// blank lines and no message. Bytes 377 and 300 (octal) are invalid UTF-8 and become one U+FFFD
// each, while the valid escapes in the fifth command pass through. Stderr arrives in sequence with
// stdout, pwd shows that the child runs in the resource folder, and the unfinished last line is
// still sent before "done".
TEST(ChildRunner, RelaysEachLineAsTheChildWroteIt) {
  TempDir here;
  builder(here.path(), "build_hiphop_beat",
          "printf '  step one\\r\\n'\n"
          "printf '\\n   \\n\\t\\r\\n'\n"
          "printf 'bad \\377\\300 bytes   \\n'\n"
          "echo '  from stderr' >&2\n"
          "printf '\\342\\200\\217\\327\\251 done \\342\\200\\224 ok\\n'\n"
          "pwd\n"
          "printf 'no line feed at the end'\n");
  EXPECT_EQ(run(here.path(), "hiphop"), (std::vector<std::string>{
                                            progress("starting hiphop\u2026"),
                                            progress("  step one"),
                                            progress("bad \ufffd\ufffd bytes"),
                                            progress("  from stderr"),
                                            progress("\u200f\u05e9 done \u2014 ok"),
                                            progress(fs::canonical(here.path()).string()),
                                            progress("no line feed at the end"),
                                            to_wire(Json{{"type", "done"}, {"kind", "hiphop"}}),
                                        }));
}

TEST(ChildRunner, ChildInheritsTheEnvironment) {
  TempDir here;
  builder(here.path(), "build_afro_latin_round3", "echo \"lang=$ORVANE_LANG\"\n");
  // Set before the run, as the child takes its environment when it starts.
  setenv("ORVANE_LANG", "he-IL", 1);
  const auto got = run(here.path(), "afrolatin_fx");
  // The variable belongs to the whole test process, so it is removed before the comparison.
  unsetenv("ORVANE_LANG");
  EXPECT_EQ(got, (std::vector<std::string>{
                     progress("starting afrolatin_fx\u2026"), progress("lang=he-IL"),
                     to_wire(Json{{"type", "done"}, {"kind", "afrolatin_fx"}})}));
}

TEST(ChildRunner, LinesReachTheChatWhileTheChildRuns) {
  // The child waits, up to a few seconds, for a sign that its first line has been relayed.
  TempDir here;
  const fs::path flag = here.path() / "seen";
  // The relative name "seen" works because the child runs in this folder. It waits about 5 s (100
  // times 0.05 s). If lines were held back until the child ended, the last test in the script
  // would fail, giving exit status 1 and an error instead of "done".
  builder(here.path(), "build_hiphop_round2",
          "echo first\n"
          "i=0; while [ ! -e seen ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
          "[ -e seen ] && echo 'relayed in time'\n");
  FakeConnection conn;
  // Called during the run, so the flag appears while the child is still looping. It must be set
  // before the run starts.
  conn.on_write = [&](std::string_view bytes) {
    if (bytes.find("first") != std::string_view::npos) write_file(flag, "");
  };
  run_build_in(here.path(), "hiphop_mix", conn);
  EXPECT_EQ(text_payloads(conn.written),
            (std::vector<std::string>{progress("starting hiphop_mix\u2026"), progress("first"),
                                      progress("relayed in time"),
                                      to_wire(Json{{"type", "done"}, {"kind", "hiphop_mix"}})}));
}

TEST(ChildRunner, ExitStatusOtherThanZeroIsAnError) {
  TempDir here;
  builder(here.path(), "build_afro_latin_loop", "echo \"Can't reach Ableton.\"\nexit 1\n");
  // A shell killed by signal 9 is reported as 128 + 9 = 137.
  builder(here.path(), "build_afro_latin_round2", "kill -9 $$\n");
  EXPECT_EQ(
      run(here.path(), "afrolatin"),
      (std::vector<std::string>{progress("starting afrolatin\u2026"),
                                progress("Can't reach Ableton."), error("builder exited 1")}));
  const auto killed = run(here.path(), "afrolatin_mix");
  // Stops here if a message is absent, since the next line indexes the second one.
  ASSERT_EQ(killed.size(), 2u);
  EXPECT_EQ(killed[1], error("builder exited 137"));
}

// No "starting" message comes before these errors. The hiphop builder really exists, so a loose
// match on case or spaces would run it and show up as extra messages.
TEST(ChildRunner, RefusedBuildsSendOneErrorAlone) {
  TempDir here;
  builder(here.path(), "build_hiphop_beat", "echo should not run\n");
  fs::create_directory(here.path() / "build_hiphop_round2");  // not a regular file
  const std::pair<Json, std::string> cases[] = {
      {"", "unknown or demo-only build: "},
      {"HipHop", "unknown or demo-only build: HipHop"},
      {" hiphop", "unknown or demo-only build:  hiphop"},
      {"hiphop ", "unknown or demo-only build: hiphop "},
      {"build_hiphop_beat", "unknown or demo-only build: build_hiphop_beat"},
      {5, "unknown or demo-only build: 5"},
      {true, "unknown or demo-only build: true"},
      {nullptr, "unknown or demo-only build: null"},
      {"afrolatin", "builder missing: build_afro_latin_loop"},
      {"hiphop_mix", "builder missing: build_hiphop_round2"},
  };
  for (const auto& [kind, msg] : cases) {
    EXPECT_EQ(run(here.path(), kind), std::vector<std::string>{error(msg)}) << kind.dump();
  }
}

// "starting" is sent before the start is tried, so here the error follows it.
TEST(ChildRunner, ChildThatCannotStartGetsTheSystemsWords) {
  TempDir here;
  write_file(here.path() / "build_hiphop_beat", "#!/bin/sh\necho never\n");  // not executable
  EXPECT_EQ(run(here.path(), "hiphop"), (std::vector<std::string>{progress("starting hiphop\u2026"),
                                                                  error("Permission denied")}));
}

TEST(ChildRunner, KindThatIsAnArrayOrObjectFailsBeforeSending) {
  TempDir here;
  // The first value is a one-element array, the second an object with one key. Unlike numbers or
  // null, these throw and leave the connection untouched.
  for (const Json& kind : {Json::array({"hiphop"}), Json{{"kind", "hiphop"}}}) {
    FakeConnection conn;
    EXPECT_THROW(run_build_in(here.path(), kind, conn), std::invalid_argument);
    EXPECT_EQ(conn.written, "");
  }
}

}  // namespace
}  // namespace orvane::chat::test
