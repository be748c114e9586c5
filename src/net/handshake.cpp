#include "net/handshake.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/config.h"
#include "common/sha1.h"
#include "common/text.h"
#include "net/log.h"
#include "net/relay_page.h"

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

void answer_plain(Connection& conn, std::string_view request_line, const Headers& headers) {
  static const std::vector<std::string> NONE;
  const auto host = headers.find("host");
  const auto& hosts = host == headers.end() ? NONE : host->second;
  const PlainAnswer answer = plain_answer(request_line, hosts, conn.local_port());
  conn.write_all(answer.bytes);
  if (answer.host_refused) {
    std::string shown;
    for (const auto& value : hosts) shown += (shown.empty() ? "" : ", ") + value;
    log_line("  rejected Host: " + log_text(shown));
  }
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

  const std::string_view head = std::string_view(request).substr(0, end);
  const auto headers = parse_headers(head);
  // A request that does not try to open a WebSocket is plain HTTP: the relay page, or a refusal.
  if (!headers.contains("sec-websocket-key") && !headers.contains("upgrade")) {
    answer_plain(conn, head.substr(0, head.find("\r\n")), headers);
    return false;
  }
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

}  // namespace orvane::chat
