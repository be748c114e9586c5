#include "support/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvane::test {
namespace fs = std::filesystem;

fs::path bin_dir() {
  const char* dir = std::getenv("ORVANE_BIN_DIR");
  if (!dir || !*dir) throw std::runtime_error("ORVANE_BIN_DIR is not set");
  return dir;
}

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool wait_for_port(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Program::Program(const fs::path& program, ChildProcess::Options options)
    : child_(program, options) {
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      std::size_t n = 0;
      try {
        n = child_.read(buf, sizeof buf);
      } catch (...) {
      }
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
      while ((pos = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, pos));
        partial_.erase(0, pos + 1);
      }
      cv_.notify_all();
    }
  });
}

Program::~Program() {
  stop();
}

std::optional<std::size_t> Program::wait_line(const std::function<bool(const std::string&)>& pred,
                                              std::chrono::milliseconds limit, std::size_t from) {
  std::unique_lock lock(mu_);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::size_t i = from;
  for (;;) {
    for (; i < lines_.size(); ++i) {
      if (pred(lines_[i])) return i;
    }
    if (eof_) return std::nullopt;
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
    if (!cv_.wait_for(lock, limit, [&] { return eof_; })) return std::nullopt;
  }
  if (reader_.joinable()) reader_.join();
  return child_.wait();
}

void Program::stop() {
  child_.terminate();
  if (reader_.joinable()) reader_.join();
  child_.wait();
}

void Program::signal(int sig) { ::kill(static_cast<pid_t>(child_.pid()), sig); }

long Program::pid() const { return child_.pid(); }

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("orvane-test-" + std::to_string(rd()) + std::to_string(getpid()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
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
