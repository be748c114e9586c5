// The simulator without its HTTP view, for builds where the HTTP library is not at hand (the
// Windows cross build): --http reports that it is missing, everything else works.
#include <stdexcept>

#include "common/paths.h"
#include "http_view.h"

namespace orvane::sim {

struct HttpView::Impl {};

HttpView::HttpView(int, const std::filesystem::path&, StateJson, const std::string&) {
  throw std::runtime_error("this build has no console page (--http)");
}

HttpView::~HttpView() = default;
int HttpView::port() const { return 0; }
std::string HttpView::url() const { return {}; }

std::filesystem::path default_web_dir() { return resource_dir() / "web"; }

}  // namespace orvane::sim
