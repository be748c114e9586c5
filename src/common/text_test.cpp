/*
 * Checks that broken UTF-8 gets one U+FFFD per maximal invalid subpart and that utf8_valid agrees.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // cut short: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", std::string(12, ' ')},          // above U+10FFFF: four
      {"\xD7\xA9\xF0\x9F\x94\xA5", "\xD7\xA9\xF0\x9F\x94\xA5"},
  };
  // 90 cannot follow F4, and none of the three bytes left can lead a sequence, hence four
  // replacements.
  cases[5].out = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_replace_invalid(c.in), c.out);
    // Replacement changes a string exactly when it is malformed, so equal input and output means
    // valid.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace orvane
