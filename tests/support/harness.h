// Process-level test support: start the built programs as a user would, read their output
// lines with time-outs, find free ports, and make temporary folders. Every wait ends on what it
// waits for; the default limits are generous, for a loaded 2-core machine under a sanitizer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/environment.h"
#include "common/process.h"

namespace orvane::test {

// The folder with the built programs and the resource files (ORVANE_BIN_DIR, set by CTest).
std::filesystem::path bin_dir();

// Sets or removes a variable of this process's environment (inherited by the programs it starts).
using orvane::set_env;
using orvane::unset_env;

// Polls `done` every `step` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

// A port on 127.0.0.1 that nothing listens on right now.
int free_port();

// True once something accepts TCP connections on 127.0.0.1:port, false after `limit`.
bool wait_for_port(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A running program whose joined output is collected line by line (LF removed, CR kept; on
// Windows the CR of a CR LF line end goes too).
class Program {
 public:
  // `program` may be named without the ".exe" its file has on Windows.
  Program(const std::filesystem::path& program, ChildProcess::Options options = {});
  ~Program();  // terminates the program if it still runs

  // Waits until a line satisfying `pred` has arrived (at or after index `from`); its index.
  std::optional<std::size_t> wait_line(const std::function<bool(const std::string&)>& pred,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                                       std::size_t from = 0);
  // Waits for a line that contains `text`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The lines so far (a last line without LF is included once the program has ended).
  std::vector<std::string> lines();
  // Waits for the program to end and for its output to be read: its exit status, or nothing
  // after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Ends it (SIGTERM) and waits.
  void stop();
  // Sends a signal to it. On Windows only SIGTERM can be sent (it ends the program as stop()
  // does); any other signal throws std::invalid_argument.
  void signal(int sig);
  long pid() const;

 private:
  ChildProcess child_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool eof_ = false;
  std::thread reader_;
};

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace orvane::test
