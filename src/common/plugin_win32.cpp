/*
 * Loads libraries and looks up routines through the Windows loader, turning its error codes into a
 * PluginError that names the file or routine.
 */
#include <windows.h>

#include <string>

#include "common/paths.h"
#include "common/plugin.h"
#include "common/win32_text.h"

namespace orvane {

SharedLibrary::SharedLibrary(const std::filesystem::path& path) {
  handle_ = LoadLibraryW(path.c_str());
  // The reason names the file, as the POSIX loader's does.
  if (!handle_) throw PluginError(path_utf8(path) + ": " + win32::error_text(GetLastError()));
}

// A constructor that throws never leads here, so the handle is one that LoadLibraryW returned.
SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!address) throw PluginError(std::string(name) + ": " + win32::error_text(GetLastError()));
  return reinterpret_cast<void*>(address);
}

std::string shared_library_name(std::string_view stem) { return std::string(stem) + ".dll"; }

}  // namespace orvane
