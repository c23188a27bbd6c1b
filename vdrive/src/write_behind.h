// The virtual writer's write cache: recorded data is taken into a buffer and
// the command ends, while a thread of the cache's own writes it to the disc
// file, as a drive takes data into its buffer and records it behind the host.
// A write that fails there is the cache's to report: every later write and
// drain (a flush, a read, a close) answers it, since the disc then no longer
// holds what the host sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/com.h"

namespace viz::vdrive {

class WriteBehind {
 public:
  struct Piece {
    const std::uint8_t* data;
    std::size_t bytes;
  };
  // Writes the pieces one after the other from `offset` of the disc file:
  // 0 or a Windows error.
  using Sink = std::function<DWORD(std::uint64_t offset, std::span<const Piece> pieces)>;
  // Writes that follow each other in the file go to the sink together, up
  // to this many.
  static constexpr std::size_t kBatch = 8;

  // One slot is 16 sectors; a larger write takes several.
  static constexpr std::size_t kSlotBytes = 32768;
  static constexpr std::size_t kSlots = 128;  // 4 MiB, a drive's buffer

  explicit WriteBehind(Sink sink);
  // Everything taken is written before the thread ends.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes a copy of the bytes (waiting for a free slot when all are full)
  // and returns 0; or, once a write has failed, takes nothing and returns
  // that write's error.
  DWORD put(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  // Waits until everything taken is written. 0, or the first failed write's
  // error.
  DWORD drain();

 private:
  struct Pending {
    std::uint64_t offset;
    std::size_t slot;
    std::size_t bytes;
  };

  // put of at most one slot's bytes.
  DWORD put_slot(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void run();

  Sink sink_;
  std::unique_ptr<std::uint8_t[]> slots_;
  std::mutex lock_;
  std::condition_variable work_;  // the thread waits here for writes
  std::condition_variable done_;  // writers and drains wait here for it
  std::size_t waiting_ = 0;       // callers waiting on done_
  std::deque<Pending> queue_;     // in the order taken
  std::deque<std::size_t> free_;
  bool writing_ = false;  // the thread holds slots it is writing
  bool stopping_ = false;
  DWORD error_ = 0;
  std::thread thread_;  // started by the first put
};

}  // namespace viz::vdrive
