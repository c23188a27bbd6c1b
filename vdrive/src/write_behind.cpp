/*
 * Moves data from callers to a writing thread through a fixed set of slots, all guarded by one
 * mutex. put_slot copies into a free slot and queues it; run takes neighbouring entries off the
 * queue, passes them to the sink with the mutex released, then frees their slots. work_ wakes the
 * thread and done_ the callers. The first error is kept for good.
 */
#include "write_behind.h"

#include <array>
#include <cstring>
#include <utility>

namespace viz::vdrive {

WriteBehind::WriteBehind(Sink sink) : sink_(std::move(sink)) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

DWORD WriteBehind::put(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  // Larger than a slot: taken slot by slot; the pieces follow each other in
  // the file, so the thread still writes them together.
  while (n > kSlotBytes) {
    if (DWORD e = put_slot(offset, data, kSlotBytes)) return e;
    offset += kSlotBytes;
    data += kSlotBytes;
    n -= kSlotBytes;
  }
  return put_slot(offset, data, n);
}

DWORD WriteBehind::put_slot(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  std::unique_lock<std::mutex> g(lock_);
  // The buffer and thread are made by the first write, so an unused cache costs neither.
  if (!slots_) {
    slots_ = std::make_unique<std::uint8_t[]>(kSlots * kSlotBytes);
    for (std::size_t i = 0; i < kSlots; ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  if (free_.empty() && error_ == 0) {
    ++waiting_;
    done_.wait(g, [this] { return !free_.empty() || error_ != 0; });
    --waiting_;
  }
  if (error_ != 0) return error_;
  const std::size_t slot = free_.front();
  free_.pop_front();
  std::memcpy(slots_.get() + slot * kSlotBytes, data, n);
  const bool was_idle = queue_.empty() && !writing_;
  queue_.push_back({offset, slot, n});
  g.unlock();
  // A busy thread finds the write when it looks again.
  if (was_idle) work_.notify_one();
  return 0;
}

DWORD WriteBehind::drain() {
  std::unique_lock<std::mutex> g(lock_);
  if (!queue_.empty() || writing_) {
    ++waiting_;
    // An empty queue is not enough: the last batch may still be in the sink.
    done_.wait(g, [this] { return queue_.empty() && !writing_; });
    --waiting_;
  }
  return error_;
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> g(lock_);
  std::array<Pending, kBatch> batch;
  std::array<Piece, kBatch> pieces;
  for (;;) {
    work_.wait(g, [this] { return !queue_.empty() || stopping_; });
    // Checked after the wait, so a stop request still lets the queue empty first.
    if (queue_.empty()) return;  // stopping, and everything is written
    std::size_t n = 0;
    std::uint64_t end = queue_.front().offset;
    // Queued 32768-byte writes at 0, 32768 and 100000 give one call with two pieces, then another.
    while (n < kBatch && !queue_.empty() && queue_.front().offset == end) {
      batch[n] = queue_.front();
      pieces[n] = {slots_.get() + batch[n].slot * kSlotBytes, batch[n].bytes};
      end += batch[n].bytes;
      queue_.pop_front();
      ++n;
    }
    writing_ = true;
    g.unlock();
    const DWORD e = sink_(batch[0].offset, std::span<const Piece>(pieces.data(), n));
    g.lock();
    writing_ = false;
    if (e != 0 && error_ == 0) error_ = e;
    for (std::size_t i = 0; i < n; ++i) free_.push_back(batch[i].slot);
    if (waiting_ != 0) done_.notify_all();
  }
}

}  // namespace viz::vdrive
