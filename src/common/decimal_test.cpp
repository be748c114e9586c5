#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvane {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_SET = 12345.0;  // a value a parser left as it was

TEST(Decimal, ReadsTheNearestDoubleAndSettlesTheRange) {
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string huge = "1" + std::string(400, '0');
  const struct {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"9.75", 9.75},
      {"-0.30000000000000004", -0.30000000000000004},
      {"2.25E2", 225.0},
      {"1e-05", 1e-05},
      {"4.9e-324", 4.9e-324},  // the least double still reads
      {"2e-324", 0.0},         // below half of it: a zero
      {tiny, 0.0},
      {"-" + tiny, -0.0},
      {"1e-400", 0.0},
      {"123e-99999999999", 0.0},
      {huge, INF},
      {"-1e400", -INF},
      {"0.001e400", INF},
      {"0e999999", 0.0},
      {"", std::nullopt},
      {"9,75", std::nullopt},  // a decimal comma is not a number
      {"9.75 dB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = read_decimal(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.want);
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want));
  }
}

// Every answer a parser version gives for an out-of-range number, success with a zero or an
// infinity, or result_out_of_range with the value set or left alone, means the same double.
TEST(Decimal, OutOfRangeMeansTheSameWhateverTheParserAnswers) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"0.00000000000000000000000000001e-300", 0.0},
      {"-1e-400", -0.0},
      {"1e400", INF},
      {"-123456.7e310", -INF},
      {"0.5e310", INF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const double set : {c.want, NOT_SET, std::numeric_limits<double>::quiet_NaN()}) {
      const auto got = settle_range(c.text, std::errc::result_out_of_range, set);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(std::signbit(*got), std::signbit(c.want));
    }
    EXPECT_EQ(settle_range(c.text, std::errc(), c.want), c.want);
  }
  EXPECT_EQ(settle_range("x", std::errc::invalid_argument, 0.0), std::nullopt);
}

}  // namespace
}  // namespace orvane
