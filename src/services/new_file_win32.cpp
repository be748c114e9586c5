/*
 * Creates a file through the Windows API, fills it and flushes it, and draws random bytes from the
 * system generator. A taken name comes back as false, while other failures throw with their
 * Windows error code. Once the file exists, a failed write, flush or close removes it before the
 * throw.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <system_error>

#include "common/paths.h"
#include "services/new_file.h"

namespace orvane::chat {

namespace {

[[noreturn]] void fail(DWORD err, const char* what, const std::filesystem::path& path) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what + path_utf8(path));
}

}  // namespace

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW refuses any name that exists, a link included; opening the reparse point itself
  // keeps the handle on the name even so.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    fail(err, "cannot create ", path);
  }
  DWORD err = 0;
  for (std::size_t done = 0; done < bytes.size() && !err;) {
    const std::size_t left = bytes.size() - done;
    // WriteFile takes a 32-bit length, so a larger size_t would be cut short by the cast; 2.5 GiB
    // goes out as pieces of 1, 1 and 0.5 GiB.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      err = GetLastError();
    } else {
      done += written;
    }
  }
  if (!err && !FlushFileBuffers(file)) err = GetLastError();
  if (!CloseHandle(file) && !err) err = GetLastError();
  // The handle was opened without sharing, so it has to be closed before the delete can succeed.
  if (err) {
    DeleteFileW(path.c_str());  // ours: made by the CreateFileW above
    fail(err, "cannot write ", path);
  }
  return true;
}

void random_bytes(unsigned char* out, std::size_t count) {
  const NTSTATUS status =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS below zero is an error.
  if (status < 0) {
    throw std::system_error(static_cast<int>(status), std::system_category(), "no random bytes");
  }
}

}  // namespace orvane::chat
