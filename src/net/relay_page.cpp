/*
 * Builds complete HTTP answers as strings. A request's Host values are checked first and its
 * request line after that, and the outcome is either the page or a short status text, both put
 * together by one helper that adds the common headers. The page and its policy are made anew for
 * each request from the build's host name, the script and the listener's port. The script's hash
 * is a constant, so script and hash must change together. Nothing here touches a socket or keeps
 * state between calls.
 */
#include "net/relay_page.h"

#include "common/config.h"

namespace orvane::chat {

namespace {

// Headers that every answer of ours carries; the page adds its policy.
constexpr std::string_view COMMON_HEADERS =
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n";

// `extra` is pasted in as it stands, so it must be empty or consist of whole header lines, each
// with its own CRLF; without that the next header would run into it.
std::string answer(std::string_view status, std::string_view type, std::string_view extra,
                   std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: ").append(type);
  // The length counts the bytes of the body alone: "404 Not Found" and its newline give 14.
  out.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
  // COMMON_HEADERS already ends its last line, so the lone CRLF after it is the blank line that
  // separates head and body.
  out.append(extra).append(COMMON_HEADERS).append("\r\n").append(body);
  return out;
}

std::string text_answer(std::string_view status, std::string_view extra = {}) {
  return answer(status, "text/plain; charset=utf-8", extra, std::string(status) + "\n");
}

// The host name is a build setting; it is escaped all the same, as any text put in markup.
std::string html_attribute(std::string_view s) {
  // One pass over the input, so the ampersands that the replacements bring in are not escaped a
  // second time. Both kinds of quote are replaced, so the result fits an attribute quoted either
  // way.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The script reads the site's host name from the page, so it stays the same text, and its hash
// the same, whatever the build's setting.
const std::string_view RELAY_SCRIPT = R"js(
(() => {
  "use strict";
  const site = document.documentElement.dataset.site;
  const ORIGINS = ["https://" + site, "https://www." + site];
  const state = document.getElementById("state");
  const opener = window.opener;
  if (!opener) {
    state.textContent = "Open this window from the Orvane demo page.";
    return;
  }
  const post = (message) => {
    for (const origin of ORIGINS) {
      try {
        opener.postMessage(message, origin);
      } catch (e) {}
    }
  };
  const socket = new WebSocket("ws://127.0.0.1:" + location.port + "/");
  let opened = false;
  let asked = 0;  // when the unanswered question went to the opener; 0 once it is answered
  const end = () => {
    socket.close();
    window.close();
  };
  socket.onopen = () => {
    opened = true;
    state.textContent = "Connected to Orvane Demo. Keep this window open while you chat.";
    post({ relay: "connected" });
  };
  socket.onmessage = (e) => {
    if (typeof e.data === "string") post({ relay: "message", text: e.data });
  };
  socket.onclose = () => {
    state.textContent = opened ? "The connection to Orvane Demo has closed." : "Orvane Demo refused the connection.";
    post({ relay: opened ? "closed" : "refused" });
  };
  window.addEventListener("message", (e) => {
    if (e.source !== opener || !ORIGINS.includes(e.origin)) return;
    if (typeof e.data === "string") {
      if (socket.readyState === WebSocket.OPEN) socket.send(e.data);
    } else if (e.data && e.data.relay === "close") {
      end();
    } else if (e.data && e.data.relay === "here") {
      asked = 0;
    }
  });
  // The page that opened us answers every question; once it has reloaded or gone to another
  // address nothing does, and the relay ends with it. A page busy for a moment (encoding a large
  // sample) keeps it.
  setInterval(() => {
    if (opener.closed || (asked && Date.now() - asked > 3000)) return end();
    if (!asked) {
      asked = Date.now();
      post({ relay: "there?" });
    }
  }, 250);
})();
)js";
// The hash covers every byte of the literal, including the newline after its opening parenthesis
// and the one before its closing. Even a changed space or comment in the script makes browsers
// refuse to run it until this value follows.
const std::string_view RELAY_SCRIPT_HASH = "VLrQCqXVKuFoW9TDes4AHqiShFJxZ6vpSZGF3+NgMQw=";

std::string relay_html() {
  std::string html =
      "<!doctype html>\n<html lang=\"en\" data-site=\"" + html_attribute(SITE_HOST) + "\">\n";
  html +=
      "<head>\n<meta charset=\"utf-8\">\n<title>Orvane Demo connection</title>\n</head>\n"
      "<body>\n<p id=\"state\">Connecting to Orvane Demo...</p>\n<script>";
  // The script must touch both tags: a newline or indent put between them would become part of the
  // text the browser hashes.
  html.append(RELAY_SCRIPT).append("</script>\n</body>\n</html>\n");
  return html;
}

// What is not named falls back to 'none', but frame-ancestors, base-uri and form-action have no
// such fallback and are spelled out. The connect-src address must match the one the script builds
// from location.port; a page loaded through localhost still connects to 127.0.0.1.
std::string relay_policy(unsigned short port) {
  return "default-src 'none'; script-src 'sha256-" + std::string(RELAY_SCRIPT_HASH) +
         "'; connect-src ws://127.0.0.1:" + std::to_string(port) +
         "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

// The first check to fail decides the answer, in the order Host, shape, path, method: a POST to an
// unknown path gets 404, not 405, and a malformed line with a foreign Host gets 403.
PlainAnswer plain_answer(std::string_view request_line, const std::vector<std::string>& hosts,
                         unsigned short port) {
  const std::string port_text = std::to_string(port);
  const auto ours = [&](std::string_view host) {
    for (std::string_view name : {"127.0.0.1:", "localhost:"}) {
      // The port is compared as text, so for port 9011 a Host ending in ":09011" is refused, as is
      // one with anything after the digits.
      if (host.starts_with(name) && host.substr(name.size()) == port_text) return true;
    }
    return false;
  };
  // A request without a Host gives an empty list and is refused here too; the size test comes
  // first so that hosts[0] exists when it is read.
  if (hosts.size() != 1 || !ours(hosts[0])) return {text_answer("403 Forbidden"), true};
  // METHOD SP target SP version; the version is not examined.
  const auto sp1 = request_line.find(' ');
  // A missing first space is passed on as npos, since npos + 1 would wrap to 0 and search from the
  // start again.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return {text_answer("400 Bad Request")};
  const std::string_view method = request_line.substr(0, sp1);
  // For "GET /connect HTTP/1.1" the spaces are at 3 and 12, so the target is the 8 characters from
  // 4 on.
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target != RELAY_PATH) return {text_answer("404 Not Found")};
  if (method != "GET") return {text_answer("405 Method Not Allowed", "Allow: GET\r\n")};
  const std::string csp = "Content-Security-Policy: " + relay_policy(port) + "\r\n";
  return {answer("200 OK", "text/html; charset=utf-8", csp, relay_html())};
}

}  // namespace orvane::chat
