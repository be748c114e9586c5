// The JSON library is the fuzzers' reference reader, and the message reader parts from it on
// purpose in two places, so that every message is answered: a surrogate escape without its
// partner reads as U+FFFD, and a number beyond a double's range as an infinity. This rewrites a
// text so the library reads it the same way: such an escape becomes \ufffd and such a number
// null (and `without_infinities` turns the reader's infinities into null to match).
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "chat/json_text.h"
#include "common/wire_json.h"

namespace orvane::fuzz {

inline int hex4_at(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

inline std::string reference_text(std::string_view s) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (in_string) {
      if (c == '"') in_string = false;
      if (c != '\\' || i + 1 >= s.size()) {
        out += c;
        ++i;
        continue;
      }
      if (s[i + 1] != 'u') {
        out.append(s.substr(i, 2));
        i += 2;
        continue;
      }
      const int hi = hex4_at(s, i + 2);
      if (hi >= 0xD800 && hi <= 0xDBFF && i + 8 <= s.size() && s[i + 6] == '\\' &&
          s[i + 7] == 'u') {
        const int lo = hex4_at(s, i + 8);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (hi >= 0xD800 && hi <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < s.size() && std::string_view("0123456789+-.eE").find(s[j]) != std::string::npos) {
        ++j;
      }
      const std::string_view token = s.substr(i, j - i);
      Json value;
      const bool beyond = chat::read_scalar(token, &value) && value.is_number_float() &&
                          !std::isfinite(value.get<double>());
      out += beyond ? std::string_view("null") : token;
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

inline Json without_infinities(Json value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  if (value.is_structured()) {
    for (auto& child : value) child = without_infinities(child);
  }
  return value;
}

}  // namespace orvane::fuzz
