// The narration's language, read where it is used so that a test may set it: ORVANE_LANG, "" when
// unset. "he" or "en" picks that language; anything else means both, Hebrew first.
#pragma once

#include <cstdlib>
#include <string>

namespace orvane {

inline std::string lang() {
  const char* v = std::getenv("ORVANE_LANG");
  return v ? v : "";
}

}  // namespace orvane
