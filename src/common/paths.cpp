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

Layout layout_for(const fs::path& exe_dir, bool installed_copy, const fs::path& user_data) {
  const fs::path user_uploads = user_data / "uploaded_fx";
  const fs::path contents = exe_dir.parent_path();
  if (exe_dir.filename() == "MacOS" && contents.filename() == "Contents" &&
      contents.parent_path().extension() == ".app") {
    return {contents / "Resources", contents / "PlugIns", {user_uploads}};
  }
  Layout layout{exe_dir, (exe_dir.parent_path() / "desktop_app").lexically_normal(), {}};
  if (!installed_copy) layout.uploads.push_back(exe_dir / "uploaded_fx");
  layout.uploads.push_back(user_uploads);
  return layout;
}

const Layout& program_layout() {
  static const Layout layout = [] {
    const fs::path exe = exe_dir();
    fs::path user;
    try {
      user = user_data_dir();
    } catch (const std::system_error&) {
      // No home folder to be found: uploads still never go into an installed copy or a bundle.
      user = fs::temp_directory_path() / "Orvane Demo";
    }
    std::error_code ec;
    return layout_for(exe, fs::exists(exe / "installed-copy", ec), user);
  }();
  return layout;
}

fs::path resource_dir() { return program_layout().resources; }

fs::path plugin_dir() { return program_layout().plugins; }

fs::path upload_dir(const Layout& layout) {
  for (std::size_t i = 0; i + 1 < layout.uploads.size(); ++i) {
    if (can_write_in(layout.uploads[i])) return layout.uploads[i];
  }
  return layout.uploads.back();
}

fs::path upload_dir() {
  static const fs::path dir = upload_dir(program_layout());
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
