/*
 * Sends scan and arrangement commands through ask() and takes typed fields out of replies. Every
 * field reader looks its key up through find_field, and they differ in what they do with a bad
 * value: int_field, object_field and array_field throw a text naming the action and key, while
 * number_or and array_or_empty return a fallback.
 */
#include "live/replies.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace orvane::live {
namespace {

// The field `key` of `reply`; nullptr when the reply is not an object or has no such field.
const Json* find_field(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find(std::string(key));
  // The pointer leads into `reply` itself, so it holds only while that value lives and is not
  // changed.
  return it == reply.end() ? nullptr : &*it;
}

template <class Number>
Number number_or_fallback(const Json& reply, std::string_view key, Number fallback) {
  const Json* field = find_field(reply, key);
  // Only real JSON numbers are converted; true or "3" gives the fallback.
  return field && field->is_number() ? field->get<Number>() : fallback;
}

}  // namespace

std::optional<std::int64_t> as_whole(const Json& value) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  // is_number_integer() is also true for unsigned values, so these are tested first. One above the
  // signed maximum then falls through to nullopt instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(MAX)) return static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 gives 3 and 3.5 gives nothing. NaN fails the first test and infinity the second; 9.0e18
    // lies below 2^63, about 9.22e18, so the cast cannot overflow.
    if (d == std::trunc(d) && std::abs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

Json ask(OneShot& shot, const Json& command) {
  Json reply = shot.cmd(command);
  if (!reply.is_object()) {
    throw std::runtime_error(fmt::format("the reply to {} is not an object: {}",
                                         command.value("action", "?"), to_wire(reply)));
  }
  return reply;
}

std::int64_t int_field(const Json& reply, std::string_view key, std::int64_t fallback,
                       std::string_view action) {
  const Json* field = find_field(reply, key);
  // Null counts as absent here, whereas object_field and array_field throw on it.
  if (!field || field->is_null()) return fallback;
  if (const auto n = as_whole(*field)) return *n;
  throw std::runtime_error(fmt::format("the reply to {} has a {} that is not a whole number: {}",
                                       action, key, to_wire(*field)));
}

Json object_field(const Json& reply, std::string_view key, std::string_view action) {
  const Json* field = find_field(reply, key);
  if (!field) return Json::object();
  if (!field->is_object()) {
    throw std::runtime_error(fmt::format("the reply to {} has a {} that is not an object: {}",
                                         action, key, to_wire(*field)));
  }
  return *field;
}

Json array_field(const Json& reply, std::string_view key, std::string_view action) {
  const Json* field = find_field(reply, key);
  if (!field) return Json::array();
  if (!field->is_array()) {
    throw std::runtime_error(fmt::format("the reply to {} has a {} that is not a list: {}", action,
                                         key, to_wire(*field)));
  }
  return *field;
}

int number_or(const Json& reply, std::string_view key, int fallback) {
  return number_or_fallback(reply, key, fallback);
}

double number_or(const Json& reply, std::string_view key, double fallback) {
  return number_or_fallback(reply, key, fallback);
}

Json array_or_empty(const Json& reply, std::string_view key) {
  const Json* field = find_field(reply, key);
  // Unlike array_field, a null or a value of another kind ends up as an empty list.
  return field && field->is_array() ? *field : Json::array();
}

}  // namespace orvane::live
