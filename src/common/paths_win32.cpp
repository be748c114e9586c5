/*
 * Answers the same folder and write-probe questions through the Windows API. The folder lookups
 * throw a system_error on failure, while the probe returns its error for cannot_write to judge.
 */
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "common/paths.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path exe_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "GetModuleFileNameW");
    }
    // A name that does not fit returns the full buffer size, so only a smaller n is a whole name;
    // otherwise the buffer doubles, 260 to 520 characters and on.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf).parent_path();
    }
    buf.resize(buf.size() * 2);  // the name was cut short
  }
}

fs::path user_data_dir() {
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  if (FAILED(hr)) {
    // The buffer must be freed even after a failure; a null pointer is allowed here.
    CoTaskMemFree(local);
    throw std::system_error(static_cast<int>(hr), std::system_category(), "SHGetKnownFolderPath");
  }
  fs::path dir = fs::path(local) / L"Orvane Demo";
  CoTaskMemFree(local);
  return dir;
}

fs::path user_log_dir() { return user_data_dir(); }

std::error_code create_probe(const fs::path& file) {
  // CREATE_NEW fails on an existing name, so delete-on-close can only remove the file this call
  // made.
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The two answers that mean "never here" in the portable words the caller looks for.
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
    if (err == ERROR_WRITE_PROTECT) return std::make_error_code(std::errc::read_only_file_system);
    return {static_cast<int>(err), std::system_category()};
  }
  CloseHandle(h);  // removes it
  return {};
}

}  // namespace orvane
