#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "common/process.h"

extern char** environ;

namespace orvane {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int fd = -1;
  bool reaped = false;
  int status = 0;
};

namespace {
[[noreturn]] void fail(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Held from making a child's pipe until that child has been started. A pipe is made first and
// marked close-on-exec after (not every system has pipe2), so without it a child started by
// another thread in between would inherit this pipe's write end and keep it open.
std::mutex spawn_mutex;

// A pipe whose two ends close on exec; the child gets its write end through dup2, which clears
// the flag on the copy.
void make_pipe(int fds[2]) {
  if (pipe(fds) != 0) fail(errno, "pipe");
  for (int i = 0; i < 2; ++i) {
    if (fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int err = errno;
      close(fds[0]);
      close(fds[1]);
      fail(err, "pipe");
    }
  }
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  // The inherited environment with the caller's additions.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string prog = program.string();
  std::vector<std::string> args{prog};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::unique_lock spawning(spawn_mutex);
  int fds[2];
  make_pipe(fds);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (options.stderr_file.empty()) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  spawning.unlock();
  if (rc != 0) {
    close(fds[0]);
    fail(rc, prog.c_str());
  }
  impl_->pid = pid;
  impl_->fd = fds[0];
}

ChildProcess::~ChildProcess() {
  if (!impl_) return;
  if (impl_->fd >= 0) close(impl_->fd);
  if (!impl_->reaped) wait();
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

std::size_t ChildProcess::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(impl_->fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(errno, "read");
  }
}

int ChildProcess::wait() {
  if (!impl_->reaped) {
    int status = 0;
    while (waitpid(impl_->pid, &status, 0) < 0) {
      if (errno != EINTR) fail(errno, "waitpid");
    }
    impl_->reaped = true;
    impl_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return impl_->status;
}

void ChildProcess::terminate() {
  if (!impl_->reaped) ::kill(impl_->pid, SIGTERM);
}

long ChildProcess::pid() const { return impl_->pid; }

}  // namespace orvane

namespace orvane {
std::string executable_name(std::string_view stem) { return std::string(stem); }
}  // namespace orvane
