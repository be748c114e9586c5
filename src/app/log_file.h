// The application's log file, for Windows and macOS, where a tray program's standard output is
// seen by no one: every log line also goes to orvane-demo.log in the user's log folder. The file
// is bounded: when a line would take it past its limit it becomes orvane-demo.log.1 (replacing
// the one before) and a new file begins. Linux has no log folder and keeps standard output only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

namespace orvane::app {

inline constexpr std::uintmax_t LOG_LIMIT = 1024 * 1024;
inline constexpr const char* LOG_NAME = "orvane-demo.log";

class LogFile {
 public:
  // Creates the folder of `file` if needed. A file that cannot be opened or written leaves the
  // log off; nothing is reported and nothing throws.
  explicit LogFile(std::filesystem::path file, std::uintmax_t limit = LOG_LIMIT);

  // Appends `line` and a line break, at once. Safe from any thread.
  void write_line(std::string_view line);

 private:
  void open();
  void rotate();

  std::mutex mu_;
  std::filesystem::path file_;
  std::uintmax_t limit_;
  std::uintmax_t size_ = 0;
  std::ofstream out_;
};

// Opens the log file in user_log_dir() where the platform has one, and from then on the chat's
// log lines go to it as well as to standard output.
void open_log_file();

// Writes a line to the log file, if one is open.
void write_log_file(std::string_view line);

}  // namespace orvane::app
