/*
 * Passes sectors from one writer to several readers through a fixed circular buffer. Positions are
 * running sector counts that never wrap; only the two copy helpers reduce them to a place in the
 * ring. Both put and take choose their range under the lock, copy without it, then lock again to
 * move their position, which is what frees or publishes the sectors. Finishing lets readers drain
 * what is left, while stopping ends both sides at once.
 */
#include "sector_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/sector.h"

namespace viz::burner {
namespace {

// The writer appends in steps of this much, so that readers start on a
// step while it fills the next.
constexpr std::uint32_t kPutStepSectors = 64;

}  // namespace

// A failed allocation leaves bytes_ null instead of throwing, so allocated() has to be checked
// before any sector is put or taken.
SectorRing::SectorRing(std::uint32_t sectors, std::size_t readers)
    : sectors_(sectors),
      bytes_(new (std::nothrow) std::uint8_t[std::size_t{sectors} * kSectorSize]),
      read_(readers, 0),
      left_(readers, false) {}

// Call with lock_ held. Once every reader has left, the result is written_ itself, so the writer
// no longer waits for room.
std::uint64_t SectorRing::slowest_locked() const {
  std::uint64_t slowest = written_;
  for (std::size_t r = 0; r < read_.size(); ++r) {
    if (!left_[r]) slowest = std::min(slowest, read_[r]);
  }
  return slowest;
}

void SectorRing::copy_in(std::uint64_t at, const std::uint8_t* src, std::uint32_t sectors) {
  const auto first = static_cast<std::uint32_t>(at % sectors_);
  // In a ring of 100 sectors, 30 sectors at position 290 start at 90: 10 fill the end and 20 go to
  // the beginning.
  const std::uint32_t head = std::min(sectors, sectors_ - first);
  std::memcpy(bytes_.get() + std::size_t{first} * kSectorSize, src,
              std::size_t{head} * kSectorSize);
  std::memcpy(bytes_.get(), src + std::size_t{head} * kSectorSize,
              std::size_t{sectors - head} * kSectorSize);
}

void SectorRing::copy_out(std::uint64_t at, std::uint8_t* dest, std::uint32_t sectors) const {
  const auto first = static_cast<std::uint32_t>(at % sectors_);
  const std::uint32_t head = std::min(sectors, sectors_ - first);
  std::memcpy(dest, bytes_.get() + std::size_t{first} * kSectorSize,
              std::size_t{head} * kSectorSize);
  std::memcpy(dest + std::size_t{head} * kSectorSize, bytes_.get(),
              std::size_t{sectors - head} * kSectorSize);
}

bool SectorRing::put(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* src = bytes.data();
  auto remaining = static_cast<std::uint32_t>(bytes.size() / kSectorSize);
  while (remaining > 0) {
    // Without the cap at sectors_, a step larger than the ring could never find room and put would
    // wait until stopped.
    const std::uint32_t n = std::min({remaining, kPutStepSectors, sectors_});
    std::uint64_t at = 0;
    {
      std::unique_lock<std::mutex> g(lock_);
      // With 128 sectors, written_ 200 and a step of 64, the writer waits until the slowest reader
      // reaches 136.
      writable_.wait(g, [&] { return stopped_ || written_ + n - slowest_locked() <= sectors_; });
      if (stopped_) return false;
      at = written_;
    }
    // The readers read nothing at or past written_, and the slowest is past
    // what this overwrites.
    copy_in(at, src, n);
    {
      std::lock_guard<std::mutex> g(lock_);
      written_ += n;
    }
    readable_.notify_all();
    src += std::size_t{n} * kSectorSize;
    remaining -= n;
  }
  return true;
}

void SectorRing::finish(HRESULT hr) {
  {
    std::lock_guard<std::mutex> g(lock_);
    finished_ = true;
    end_ = hr;
  }
  readable_.notify_all();
}

void SectorRing::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
  }
  readable_.notify_all();
  writable_.notify_all();
}

HRESULT SectorRing::take(std::size_t r, std::uint8_t* dest, std::uint32_t max, std::uint32_t& got) {
  got = 0;
  std::uint64_t at = 0;
  {
    std::unique_lock<std::mutex> g(lock_);
    readable_.wait(g, [&] { return stopped_ || finished_ || written_ > read_[r]; });
    if (stopped_) return E_ABORT;
    // Sectors still unread are handed out before the end result, even after finish.
    if (written_ == read_[r]) return end_;  // finished: the end, or the writer's failure
    at = read_[r];
    got = static_cast<std::uint32_t>(std::min<std::uint64_t>(max, written_ - at));
  }
  copy_out(at, dest, got);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Moved only after the copy, since until then it keeps the writer off these sectors.
    read_[r] += got;
  }
  writable_.notify_all();
  return S_OK;
}

void SectorRing::leave(std::size_t r) {
  {
    std::lock_guard<std::mutex> g(lock_);
    left_[r] = true;
  }
  writable_.notify_all();
}

bool SectorRing::has_readers() const {
  std::lock_guard<std::mutex> g(lock_);
  return std::find(left_.begin(), left_.end(), false) != left_.end();
}

std::uint64_t SectorRing::written() const {
  std::lock_guard<std::mutex> g(lock_);
  return written_;
}

}  // namespace viz::burner
