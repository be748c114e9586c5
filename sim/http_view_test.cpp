/*
 * Drives the HTTP view over real loopback connections. A fixture lays out a small page folder, a
 * view starts on port 0 so that the system picks a free port, and a client asks that port for
 * pages, state and config. The fixture is declared ahead of the view, so the view is destroyed
 * first.
 */
#include "http_view.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <system_error>

#include "common/config.h"
#include "support/harness.h"

namespace orvane::sim {
namespace {

using test::TempDir;
using test::write_file;

// secret.txt lies one level above the served folder, where a path that climbs out with ".." would
// reach it.
struct Page {
  TempDir root;
  std::filesystem::path web = root.path() / "web";
  Page() {
    std::filesystem::create_directories(web);
    write_file(web / "index.html", "<p>console</p>");
    write_file(web / "app.js", "export {};");
    write_file(root.path() / "secret.txt", "not for the page");
  }
};

TEST(HttpView, ServesThePageAFreshStateEachTimeAndTheConfig) {
  Page page;
  int calls = 0;
  HttpView view(0, page.web, [&] { return std::to_string(++calls); });
  httplib::Client client("127.0.0.1", view.port());

  auto index = client.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<p>console</p>");
  auto script = client.Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");

  // The body is the number of callback runs so far: "1" then "2" shows one run per request, where
  // a kept copy would repeat "1".
  for (const char* want : {"1", "2"}) {
    auto state = client.Get("/state.json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body, want);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(state->get_header_value("Cache-Control"), "no-store");
  }

  auto config = client.Get("/config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->body,
            std::string(R"({"bridge": "ws://127.0.0.1:9011", "token": ")") + DEFAULT_TOKEN + "\"}");
  EXPECT_EQ(view.url(), "http://127.0.0.1:" + std::to_string(view.port()) + "/");
}

TEST(HttpView, ServesNothingOutsideThePageFolder) {
  Page page;
  HttpView view(0, page.web, [] { return std::string("{}"); });
  httplib::Client client("127.0.0.1", view.port());
  for (const char* path :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/missing.html"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find("not for the page"), std::string::npos) << path;
  }
}

TEST(HttpView, AFailingStateIsAServerError) {
  Page page;
  // The lambda only throws, so its return type is spelled out; deduced as void, it would not
  // convert to StateJson.
  HttpView view(0, page.web, []() -> std::string { throw std::runtime_error("set is busy"); });
  httplib::Client client("127.0.0.1", view.port());
  auto res = client.Get("/state.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "set is busy");
}

TEST(HttpView, AMissingPageOrATakenPortFailsAtStart) {
  Page page;
  auto state = [] { return std::string("{}"); };
  EXPECT_THROW(HttpView(0, page.root.path() / "nowhere", state), std::runtime_error);
  // `first` stays alive and holds its port, so binding the same number again has to fail.
  HttpView first(0, page.web, state);
  EXPECT_THROW(HttpView(first.port(), page.web, state), std::system_error);
}

}  // namespace
}  // namespace orvane::sim
