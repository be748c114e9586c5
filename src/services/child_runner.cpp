#include "services/child_runner.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "chat/build_messages.h"
#include "chat/builder_kinds.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "net/failure_text.h"
#include "services/live_jobs.h"

namespace orvane::chat {

namespace {

// One line of the child's output as the chat shows it: decoded, trailing white space removed.
void relay_line(Connection& conn, std::string_view raw) {
  std::string line = utf8_replace_invalid(raw);
  const auto end = line.find_last_not_of(" \t\r\n\v\f");
  if (end == std::string::npos) return;
  line.resize(end + 1);
  send_progress(conn, line);
}

// Reads the child's joined output to its end, relaying each line the moment it is complete.
void relay_output(ChildProcess& child, Connection& conn) {
  std::string pending;
  char buf[4096];
  while (const std::size_t n = child.read(buf, sizeof buf)) {
    pending.append(buf, n);
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      relay_line(conn, std::string_view(pending).substr(start, lf - start));
    }
    pending.erase(0, start);
  }
  relay_line(conn, pending);
}

}  // namespace

void run_build_in(const std::filesystem::path& here, const Json& kind, Connection& conn) {
  const std::string kind_text = kind.is_string() ? kind.get<std::string>() : to_wire(kind);
  const BuilderKind* builder = nullptr;
  for (const auto& b : BUILDERS) {
    if (kind.is_string() && kind_text == b.kind) builder = &b;
  }
  if (!builder) {
    send_error(conn, "unknown or demo-only build: " + kind_text);
    return;
  }

  const std::string file = executable_name(builder->program);
  const auto program = here / file;
  if (!std::filesystem::is_regular_file(program)) {
    send_error(conn, "builder missing: " + file);
    return;
  }
  const auto turn = take_turn(conn);
  if (!turn) return;
  send_progress(conn, "starting " + kind_text + "\u2026");

  int status = 0;
  try {
    ChildProcess::Options options;
    options.cwd = here;
    ChildProcess child(program, options);
    relay_output(child, conn);
    status = child.wait();
  } catch (const std::system_error& e) {
    send_error(conn, failure_text(e));
    return;
  }
  if (status == 0) {
    send_done(conn, kind_text);
  } else {
    send_error(conn, "builder exited " + std::to_string(status));
  }
}

// The builder programs lie beside this one, which is also where they run.
void run_build(const Json& kind, Connection& conn) { run_build_in(exe_dir(), kind, conn); }

}  // namespace orvane::chat
