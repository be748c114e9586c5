// Chat messages through `handle` after a good handshake: the input, split at NUL bytes, gives the
// payloads of the text messages (alternately masked and not; in one, two or three fragments). The
// services and the build runner are stand-ins that answer at once, so the answers can be foretold
// message by message.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "common/text.h"
#include "fuzz_connection.h"
#include "reference_text.h"

using namespace orvane;

namespace {

const chat::Services SERVICES{
    [] {
      return Json{{"tracks", Json::array()}};
    },
    [](const std::string& name, const std::string&, std::span<char>) {
      return Json{{"ok", true}, {"name", name}};
    },
    [](const Json&, chat::Connection& conn) {
      chat::send_text(conn, Json{{"type", "done"}});
    },
};

std::string client_frame(std::string_view payload, bool masked) {
  std::string f{static_cast<char>(0x81)};
  const char mask = masked ? static_cast<char>(0x80) : 0;
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(mask | n));
  } else {
    f.push_back(static_cast<char>(mask | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  }
  const std::string key = "k3y!";
  if (masked) f += key;
  const std::size_t head = f.size();
  f.append(payload);
  for (std::size_t i = 0; masked && i < n; ++i) f[head + i] ^= key[i % 4];
  return f;
}

// The message in `pieces` fragments: a text frame without FIN, then continuation frames.
std::string client_message(std::string_view payload, bool masked, std::size_t pieces) {
  std::string out;
  const std::size_t step = payload.size() / pieces;
  for (std::size_t k = 0; k < pieces; ++k) {
    const bool last = k + 1 == pieces;
    std::string f =
        client_frame(payload.substr(k * step, last ? std::string_view::npos : step), masked);
    f[0] = static_cast<char>((last ? 0x80 : 0) | (k == 0 ? 1 : 0));
    out += f;
  }
  return out;
}

// The "type" of each answer the payloads must draw, in order; stops where the connection ends.
std::vector<std::string> foretell(const std::vector<std::string_view>& payloads) {
  std::vector<std::string> out;
  for (const auto p : payloads) {
    if (!utf8_valid(p)) continue;
    const Json msg = read_json(fuzz::reference_text(p));
    if (msg.is_discarded()) continue;
    if (!msg.is_object()) break;
    const auto tok = msg.find("token");
    if (tok == msg.end() || *tok != chat::token()) {
      out.push_back("error");
      continue;
    }
    const auto t = msg.find("type");
    const std::string type = t != msg.end() && t->is_string() ? t->get<std::string>() : "";
    if (type == "hello") {
      out.push_back("ready");
    } else if (type == "scan") {
      out.push_back("scanned");
    } else if (type == "upload_fx") {
      out.push_back("uploaded");  // fields that are no text are a failed upload
    } else if (type == "build" || type == "build_arrangement") {
      out.push_back("done");
    } else {
      out.push_back("error");
    }
  }
  return out;
}

// The payloads of the server's frames, each checked to be one whole unmasked text frame.
std::vector<std::string> server_payloads(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    FUZZ_CHECK(bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x81);
    std::uint64_t len = static_cast<unsigned char>(bytes[1]);
    FUZZ_CHECK(len < 128);
    std::size_t head = 2;
    if (len >= 126) {
      const std::size_t ext = len == 126 ? 2 : 8;
      FUZZ_CHECK(bytes.size() >= 2 + ext);
      len = 0;
      for (std::size_t i = 0; i < ext; ++i)
        len = (len << 8) | static_cast<unsigned char>(bytes[2 + i]);
      head += ext;
    }
    FUZZ_CHECK(bytes.size() - head >= len);
    out.emplace_back(bytes.substr(head, len));
    bytes.remove_prefix(head + len);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_log();
  chat::set_build_runner([](const Json& kind, chat::Connection& conn) {
    chat::send_text(conn, Json{{"type", "done"}, {"kind", kind}});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> payloads;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && payloads.size() < 64) {
    const auto nul = rest.find('\0');
    payloads.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }

  std::string stream =
      "GET / HTTP/1.1\r\nOrigin: http://localhost\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const std::size_t request = stream.size();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    stream += client_message(payloads[i], i % 2, 1 + i % 3);
  }
  fuzz::FuzzConnection conn(stream, 997, request);

  chat::handle(conn, SERVICES);
  FUZZ_CHECK(conn.closed);

  const std::string http_end = "\r\n\r\n";
  const auto body = conn.written.find(http_end);
  FUZZ_CHECK(body != std::string::npos);
  std::vector<std::string> types;
  for (const auto& p : server_payloads(std::string_view(conn.written).substr(body + 4))) {
    for (const unsigned char c : p) FUZZ_CHECK(c < 0x80);
    const Json msg = Json::parse(p, nullptr, false);
    FUZZ_CHECK(msg.is_object() && !msg.empty() && msg.begin().key() == "type");
    types.push_back(msg["type"].get<std::string>());
  }
  if (types != foretell(payloads)) {
    std::fprintf(stderr, "answers:");
    for (const auto& t : types) std::fprintf(stderr, " %s", t.c_str());
    std::fprintf(stderr, "\nforetold:");
    for (const auto& t : foretell(payloads)) std::fprintf(stderr, " %s", t.c_str());
    std::fprintf(stderr, "\nwritten: %s\n", conn.written.c_str());
    fuzz::fail("the answers differ from those foretold");
  }
  return 0;
}
