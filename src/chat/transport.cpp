#include "chat/transport.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/config.h"
#include "common/sha1.h"
#include "common/text.h"

namespace orvane::chat {

namespace {

// Only spaces and tabs surround a header's name and value (RFC 9110's optional white space):
// other bytes are the peer's and stay in the value, where they make an Origin no rule allows.
std::string_view trim(std::string_view s) {
  constexpr std::string_view OWS = " \t";
  const auto b = s.find_first_not_of(OWS);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(OWS);
  return s.substr(b, e - b + 1);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each byte is one character of Latin-1; the text is written as UTF-8.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) append_utf8(out, c);
  return out;
}

// Each header name, lower-cased, with its values in the order of their lines.
using Headers = std::map<std::string, std::vector<std::string>>;

Headers parse_headers(std::string_view head) {
  Headers headers;
  bool request_line = true;
  while (true) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (!request_line) {
      if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        headers[lower_ascii(trim(line.substr(0, colon)))].emplace_back(
            trim(line.substr(colon + 1)));
      }
    }
    request_line = false;
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  return headers;
}

// The request's Origin, "" when it has none; nothing when it has more than one, which no browser
// sends: which of them to believe is not ours to guess. `shown` is what the log line shows.
std::optional<std::string> single_origin(const Headers& headers, std::string& shown) {
  const auto it = headers.find("origin");
  if (it == headers.end()) return "";
  for (const auto& value : it->second) shown += (shown.empty() ? "" : ", ") + value;
  if (it->second.size() > 1) return std::nullopt;
  return it->second.front();
}

bool loopback_with_port(std::string_view origin, std::string_view base) {
  if (!origin.starts_with(base)) return false;
  origin.remove_prefix(base.size());
  if (origin.size() < 2 || origin[0] != ':') return false;
  return std::all_of(origin.begin() + 1, origin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Byte i is XORed with key byte i mod 4; eight bytes at a time, as uploads run to megabytes.
void unmask(Payload& payload, const char* key) {
  unsigned char wide[8];
  for (int i = 0; i < 8; ++i) wide[i] = static_cast<unsigned char>(key[i % 4]);
  std::uint64_t mask;
  std::memcpy(&mask, wide, 8);
  std::size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, payload.data() + i, 8);
    word ^= mask;
    std::memcpy(payload.data() + i, &word, 8);
  }
  for (; i < payload.size(); ++i) payload.data()[i] ^= key[i % 4];
}

}  // namespace

bool origin_allowed(std::string_view origin) {
  const std::string site = std::string("https://") + SITE_HOST;
  const std::string www = std::string("https://www.") + SITE_HOST;
  if (origin.empty() || origin == site || origin == www) return true;
  for (std::string_view base : {"http://127.0.0.1", "http://localhost"}) {
    if (origin == base || loopback_with_port(origin, base)) return true;
  }
  return false;
}

std::string accept_value(std::string_view key) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const Sha1Digest digest = sha1(latin1_to_utf8(key) + GUID);
  // 20 bytes: six full groups of three, then two bytes and one pad character.
  std::string out;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    const std::size_t left = digest.size() - i;
    const unsigned v =
        digest[i] << 16 | (left > 1 ? digest[i + 1] << 8 : 0) | (left > 2 ? digest[i + 2] : 0);
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += left > 1 ? ALPHABET[v >> 6 & 63] : '=';
    out += left > 2 ? ALPHABET[v & 63] : '=';
  }
  return out;
}

bool handshake(Connection& conn) {
  constexpr std::string_view END = "\r\n\r\n";
  std::string request;
  std::size_t end = std::string::npos;
  char buf[1024];
  while (end == std::string::npos) {
    const std::size_t n = conn.read_some(buf, sizeof buf);
    if (n == 0) return false;
    const std::size_t from = request.size() < 3 ? 0 : request.size() - 3;
    request.append(buf, n);
    if (request.size() > MAX_REQUEST) return false;
    end = request.find(END, from);
  }

  const auto headers = parse_headers(std::string_view(request).substr(0, end));
  const auto key_it = headers.find("sec-websocket-key");
  if (key_it == headers.end() || key_it->second.back().empty()) return false;
  const std::string& key = key_it->second.back();

  std::string shown;
  const auto origin = single_origin(headers, shown);
  if (!origin || !origin_allowed(*origin)) {
    conn.write_all("HTTP/1.1 403 Forbidden\r\n\r\n");
    log_line("  rejected Origin: " + log_text(shown));
    return false;
  }

  // Passed before the peer can see it has: its place is then that of a chat yet to speak.
  conn.handshake_done();
  conn.write_all(
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_value(key) + "\r\n\r\n");
  return true;
}

std::optional<std::string> recvn(Connection& conn, std::uint64_t n) {
  // Large steps keep an upload of megabytes to a few reallocations; a step never exceeds what
  // has arrived so far, so a peer that announces much and sends little costs little.
  constexpr std::size_t STEP = 1024 * 1024;
  std::string out;
  while (out.size() < n) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(n - out.size(), std::max(STEP, out.size())));
    const std::size_t have = out.size();
    out.resize(have + want);
    std::size_t got = 0;
    while (got < want) {
      const std::size_t k = conn.read_some(out.data() + have + got, want - got);
      if (k == 0) return std::nullopt;
      got += k;
    }
  }
  return out;
}

FrameReader::FrameReader(Connection& conn, std::uint64_t max_payload, PayloadBudget* budget,
                         bool buffered)
    : conn_(conn), max_payload_(max_payload), budget_(budget) {
  if (buffered) buffer_.resize(16 * 1024);
}

bool FrameReader::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    if (at_ < end_) {
      const std::size_t k = std::min(n, end_ - at_);
      std::memcpy(out, buffer_.data() + at_, k);
      at_ += k;
      out += k;
      n -= k;
    } else if (n >= buffer_.size()) {
      // Large reads go straight to their destination.
      const std::size_t k = conn_.read_some(out, n);
      if (k == 0) return false;
      out += k;
      n -= k;
    } else {
      const std::size_t k = conn_.read_some(buffer_.data(), buffer_.size());
      if (k == 0) return false;
      at_ = 0;
      end_ = k;
    }
  }
  return true;
}

std::optional<Frame> FrameReader::next() {
  unsigned char head[2];
  if (!read_exact(reinterpret_cast<char*>(head), 2)) return std::nullopt;
  Frame frame;
  frame.opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t len = head[1] & 0x7F;
  if (len == 126 || len == 127) {
    unsigned char ext[8];
    const std::size_t n = len == 126 ? 2 : 8;
    if (!read_exact(reinterpret_cast<char*>(ext), n)) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
  }
  if (len > max_payload_) throw std::system_error(std::make_error_code(std::errc::message_size));
  char key[4];
  if (masked && !read_exact(key, 4)) return std::nullopt;
  frame.payload = Payload(static_cast<std::size_t>(len), budget_);
  if (!read_exact(frame.payload.data(), frame.payload.size())) return std::nullopt;
  if (masked) unmask(frame.payload, key);
  return frame;
}

std::optional<Frame> recv_frame(Connection& conn, std::uint64_t max_payload) {
  return FrameReader(conn, max_payload, &payload_budget(), false).next();
}

std::string text_frame(std::string_view payload) {
  const std::uint64_t n = payload.size();
  std::string out;
  out.reserve(n + 10);
  out.push_back(static_cast<char>(0x81));
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  out.append(payload);
  return out;
}

void send_text(Connection& conn, const Json& message) {
  try {
    conn.write_all(text_frame(to_wire(message)));
  } catch (...) {
    // Lost without notice; the connection's next read meets the broken stream.
  }
}

void send_pong(Connection& conn, std::string_view payload) {
  if (payload.size() > MAX_PING) {
    throw std::system_error(std::make_error_code(std::errc::message_size));
  }
  std::string frame{static_cast<char>(0x8A), static_cast<char>(payload.size())};
  frame.append(payload);
  conn.write_all(frame);
}

namespace {
void (*log_mirror)(std::string_view line) = nullptr;
}  // namespace

void set_log_mirror(void (*mirror)(std::string_view line)) { log_mirror = mirror; }

std::string log_text(std::string_view latin1) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : latin1) {
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

void log_line(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cout << line << '\n' << std::flush;
  if (log_mirror) log_mirror(line);
}

}  // namespace orvane::chat
