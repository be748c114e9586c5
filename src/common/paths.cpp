#include "common/paths.h"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {
// True when this user can create files in `folder`, which is made when missing.
bool can_write_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return false;
  // A name of its own, so that two programs deciding at once do not trip over each other.
  const fs::path probe = folder / fmt::format(".write-test~{:08x}", std::random_device{}());
  const bool ok = std::ofstream(probe, std::ios::binary).is_open();
  fs::remove(probe, ec);
  return ok;
}
}  // namespace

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

fs::path upload_dir(const fs::path& resource, const fs::path& user) {
  if (!fs::exists(resource / "installed-copy") && can_write_in(resource / "uploaded_fx")) {
    return resource / "uploaded_fx";
  }
  return user / "uploaded_fx";
}

fs::path upload_dir() {
  static const fs::path dir = [] {
    fs::path user;
    try {
      user = user_data_dir();
    } catch (const std::system_error&) {
      // No home folder to be found: only the resource folder is left, and an upload that cannot
      // be stored there answers with the system's own words.
      return resource_dir() / "uploaded_fx";
    }
    return upload_dir(resource_dir(), user);
  }();
  return dir;
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace orvane
