// The relay page as a browser gets it: the answer's bytes through the handshake step and from
// the listener on a socket, the refusals, and the policy's pin on the page's own script.
#include "net/relay_page.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "common/config.h"
#include "net/handshake.h"
#include "net/log.h"
#include "support/fake_connection.h"
#include "support/raw_client.h"
#include "support/running_server.h"

namespace orvane::chat::test {

using namespace std::chrono_literals;
namespace {

// Guards log_lines; both functions below take it, so lines may be kept and looked up from
// different threads.
std::mutex log_mu;
std::vector<std::string> log_lines;

// Copies the line, so the view has to last only for the call.
void keep_log(std::string_view line) {
  std::lock_guard lock(log_mu);
  log_lines.emplace_back(line);
}

// Compares whole lines, the two leading spaces included. The list is not emptied between cases,
// which works because the lines expected in the table of refusals all differ.
bool logged(const std::string& line) {
  std::lock_guard lock(log_mu);
  return std::find(log_lines.begin(), log_lines.end(), line) != log_lines.end();
}

// `status` is the whole first line, "HTTP/1.1 " included. A header sent twice keeps only its last
// value in `headers` but appears twice in `names`, so the size of `names` gives repeats away.
// Names are kept in the case they were sent.
struct Response {
  std::string status;
  std::map<std::string, std::string> headers;
  std::vector<std::string> names;  // in the order sent
  std::string body;
};

// Splits an answer at its first blank line. An answer without one, an empty one included, throws,
// which fails the test that asked for it.
Response parse(const std::string& bytes) {
  Response r;
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no blank line in: " + bytes);
  // The head stops before the blank line, so its last header has no CRLF behind it; the loop below
  // relies on that to end.
  std::string_view head(bytes.data(), end);
  auto eol = head.find("\r\n");
  r.status = std::string(head.substr(0, eol));
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    // On the last header this finds npos: substr then takes all that is left, and the loop
    // condition ends the walk after this header has been stored.
    eol = head.find("\r\n");
    const auto line = head.substr(0, eol);
    const auto colon = line.find(": ");
    r.names.emplace_back(line.substr(0, colon));
    r.headers[r.names.back()] = std::string(line.substr(colon + 2));
  }
  // Skips the four bytes of the blank line and takes everything after them, so comparing
  // Content-Length with the body's size shows missing as well as surplus bytes.
  r.body = bytes.substr(end + 4);
  return r;
}

// Computes the hash independently of the constant in the code under test. A SHA-256 digest of 32
// bytes becomes 44 characters of Base64, the last of them padding.
std::string sha256_base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  // Room for the longest digest OpenSSL knows, at four characters for every three bytes begun, and
  // one more for the NUL that EVP_EncodeBlock writes but does not count in its result.
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int len = EVP_EncodeBlock(out, digest, static_cast<int>(n));
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
}

// `host_lines` goes in unchanged, so each line in it must end in CRLF. It may be empty, hold
// several Host lines or carry other headers, as the WebSocket cases do.
std::string get(const std::string& target, const std::string& host_lines,
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\n" + host_lines + "Accept: text/html\r\n\r\n";
}

// What the handshake step writes for `request` on a connection whose listener is on 9011.
std::string answer_to(const std::string& request, bool* passed = nullptr) {
  FakeConnection conn({request});
  const bool ok = handshake(conn);
  // True if either the return value or the connection's own flag reports a handshake, so a test
  // that expects false rules out both.
  if (passed) *passed = ok || conn.handshake_passed;
  return conn.written;
}

// Checks an answer that carries the page, header by header, for a listener on `port`.
void expect_page(const std::string& bytes, int port) {
  const Response r = parse(bytes);
  EXPECT_EQ(r.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, relay_html());
  EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.headers.at("Content-Type"), "text/html; charset=utf-8");
  // The expected policy takes its hash from the script itself, not from RELAY_SCRIPT_HASH, so an
  // outdated constant fails here as well.
  EXPECT_EQ(r.headers.at("Content-Security-Policy"),
            "default-src 'none'; script-src 'sha256-" + sha256_base64(RELAY_SCRIPT) +
                "'; connect-src ws://127.0.0.1:" + std::to_string(port) +
                "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(r.headers.at("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.headers.at("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.headers.at("Cache-Control"), "no-store");
  EXPECT_EQ(r.headers.at("Connection"), "close");
  // The seven headers are the ones checked above; an extra or repeated one would raise the count.
  EXPECT_EQ(r.names.size(), 7u) << bytes.substr(0, bytes.find("\r\n\r\n"));
}

TEST(RelayPage, PolicyPinsTheScriptThePageCarriesAndNoOther) {
  EXPECT_EQ(sha256_base64(RELAY_SCRIPT), RELAY_SCRIPT_HASH)
      << "the script changed: put its new hash in RELAY_SCRIPT_HASH";
  const std::string html = relay_html();
  // Script and tags are searched for as one string, because the browser hashes exactly what stands
  // between the tags.
  const std::string tag = "<script>" + std::string(RELAY_SCRIPT) + "</script>";
  ASSERT_NE(html.find(tag), std::string::npos);
  // The first and the last opening tag are at the same place only if there is a single one.
  EXPECT_EQ(html.find("<script"), html.rfind("<script")) << "one script only";
  // The site's name reaches the script as data, never as script text.
  EXPECT_NE(html.find("data-site=\"" + std::string(SITE_HOST) + "\""), std::string::npos);
  // With the host name in the script, a build with another setting would need another hash.
  EXPECT_EQ(RELAY_SCRIPT.find(SITE_HOST), std::string_view::npos);
}

TEST(RelayPage, GetConnectWithALoopbackHostGetsThePageAndNoHandshake) {
  for (const char* host : {"127.0.0.1:9011", "localhost:9011"}) {
    // Starts as true, so the check below holds only if answer_to has set it to false.
    bool passed = true;
    const std::string bytes =
        answer_to(get("/connect", "Host: " + std::string(host) + "\r\n"), &passed);
    SCOPED_TRACE(host);
    expect_page(bytes, 9011);
    EXPECT_FALSE(passed);
  }
}

TEST(RelayPage, OtherRequestsAreRefused) {
  // The first six rows vary the Host: a foreign name, another port, no port, capitals, a second
  // Host, none at all. The others send an accepted Host with a wrong path, a wrong method or a
  // request line without spaces. A null `logged` means the log is not checked for that row, not
  // that it must be empty.
  const struct {
    std::string request;
    const char* status;
    const char* logged;  // the "  rejected Host:" line, or nullptr
  } cases[] = {
      {get("/connect", "Host: evil.example:9011\r\n"), "403 Forbidden",
       "  rejected Host: evil.example:9011"},
      {get("/connect", "Host: 127.0.0.1:9012\r\n"), "403 Forbidden",
       "  rejected Host: 127.0.0.1:9012"},
      {get("/connect", "Host: 127.0.0.1\r\n"), "403 Forbidden", "  rejected Host: 127.0.0.1"},
      {get("/connect", "Host: LOCALHOST:9011\r\n"), "403 Forbidden",
       "  rejected Host: LOCALHOST:9011"},
      {get("/connect", "Host: 127.0.0.1:9011\r\nHost: evil.example\r\n"), "403 Forbidden",
       "  rejected Host: 127.0.0.1:9011, evil.example"},
      {get("/connect", ""), "403 Forbidden", "  rejected Host: "},
      {get("/", "Host: 127.0.0.1:9011\r\n"), "404 Not Found", nullptr},
      {get("/connect/", "Host: 127.0.0.1:9011\r\n"), "404 Not Found", nullptr},
      {get("/connect?x=1", "Host: 127.0.0.1:9011\r\n"), "404 Not Found", nullptr},
      {get("/favicon.ico", "Host: localhost:9011\r\n"), "404 Not Found", nullptr},
      {get("/connect", "Host: 127.0.0.1:9011\r\n", "POST"), "405 Method Not Allowed", nullptr},
      {get("/connect", "Host: 127.0.0.1:9011\r\n", "HEAD"), "405 Method Not Allowed", nullptr},
      {get("/connect", "Host: 127.0.0.1:9011\r\n", "get"), "405 Method Not Allowed", nullptr},
      {"GET/connect\r\nHost: 127.0.0.1:9011\r\n\r\n", "400 Bad Request", nullptr},
  };
  // The mirror is set for this test alone and put back to null at its end, so that later tests do
  // not add to the list.
  set_log_mirror(keep_log);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    bool passed = true;
    const Response r = parse(answer_to(c.request, &passed));
    EXPECT_FALSE(passed);
    EXPECT_EQ(r.status, std::string("HTTP/1.1 ") + c.status);
    // `status` serves twice: a refusal's body is the status text again with a newline.
    EXPECT_EQ(r.body, std::string(c.status) + "\n");
    EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.headers.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers.at("Connection"), "close");
    EXPECT_EQ(r.headers.at("X-Content-Type-Options"), "nosniff");
    // The policy belongs to the page; refusals are plain text and go without it.
    EXPECT_EQ(r.headers.count("Content-Security-Policy"), 0u);
    EXPECT_EQ(r.headers.count("Allow"), std::string(c.status).starts_with("405") ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged));
    }
  }
  set_log_mirror(nullptr);
}

TEST(RelayPage, AWebSocketOpeningIsDecidedAsBeforeWhateverItsPath) {
  const std::string key = "Sec-WebSocket-Key: " + SAMPLE_KEY + "\r\n";
  // The opening on /connect, even with a Host no page should send, is a WebSocket's.
  EXPECT_EQ(answer_to(get("/connect", "Host: evil.example\r\nUpgrade: websocket\r\n" + key)),
            SAMPLE_RESPONSE);
  // Neither Host nor Upgrade is sent here: the key alone makes the request a WebSocket opening, so
  // the Host check of the plain answers does not apply.
  EXPECT_EQ(answer_to(get("/connect", key)), SAMPLE_RESPONSE);
  // An Upgrade without a key is a WebSocket opening that fails: silence, as ever.
  EXPECT_EQ(answer_to(get("/connect", "Host: 127.0.0.1:9011\r\nUpgrade: websocket\r\n")), "");
  EXPECT_EQ(answer_to(get("/", "Origin: https://evil.example\r\nUpgrade: websocket\r\n")), "");
}

// The listener on a free port answers with the port it listens on, and closes.
TEST(RelayPage, ListenerServesThePageForItsOwnPortThenCloses) {
  // The handshake's result is ignored and the connection closed either way, so the client sees the
  // stream end after whatever was written.
  RunningServer server({.handler = [](Connection& conn) {
    handshake(conn);
    conn.close();
  }});
  const std::string port = std::to_string(server.port());
  {
    RawClient c(server.port());
    c.send(get("/connect", "Host: 127.0.0.1:" + port + "\r\n"));
    std::string got;
    // The end of the stream marks the answer as complete; ASSERT stops the test here, since
    // parsing a partial answer would only fail in a more confusing way.
    ASSERT_TRUE(c.closed_by_peer(10s, &got));
    // Expects the port the system gave, so the Host check and the policy must both follow the
    // listener and not the 9011 of the tests above.
    expect_page(got, server.port());
  }
  {
    // The fixed port's Host is not this listener's.
    RawClient c(server.port());
    c.send(get("/connect", "Host: 127.0.0.1:9011\r\n"));
    std::string got;
    ASSERT_TRUE(c.closed_by_peer(10s, &got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 403 Forbidden\r\n")) << got;
  }
  {
    // A peer that keeps the connection open is closed all the same after the answer.
    RawClient c(server.port());
    // An unknown path is asked for under the localhost name, so this also shows that a refusal
    // ends the connection just as the page does.
    c.send(get("/nothing", "Host: localhost:" + port + "\r\nConnection: keep-alive\r\n"));
    std::string got;
    ASSERT_TRUE(c.closed_by_peer(10s, &got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 404 Not Found\r\n")) << got;
  }
}

}  // namespace
}  // namespace orvane::chat::test
