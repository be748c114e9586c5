#include "common/paths.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path resource_dir() {
  static const fs::path dir = [] {
    const fs::path exe = exe_dir();
    // A macOS application bundle (Name.app/Contents/MacOS) keeps the data beside the bundle.
    const fs::path contents = exe.parent_path();
    if (exe.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".app") {
      return contents.parent_path().parent_path();
    }
    return exe;
  }();
  return dir;
}

fs::path plugin_dir() { return (resource_dir().parent_path() / "desktop_app").lexically_normal(); }

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace orvane
