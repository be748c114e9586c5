/*
 * Keeps a size-bounded log file and mirrors the chat's log lines into it. open_log_file creates
 * the process's one LogFile and then registers write_log_file as the mirror, so the pointer is set
 * before the mirror can use it. Failures leave logging off or drop a line, and are not reported.
 */
#include "app/log_file.h"

#include <exception>
#include <system_error>

#include "common/paths.h"
#include "net/log.h"

namespace orvane::app {

namespace fs = std::filesystem;

LogFile::LogFile(fs::path file, std::uintmax_t limit) : file_(std::move(file)), limit_(limit) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  open();
}

void LogFile::open() {
  std::error_code ec;
  const auto size = fs::file_size(file_, ec);
  size_ = ec ? 0 : size;
  out_.open(file_, std::ios::binary | std::ios::app);
}

void LogFile::rotate() {
  out_.close();
  std::error_code ec;
  const fs::path previous = fs::path(file_).concat(".1");
  fs::remove(previous, ec);
  fs::rename(file_, previous, ec);
  open();
}

void LogFile::write_line(std::string_view line) {
  std::lock_guard lock(mu_);
  try {
    // An empty file is not rotated, so a line longer than the limit is still written whole: with
    // limit 40, a 42-byte line moves a 27-byte file aside and then fills the new one alone.
    if (size_ > 0 && size_ + line.size() + 1 > limit_) rotate();
    if (!out_.is_open()) return;
    out_ << line << '\n' << std::flush;
    if (out_) {
      size_ += line.size() + 1;
    } else {
      out_.clear();  // a full disk, say: the next line tries again
    }
  } catch (const std::exception&) {
  }
}

namespace {
LogFile* the_log = nullptr;
}  // namespace

void open_log_file() {
  try {
    const fs::path dir = user_log_dir();
    if (dir.empty()) return;
    the_log = new LogFile(dir / LOG_NAME);  // lives as long as the process
    chat::set_log_mirror(write_log_file);
  } catch (const std::exception&) {
  }
}

void write_log_file(std::string_view line) {
  if (the_log) the_log->write_line(line);
}

}  // namespace orvane::app
