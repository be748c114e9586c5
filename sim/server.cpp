/*
 * Runs the simulator as a TCP program. run_sim reads the options, builds the song and its LiveSim,
 * optionally starts the console page, and hands over to Server, which accepts connections and
 * gives each a detached thread in serve. That thread reads newline-ended commands, records them,
 * passes them to the one LiveSim that the connections share and writes back a line for each. The
 * threads hold references to objects in run_sim's frame, so that frame must stay alive while they
 * run. A stop signal therefore ends the process directly instead of unwinding it.
 */
#include "server.h"

#include <signal.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "http_view.h"
#include "live_sim.h"

namespace orvane::sim {

namespace {

using asio::ip::tcp;

// A command line longer than this cannot be one of ours; the connection is answered and closed.
constexpr std::size_t MAX_LINE = 16 * 1024 * 1024;

const char* const USAGE =
    "usage: orvane_live_sim [--port N] [--latency-ms N] [--no-batch] [--record FILE]\n"
    "                       [--close-after N] [--garbage-after N] [--tracks NAME[:midi],...]\n"
    "                       [--picture-at-exit] [--http PORT]\n";

// Guards stdout, which both the Server and the callback given to LiveSim write to, so that texts
// do not mix.
std::mutex out_mu;

void print(const std::string& text) {
  std::lock_guard lock(out_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Piped output is normally buffered in blocks; without the flush a parent process could wait
  // long for the listening line.
  std::fflush(stdout);
}

// Accepts digits alone, so signs and spaces fail, and at most nine of them, so std::stol cannot
// overflow. When the number is above max, out has already been written although the result is
// false.
bool whole_number(const std::string& s, long max, long& out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = std::stol(s);
  return out <= max;
}

// Every command line received, in arrival order, flushed line by line.
class Recorder {
 public:
  explicit Recorder(const std::string& path) {
    if (!path.empty()) file_.open(path, std::ios::binary | std::ios::trunc);
  }
  bool ok() const { return !file_.is_open() || file_.good(); }
  // The lock keeps lines from different connections whole. The flush per line matters because the
  // process ends through std::_Exit, which runs no destructor that would flush the stream.
  void write(long connection, std::string_view line) {
    if (!file_.is_open()) return;
    std::lock_guard lock(mu_);
    file_ << connection << '\t' << line << '\n';
    file_.flush();
  }

 private:
  std::mutex mu_;
  std::ofstream file_;
};

// Serves one connection with blocking calls on its own thread, so the latency sleep holds up this
// client alone. The socket calls use an error code, since an exception leaving a detached thread
// would end the whole process.
void serve(tcp::socket sock, long connection, LiveSim& sim, const ServerOptions& o,
           Recorder& record) {
  asio::streambuf buf(MAX_LINE);
  long count = 0;
  std::error_code ec;
  for (;;) {
    const std::size_t n = asio::read_until(sock, buf, '\n', ec);
    // read_until reports not_found when the buffer has reached MAX_LINE without a newline.
    if (ec == asio::error::not_found) {
      const std::string reply =
          to_wire(Json{{"status", "error"}, {"error", "command line too long"}}) + "\n";
      asio::write(sock, asio::buffer(reply), ec);
      break;
    }
    if (ec) break;  // the client went; an unfinished last line is no command
    // n counts up to and including the newline, and the buffer may hold more. With "ab\ncd" n is
    // 3: the line is "ab", three bytes are consumed and "cd" waits for the next pass.
    const auto begin = asio::buffers_begin(buf.data());
    const std::string line(begin, begin + std::ptrdiff_t(n - 1));
    buf.consume(n);
    ++count;
    record.write(connection, line);
    // Comes after the recording and before the handling, so the command that triggers the close is
    // in the record but never reaches the simulator. Zero turns this off.
    if (o.close_after && count == o.close_after) break;
    if (o.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.latency_ms));
    // The command is run even when its reply is then replaced by garbage.
    const Json reply = sim.handle_line(line);
    const std::string out =
        o.garbage_after && count == o.garbage_after ? GARBAGE_REPLY : to_wire(reply) + "\n";
    asio::write(sock, asio::buffer(out), ec);
    if (ec) break;
  }
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

class Server {
 public:
  Server(const ServerOptions& o, LiveSim& sim, Recorder& record)
      : o_(o), sim_(sim), record_(record), acceptor_(ctx_), signals_(ctx_, SIGINT, SIGTERM) {}

  // Each set-up step runs only if the ones before it succeeded, so ec keeps the first failure for
  // the message.
  int run() {
    std::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), asio::ip::port_type(o_.port));
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::cerr << "orvane_live_sim: cannot listen on 127.0.0.1:" << o_.port << ": " << ec.message()
                << "\n";
      return 1;
    }
    // The handler runs on the thread inside ctx_.run(). An error here means that the wait was
    // cancelled, not that a signal came.
    signals_.async_wait([this](std::error_code e, int) {
      if (e) return;
      if (o_.picture_at_exit) print(sim_.picture());
      std::fflush(nullptr);
      std::_Exit(0);  // connection threads may still block in reads; nothing is left to save
    });
    accept();
    // Asks the acceptor for its port, because with --port 0 the system picks one.
    print("orvane_live_sim listening on 127.0.0.1:" +
          std::to_string(acceptor_.local_endpoint().port()) + "\n");
    ctx_.run();
    return 0;
  }

 private:
  // Queues one accept and queues the next from its own handler, even after a failed one. There is
  // thus always work pending, which keeps ctx_.run() from returning.
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, tcp::socket sock) {
      if (!ec) {
        // Needs no lock, as only the thread in ctx_.run() touches the counter. The first
        // connection is number 1.
        const long connection = ++connections_;
        std::thread(serve, std::move(sock), connection, std::ref(sim_), std::cref(o_),
                    std::ref(record_))
            .detach();
      }
      accept();
    });
  }

  const ServerOptions& o_;
  LiveSim& sim_;
  Recorder& record_;
  // Must stay declared before the acceptor and the signal set, which are constructed from it.
  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  long connections_ = 0;
};

}  // namespace

std::optional<ServerOptions> parse_options(const std::vector<std::string>& args,
                                           std::string& error) {
  ServerOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves i past it, so the loop does not read it again as an
    // option.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    const auto number = [&](long max, long& out) {
      const auto v = value();
      if (v && whole_number(*v, max, out)) return true;
      error = a + " needs a whole number" + (v ? ", not \"" + *v + "\"" : "");
      return false;
    };
    const auto fail = [&](std::string why) {
      error = std::move(why);
      return std::nullopt;
    };
    long n = 0;
    if (a == "--port") {
      if (!number(65535, n)) return std::nullopt;
      o.port = int(n);
    } else if (a == "--latency-ms") {
      if (!number(600000, n)) return std::nullopt;
      o.latency_ms = int(n);
    } else if (a == "--close-after") {
      if (!number(999999999, o.close_after)) return std::nullopt;
    } else if (a == "--garbage-after") {
      if (!number(999999999, o.garbage_after)) return std::nullopt;
    } else if (a == "--http") {
      if (!number(65535, n)) return std::nullopt;
      o.http_port = int(n);
    } else if (a == "--no-batch") {
      o.batch = false;
    } else if (a == "--picture-at-exit") {
      o.picture_at_exit = true;
    } else if (a == "--record") {
      const auto v = value();
      if (!v || v->empty()) return fail("--record needs a file");
      o.record = *v;
    } else if (a == "--tracks") {
      const auto v = value();
      if (!v) return fail("--tracks needs NAME[:audio|:midi],...");
      std::size_t start = 0;
      // The inclusive bound makes "A," fail on its empty last item. For "Bass:midi,Drums" the
      // first pass takes "Bass" as midi and sets start to 10, the second takes "Drums" as audio,
      // and start then lies past the end.
      while (start <= v->size()) {
        const std::size_t comma = std::min(v->find(',', start), v->size());
        std::string item = v->substr(start, comma - start), type = "audio";
        // The last colon splits, so a name may contain colons if a type follows: "A:B:midi" is the
        // track "A:B".
        const auto colon = item.rfind(':');
        if (colon != std::string::npos) {
          type = item.substr(colon + 1);
          item.resize(colon);
        }
        if (item.empty() || (type != "audio" && type != "midi"))
          return fail("--tracks needs NAME[:audio|:midi],...");
        o.tracks.emplace_back(item, type);
        start = comma + 1;
      }
    } else {
      return fail("unknown option " + a);
    }
  }
  return o;
}

// Returns 2 for a wrong command line and 1 when start-up fails.
int run_sim(const std::vector<std::string>& args) {
  std::string error;
  const auto options = parse_options(args, error);
  if (!options) {
    std::cerr << "orvane_live_sim: " << error << "\n" << USAGE;
    return 2;
  }
#ifdef SIGPIPE
  ::signal(SIGPIPE, SIG_IGN);
#endif
  Recorder record(options->record);
  if (!record.ok()) {
    std::cerr << "orvane_live_sim: cannot write " << options->record << "\n";
    return 1;
  }
  Song song = make_song();
  // Tracks are added before the song is moved into the LiveSim below, after which this variable
  // must not be used.
  for (const auto& [name, type] : options->tracks) song.tracks.push_back(make_track(name, type));
  LiveSim sim({options->batch, [](const std::string& text) { print(text); }}, std::move(song));
  // Declared after sim, which its callback reads by reference, so that it is destroyed first.
  std::optional<HttpView> http;
  if (options->http_port) {
    try {
      http.emplace(options->http_port, default_web_dir(), [&sim] { return to_wire(sim.state()); });
    } catch (const std::exception& e) {
      std::cerr << "orvane_live_sim: " << e.what() << "\n";
      return 1;
    }
    print("console page: " + http->url() + "\n");
  }
  return Server(*options, sim, record).run();
}

}  // namespace orvane::sim
