// The lock a job holds on a virtual writer's disc file, so that a job of
// another process on the same disc is refused as a second job on a real
// drive is.
#pragma once

#include <string>

#include "platform/com.h"

namespace viz::vdrive {

class DiscFileLock {
 public:
  DiscFileLock() = default;
  ~DiscFileLock() { release(); }
  DiscFileLock(const DiscFileLock&) = delete;
  DiscFileLock& operator=(const DiscFileLock&) = delete;

  // Locks the file at `path` without waiting: 0, ERROR_BUSY when another
  // holder has it, or the Windows error of an open that failed.
  DWORD acquire(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace viz::vdrive
