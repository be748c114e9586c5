// The one page the chat's listener serves besides the WebSocket: GET /connect, a small relay
// that a page served over HTTPS opens in a popup when its browser will not let it reach the
// loopback address itself (WebKit blocks ws:// from an https:// page as mixed content). The
// relay, being on loopback, opens the chat's WebSocket and passes text between it and the
// window that opened it, for the demo site's origins only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::chat {

inline constexpr std::string_view RELAY_PATH = "/connect";

// The relay's script, inline in its page; the page's Content-Security-Policy pins it by its
// SHA-256 (RELAY_SCRIPT_HASH), so no other script can run there.
extern const std::string_view RELAY_SCRIPT;
extern const std::string_view RELAY_SCRIPT_HASH;  // Base64 of the script's SHA-256

// The page itself: the script above, with the site's host name as data in the markup.
std::string relay_html();

// The Content-Security-Policy of the page served by the listener on `port`.
std::string relay_policy(unsigned short port);

// The whole answer (status line, headers, body) to a request that is not a WebSocket opening,
// for a listener on `port`. `request_line` is the request's first line, `hosts` the values of
// its Host headers. The Host must be exactly 127.0.0.1:port or localhost:port, which a page
// that reached us through DNS rebinding cannot send; then GET /connect gets the page, another
// method on it 405 and any other path 404. The connection is closed after the answer.
struct PlainAnswer {
  std::string bytes;
  bool host_refused = false;  // the answer is the 403 for a Host we do not serve
};
PlainAnswer plain_answer(std::string_view request_line, const std::vector<std::string>& hosts,
                         unsigned short port);

}  // namespace orvane::chat
