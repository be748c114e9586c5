#include "common/paths.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#else
#include <unistd.h>

#include <vector>
#endif

namespace orvane {
namespace fs = std::filesystem;

fs::path exe_dir() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::system_error(GetLastError(), std::system_category(), "GetModuleFileNameW");
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return fs::path(buf).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  _NSGetExecutablePath(buf.data(), &size);
  return fs::weakly_canonical(fs::path(buf.data())).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

fs::path resource_dir() {
  static const fs::path dir = exe_dir();
  return dir;
}

fs::path plugin_dir() { return (resource_dir().parent_path() / "desktop_app").lexically_normal(); }

}  // namespace orvane
