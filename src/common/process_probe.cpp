// A child for the process seam's tests: writes to both outputs in a known order, reports its
// working directory, two environment variables and its arguments, and exits with the status
// given as its first argument. With "--hold-lock NAME" it takes the instance lock NAME instead,
// says "held" or "busy", and then waits until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/instance_lock.h"
#include "common/paths.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-lock") {
    const orvane::InstanceLock lock(argv[2]);
    std::printf("%s\n", lock.held() ? "held" : "busy");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "(unset)");
  };
  std::printf("out 1\n");
  std::fflush(stdout);
  std::fprintf(stderr, "err 2\n");
  std::fflush(stderr);
  std::printf("out 3\n");
  std::printf("cwd=%s\n", orvane::path_utf8(std::filesystem::current_path()).c_str());
  std::printf("added=%s\n", env("ORVANE_PROBE_ADDED").c_str());
  std::printf("inherited=%s\n", env("ORVANE_PROBE_INHERITED").c_str());
  std::string args;
  for (int i = 2; i < argc; ++i) args += std::string(i > 2 ? "|" : "") + argv[i];
  std::printf("args=%s\n", args.c_str());
  std::fflush(stdout);
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
