// The child-process runner with stand-in builder programs in a temporary resource folder.
#include "services/child_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/environment.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/win32_text.h"
#include "support/fake_connection.h"
#include "support/harness.h"

namespace orvane::chat::test {
namespace {

namespace fs = std::filesystem;
using orvane::test::TempDir;
using orvane::test::write_file;

// Puts the stand-in builder into `dir` as `program`, following `script` (see test_builder.cpp).
void builder(const fs::path& dir, const std::string& program, const std::string& script) {
  // The name goes through executable_name just as run_build_in does it, so the runner's check for
  // a regular file finds this copy.
  const fs::path file = dir / executable_name(program);
  // copy_file throws when the target exists, so a program name can be placed only once in each
  // folder.
  fs::copy_file(exe_dir() / executable_name("chat_test_builder"), file);
  // The script lies beside the copy under the bare program name, without whatever executable_name
  // adds to it.
  write_file(dir / (program + ".script"), script);
}

// Returns every payload of one build in the order sent. Comparing the whole list also catches a
// message too many, such as a "done" after an "error".
std::vector<std::string> run(const fs::path& here, const Json& kind) {
  FakeConnection conn;
  run_build_in(here, kind, conn);
  return text_payloads(conn.written);
}

// Payloads are compared as text, so the keys must stand in the order the runner's messages have
// them.
std::string progress(const std::string& line) {
  return to_wire(Json{{"type", "progress"}, {"line", line}});
}
std::string error(const std::string& msg) { return to_wire(Json{{"type", "error"}, {"msg", msg}}); }

TEST(ChildRunner, RelaysEachLineAsTheChildWroteIt) {
  TempDir here;
  // Doubled backslashes are escapes for the child to write; a single \n ends a script command. The
  // second command writes three lines of white space alone, which relay_line drops. Only trailing
  // white space goes, so "  step one" keeps its indent. The last line has no line feed and is
  // relayed from what is still pending when the output ends.
  builder(here.path(), "build_hiphop_beat",
          "out   step one\\r\\n\n"
          "out \\n   \\n\\t\\r\\n\n"
          "out bad \\xff\\xc0 bytes   \\n\n"
          "err   from stderr\\n\n"
          "out \\xe2\\x80\\x8f\\xd7\\xa9 done \\xe2\\x80\\x94 ok\\n\n"
          "cwd\n"
          "out no line feed at the end\n");
  // The child reports its folder with links resolved, hence canonical: the temporary path itself
  // may lead through a link.
  EXPECT_EQ(run(here.path(), "hiphop"), (std::vector<std::string>{
                                            progress("starting hiphop\u2026"),
                                            progress("  step one"),
                                            progress("bad \ufffd\ufffd bytes"),
                                            progress("  from stderr"),
                                            progress("\u200f\u05e9 done \u2014 ok"),
                                            progress(path_utf8(fs::canonical(here.path()))),
                                            progress("no line feed at the end"),
                                            to_wire(Json{{"type", "done"}, {"kind", "hiphop"}}),
                                        }));
}

TEST(ChildRunner, ChildInheritsTheEnvironment) {
  TempDir here;
  // The first command writes no line feed, so the variable's value completes the same line:
  // "lang=" and "he-IL" arrive as one progress message.
  builder(here.path(), "build_afro_latin_round3", "out lang=\nenv ORVANE_LANG\n");
  set_env("ORVANE_LANG", "he-IL");
  const auto got = run(here.path(), "afrolatin_fx");
  // Unset before the check, so the variable does not reach later tests whatever the outcome.
  unset_env("ORVANE_LANG");
  EXPECT_EQ(got, (std::vector<std::string>{
                     progress("starting afrolatin_fx\u2026"), progress("lang=he-IL"),
                     to_wire(Json{{"type", "done"}, {"kind", "afrolatin_fx"}})}));
}

TEST(ChildRunner, LinesReachTheChatWhileTheChildRuns) {
  // The child waits, up to a few seconds, for a sign that its first line has been relayed.
  TempDir here;
  // The script's "wait seen" is a relative name; it meets this path because the child's working
  // folder is `here`.
  const fs::path flag = here.path() / "seen";
  builder(here.path(), "build_hiphop_round2", "out first\\n\nwait seen\nout relayed in time\\n\n");
  FakeConnection conn;
  // The "starting" message does not contain "first", so only the relayed line creates the flag. A
  // runner that held back output until the child ended would create it too late.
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
  // Lines relayed before the failure stay sent; the status only decides whether "done" or "error"
  // closes the list.
  builder(here.path(), "build_afro_latin_loop", "out Can't reach Ableton.\\n\nexit 1\n");
  EXPECT_EQ(
      run(here.path(), "afrolatin"),
      (std::vector<std::string>{progress("starting afrolatin\u2026"),
                                progress("Can't reach Ableton."), error("builder exited 1")}));
}

TEST(ChildRunner, ChildEndedByASignalReportsOneHundredTwentyEightAndTheSignal) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signals; a killed process has the exit code its killer gave";
#else
  TempDir here;
  // 128 + 9 gives the 137 expected below. Were the signal not to end the child, "exit 0" would
  // bring a "done" and fail the test.
  builder(here.path(), "build_afro_latin_round2", "out about to go\\n\nsignal 9\nexit 0\n");
  EXPECT_EQ(run(here.path(), "afrolatin_mix"),
            (std::vector<std::string>{progress("starting afrolatin_mix\u2026"),
                                      progress("about to go"), error("builder exited 137")}));
#endif
}

TEST(ChildRunner, RefusedBuildsSendOneErrorAlone) {
  TempDir here;
  // This program is present, so the misspelt kinds below are refused for their spelling, not for a
  // missing file.
  builder(here.path(), "build_hiphop_beat", "out should not run\\n\n");
  fs::create_directory(here.path() / executable_name("build_hiphop_round2"));  // not a file
  // Kinds match exactly, with case and spaces counting. A number, boolean or null is never
  // compared with the table and appears in the message as its JSON text. The last two are known
  // kinds that fail at the file check.
  const std::pair<Json, std::string> cases[] = {
      {"", "unknown or demo-only build: "},
      {"HipHop", "unknown or demo-only build: HipHop"},
      {" hiphop", "unknown or demo-only build:  hiphop"},
      {"hiphop ", "unknown or demo-only build: hiphop "},
      {"build_hiphop_beat", "unknown or demo-only build: build_hiphop_beat"},
      {5, "unknown or demo-only build: 5"},
      {true, "unknown or demo-only build: true"},
      {nullptr, "unknown or demo-only build: null"},
      {"afrolatin", "builder missing: " + executable_name("build_afro_latin_loop")},
      {"hiphop_mix", "builder missing: " + executable_name("build_hiphop_round2")},
  };
  for (const auto& [kind, msg] : cases) {
    // A list of one error also shows that refusal comes before the "starting" message.
    EXPECT_EQ(run(here.path(), kind), std::vector<std::string>{error(msg)}) << kind.dump();
  }
}

TEST(ChildRunner, ChildThatCannotStartGetsTheSystemsWords) {
  TempDir here;
  // Text where a program should be: not executable on POSIX, no program image on Windows.
  write_file(here.path() / executable_name("build_hiphop_beat"), "echo never\n");
#ifdef _WIN32
  const std::string words = win32::error_text(ERROR_BAD_EXE_FORMAT);
#else
  // The file was written without execute permission, so starting it fails with the system's text
  // for that.
  const std::string words = "Permission denied";
#endif
  // The file check passes here, so "starting" is already sent when the ChildProcess constructor
  // throws.
  EXPECT_EQ(run(here.path(), "hiphop"),
            (std::vector<std::string>{progress("starting hiphop\u2026"), error(words)}));
}

// An array or an object names no builder either: it is answered by its text, like any other.
TEST(ChildRunner, KindThatIsAnArrayOrObjectIsAnUnknownBuild) {
  TempDir here;
  // Only a string kind is compared with the table, so the "hiphop" inside does not select a
  // builder.
  EXPECT_EQ(run(here.path(), Json::array({"hiphop"})),
            std::vector<std::string>{error(R"(unknown or demo-only build: ["hiphop"])")});
  EXPECT_EQ(run(here.path(), Json{{"kind", "hiphop"}}),
            std::vector<std::string>{error(R"(unknown or demo-only build: {"kind": "hiphop"})")});
}

}  // namespace
}  // namespace orvane::chat::test
