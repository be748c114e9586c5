#include "live/bridge.h"

#include <asio.hpp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/text.h"

namespace orvane::live {

namespace {

using asio::ip::tcp;

constexpr std::size_t PIECE = 65536;

// The port a Bridge uses: the argument unless 0, then ORVANE_BRIDGE_PORT, then 9001.
int choose_port(int port) {
  if (port != 0) return port;
  const char* env = std::getenv("ORVANE_BRIDGE_PORT");
  if (!env) return LIVE_PORT;
  const std::string text = env;
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("ORVANE_BRIDGE_PORT is not a port number: \"" + text + "\"");
  const int value = std::stoi(text);
  if (value > 65535) throw std::invalid_argument("ORVANE_BRIDGE_PORT is out of range: " + text);
  return value;
}

// A socket failure as a std::system_error whose words read the same on every platform: the
// user sees them in the chat, and the system's own texts differ (Windows words them as long
// sentences in its own language).
class SocketError : public std::system_error {
 public:
  explicit SocketError(std::error_code ec) : std::system_error(ec), words_(words(ec)) {}
  const char* what() const noexcept override { return words_.what(); }

 private:
  static std::string words(std::error_code ec) {
    if (ec == asio::error::timed_out) return "Connection timed out";
    if (ec == asio::error::connection_refused) return "Connection refused";
    if (ec == asio::error::connection_reset) return "Connection reset by peer";
    if (ec == asio::error::connection_aborted) return "Software caused connection abort";
    if (ec == asio::error::broken_pipe || ec == asio::error::shut_down) return "Broken pipe";
    return ec.message();
  }
  std::runtime_error words_;  // copied without throwing, as an exception must be
};

// One socket driven by its own io_context: every operation is started asynchronously and the
// context is run for at most the limit, so a silent peer cannot hold us past it.
class Channel {
 public:
  explicit Channel(std::chrono::milliseconds limit) : limit_(limit) {}

  void connect(const std::string& host, int port) {
    std::error_code ec;
    tcp::resolver::results_type endpoints;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(address, port), host,
                                                      std::to_string(port));
    } else {
      tcp::resolver resolver(ctx_);
      endpoints = resolver.resolve(host, std::to_string(port));  // throws std::system_error
    }
    sock_.emplace(ctx_);
    run_limited([&](auto done) {
      asio::async_connect(*sock_, endpoints,
                          [done](std::error_code e, const tcp::endpoint&) { done(e, 0); });
    });
  }

  bool is_open() const { return sock_.has_value(); }

  void close() noexcept {
    if (!sock_) return;
    std::error_code ignored;
    sock_->shutdown(tcp::socket::shutdown_both, ignored);
    sock_->close(ignored);
    sock_.reset();
  }

  // Writes the command in the wire form with its line feed, then reads until the buffer holds a
  // line feed or the peer has closed; returns the bytes before the first line feed.
  std::string exchange(const Json& command) {
    if (!sock_) throw std::logic_error("the connection to the remote script is not open");
    const std::string line = to_wire(command) + "\n";
    run_limited([&](auto done) {
      asio::async_write(*sock_, asio::buffer(line),
                        [done](std::error_code e, std::size_t n) { done(e, n); });
    });
    // Each read's bytes are searched once, so a long line costs time in step with its length.
    std::string buffer;
    std::vector<char> piece(PIECE);
    for (;;) {
      std::size_t got = 0;
      const bool eof = run_limited(
          [&](auto done) {
            sock_->async_read_some(asio::buffer(piece),
                                   [done](std::error_code e, std::size_t n) { done(e, n); });
          },
          &got);
      const auto* lf = static_cast<const char*>(std::memchr(piece.data(), '\n', got));
      buffer.append(piece.data(), lf ? lf - piece.data() : got);
      if (buffer.size() > MAX_REPLY_LINE) {
        close();
        throw std::runtime_error("the remote script's reply line is longer than " +
                                 std::to_string(MAX_REPLY_LINE >> 20) + " MiB");
      }
      if (lf || eof) return buffer;
    }
  }

 private:
  // Runs one asynchronous operation within the limit. Returns true when the peer closed the
  // stream (end of file); other failures and the time limit throw std::system_error.
  template <typename Start>
  bool run_limited(Start start, std::size_t* transferred = nullptr) {
    bool finished = false;
    std::error_code result;
    std::size_t count = 0;
    ctx_.restart();
    start([&](std::error_code e, std::size_t n) {
      finished = true;
      result = e;
      count = n;
    });
    ctx_.run_for(limit_);
    if (!finished) {
      // Closing cancels the operation; its handler must still run before the locals go away.
      std::error_code ignored;
      sock_->close(ignored);
      ctx_.restart();
      ctx_.run();
      sock_.reset();
      throw SocketError(asio::error::timed_out);
    }
    if (transferred) *transferred = count;
    if (result == asio::error::eof) return true;
    if (result) {
      sock_.reset();
      throw SocketError(result);
    }
    return false;
  }

  std::chrono::milliseconds limit_;
  asio::io_context ctx_;
  std::optional<tcp::socket> sock_;
};

}  // namespace

std::string_view reply_line(std::string_view received) {
  return received.substr(0, received.find('\n'));
}

Json parse_reply(std::string_view line) {
  // A reply we cannot read counts as an empty object; callers read missing fields as defaults.
  Json reply = read_json(utf8_replace_invalid(line));
  if (reply.is_discarded()) return Json::object();
  return reply;
}

Json parse_reply_strict(std::string_view line) {
  if (line.empty()) throw std::runtime_error("the remote script sent no reply");
  if (!utf8_valid(line)) throw std::runtime_error("the remote script's reply is not valid UTF-8");
  Json reply = read_json(line);
  if (reply.is_discarded()) {
    [[maybe_unused]] const Json whole =
        Json::parse(line);  // throws the parser's own account of what is wrong
    throw std::runtime_error("the remote script's reply nests too deeply");
  }
  return reply;
}

struct Bridge::Impl {
  Impl(std::string h, int p, std::chrono::milliseconds limit)
      : host(std::move(h)), port(p), channel(limit) {}
  std::string host;
  int port;
  Channel channel;
};

Bridge::Bridge(std::chrono::milliseconds limit, std::string host, int port)
    : impl_(std::make_unique<Impl>(std::move(host), choose_port(port), limit)) {}

Bridge::~Bridge() { close(); }

void Bridge::open() {
  impl_->channel.close();
  impl_->channel.connect(impl_->host, impl_->port);
}

void Bridge::close() noexcept { impl_->channel.close(); }

bool Bridge::is_open() const { return impl_->channel.is_open(); }

const std::string& Bridge::host() const { return impl_->host; }

int Bridge::port() const { return impl_->port; }

Json Bridge::send(const Json& action, const Json& args) {
  Json command = Json::object();
  command["action"] = action;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) command[key] = value;
  }
  return parse_reply(impl_->channel.exchange(command));
}

Json Bridge::batch(const Json& commands) {
  const Json reply = send("batch", Json{{"commands", commands}});
  if (reply.is_object() && reply.contains("status") && reply["status"] == "ok") {
    return reply.contains("results") ? reply["results"] : Json::array();
  }
  // A remote script without batches, or one that reported anything but "ok": one by one.
  Json replies = Json::array();
  for (const auto& command : commands) {
    Json action = nullptr;
    Json args = Json::object();
    if (command.is_object()) {
      for (const auto& [key, value] : command.items()) {
        if (key == "action")
          action = value;
        else
          args[key] = value;
      }
    }
    replies.push_back(send(action, args));
  }
  return replies;
}

struct OneShot::Impl {
  explicit Impl(std::chrono::milliseconds limit) : channel(limit) {}
  Channel channel;
};

OneShot::OneShot(std::chrono::milliseconds limit, int port) : impl_(std::make_unique<Impl>(limit)) {
  impl_->channel.connect("127.0.0.1", port);
}

OneShot::~OneShot() { impl_->channel.close(); }

Json OneShot::cmd(const Json& command) {
  return parse_reply_strict(impl_->channel.exchange(command));
}

}  // namespace orvane::live
