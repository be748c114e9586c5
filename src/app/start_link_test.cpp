/*
 * Checks how started_by sorts command lines into user, link and other. Most cases go through
 * start, which builds an argv as main would receive it; the argument count alone or the single
 * argument's beginning decides the result. The link cases carry hostile-looking text after the
 * colon to show that it changes nothing.
 */
#include "app/start_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::app {
namespace {

StartedBy start(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"orvane_app_x"};
  for (const auto& a : args) argv.push_back(a.c_str());
  // The closing null is not part of the count: one argument gives argc 2.
  argv.push_back(nullptr);
  return started_by(static_cast<int>(args.size() + 1), argv.data());
}

TEST(StartLink, AStartWithoutArgumentsIsTheUsers) {
  EXPECT_EQ(start({}), StartedBy::user);
  const char* only_name[] = {"orvane_app_x", nullptr};
  EXPECT_EQ(started_by(1, only_name), StartedBy::user);
  // An argc of 0, without even a program name, is also taken as a start by the user.
  EXPECT_EQ(started_by(0, only_name), StartedBy::user);
}

// Whatever follows the scheme, the link starts the application and nothing more.
TEST(StartLink, AnyLinkOfTheSchemeStartsTheApplication) {
  const std::vector<std::string> links = {
      "orvane-demo://start",
      "orvane-demo:",
      "ORVANE-DEMO://start",
      "Orvane-Demo:start",
      "orvane-demo:" + std::string(100000, 'A'),
      R"(orvane-demo:..\..\Windows\System32\calc.exe)",
      "orvane-demo:///etc/passwd",
      "orvane-demo://start\" --platform offscreen \"",
      "orvane-demo:-platform",
      "orvane-demo://start;rm -rf ~;$(reboot)`id`",
      "orvane-demo://start%00%0a%22",
      "orvane-demo://start\n-style=x\r\n",
      "orvane-demo://\xff\xfe\xc0\x80",
      "orvane-demo://start?token=abcd&ORVANE_BRIDGE_PORT=1&lang=he",
      "orvane-demo:orvane-demo:orvane-demo:",
  };
  for (const auto& link : links) {
    // Cut to 80 characters so that a failure does not print the 100000-character link.
    EXPECT_EQ(start({link}), StartedBy::link) << link.substr(0, 80);
  }
}

TEST(StartLink, EveryOtherCommandLineIsIgnored) {
  // The scheme is 11 bytes long, so the colon must be at index 11. "orvane-dem:" is too short to
  // have one there, "orvane-demox:" has an x there, and the two-byte letter in
  // "orvane-dem\xc3\xb6:" puts 0xb6 there. A valid link followed by a second argument is refused
  // by the count alone.
  const std::vector<std::vector<std::string>> others = {
      {""},
      {"orvane-demo"},
      {"orvane-demo//start"},
      {"orvane_demo://start"},
      {"orvane-demox://start"},
      {"orvane-dem:"},
      {" orvane-demo://start"},
      {"\"orvane-demo://start\""},
      {"xorvane-demo://start"},
      {"orvane-dem\xc3\xb6:"},
      {"\xef\xbc\xaf"
       "rvane-demo:"},  // a full-width O
      {"https://orvane.example/demo"},
      {"-platform"},
      {"-platform", "offscreen"},
      {"--help"},
      {"orvane-demo://start", "--platform"},
      {"orvane-demo://start", "orvane-demo://start"},
      {"C:\\Users\\x\\orvane-demo:"},
  };
  for (const auto& args : others) {
    EXPECT_EQ(start(args), StartedBy::other) << args[0];
  }
}

}  // namespace
}  // namespace orvane::app
