// The frame reader's read-ahead and the payload budget, and the message reader's verdicts on
// the texts where a fast reader most easily parts from a strict one.
#include "chat/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/text.h"
#include "net/frames.h"
#include "support/fake_connection.h"
#include "support/harness.h"

namespace orvane::chat {
namespace {

using test::FakeConnection;

std::string frame_of(std::string_view payload) {
  std::string f{static_cast<char>(0x81)};
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>(payload.size() >> s);
  }
  const std::string key = "\x11\x22\x33\x44";
  f += key;
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
  return f;
}

TEST(FrameReader, SmallFramesThatArriveTogetherTakeOneRead) {
  FakeConnection conn({frame_of("one") + frame_of("two") + frame_of("three")});
  PayloadBudget budget(1024);
  FrameReader reader(conn, MAX_FRAME, &budget);
  for (const char* want : {"one", "two", "three"}) {
    const auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, want);
  }
  EXPECT_EQ(conn.reads, 1);
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(budget.held(), 0u);
}

TEST(FrameReader, AFrameBeyondTheBudgetWaitsUntilAnotherIsFreed) {
  constexpr std::size_t KIB = 1024;
  PayloadBudget budget(200 * KIB);
  FakeConnection first({frame_of(std::string(150 * KIB, 'a'))});
  FakeConnection second({frame_of(std::string(100 * KIB, 'b'))});
  auto held = FrameReader(first, MAX_FRAME, &budget).next();
  ASSERT_TRUE(held);
  EXPECT_EQ(budget.held(), 150 * KIB);

  std::optional<Frame> late;
  std::thread reader([&] { late = FrameReader(second, MAX_FRAME, &budget).next(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (budget.waiting() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(late);
  held.reset();  // frees the first payload
  reader.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->payload, std::string(100 * KIB, 'b'));
  EXPECT_EQ(budget.held(), 100 * KIB);
  late.reset();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(FrameReader, AMessageInFragmentsHoldsTheLargestShareUntilItIsWhole) {
  constexpr std::size_t KIB = 1024;
  PayloadBudget budget(4096 * KIB);
  const std::string payload(200 * KIB, 'f');
  auto parts = test::client_fragments(1, payload, 64 * KIB);
  parts.insert(parts.begin() + 2, test::client_frame(9, "ping"));
  std::string stream;
  for (const auto& p : parts) stream += p;
  FakeConnection conn({stream});
  FrameReader reader(conn, 1024 * KIB, &budget);
  const auto ping = reader.next();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, 9);
  EXPECT_EQ(budget.held(), 1024 * KIB);  // 128 KiB have come: the message may grow to the cap
  auto message = reader.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, payload);
  EXPECT_EQ(budget.held(), 200 * KIB);
  message.reset();
  EXPECT_EQ(budget.held(), 0u);

  // Below the uncounted size a message in fragments takes no share, as a frame would not.
  FakeConnection small({test::client_fragments(1, std::string(60 * KIB, 's'), 16 * KIB)[0]});
  FrameReader small_reader(small, 1024 * KIB, &budget);
  EXPECT_FALSE(small_reader.next());
  EXPECT_EQ(budget.held(), 0u);
}

Message read(std::string_view text) {
  Payload payload(text.size());
  std::copy(text.begin(), text.end(), payload.data());
  static MessageReader reader;
  return reader.read(std::move(payload));
}

TEST(MessageReader, VerdictsOnTheTextsAsAJsonReaderGivesThem) {
  using F = Message::Form;
  const std::string deep = std::string(511, '[') + std::string(511, ']');
  struct Case {
    std::string text;
    F form;
    bool as_the_library = true;
  } cases[] = {
      {R"({"token": "beat"})", F::OBJECT},
      {" {} \r\n\t", F::OBJECT},
      {R"({"a": [1, -0, 0.5e-3, 1E+2, 18446744073709551616, true, null]})", F::OBJECT},
      // A zero with an exponent of twenty digits is 0.0 to the JSON library, whatever follows it.
      {R"({"a": 0e20018446744073709551616200, "b": [0e99999999999999999999]})", F::OBJECT},
      {R"({"a": 0e20018446744073709551616200 x})", F::IGNORED},
      {"{\"a\": " + deep + "}", F::OBJECT},  // 512 levels
      {"{\"a\": [" + deep + "]}", F::IGNORED},
      {"[" + deep + "]", F::NOT_OBJECT},
      {"[[" + deep + "]]", F::IGNORED},
      {"[1, 2]", F::NOT_OBJECT},
      {R"( "text" )", F::NOT_OBJECT},
      {"5", F::NOT_OBJECT},
      {"null", F::NOT_OBJECT},
      {"", F::IGNORED},
      {"  ", F::IGNORED},
      {R"({"a": 1} x)", F::IGNORED},
      {R"({"a": 1}{})", F::IGNORED},
      {"5 5", F::IGNORED},
      {R"({"a": 01})", F::IGNORED},
      {R"({"a": 1.})", F::IGNORED},
      {R"({"a": -})", F::IGNORED},
      {R"({"a": tru})", F::IGNORED},
      // Where the reader parts from the library on purpose, so every such message is answered:
      // a number beyond a double's range, and a surrogate escape without its partner.
      {R"({"a": 1e400, "b": [-1e400], "c": 1)" + std::string(400, '0') + "}", F::OBJECT, false},
      {R"({"a": 1e400 , "b": [1e400 ]})", F::OBJECT, false},
      {R"({"a": "\ud800"})", F::OBJECT, false},
      {R"({"a": "\udc00"})", F::OBJECT, false},
      {R"({"a": "\ud800\u0041"})", F::OBJECT, false},
      {R"({"a": "\x"})", F::IGNORED},
      {"{\"a\": \"\x01\"}", F::IGNORED},
      {"{\"a\x7f\": \"\xff\"}", F::IGNORED},
      {"{\"a\": \"\xed\xa0\x80\"}", F::IGNORED},  // a surrogate written as UTF-8
      {R"({"a": 1,})", F::IGNORED},
      {R"({"a" 1})", F::IGNORED},
      {R"([1 2])", F::IGNORED},
      // Found by the differential fuzzer: what follows a scalar must be checked, not skipped.
      {R"({"type": "x": [{"a": 1}], "b": 2})", F::IGNORED},
      {R"({"a": 1: [{"a": 1}], "b": 2})", F::IGNORED},
      // The JSON library stops at a NUL byte as at the end of the text; JSON has no place for one.
      {std::string("{\"a\": 1}\0{", 11), F::IGNORED, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text).form(), c.form) << c.text;
    // The table itself agrees with the JSON library.
    const Json ref = read_json(c.text);
    const F lib = !utf8_valid(c.text) || ref.is_discarded() ? F::IGNORED
                  : ref.is_object()                         ? F::OBJECT
                                                            : F::NOT_OBJECT;
    if (c.as_the_library) {
      EXPECT_EQ(lib, c.form) << "the JSON library on " << c.text;
    }
  }
}

TEST(MessageReader, FieldsComeOutAsAJsonReaderKeepsThem) {
  Message msg = read(
      R"({"t\u006fken": "b\u00e9at", "type": 1, "type": "hello", "data": "QU\/J\nD\ud83c\udfb5",)"
      R"( "plan": {"b": 1, "a": [true], "b": "x"}, "name": 7})");
  ASSERT_EQ(msg.form(), Message::Form::OBJECT);
  ASSERT_TRUE(msg.string(Field::TOKEN));
  EXPECT_EQ(*msg.string(Field::TOKEN),
            "b\xc3\xa9"
            "at");
  EXPECT_EQ(*msg.string(Field::TYPE), "hello");  // the last of a duplicate key
  EXPECT_TRUE(msg.has(Field::NAME));
  EXPECT_EQ(msg.string(Field::NAME), nullptr);
  EXPECT_THROW(msg.text(Field::NAME), NotText);
  EXPECT_EQ(msg.text(Field::FILENAME), "");
  const auto data = msg.data();
  EXPECT_EQ(std::string(data.data(), data.size()), "QU/J\nD\xf0\x9f\x8e\xb5");
  // First place, last value.
  EXPECT_EQ(to_wire(msg.json(Field::PLAN, nullptr)), R"({"b": "x", "a": [true]})");
  EXPECT_EQ(msg.json(Field::KIND, "absent"), "absent");
}

// A surrogate escape without its partner reads as U+FFFD, and the rest of the string as it
// stands; a number beyond a double's range reads as an infinity of its sign.
TEST(MessageReader, LoneSurrogatesAndNumbersBeyondRange) {
  Message msg =
      read(R"({"token": "\ud83d", "type": "a\udc00b\ud83d\u0041\ud83d\ud83c\udfb5",)"
           R"( "data": "QU\ud83dJD", "plan": {"bars": 1e400, "bar": -2E+999}, "kind": 1e400})");
  ASSERT_EQ(msg.form(), Message::Form::OBJECT);
  EXPECT_EQ(msg.text(Field::TOKEN), "\xef\xbf\xbd");
  EXPECT_EQ(msg.text(Field::TYPE),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "A\xef\xbf\xbd\xf0\x9f\x8e\xb5");
  EXPECT_EQ(to_wire(msg.json(Field::PLAN, nullptr)), R"({"bars": Infinity, "bar": -Infinity})");
  EXPECT_EQ(to_wire(msg.json(Field::KIND, nullptr)), "Infinity");
  const auto data = msg.data();
  EXPECT_EQ(std::string(data.data(), data.size()), "QU\xef\xbf\xbdJD");
}

// Sets the whole C locale to one that writes 9.75 as "9,75", as a desktop toolkit does from
// the user's settings, for as long as it lives. A machine without such a locale gets one made
// with localedef in a folder of its own; `why_not` says why none could be had.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de-DE", "German_Germany.1252"}) {
      if (use(name)) return;
    }
#ifndef _WIN32
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + dir_.path().string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why_not = "no decimal-comma locale here, and localedef could not make de_DE.UTF-8";
      return;
    }
    const char* old = std::getenv("LOCPATH");
    if (old) old_locpath_ = old;
    had_locpath_ = old != nullptr;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    if (use("de_DE.UTF-8")) return;
#endif
    why_not = "no decimal-comma locale could be set here";
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_ALL, "C");
#ifndef _WIN32
    if (had_locpath_) {
      ::setenv("LOCPATH", old_locpath_.c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
#endif
  }
  std::string why_not;

 private:
  static bool use(const char* name) {
    if (!std::setlocale(LC_ALL, name)) return false;
    if (std::string(std::localeconv()->decimal_point) == ",") return true;
    std::setlocale(LC_ALL, "C");
    return false;
  }
  orvane::test::TempDir dir_;
  std::string old_locpath_;
  bool had_locpath_ = false;
};

// Every number of a message reads as it is written, whatever the process locale says.
TEST(MessageReader, NumbersReadTheSameUnderADecimalCommaLocale) {
  const std::string text =
      R"({"token": "t", "type": "build_arrangement", "plan": {"bar": 9.75, "bars": -1.5e-3,)"
      R"( "tiny": 1e-400, "big": 12345678901234567890, "neg": -9223372036854775808,)"
      R"( "list": [0.5, 2.25E2, 3]}})";
  const std::string want =
      R"({"bar": 9.75, "bars": -0.0015, "tiny": 0.0, "big": 12345678901234567890,)"
      R"( "neg": -9223372036854775808, "list": [0.5, 225.0, 3]})";
  ASSERT_EQ(to_wire(read(text).json(Field::PLAN, nullptr)), want);

  DecimalCommaLocale locale;
  if (!locale.why_not.empty()) GTEST_SKIP() << locale.why_not;
  // The C library reads by the locale now, so the test would catch a reader that used it.
  ASSERT_EQ(std::strtod("9.75", nullptr), 9.0);
  EXPECT_EQ(to_wire(read(text).json(Field::PLAN, nullptr)), want);
}

}  // namespace
}  // namespace orvane::chat
