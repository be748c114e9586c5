#include <windows.h>

#include <string>

#include "common/plugin.h"

namespace orvane {
namespace {
// The system's wording of the last error, in UTF-8.
std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(len);
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (text) LocalFree(text);
  return out.empty() ? "error " + std::to_string(code) : out;
}
}  // namespace

SharedLibrary::SharedLibrary(const std::filesystem::path& path) {
  handle_ = LoadLibraryW(path.c_str());
  if (!handle_) throw PluginError(last_error_text());
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (!address) throw PluginError(last_error_text());
  return reinterpret_cast<void*>(address);
}

std::string shared_library_name(std::string_view stem) { return std::string(stem) + ".dll"; }

}  // namespace orvane
