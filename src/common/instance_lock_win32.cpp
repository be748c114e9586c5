#include <windows.h>
// after windows.h
#include <sddl.h>

#include <memory>
#include <system_error>
#include <vector>

#include "common/instance_lock.h"
#include "common/paths.h"

namespace orvane {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The text form of the user's SID, so that two accounts in one session (Run as) do not meet.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("OpenProcessToken");
  const std::unique_ptr<void, decltype(&CloseHandle)> closer(token, &CloseHandle);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) fail("GetTokenInformation");
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    fail("ConvertSidToStringSidW");
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

// A mutex named in the session's own namespace: it exists while some process has it open, and
// the system closes a dead process's handles, so a crash leaves nothing behind.
InstanceLock::InstanceLock(const std::string& name) {
  const std::wstring full = L"Local\\" + utf8_path(name).wstring() + L"-" + user_sid();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, full.c_str());
  // A copy started elevated (say, by an installer) makes a mutex that a plain start may not open:
  // it exists, so that copy runs.
  if (!mutex && GetLastError() == ERROR_ACCESS_DENIED) return;
  if (!mutex) fail("CreateMutexW");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
  held_ = true;
}

InstanceLock::~InstanceLock() {
  if (held_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace orvane
