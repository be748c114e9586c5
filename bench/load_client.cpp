// bench_client: the load generator the benchmark driver runs against our bridge and its peers.
// Each mode prints one JSON object on standard output.
//   rtt PORT CONNS SECONDS TOKEN [raw]   "hello" -> "ready" round trips per second
//   upload PORT TOKEN MIB [KIB]           one "upload_fx", first byte sent to "uploaded"; with
//                                         KIB, sent in fragments of KIB KiB as Chromium does
//   write FILE MIB                        the bare cost of writing the decoded bytes
//   build PORT TOKEN KIND                 one build, "build" sent to "done" or "error"
//   latency PORT TOKEN KIND               delay of "tick <ns>" progress lines
//   replay PORT FILE                      a simulator record's command lines, one at a time
//   keys PORT KEYS                        a wrong-token message of KEYS distinct keys -> "bad
//   token" flood PORT CONNS MIB                  CONNS uploads of MIB MiB at once, each with a
//   wrong token
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/base64_encode.h"
#include "ws_client.h"

namespace orvane::bench {
namespace {

using nlohmann::json;

const std::string READY = R"({"type": "ready"})";

std::string hello(const std::string& token) {
  return json{{"token", token}, {"type", "hello"}}.dump(-1, ' ', true);
}

double seconds_since(std::int64_t t0) { return static_cast<double>(now_ns() - t0) / 1e9; }

// The raw peer answers the hello frame's bytes with the ready frame's bytes.
std::string ready_frame() {
  std::string f{static_cast<char>(0x81), static_cast<char>(READY.size())};
  return f + READY;
}

json rtt(int port, int conns, double seconds, const std::string& token, bool raw) {
  const std::string request = masked_frame(hello(token));
  const std::string expected = ready_frame();
  std::vector<std::unique_ptr<Socket>> sockets;
  for (int i = 0; i < conns; ++i) {
    sockets.push_back(std::make_unique<Socket>(port));
    if (!raw) ws_handshake(*sockets.back());
  }
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& s : sockets) {
    threads.emplace_back([&, sock = s.get()] {
      std::string reply(expected.size(), '\0');
      long n = 0;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      try {
        while (!stop.load(std::memory_order_relaxed)) {
          sock->send_all(request);
          if (raw) {
            sock->read_exact(reply.data(), reply.size());
            if (reply != expected) throw std::runtime_error("unexpected reply");
          } else if (const Frame f = read_frame(*sock); f.payload != READY) {
            throw std::runtime_error("unexpected reply: " + f.payload);
          }
          ++n;
        }
      } catch (const std::exception& e) {
        std::cerr << "bench_client: " << e.what() << "\n";
        ++failures;
      }
      total += n;
    });
  }
  const std::int64_t t0 = now_ns();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = seconds_since(t0);
  if (failures) throw std::runtime_error("round trips failed on some connections");
  return {{"round_trips", total.load()},
          {"seconds", elapsed},
          {"per_sec", static_cast<double>(total) / elapsed}};
}

// Deterministic bytes that do not compress: a stand-in for a recorded sample.
std::string sample_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// The message as a text frame without FIN and continuation frames of at most `piece` bytes.
std::string masked_fragments(std::string_view message, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const bool first = at == 0;
    const bool last = at + piece >= message.size();
    std::string f = masked_frame(message.substr(at, piece), first ? 1 : 0);
    if (!last) f[0] = static_cast<char>(f[0] & 0x7F);
    out += f;
  }
  return out;
}

json upload(int port, const std::string& token, std::size_t mib, std::size_t fragment_kib) {
  const std::string b64 = orvane::test::base64(sample_bytes(mib << 20));
  const std::string message = json{
      {"token", token},
      {"type", "upload_fx"},
      {"name", "bench-riser"},
      {"filename", "riser.wav"},
      {"data", b64}}.dump(-1, ' ', true);
  const std::string frame =
      fragment_kib ? masked_fragments(message, fragment_kib << 10) : masked_frame(message);
  Socket s(port);
  ws_handshake(s);
  const std::int64_t t0 = now_ns();
  s.send_all(frame);
  const Frame reply = read_frame(s);
  const double elapsed = seconds_since(t0);
  const json r = json::parse(reply.payload);
  if (r.value("type", "") != "uploaded" || !r.value("ok", false)) {
    throw std::runtime_error("upload refused: " + reply.payload);
  }
  return {{"seconds", elapsed}, {"base64_bytes", b64.size()}, {"message_bytes", message.size()}};
}

json bare_write(const std::string& path, std::size_t mib) {
  const std::string bytes = sample_bytes(mib << 20);
  const std::int64_t t0 = now_ns();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
    off += static_cast<std::size_t>(n);
  }
  // The bridge makes its file durable before it answers; so does this.
  ::fsync(fd);
  ::close(fd);
  return {{"seconds", seconds_since(t0)}};
}

json build_message(const std::string& token, const std::string& kind) {
  return {{"token", token}, {"type", "build"}, {"kind", kind}};
}

json build(int port, const std::string& token, const std::string& kind) {
  Socket s(port);
  ws_handshake(s);
  const std::int64_t t0 = now_ns();
  s.send_all(masked_frame(build_message(token, kind).dump(-1, ' ', true)));
  long progress = 0;
  while (true) {
    const json m = json::parse(read_frame(s).payload);
    const std::string type = m.value("type", "");
    if (type == "progress") {
      ++progress;
      continue;
    }
    json out{{"seconds", seconds_since(t0)}, {"end", type}, {"progress", progress}};
    if (type == "error") out["msg"] = m.value("msg", "");
    return out;
  }
}

json latency(int port, const std::string& token, const std::string& kind) {
  Socket s(port);
  ws_handshake(s);
  s.send_all(masked_frame(build_message(token, kind).dump(-1, ' ', true)));
  std::vector<double> us;
  std::string end;
  while (end.empty()) {
    const Frame f = read_frame(s);
    const std::int64_t arrived = now_ns();
    const json m = json::parse(f.payload);
    const std::string type = m.value("type", "");
    if (type != "progress") {
      end = type;
      break;
    }
    const std::string line = m.value("line", "");
    const auto at = line.find("tick ");
    if (at == std::string::npos) continue;
    us.push_back(static_cast<double>(arrived - std::stoll(line.substr(at + 5))) / 1e3);
  }
  if (us.empty()) throw std::runtime_error("no tick lines arrived (" + end + ")");
  std::sort(us.begin(), us.end());
  const auto pct = [&](double p) {
    return us[std::min(us.size() - 1,
                       static_cast<std::size_t>(p * static_cast<double>(us.size())))];
  };
  return {{"lines", us.size()},
          {"end", end},
          {"p50_us", pct(0.50)},
          {"p99_us", pct(0.99)},
          {"max_us", us.back()}};
}

json replay(int port, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    const auto tab = l.find('\t');
    lines.push_back(l.substr(tab == std::string::npos ? 0 : tab + 1) + "\n");
  }
  Socket s(port);
  const std::int64_t t0 = now_ns();
  for (const auto& l : lines) {
    s.send_all(l);
    s.read_line();
  }
  return {{"seconds", seconds_since(t0)}, {"exchanges", lines.size()}};
}

// The outside attack on key handling: many distinct keys and a token that is wrong.
json many_keys(int port, std::size_t keys) {
  std::string message = R"({"token": "wrong", "type": "hello")";
  for (std::size_t i = 0; i < keys; ++i) message += ", \"k" + std::to_string(i) + "\": 0";
  message += "}";
  Socket s(port);
  ws_handshake(s);
  const std::int64_t t0 = now_ns();
  s.send_all(masked_frame(message));
  const Frame reply = read_frame(s);
  if (json::parse(reply.payload).value("msg", "") != "bad token") {
    throw std::runtime_error("unexpected reply: " + reply.payload);
  }
  return {{"seconds", seconds_since(t0)}, {"message_bytes", message.size()}};
}

// Many large frames at once: the bridge holds some and lets the rest wait for room.
json flood(int port, int conns, std::size_t mib) {
  const std::string frame = masked_frame(json{
      {"token", "wrong"},
      {"type", "upload_fx"},
      {"data", orvane::test::base64(
                   sample_bytes(mib << 20))}}.dump());
  std::vector<std::unique_ptr<Socket>> socks;
  for (int i = 0; i < conns; ++i) {
    socks.push_back(std::make_unique<Socket>(port));
    ws_handshake(*socks.back());
  }
  const std::int64_t t0 = now_ns();
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (auto& s : socks) {
    threads.emplace_back([&, sock = s.get()] {
      sock->send_all(frame);
      if (json::parse(read_frame(*sock).payload).value("msg", "") == "bad token") ++refused;
    });
  }
  for (auto& t : threads) t.join();
  if (refused != conns) throw std::runtime_error("not every frame was answered");
  return {{"seconds", seconds_since(t0)}, {"frame_bytes", frame.size()}};
}

int run(const std::vector<std::string>& a) {
  const auto need = [&](std::size_t n) {
    if (a.size() < n) throw std::invalid_argument("missing arguments for " + a[0]);
  };
  need(1);
  json out;
  if (a[0] == "rtt") {
    need(5);
    out =
        rtt(std::stoi(a[1]), std::stoi(a[2]), std::stod(a[3]), a[4], a.size() > 5 && a[5] == "raw");
  } else if (a[0] == "upload") {
    need(4);
    out = upload(std::stoi(a[1]), a[2], std::stoul(a[3]), a.size() > 4 ? std::stoul(a[4]) : 0);
  } else if (a[0] == "write") {
    need(3);
    out = bare_write(a[1], std::stoul(a[2]));
  } else if (a[0] == "build") {
    need(4);
    out = build(std::stoi(a[1]), a[2], a[3]);
  } else if (a[0] == "latency") {
    need(4);
    out = latency(std::stoi(a[1]), a[2], a[3]);
  } else if (a[0] == "replay") {
    need(3);
    out = replay(std::stoi(a[1]), a[2]);
  } else if (a[0] == "keys") {
    need(3);
    out = many_keys(std::stoi(a[1]), std::stoul(a[2]));
  } else if (a[0] == "flood") {
    need(4);
    out = flood(std::stoi(a[1]), std::stoi(a[2]), std::stoul(a[3]));
  } else {
    throw std::invalid_argument("unknown mode " + a[0]);
  }
  std::cout << out.dump() << std::endl;
  return 0;
}

}  // namespace
}  // namespace orvane::bench

int main(int argc, char** argv) {
  try {
    return orvane::bench::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "bench_client: " << e.what() << "\n";
    return 1;
  }
}
