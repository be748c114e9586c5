// A minimal websocketpp server on standalone Asio that answers the chat's "hello" with "ready",
// checking the token as the bridge does: the round-trip peer written with a common C++ library.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

using Server = websocketpp::server<websocketpp::config::asio>;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_peer_wspp PORT TOKEN\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string token = argv[2];
  Server server;
  server.clear_access_channels(websocketpp::log::alevel::all);
  server.clear_error_channels(websocketpp::log::elevel::all);
  server.init_asio();
  server.set_reuse_addr(true);
  // The handler holds server and token by reference; both live in main, which stays inside run()
  // while messages are handled.
  server.set_message_handler([&](websocketpp::connection_hdl hdl, Server::message_ptr msg) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so
    // such a message gets no answer at all.
    const auto m = nlohmann::json::parse(msg->get_payload(), nullptr, false);
    if (!m.is_object()) return;
    const auto t = m.find("token");
    // The order matters: get_ref throws on a value that is not a string, so is_string has to be
    // tested first.
    if (t == m.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
      server.send(hdl, R"({"type": "error", "msg": "bad token"})",
                  websocketpp::frame::opcode::text);
      return;
    }
    if (m.value("type", "") == "hello") {
      server.send(hdl, R"({"type": "ready"})", websocketpp::frame::opcode::text);
    } else {
      server.send(hdl, R"({"type": "error", "msg": "unknown type"})",
                  websocketpp::frame::opcode::text);
    }
  });
  server.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  server.start_accept();
  // Printed only once the port is listening, and flushed because output to a pipe is otherwise
  // held in a buffer while run() blocks.
  std::printf("listening %u\n", port);
  std::fflush(stdout);
  server.run();
}
