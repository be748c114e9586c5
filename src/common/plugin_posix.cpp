/*
 * Loads libraries with dlopen and finds routines with dlsym, turning the loader's own error text
 * into a PluginError.
 */
#include <dlfcn.h>

#include <mutex>

#include "common/plugin.h"

namespace orvane {
namespace {
// dlerror's text is process-wide state; keep each load and look-up with its own reason.
std::mutex dl_mutex;

std::string last_dl_error(const char* fallback) {
  const char* reason = dlerror();
  return reason ? reason : fallback;
}
}  // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& path) {
  std::lock_guard lock(dl_mutex);
  // Discards a reason left by an earlier call, so the one read after a failure belongs to this
  // load.
  dlerror();
  // RTLD_NOW binds undefined functions here, so a missing one fails the load and not a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw PluginError(last_dl_error("cannot load library"));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const {
  std::lock_guard lock(dl_mutex);
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) throw PluginError(last_dl_error("undefined symbol"));
  return address;
}

std::string shared_library_name(std::string_view stem) {
#ifdef __APPLE__
  return std::string(stem) + ".dylib";
#else
  return std::string(stem) + ".so";
#endif
}

}  // namespace orvane
