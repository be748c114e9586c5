/*
 * Pins the exact text that to_wire and double_text produce: a table of single values, one nested
 * command for key order and separators, and a read-back check for doubles. The expected texts are
 * compared as whole strings, so a change in spacing, escapes or number layout fails here even when
 * the JSON would still mean the same.
 */
#include "common/wire_json.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct Case {
  // The C++ type of the literal picks the JSON kind: 1 is held as an integer and written "1",
  // while 1.0 is a double and written "1.0".
  Json value;
  std::string wire;
};

TEST(WireJson, WritesTheFixedForm) {
  const Case cases[] = {
      {88, "88"},
      {16724821, "16724821"},
      {-5, "-5"},
      {0.0, "0.0"},
      {42.0, "42.0"},
      {0.25, "0.25"},
      {0.0333, "0.0333"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.5, "-0.5"},
      {1.5e-7, "1.5e-07"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.11, "2.11"},
      {true, "true"},
      {nullptr, "null"},
      {"plain", "\"plain\""},
      {"q\"b\\n\nr\rt\tb\bf\f", R"("q\"b\\n\nr\rt\tb\bf\f")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"— …", R"("\u2014 \u2026")"},
      {"שלום", R"("\u05e9\u05dc\u05d5\u05dd")"},
      {"🔥", R"("\ud83d\udd25")"},
      {std::string("a\xff" "b"), R"("a\ufffdb")"},
      {Json::array({1, 1.0, "x"}), R"([1, 1.0, "x"])"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_wire(c.value), c.wire) << c.wire;
}

TEST(WireJson, KeepsKeyOrderAndSeparators) {
  Json cmd;
  cmd["action"] = "create_audio_clip";
  cmd["track_index"] = 3;
  cmd["file_path"] = "/x/Kick.wav";
  cmd["bar"] = 1.25;
  cmd["nested"] = Json::object({{"z", 1}, {"a", Json::array({2, 3})}});
  EXPECT_EQ(to_wire(cmd),
            R"({"action": "create_audio_clip", "track_index": 3, "file_path": "/x/Kick.wav", )"
            R"("bar": 1.25, "nested": {"z": 1, "a": [2, 3]}})");
}

TEST(WireJson, DoublesReadBackExactly) {
  // The comparison is exact, without a tolerance, and the values reach from the smallest subnormal
  // double, 5e-324, to the largest finite one.
  for (double d : {0.1, 1.0 / 3, 0.0667, 2.0 / 3, 1e-300, 1.7976931348623157e308, 5e-324}) {
    EXPECT_EQ(std::strtod(double_text(d).c_str(), nullptr), d) << double_text(d);
  }
}

}  // namespace
}  // namespace orvane
