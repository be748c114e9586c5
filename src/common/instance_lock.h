// One running copy per user: a lock that the first copy holds for its whole life and that the
// system lets go when the process ends, however it ends, so a crash never leaves it taken
// (instance_lock_posix.cpp: a file locked with flock; instance_lock_win32.cpp: a named mutex).
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

class InstanceLock {
 public:
  // Tries to take the lock called `name` for the user running this process. Throws
  // std::system_error when the lock cannot be made at all (say, its folder cannot be created).
  explicit InstanceLock(const std::string& name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // False when another process of this user, or another InstanceLock in this one, holds it.
  bool held() const { return held_; }

 private:
  std::intptr_t handle_ = -1;  // the locked file, or the mutex
  bool held_ = false;
};

}  // namespace orvane
