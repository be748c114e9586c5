#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/instance_lock.h"
#include "common/paths.h"

namespace orvane {

// The file `name`.lock in the user's data folder. flock belongs to the open file, so the system
// drops it when the holder dies; the file itself may stay behind and is simply locked again.
InstanceLock::InstanceLock(const std::string& name) {
  const std::filesystem::path path = user_data_dir() / (name + ".lock");
  std::filesystem::create_directories(path.parent_path());
  // Close-on-exec: a browser started from the menu must not inherit the lock and hold it after
  // the application has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    handle_ = fd;
    held_ = true;
    return;
  }
  const int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) throw std::system_error(err, std::generic_category(), path.string());
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace orvane
