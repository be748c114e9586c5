// The simulator's window for people: serves the console page and a JSON view of the simulated
// set over HTTP on loopback, so a browser can drive the chat bridge and watch the set change.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvane::sim {

// Returns the simulated set as JSON text. The HTTP server calls it from its own threads, so it
// takes whatever lock guards the set.
using StateJson = std::function<std::string()>;

// Serving on a thread of its own from construction until destruction. Routes: the files of the
// page folder ("/" is its index.html), "/state.json" (the set, never cached) and "/config.json"
// (the bridge's address and the build's default chat token, which the page fills in).
class HttpView {
 public:
  // Binds host:port (port 0: any free port) or throws std::system_error; throws
  // std::runtime_error when the page folder is missing.
  HttpView(int port, const std::filesystem::path& web_dir, StateJson state,
           const std::string& host = "127.0.0.1");
  ~HttpView();
  HttpView(const HttpView&) = delete;
  HttpView& operator=(const HttpView&) = delete;

  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT/"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the built page lies: the folder "web" beside the programs.
std::filesystem::path default_web_dir();

}  // namespace orvane::sim
