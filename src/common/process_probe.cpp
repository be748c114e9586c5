// A child for the process seam's tests: writes to both outputs in a known order, reports its
// working directory, two environment variables and its arguments, and exits with the status
// given as its first argument.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/paths.h"

int main(int argc, char** argv) {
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
