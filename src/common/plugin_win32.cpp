#include <windows.h>

#include <string>

#include "common/plugin.h"
#include "common/win32_text.h"

namespace orvane {

SharedLibrary::SharedLibrary(const std::filesystem::path& path) {
  handle_ = LoadLibraryW(path.c_str());
  if (!handle_) throw PluginError(win32::error_text(GetLastError()));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!address) throw PluginError(win32::error_text(GetLastError()));
  return reinterpret_cast<void*>(address);
}

std::string shared_library_name(std::string_view stem) { return std::string(stem) + ".dll"; }

}  // namespace orvane
