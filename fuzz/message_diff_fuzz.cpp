// The message reader against the JSON library: the same bytes must be ignored, end the
// connection or be read as an object by both, and every field the protocol reads must come out
// the same (strings, the Base64 text after unescaping, "plan" and "kind" value for value, key
// order and duplicate keys included). Three differences are meant: the library takes a NUL byte
// for the end of the text and reads `{...}\0garbage` as JSON, the reader does not; and the
// reader reads a lone surrogate escape and a number beyond a double's range (reference_text.h).
#include <cstdint>
#include <cstring>
#include <string>

#include "chat/message.h"
#include "common/text.h"
#include "fuzz_connection.h"
#include "reference_text.h"

using namespace orvane;
using chat::Field;
using chat::Message;

namespace {

constexpr std::pair<Field, const char*> TEXT_FIELDS[] = {{Field::TOKEN, "token"},
                                                         {Field::TYPE, "type"},
                                                         {Field::NAME, "name"},
                                                         {Field::FILENAME, "filename"}};

Message::Form expected_form(std::string_view text, Json& parsed) {
  if (!utf8_valid(text)) return Message::Form::IGNORED;
  // The library stops at a NUL byte as at the end of the text; JSON has no place for one.
  if (text.find('\0') != std::string_view::npos) return Message::Form::IGNORED;
  parsed = read_json(fuzz::reference_text(text));
  if (parsed.is_discarded()) return Message::Form::IGNORED;
  return parsed.is_object() ? Message::Form::OBJECT : Message::Form::NOT_OBJECT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  chat::Payload payload(size);
  if (size) std::memcpy(payload.data(), data, size);
  chat::MessageReader reader;
  Message msg = reader.read(std::move(payload));

  Json want;
  FUZZ_CHECK(msg.form() == expected_form(text, want));
  if (msg.form() != Message::Form::OBJECT) return 0;

  for (const auto& [field, name] : TEXT_FIELDS) {
    const auto it = want.find(name);
    FUZZ_CHECK(msg.has(field) == (it != want.end()));
    const std::string* got = msg.string(field);
    FUZZ_CHECK((got != nullptr) == (it != want.end() && it->is_string()));
    if (got) FUZZ_CHECK(*got == it->get_ref<const std::string&>());
  }
  for (const auto& [field, name] : {std::pair{Field::PLAN, "plan"}, {Field::KIND, "kind"}}) {
    const auto it = want.find(name);
    FUZZ_CHECK(fuzz::without_infinities(msg.json(field, Json("absent"))) ==
               (it == want.end() ? Json("absent") : *it));
  }
  const auto it = want.find("data");
  if (it == want.end()) {
    FUZZ_CHECK(msg.data().empty());
  } else if (it->is_string()) {
    const auto got = msg.data();
    FUZZ_CHECK(std::string_view(got.data(), got.size()) == it->get_ref<const std::string&>());
  } else {
    bool refused = false;
    try {
      msg.data();
    } catch (const chat::NotText&) {
      refused = true;
    }
    FUZZ_CHECK(refused);
  }
  return 0;
}
