// Windows child processes: CreateProcessW with one inheritable pipe for the standard and error
// output, and only that pipe (and the child's input) handed to the child.
#include <windows.h>

#include <cwctype>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "common/process.h"
#include "common/win32_text.h"

namespace orvane {

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE read_end = nullptr;
  DWORD pid = 0;
  bool reaped = false;
  int status = 0;
};

namespace {
[[noreturn]] void fail(DWORD err, const std::string& what) {
  // In the system's words: the chat shows them when a builder cannot start.
  throw std::system_error(static_cast<int>(err), win32::worded_category(), what);
}

// Handles closed on every path out of the constructor.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

// One argument as the C runtime's parser reads it back: quotes around anything with blanks or
// quotes, backslashes doubled only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// Windows compares environment names without regard to case.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
  }
};

// The parent's environment block with the additions, sorted as CreateProcessW expects.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::wstring, std::wstring, NoCase> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
      const std::wstring entry(e);
      // Entries such as "=C:=C:\dir" begin with '='; their name runs to the second one.
      const std::size_t eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : extra) env[win32::widen(k)] = win32::widen(v);
  std::wstring out;
  for (const auto& [k, v] : env) out += k + L'=' + v + L'\0';
  out += L'\0';
  return out;
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, err_file, input;
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) fail(GetLastError(), "CreatePipe");
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  if (!options.stderr_file.empty()) {
    err_file.h = CreateFileW(options.stderr_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err_file.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "CreateFileW");
  }
  input.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
  if (input.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "NUL");

  // Only these handles reach the child, whatever else in the process is inheritable (sockets).
  HANDLE handed[3] = {input.h, write_end.h, err_file.h};
  const DWORD handed_count = err_file.h ? 3 : 2;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    fail(GetLastError(), "InitializeProcThreadAttributeList");
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                            handed_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = input.h;
  si.StartupInfo.hStdOutput = write_end.h;
  si.StartupInfo.hStdError = err_file.h ? err_file.h : write_end.h;
  si.lpAttributeList = attrs;

  std::wstring line;
  append_quoted(line, program.wstring());
  for (const auto& a : options.args) append_quoted(line, win32::widen(a));
  std::wstring env = environment_block(options.env);

  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, env.data(),
      options.cwd.empty() ? nullptr : options.cwd.c_str(), &si.StartupInfo, &pi);
  const DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) fail(err, program.filename().string());
  CloseHandle(pi.hThread);
  impl_->process = pi.hProcess;
  impl_->pid = pi.dwProcessId;
  impl_->read_end = read_end.release();
  // write_end closes here, so the pipe ends when the child's copies do.
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->read_end) CloseHandle(impl_->read_end);
  try {
    if (!impl_->reaped) wait();
  } catch (const std::system_error&) {
    // A child that cannot be waited for leaves nothing to reap; a destructor must not throw.
  }
  if (impl_->process) CloseHandle(impl_->process);
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

std::size_t ChildProcess::read(char* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  if (ReadFile(impl_->read_end, buf, want, &got, nullptr)) return got;
  const DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE) return 0;  // every writer has closed: end of stream
  fail(err, "ReadFile");
}

int ChildProcess::wait() {
  if (!impl_->reaped) {
    if (WaitForSingleObject(impl_->process, INFINITE) == WAIT_FAILED)
      fail(GetLastError(), "WaitForSingleObject");
    DWORD code = 0;
    if (!GetExitCodeProcess(impl_->process, &code)) fail(GetLastError(), "GetExitCodeProcess");
    impl_->reaped = true;
    impl_->status = static_cast<int>(code);
  }
  return impl_->status;
}

void ChildProcess::terminate() {
  if (!impl_->reaped) TerminateProcess(impl_->process, 1);
}

long ChildProcess::pid() const { return static_cast<long>(impl_->pid); }

}  // namespace orvane

namespace orvane {
std::string executable_name(std::string_view stem) { return std::string(stem) + ".exe"; }
}  // namespace orvane
