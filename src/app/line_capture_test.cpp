/*
 * Checks how LineCapture cuts its input into lines, which lines it drops and what count it
 * returns. Byte input goes through lines_of, which gathers the forwarded lines; text input is
 * tested directly, since its count is in characters and not bytes.
 */
#include "app/line_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::app {
namespace {

std::vector<std::string> lines_of(std::string_view bytes, std::size_t* consumed = nullptr) {
  std::vector<std::string> got;
  LineCapture capture([&](const std::string& line) { got.push_back(line); });
  const std::size_t n = capture.write(bytes);
  if (consumed) *consumed = n;
  return got;
}

TEST(LineCapture, SplitsAtCrLfAndDropsBlankLines) {
  std::size_t n = 0;
  EXPECT_EQ(lines_of("a\r\nb\n\n  \nc", &n), (std::vector<std::string>{"a", "b", "c"}));
  // Dropped lines and boundaries count too: a, CR, LF, b, LF, LF, two spaces, LF and c make 10.
  EXPECT_EQ(n, 10u);
}

TEST(LineCapture, TextReturnsItsCharacterCount) {
  std::vector<std::string> got;
  LineCapture capture([&](const std::string& line) { got.push_back(line); });
  // Ten characters: two spaces, three letters, a space, the check mark, U+2028, x and CR. In UTF-8
  // they would take more bytes, so this tells the two counts apart.
  EXPECT_EQ(capture.write(std::u32string_view(U"  \u05d4\u05e0\u05d4 \u2705\u2028x\r")), 10u);
  EXPECT_EQ(got, (std::vector<std::string>{"  \u05d4\u05e0\u05d4 \u2705", "x"}));
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineCapture, EveryBoundaryAndBlankRule) {
  // The literals are broken up after hex escapes because such an escape takes in every hex digit
  // that follows: "\x0b2" would be a single escape, not VT and then 2.
  const std::vector<Case> cases = {
      {"each listed boundary",
       "1\x0b"
       "2\x0c"
       "3\x1c"
       "4\x1d"
       "5\x1e"
       "6\r7\xc2\x85"
       "8\xe2\x80\xa8"
       "9\xe2\x80\xa9"
       "10",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"CR then LF is one boundary, LF then CR two", "a\r\n\r\nb\n\rc", {"a", "b", "c"}},
      {"leading and trailing spaces stay",
       "  + Drums  (808 Core Kit.adg)\n",
       {"  + Drums  (808 Core Kit.adg)"}},
      {"a boundary at the end makes no further line", "only\n", {"only"}},
      {"Unicode white space only is blank",
       "\t \xc2\xa0\xe3\x80\x80\xe2\x80\x83\n\x1fx\n",
       {"\x1fx"}},
      {"a line break first puts a blank line before", "\nHip Hop\n", {"Hip Hop"}},
      {"U+001F and U+200B are no boundary",
       "a\x1f"
       "b\xe2\x80\x8b"
       "c\n",
       {"a\x1f"
        "b\xe2\x80\x8b"
        "c"}},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b\xe2\x82\n\xc0\xaf\n",
       {"a\xef\xbf\xbd"
        "b\xef\xbf\xbd",
        "\xef\xbf\xbd\xef\xbf\xbd"}},
      {"a cut sequence before a boundary is one U+FFFD", "\xf0\x9f\x8e\r\n", {"\xef\xbf\xbd"}},
  };
  for (const Case& c : cases) {
    std::size_t n = 0;
    EXPECT_EQ(lines_of(c.bytes, &n), c.lines) << c.name;
    // Invalid bytes count as they came in, not as the longer U+FFFD that replaces them.
    EXPECT_EQ(n, c.bytes.size()) << c.name;
  }
}

}  // namespace
}  // namespace orvane::app
