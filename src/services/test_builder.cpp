// A stand-in builder for the runner's tests, the same on every platform. It follows the script
// "<its own name>.script" beside it, one step a line:
//   out TEXT / err TEXT   write TEXT to standard / error output (\n \r \t \\ \xHH escapes)
//   cwd                   write the working folder and a line break
//   env NAME              write the variable's value ("(unset)") and a line break
//   wait FILE             wait up to five seconds for FILE in the working folder; exit 3 if
//                         it never comes
//   exit N                end with status N
//   signal N              end by signal N (POSIX)
// Without its script it says so and exits 99.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/paths.h"

namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void write(std::FILE* f, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
}

}  // namespace

int main(int, char** argv) {
  namespace fs = std::filesystem;
  const fs::path script = orvane::exe_dir() / (fs::path(argv[0]).stem().string() + ".script");
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "no script at %s\n", orvane::path_utf8(script).c_str());
    return 99;
  }
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    const std::string step = line.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (step == "out") {
      write(stdout, unescape(arg));
    } else if (step == "err") {
      write(stderr, unescape(arg));
    } else if (step == "cwd") {
      write(stdout, orvane::path_utf8(fs::current_path()) + "\n");
    } else if (step == "env") {
      const char* v = std::getenv(arg.c_str());
      write(stdout, std::string(v ? v : "(unset)") + "\n");
    } else if (step == "wait") {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!fs::exists(arg)) {
        if (std::chrono::steady_clock::now() > give_up) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (step == "exit") {
      return std::atoi(arg.c_str());
    } else if (step == "signal") {
      std::raise(std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr, "unknown step: %s\n", line.c_str());
      return 98;
    }
  }
  return 0;
}
