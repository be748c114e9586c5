/*
 * Runs programs as child processes and gathers their output, next to small helpers for loopback
 * ports, polling, temporary folders and whole files. Each Program has a reader thread that blocks
 * on the child's output, cuts it into lines under mu_ and signals cv_, while the waiting methods
 * sleep on cv_ in the caller's thread. The end of the output sets eof_, which releases every
 * waiter. The reader is joined before the child's exit status is collected.
 */
#include "support/harness.h"

#include <asio.hpp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

namespace orvane::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path bin_dir() {
  const char* dir = std::getenv("ORVANE_BIN_DIR");
  if (!dir || !*dir) throw std::runtime_error("ORVANE_BIN_DIR is not set");
#ifdef _WIN32
  // In the system's own form (drive, backslashes), as a program reports its own folder.
  return fs::absolute(dir).make_preferred();
#else
  return dir;
#endif
}

namespace {
using asio::ip::tcp;

tcp::endpoint loopback(int port) {
  return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
}
}  // namespace

int free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v4());
  // Port 0 lets the system choose. The acceptor closes on return, which frees the number for the
  // program that is to use it.
  acceptor.bind(loopback(0));
  return acceptor.local_endpoint().port();
}

bool wait_for_port(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  asio::io_context io;
  // The clock is checked before each attempt, so a limit of zero returns false without trying.
  // Each attempt takes a new socket, as one whose connect failed is not reliably reusable.
  while (std::chrono::steady_clock::now() < end) {
    tcp::socket socket(io);
    std::error_code ec;
    socket.connect(loopback(port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

namespace {
// Tests name a program by its stem; on Windows its file carries ".exe".
fs::path program_file(const fs::path& program) {
  if (program.has_extension()) return program;
  return program.parent_path() / executable_name(program.filename().string());
}
}  // namespace

Program::Program(const fs::path& program, ChildProcess::Options options)
    : child_(program_file(program), options) {
  // Started in the constructor's body, when the members the thread uses all exist.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      std::size_t n = 0;
      // A read that throws leaves n at 0 and is handled as the end of the output; an exception
      // leaving the thread would end the whole test process.
      try {
        n = child_.read(buf, sizeof buf);
      } catch (...) {
      }
      // Taken after the blocking read, so a silent program does not hold up lines() or the
      // waiters.
      std::lock_guard lock(mu_);
      if (n == 0) {
        if (!partial_.empty()) lines_.push_back(partial_);
        partial_.clear();
        eof_ = true;
        cv_.notify_all();
        return;
      }
      partial_.append(buf, n);
      std::size_t pos;
      // A chunk may end in mid-line: "ab\ncd" adds "ab" and keeps "cd" until its LF or the end
      // arrives.
      while ((pos = partial_.find('\n')) != std::string::npos) {
        std::size_t len = pos;
#ifdef _WIN32
        // A Windows program's text-mode output ends its lines with CR LF.
        if (len > 0 && partial_[len - 1] == '\r') --len;
#endif
        lines_.push_back(partial_.substr(0, len));
        partial_.erase(0, pos + 1);
      }
      cv_.notify_all();
    }
  });
}

Program::~Program() { stop(); }

std::optional<std::size_t> Program::wait_line(const std::function<bool(const std::string&)>& pred,
                                              std::chrono::milliseconds limit, std::size_t from) {
  // pred runs with mu_ held, so it must not call lines() or another waiting method of the same
  // Program. The index i survives each wake-up, so no line is tested twice; to look beyond a
  // match, pass its index plus one as `from`.
  std::unique_lock lock(mu_);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t i = from;
  for (;;) {
    for (; i < lines_.size(); ++i) {
      if (pred(lines_[i])) return i;
    }
    // Checked after the scan, so the last lines are still tested when the program has already
    // ended.
    if (eof_) return std::nullopt;
    // Lines that came in just as the time ran out get one more scan before giving up.
    if (cv_.wait_until(lock, end) == std::cv_status::timeout && i == lines_.size()) {
      return std::nullopt;
    }
  }
}

bool Program::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  return wait_line([&](const std::string& l) { return l.find(text) != std::string::npos; }, limit)
      .has_value();
}

std::vector<std::string> Program::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mu_);
    // The limit covers the wait for the end of the output, which the reader marks as its last
    // step.
    if (!cv_.wait_for(lock, limit, [&] { return eof_; })) return std::nullopt;
  }
  if (reader_.joinable()) reader_.join();
  return child_.wait();
}

void Program::stop() {
  // Terminating comes first because the reader is usually blocked in a read; joining it first
  // would wait for the program to end by itself. The joinable() test lets this run again from the
  // destructor.
  child_.terminate();
  if (reader_.joinable()) reader_.join();
  child_.wait();
}

#ifdef _WIN32
// Windows cannot send a signal to another process: SIGTERM ends the program as stop() does
// (TerminateProcess, exit status 1), and any other signal is refused with std::invalid_argument.
void Program::signal(int sig) {
  if (sig != SIGTERM) {
    throw std::invalid_argument("signal " + std::to_string(sig) + " cannot be sent on Windows");
  }
  child_.terminate();
}
#else
void Program::signal(int sig) { ::kill(static_cast<pid_t>(child_.pid()), sig); }
#endif

long Program::pid() const { return child_.pid(); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Probed before the clock is looked at, so even a zero limit gets one try, and there is a last
    // try after the final sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

TempDir::TempDir() {
  // Several test programs run at once: a name nobody holds yet, taken by creating it.
  std::random_device rd;
  std::mt19937_64 gen(
      (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path tmp = fs::temp_directory_path();
  // create_directory returns false for a folder that already exists, which leads to another name;
  // other errors throw and end the loop.
  do {
    path_ = tmp / ("orvane-test-" + std::to_string(gen()));
  } while (!fs::create_directory(path_));
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a file that cannot be removed, as a destructor must not.
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes and their count exact. A file that cannot be opened reads as
  // empty, which the desktop's polling relies on before its files exist.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace orvane::test
