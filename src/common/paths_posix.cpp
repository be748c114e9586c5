/*
 * Finds the executable's folder and the user's data and log folders, and tries out file creation
 * for the upload folder's choice. The folder lookups create nothing and throw when they fail; the
 * probe returns its error instead.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/paths.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace orvane {
namespace fs = std::filesystem;

fs::path exe_dir() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With no buffer this call only stores the needed length in size, so the second call has room.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  _NSGetExecutablePath(buf.data(), &size);
  return fs::weakly_canonical(fs::path(buf.data())).parent_path();
#else
  // The link names the real file, so a start through a symlink still gives the folder the program
  // lies in.
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

namespace {
// $HOME, or the home folder of the user's account when HOME is unset or empty.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                          "no home folder");
}
}  // namespace

fs::path user_data_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / "Orvane Demo";
#else
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "orvane-demo";
  }
  return home_dir() / ".local" / "share" / "orvane-demo";
#endif
}

std::error_code create_probe(const fs::path& file) {
  // O_EXCL refuses a name that already exists, so the unlink below removes only a file made here.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The generic category lets cannot_write match errno values: EACCES equals permission_denied.
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
  ::unlink(file.c_str());
  return {};
}

fs::path user_log_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Logs" / "Orvane Demo";
#else
  return {};
#endif
}

}  // namespace orvane
