// The lock a job holds on a virtual writer's disc file, so that a job of
// another process on the same disc is refused as a second job on a real
// drive is, and the marks that tell other processes, without taking
// anything, that a job holds the disc and that it prevents its removal.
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

  // Locks the file at `path` without waiting, and marks it held: 0,
  // ERROR_BUSY when another holder has it, or the Windows error of an open
  // that failed.
  DWORD acquire(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }
  // While held: marks the disc's removal prevented, or no longer.
  void set_prevented(bool prevented);

  // Whether another holder (of any process) marks the file at `path` held,
  // or its removal prevented.
  static bool marked_held(const std::string& path);
  static bool marked_prevented(const std::string& path);

 private:
  int fd_ = -1;
  bool prevented_ = false;
};

}  // namespace viz::vdrive
