// Loading a shared library at run time and finding a routine in it: the seam through which the
// bridge reaches the track classifier. POSIX in plugin_posix.cpp (dlopen), Windows in
// plugin_win32.cpp (LoadLibraryW).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

// A library or a routine that cannot be loaded; what() is the loader's own reason.
class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SharedLibrary {
 public:
  // Loads the library at `path`; throws PluginError with the loader's reason.
  explicit SharedLibrary(const std::filesystem::path& path);
  ~SharedLibrary();  // unloads
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the exported routine `name`; throws PluginError with the loader's reason.
  void* symbol(const char* name) const;

  template <typename F>
  F* routine(const char* name) const {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  void* handle_;
};

// The platform's file name for the library `stem`: "session_map.so", ".dll" or ".dylib".
std::string shared_library_name(std::string_view stem);

}  // namespace orvane
