#include "common/paths.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <random>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

std::error_code try_write_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directory(folder, ec);
  if (ec) return ec;
  // A name of its own, so that two programs deciding at once do not trip over each other.
  return create_probe(folder / fmt::format(".write-test~{:08x}", std::random_device{}()));
}

bool cannot_write(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

Layout layout_for(const fs::path& exe_dir, bool installed_copy, const fs::path& user_data) {
  std::vector<fs::path> user_uploads;
  if (!user_data.empty()) user_uploads.push_back(user_data / "uploaded_fx");
  const fs::path contents = exe_dir.parent_path();
  if (exe_dir.filename() == "MacOS" && contents.filename() == "Contents" &&
      contents.parent_path().extension() == ".app") {
    return {contents / "Resources", contents / "PlugIns", user_uploads};
  }
  Layout layout{exe_dir, (exe_dir.parent_path() / "desktop_app").lexically_normal(), {}};
  if (!installed_copy) layout.uploads.push_back(exe_dir / "uploaded_fx");
  layout.uploads.insert(layout.uploads.end(), user_uploads.begin(), user_uploads.end());
  return layout;
}

const Layout& program_layout() {
  static const Layout layout = [] {
    const fs::path exe = exe_dir();
    fs::path user;
    try {
      user = user_data_dir();
    } catch (const std::system_error&) {
      // No home folder to be found: no user folder either. Never a shared temporary folder,
      // where another local user could have made "Orvane Demo" first.
    }
    std::error_code ec;
    return layout_for(exe, fs::exists(exe / "installed-copy", ec), user);
  }();
  return layout;
}

fs::path resource_dir() { return program_layout().resources; }

fs::path plugin_dir() { return program_layout().plugins; }

fs::path upload_dir(const Layout& layout,
                    const std::function<std::error_code(const fs::path&)>& probe) {
  if (layout.uploads.empty()) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "no folder for uploads: no home folder was found");
  }
  for (std::size_t i = 0; i + 1 < layout.uploads.size(); ++i) {
    const std::error_code ec = probe(layout.uploads[i]);
    if (!ec) return layout.uploads[i];
    // Anything else (no descriptors left, a full disk, a file in the way) may pass, or need
    // the user's hand: this upload fails with it, and the next one tries again.
    if (!cannot_write(ec))
      throw std::system_error(ec, "cannot write " + path_utf8(layout.uploads[i]));
  }
  return layout.uploads.back();
}

fs::path upload_dir() {
  // Only a decision is kept; a failure is not, so it decides nothing for later uploads.
  static std::mutex mu;
  static std::optional<fs::path> decided;
  std::lock_guard lock(mu);
  if (!decided) decided = upload_dir(program_layout());
  return *decided;
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace orvane
