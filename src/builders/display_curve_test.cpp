#include "builders/display_curve.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvane::builders {
namespace {

TEST(DisplayCurve, NumReadsTheFirstNumberOfADisplayedText) {
  struct Case {
    Json value;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"-12.0 dB", -12.0},
      {"2.00 : 1", 2.0},
      {"60.0 ms", 60.0},
      {"1.20 s", 1.2},
      {"-inf dB", std::nullopt},
      {"0.0 dB", 0.0},
      {"Gain -3.5 dB, then 7", -3.5},
      {"- 4 dB", 4.0},   // the minus must touch the digits
      {"12. dB", 12.0},  // a point without digits after it is not part of the number
      {"v1.2.3", 1.2},
      {"0.1 dB", 0.1},  // rounded as the compiler rounds the literal
      {"-0.30000000000000004", -0.30000000000000004},
      {std::string(400, '9') + " dB", std::nullopt},  // too large for a double
      {"0." + std::string(400, '0') + "1 dB", 0.0},   // too small: reads as zero
      {"", std::nullopt},
      {"dB", std::nullopt},
      {-7, -7.0},
      {0.0333, 0.0333},
      {42.0, 42.0},
      {1e-05, 1.0},  // read from its text "1e-05"
      {nullptr, std::nullopt},
      {Json(), std::nullopt},
      {false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto got = num(c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);  // the nearest double, exactly
    }
  }
}

TEST(DisplayCurve, PositionsAreEvenlySpacedAndRoundedToFourDecimals) {
  auto p26 = curve_positions(26);
  ASSERT_EQ(p26.size(), 26u);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(to_wire(p26[i]), to_wire(Json(i * 4 / 100.0))) << i;
  EXPECT_EQ(to_wire(p26[1]), "0.04");
  EXPECT_EQ(to_wire(p26.back()), "1.0");

  auto p31 = curve_positions(31);
  ASSERT_EQ(p31.size(), 31u);
  const char* head[] = {"0.0", "0.0333", "0.0667", "0.1", "0.1333", "0.1667", "0.2"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(to_wire(p31[i]), head[i]) << i;
  EXPECT_EQ(to_wire(p31[29]), "0.9667");
  EXPECT_EQ(to_wire(p31[30]), "1.0");
}

TEST(DisplayCurve, PointsComeFromResultOrElseValueAndSkipTextsWithoutNumbers) {
  const std::vector<double> positions = {0.0, 0.25, 0.5, 0.75, 1.0};
  Json results = Json::parse(R"([
    {"status": "ok", "result": "-inf dB"},
    {"status": "ok", "result": "", "value": "-12.0 dB"},
    null,
    {"result": 0, "value": "-3.0 dB"}
  ])");
  Curve c = curve_points(positions, results);
  // The fifth position has no reply at all and is dropped.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].position, 0.25);
  EXPECT_EQ(c[0].number, -12.0);
  EXPECT_EQ(c[1].position, 0.75);
  EXPECT_EQ(c[1].number, -3.0);

  EXPECT_TRUE(curve_points(positions, Json::object()).empty());
  EXPECT_TRUE(curve_points(positions, Json::array()).empty());
}

TEST(DisplayCurve, NearestPositionPrefersTheLowerOnATie) {
  const Curve c = {{0.0, -20.0}, {0.2, -10.0}, {0.4, -6.0}, {0.6, -2.0}, {0.8, 2.0}};
  EXPECT_EQ(value_for(c, -8.0), 0.2);  // -10 and -6 equally far
  EXPECT_EQ(value_for(c, 0.0), 0.6);   // -2 and 2 equally far
  EXPECT_EQ(value_for(c, -5.0), 0.4);
  EXPECT_EQ(value_for(c, -99.0), 0.0);
  EXPECT_EQ(value_for(c, 99.0), 0.8);
  EXPECT_EQ(value_for({}, 2.0), std::nullopt);
}

TEST(DisplayCurve, FaderValueInterpolatesBetweenPointsAndClampsAtTheEnds) {
  // Position 0 displayed -inf dB, so the curve begins at 0.0333.
  const Curve c = {{0.0333, -40.0}, {0.5, -12.0}, {0.6, -8.0}, {1.0, 6.0}};
  EXPECT_DOUBLE_EQ(db_to_value(c, -10.0), 0.55);
  EXPECT_DOUBLE_EQ(db_to_value(c, -8.0), 0.6);  // exactly on a point
  EXPECT_DOUBLE_EQ(db_to_value(c, -1.0), 0.6 + 7.0 / 14.0 * 0.4);
  EXPECT_EQ(db_to_value(c, -70.0), 0.0333);
  EXPECT_EQ(db_to_value(c, -40.0), 0.0333);
  EXPECT_EQ(db_to_value(c, 6.0), 1.0);
  EXPECT_EQ(db_to_value(c, 12.0), 1.0);
  EXPECT_EQ(db_to_value({}, -10.0), 0.85);
  EXPECT_EQ(db_to_value({{0.4, -6.0}}, -10.0), 0.4);
}

}  // namespace
}  // namespace orvane::builders
