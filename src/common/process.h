// Child processes with their standard and error output joined into one pipe that the parent
// reads. POSIX in process_posix.cpp, Windows in process_win32.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// The file name of the program `stem`: the stem itself, or with ".exe" on Windows.
std::string executable_name(std::string_view stem);

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program itself
    std::filesystem::path cwd;      // empty: the parent's
    // Added to (or replacing in) the parent's inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    // When set, the error output goes to this file instead of the pipe (tests tell them apart).
    std::filesystem::path stderr_file;
  };

  // Starts `program`. Throws std::system_error when it cannot be started.
  ChildProcess(const std::filesystem::path& program, const Options& options);
  ~ChildProcess();  // closes the pipe and reaps the child, waiting for it if it still runs
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // Reads at most `n` bytes of the child's joined output; 0 at end of stream. Throws
  // std::system_error on a read failure.
  std::size_t read(char* buf, std::size_t n);

  // Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int wait();

  // Asks the child to end (SIGTERM; TerminateProcess on Windows). Does not wait.
  void terminate();

  long pid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
