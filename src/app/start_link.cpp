#include "app/start_link.h"

#include <cstddef>

namespace orvane::app {

namespace {

// ASCII only: a scheme is letters, digits, "+", "-" and ".", compared without regard to case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_link(std::string_view arg) {
  if (arg.size() <= LINK_SCHEME.size() || arg[LINK_SCHEME.size()] != ':') return false;
  for (std::size_t i = 0; i < LINK_SCHEME.size(); ++i) {
    if (lower(arg[i]) != LINK_SCHEME[i]) return false;
  }
  return true;
}

}  // namespace

StartedBy started_by(int argc, const char* const* argv) {
  if (argc <= 1) return StartedBy::user;
  if (argc == 2 && argv[1] != nullptr && is_link(argv[1])) return StartedBy::link;
  return StartedBy::other;
}

}  // namespace orvane::app
