/*
 * Checks a remote reply in two steps: ask makes sure the whole is an object, so the field readers
 * can look up keys in it, and int_field leaves the number rules to as_whole. An absent field
 * becomes the caller's fallback or an empty container, while a wrong kind throws with the
 * offending value written out.
 */
#include "chat/replies.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvane::chat {

std::optional<std::int64_t> as_whole(const Json& value) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // Tested before is_number_integer, which is true for unsigned values as well. One above the
  // int64 maximum, such as 9223372036854775808, ends as nullopt instead of wrapping to a negative
  // number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(MAX)) return static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 gives 3 and 3.5 gives nothing; NaN fails the equality. The bound stays below 2^63, since
    // casting a double beyond int64 is undefined.
    if (d == std::trunc(d) && std::abs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

Json ask(live::OneShot& shot, const Json& command) {
  Json reply = shot.cmd(command);
  if (!reply.is_object()) {
    throw std::runtime_error(fmt::format("the reply to {} is not an object: {}",
                                         command.value("action", "?"), to_wire(reply)));
  }
  return reply;
}

std::int64_t int_field(const Json& reply, std::string_view key, std::int64_t fallback,
                       std::string_view action) {
  const auto it = reply.find(std::string(key));
  // Null counts as absent here, while object_field and array_field reject it.
  if (it == reply.end() || it->is_null()) return fallback;
  if (const auto n = as_whole(*it)) return *n;
  throw std::runtime_error(fmt::format("the reply to {} has a {} that is not a whole number: {}",
                                       action, key, to_wire(*it)));
}

Json object_field(const Json& reply, std::string_view key, std::string_view action) {
  const auto it = reply.find(std::string(key));
  if (it == reply.end()) return Json::object();
  if (!it->is_object()) {
    throw std::runtime_error(fmt::format("the reply to {} has a {} that is not an object: {}",
                                         action, key, to_wire(*it)));
  }
  return *it;
}

Json array_field(const Json& reply, std::string_view key, std::string_view action) {
  const auto it = reply.find(std::string(key));
  if (it == reply.end()) return Json::array();
  if (!it->is_array()) {
    throw std::runtime_error(
        fmt::format("the reply to {} has a {} that is not a list: {}", action, key, to_wire(*it)));
  }
  return *it;
}

}  // namespace orvane::chat
