// The shell's Windows side: the console's control handler is the stop request (Ctrl+C, Ctrl+Break,
// the console closing), and the process ends through TerminateProcess, which waits for no other
// thread and runs no library's detach code.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "app/lifecycle.h"

namespace orvane::app {

namespace {
HANDLE stop_requested = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_requested);
  // The process ends from the waiting thread; the handler's thread only waits for it.
  Sleep(INFINITE);
  return TRUE;
}
}  // namespace

void prepare_process() {
  stop_requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached
}

void wait_for_stop_signal() { WaitForSingleObject(stop_requested, INFINITE); }

bool no_graphical_session() { return false; }

}  // namespace orvane::app
