// A bounded queue of buffers between one producing thread and one consuming
// thread: a fixed number of buffers, allocated once, go round from the
// producer (which fills a free one and hands it over) to the consumer (which
// takes them in the order handed over and gives each back). Memory stays at
// what was allocated however far either side runs ahead.
//
// Either side ends the queue with a result. The producer's S_OK means no
// more buffers follow: the consumer still takes those handed over. A failure,
// from either side, ends it at once for both: what was handed over and not
// taken is dropped, and a side waiting on the other wakes. The first result
// given is the queue's, except that a failure follows the producer's S_OK.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "platform/com.h"

namespace viz::burner {

template <class Extra>
class BufferQueue {
 public:
  struct Buffer {
    // The buffer's bytes; the byte at `aligned_at` (see allocate) lies on a
    // kAlignment boundary.
    std::span<std::uint8_t> bytes;
    // What the producer says of the buffer's contents, for the consumer.
    Extra extra{};
  };

  static constexpr std::size_t kAlignment = 4096;

  BufferQueue() = default;
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  // `count` buffers of `bytes` each, the byte `aligned_at` of each on a page
  // boundary (a device moves page-aligned data without a bounce copy). Kept
  // when the same shape is asked again. E_OUTOFMEMORY when they cannot be had.
  HRESULT allocate(std::size_t count, std::size_t bytes, std::size_t aligned_at) {
    std::lock_guard<std::mutex> g(lock_);
    if (count == count_ && bytes == bytes_ && aligned_at == aligned_at_) return S_OK;
    buffers_.clear();
    storage_.clear();
    count_ = bytes_ = aligned_at_ = 0;
    const std::size_t lead = (kAlignment - aligned_at % kAlignment) % kAlignment;
    const std::size_t stride = (lead + bytes + kAlignment - 1) / kAlignment * kAlignment;
    for (std::size_t i = 0; i < count; ++i) {
      auto* p = new (std::align_val_t{kAlignment}, std::nothrow) std::uint8_t[stride];
      if (p == nullptr) {
        storage_.clear();
        return E_OUTOFMEMORY;
      }
      storage_.emplace_back(p);
    }
    buffers_.resize(count);
    for (std::size_t i = 0; i < count; ++i) buffers_[i].bytes = {storage_[i].get() + lead, bytes};
    count_ = count;
    bytes_ = bytes;
    aligned_at_ = aligned_at;
    reset_locked();
    return S_OK;
  }

  // Every buffer free, the queue open: the start of another run.
  void reset() {
    std::lock_guard<std::mutex> g(lock_);
    reset_locked();
  }

  // The producer's next buffer to fill, waiting while the consumer holds
  // every one; null once the queue has ended.
  Buffer* acquire() {
    std::unique_lock<std::mutex> g(lock_);
    freed_.wait(g, [this] { return ended_ || !free_.empty(); });
    if (ended_) return nullptr;
    Buffer* b = free_.front();
    free_.pop_front();
    return b;
  }

  // Hands a filled buffer to the consumer, after those handed over before.
  // A queue that has ended takes it back as free.
  void push(Buffer* b) {
    {
      std::lock_guard<std::mutex> g(lock_);
      if (ended_) {
        free_.push_back(b);
        return;
      }
      filled_.push_back(b);
    }
    handed_.notify_one();
  }

  // The consumer's next buffer, waiting while none is handed over; null
  // once the producer has ended and everything handed over was taken, or at
  // once after a failure.
  Buffer* pop() {
    std::unique_lock<std::mutex> g(lock_);
    handed_.wait(g, [this] { return !filled_.empty() || ended_; });
    if (filled_.empty() || FAILED(result_)) return nullptr;
    Buffer* b = filled_.front();
    filled_.pop_front();
    return b;
  }

  // The consumer gives a buffer back.
  void release(Buffer* b) {
    {
      std::lock_guard<std::mutex> g(lock_);
      free_.push_back(b);
    }
    freed_.notify_one();
  }

  // Ends the queue (see the top); the first result given stays.
  void end(HRESULT hr) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // A failure after the producer's S_OK (the consumer's) still counts.
      if (!ended_ || (SUCCEEDED(result_) && FAILED(hr))) result_ = hr;
      ended_ = true;
      if (FAILED(result_)) {
        for (Buffer* b : filled_) free_.push_back(b);
        filled_.clear();
      }
    }
    freed_.notify_all();
    handed_.notify_all();
  }

  // S_OK while open, else the result it ended with.
  HRESULT result() const {
    std::lock_guard<std::mutex> g(lock_);
    return result_;
  }

  std::size_t count() const { return count_; }

 private:
  void reset_locked() {
    free_.clear();
    filled_.clear();
    for (Buffer& b : buffers_) free_.push_back(&b);
    ended_ = false;
    result_ = S_OK;
  }

  struct AlignedDelete {
    void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
  };

  mutable std::mutex lock_;
  std::condition_variable freed_;   // the producer waits here for a free buffer
  std::condition_variable handed_;  // the consumer waits here for a filled one
  std::vector<std::unique_ptr<std::uint8_t[], AlignedDelete>> storage_;
  std::vector<Buffer> buffers_;
  std::deque<Buffer*> free_;
  std::deque<Buffer*> filled_;
  bool ended_ = false;
  HRESULT result_ = S_OK;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::size_t aligned_at_ = 0;
};

}  // namespace viz::burner
