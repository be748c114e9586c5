// The application's command line. The demo page starts it through the system's handler of the
// link scheme "orvane-demo:", which passes the whole link as the one argument. The link only
// starts the application: nothing in it is ever read as a path, a command or a setting.
#pragma once

#include <string_view>

namespace orvane::app {

inline constexpr std::string_view LINK_SCHEME = "orvane-demo";

enum class StartedBy {
  user,   // no argument
  link,   // one argument that begins with "orvane-demo:", the scheme in any case
  other,  // anything else, which the application ignores
};

StartedBy started_by(int argc, const char* const* argv);

}  // namespace orvane::app
