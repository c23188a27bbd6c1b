// The station's ring of composed sectors: one writer, several readers, each
// reading every sector in order at its own pace. The writer waits while the
// slowest reader still in it is a whole ring behind; a reader that leaves
// holds nobody back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com.h"

namespace viz::burner {

class SectorRing {
 public:
  // `sectors`: the ring's size in sectors (at least kWriteBufferSectors).
  SectorRing(std::uint32_t sectors, std::size_t readers);

  // Writer: appends whole sectors, waiting for room. False once stopped.
  bool put(std::span<const std::uint8_t> bytes);
  // Writer: the image ends here with `hr` (a failure reaches every reader
  // that has not read to the end yet).
  void finish(HRESULT hr);
  // Ends every wait, of the writer and of the readers (E_ABORT).
  void stop();

  // Reader `r`: waits until sectors are there and copies up to `max` of them
  // to `dest`; `got` 0 at the image's end. E_ABORT once stopped, the
  // writer's failure when it ended early.
  HRESULT take(std::size_t r, std::uint8_t* dest, std::uint32_t max, std::uint32_t& got);
  // Reader `r` reads no more.
  void leave(std::size_t r);
  // False when the memory could not be had.
  bool allocated() const { return bytes_ != nullptr; }
  // True while some reader has not left.
  bool has_readers() const;
  std::uint64_t written() const;

 private:
  std::uint64_t slowest_locked() const;
  void copy_in(std::uint64_t at, const std::uint8_t* src, std::uint32_t sectors);
  void copy_out(std::uint64_t at, std::uint8_t* dest, std::uint32_t sectors) const;

  const std::uint32_t sectors_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  mutable std::mutex lock_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::uint64_t written_ = 0;  // sectors
  std::vector<std::uint64_t> read_;
  std::vector<bool> left_;
  bool finished_ = false;
  bool stopped_ = false;
  HRESULT end_ = S_OK;
};

}  // namespace viz::burner
