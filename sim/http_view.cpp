/*
 * Serves the console page over HTTP, together with the current state and the connection settings
 * as JSON. The constructor sets up the routes, binds the port and only then starts a thread that
 * runs the server, so a port that can't be had is reported to the caller. The destructor stops the
 * server and joins the thread.
 */
#include "http_view.h"

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/config.h"
#include "common/paths.h"
#include "common/wire_json.h"

namespace orvane::sim {

namespace {
constexpr const char* BRIDGE_URL = "ws://127.0.0.1:9011";
}

struct HttpView::Impl {
  httplib::Server server;
  std::string host;
  int port = 0;
  // Set by the server thread and read by the destructor, hence atomic.
  std::atomic<bool> ended{false};
  std::thread thread;
};

HttpView::HttpView(int port, const std::filesystem::path& web_dir, StateJson state,
                   const std::string& host)
    : impl_(std::make_unique<Impl>()) {
  auto& srv = impl_->server;
  if (!std::filesystem::is_regular_file(web_dir / "index.html")) {
    throw std::runtime_error("console page not found in " + web_dir.string());
  }
  // Module scripts load only with a JavaScript type.
  srv.set_file_extension_and_mimetype_mapping("js", "text/javascript");
  srv.set_file_extension_and_mimetype_mapping("css", "text/css");
  srv.set_mount_point("/", web_dir.string());
  // Address reuse only: the library's default would also share the port with a second server.
  srv.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
  });

  srv.Get("/state.json",
          [state = std::move(state)](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            try {
              res.set_content(state(), "application/json");
            } catch (const std::exception& e) {
              res.status = 500;
              res.set_content(e.what(), "text/plain");
            }
          });
  srv.Get("/config.json", [](const httplib::Request&, httplib::Response& res) {
    Json config;
    config["bridge"] = BRIDGE_URL;
    config["token"] = DEFAULT_TOKEN;
    res.set_header("Cache-Control", "no-store");
    res.set_content(to_wire(config), "application/json");
  });

  if (port == 0) {
    // Port 0 asks for any free port; port() then tells which one it was.
    impl_->port = srv.bind_to_any_port(host);
  } else if (srv.bind_to_port(host, port)) {
    impl_->port = port;
  }
  if (impl_->port <= 0) {
    // errno may be 0 after a failed bind, and a system_error with code 0 would read as success.
    throw std::system_error(errno ? errno : EADDRINUSE, std::generic_category(),
                            "HTTP view on " + host + ":" + std::to_string(port));
  }
  impl_->host = host;
  // The thread holds a bare pointer to Impl, so it must be joined before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->ended = true;
  });
}

HttpView::~HttpView() {
  // stop() does nothing until the server loop runs, so let it start first.
  while (!impl_->server.is_running() && !impl_->ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpView::port() const { return impl_->port; }

std::string HttpView::url() const {
  return "http://" + impl_->host + ":" + std::to_string(impl_->port) + "/";
}

std::filesystem::path default_web_dir() { return resource_dir() / "web"; }

}  // namespace orvane::sim
