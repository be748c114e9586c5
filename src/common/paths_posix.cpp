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
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  _NSGetExecutablePath(buf.data(), &size);
  return fs::weakly_canonical(fs::path(buf.data())).parent_path();
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace orvane
