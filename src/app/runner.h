// The in-process build runner: the application runs each builder on a worker thread of its own,
// with a LineCapture that turns every line the builder writes into a "progress" message on the
// chat connection that asked for the build.
#pragma once

#include <string>
#include <vector>

#include "builders/sink.h"
#include "common/wire_json.h"
#include "net/connection.h"

namespace orvane::app {

struct Mod {
  const char* kind;
  void (*build)(builders::Sink& out);
};
// Builder kind to builder, one row per kind of the chat's builder table, in its order.
extern const std::vector<Mod> MODS;

// The runner the application installs into the chat's runner slot. Sends zero or more
// "progress", then one "done" with the kind or one "error". A kind that is no string names no
// builder ("unknown build: " and its JSON text); an array or an object cannot be looked up and
// throws std::invalid_argument before anything is sent.
void run_build_imported(const Json& kind, chat::Connection& conn);

// The same with another table.
void run_build_from(const std::vector<Mod>& mods, const Json& kind, chat::Connection& conn);

}  // namespace orvane::app
