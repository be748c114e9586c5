/*
 * Exercises plan parsing and bar arithmetic without a connection to Live. Tables of values drive
 * whole_number and loop_bars, and read_plan is given a mixed plan and a list of malformed ones.
 * Errors are recognised by a fragment of their text, so rewording a message in the arrangement
 * code can break these tests.
 */
#include "chat/arrangement.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane::chat {
namespace {

TEST(WholeNumber, NumbersAndDecimalStrings) {
  // -0.5 tells cutting towards zero from rounding down, which would give -1, and "007" shows that
  // leading zeros do not mean octal.
  const struct {
    Json value;
    std::int64_t n;
  } cases[] = {
      {8, 8}, {7.9, 7}, {-7.9, -7}, {-0.5, 0}, {"12", 12}, {"-3", -3}, {"+4", 4}, {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number(c.value, "bars"), c.n) << to_wire(c.value);
}

TEST(WholeNumber, OtherKindsFailNamingTheField) {
  // The text "1.5" is refused although the number 1.5 would be cut to 1. 1e30 is a number but does
  // not fit 64 bits, and the last text has more than 18 digits.
  for (const Json& v :
       {Json("1.5"), Json(""), Json(" 4"), Json("four"), Json(true), Json(nullptr),
        Json::array({4}), Json::object(), Json(1e30), Json("99999999999999999999")}) {
    try {
      whole_number(v, "section 2 bars");
      ADD_FAILURE() << to_wire(v) << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("section 2 bars"), std::string::npos) << e.what();
    }
  }
}

TEST(LoopBars, RoundsHalvesToEvenAndAtLeastOne) {
  // 10, 14, 18 and 22 beats at 4 a bar are 2.5, 3.5, 4.5 and 5.5 bars; expecting 2, 4, 4 and 6
  // tells rounding to even from rounding up, which would give 3, 4, 5 and 6. The cases of 2 and 0
  // beats round to 0 and are lifted to 1.
  const struct {
    double beats, per_bar;
    std::int64_t bars;
  } cases[] = {
      {16, 4, 4}, {10, 4, 2}, {6, 4, 2}, {1, 4, 1}, {12, 3, 4},   {14, 4, 4},
      {18, 4, 4}, {22, 4, 6}, {2, 4, 1}, {0, 4, 1}, {15.9, 4, 4}, {7, 3, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loop_bars(c.beats, c.per_bar), c.bars) << c.beats << "/" << c.per_bar;
  }
}

TEST(ReadPlan, SectionsStartAfterOneAnother) {
  const Plan plan = read_plan(Json::parse(
      R"({"sections": [{"bars": 4}, {}, {"bars": "16"}, {"bars": 2.5}],
          "instruments": [{"track_index": 0, "section_index": 1}, {"track_index": 2}, {}],
          "fx": [{"name": "Riser", "bar": "9"}, {}]})"));
  // The empty section takes the default of 8 and 2.5 is cut to 2. The starts follow as 1, 1 + 4 =
  // 5, 5 + 8 = 13 and 13 + 16 = 29.
  EXPECT_EQ(plan.section_bars, (std::vector<std::int64_t>{4, 8, 16, 2}));
  EXPECT_EQ(section_starts(plan.section_bars), (std::vector<std::int64_t>{1, 5, 13, 29}));
  ASSERT_EQ(plan.instruments.size(), 3u);
  EXPECT_EQ(plan.instruments[0].section_index, 1);
  EXPECT_EQ(plan.instruments[1].section_index, std::nullopt);
  EXPECT_EQ(plan.instruments[2].track_index, std::nullopt);
  ASSERT_EQ(plan.fx.size(), 2u);
  EXPECT_EQ(plan.fx[0].bar, 9);
  EXPECT_EQ(plan.fx[1].name, std::nullopt);
  EXPECT_EQ(plan.fx[1].bar, 1);
}

TEST(ReadPlan, WrongKindsSayWhatWasWrong) {
  const struct {
    const char* plan;
    const char* says;
  } cases[] = {
      {R"([])", "plan must be an object"},
      {R"({"sections": {}})", "plan sections must be a list"},
      {R"({"sections": [{}, 4]})", "section 1 must be an object"},
      {R"({"sections": [{"bars": "x"}]})", "section 0 bars must be a whole number"},
      {R"({"instruments": [null]})", "placement 0 must be an object"},
      {R"({"instruments": [{"track_index": "2"}]})", "placement 0: track_index"},
      {R"({"instruments": [{"track_index": 1, "section_index": 0.5}]})",
       "placement 0: section_index"},
      {R"({"fx": "boom"})", "plan fx must be a list"},
      {R"({"fx": [{"name": 5}]})", "effect 0 name must be a text"},
      {R"({"fx": [{"name": "a", "bar": null}]})", "effect 0 bar must be a whole number"},
  };
  for (const auto& c : cases) {
    try {
      read_plan(Json::parse(c.plan));
      ADD_FAILURE() << c.plan << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::chat
