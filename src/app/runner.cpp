/*
 * Runs one build for a chat connection: it looks the kind up in a table, waits for its turn, runs
 * the builder on a worker thread and then sends the final message. Progress lines go out from the
 * worker while the calling thread is blocked in join, so the final message comes after the last of
 * them.
 */
#include "app/runner.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "app/line_capture.h"
#include "chat/build_messages.h"
#include "net/failure_text.h"
#include "services/live_jobs.h"

namespace orvane::app {

void run_build_from(const std::vector<Mod>& mods, const Json& kind, chat::Connection& conn) {
  const Mod* mod = nullptr;
  if (kind.is_string()) {
    const auto& name = kind.get_ref<const std::string&>();
    for (const Mod& m : mods) {
      if (name == m.kind) mod = &m;
    }
  }
  if (!mod) {
    const std::string text = kind.is_string() ? kind.get<std::string>() : to_wire(kind);
    chat::send_error(conn, "unknown build: " + text);
    return;
  }

  const auto turn = chat::take_turn(conn);
  if (!turn) return;
  LineCapture capture([&conn](const std::string& line) { chat::send_progress(conn, line); });
  std::string failure;
  bool failed = false;
  std::thread worker([&] {
    try {
      mod->build(capture);
    } catch (const std::exception& e) {
      failed = true;
      failure = chat::failure_text(e);
    } catch (...) {
      failed = true;
      failure = "unknown failure";
    }
  });
  // The join also makes failed and failure readable here without a lock, and keeps the locals that
  // the worker holds by reference alive until it ends.
  worker.join();

  if (failed) {
    chat::send_error(conn, failure);
  } else {
    chat::send_done(conn, mod->kind);
  }
}

void run_build_imported(const Json& kind, chat::Connection& conn) {
  run_build_from(MODS, kind, conn);
}

}  // namespace orvane::app
