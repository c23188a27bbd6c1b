// The virtual writer's write cache: what it takes reaches the disc file in
// order, a failed write is answered to everything after it, and nothing taken
// is lost at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "write_behind.h"

namespace viz::vdrive {
namespace {

// A disc file in memory whose writes can be held at a gate and made to fail.
class FakeFile {
 public:
  WriteBehind::Sink sink() {
    return [this](std::uint64_t offset, std::span<const WriteBehind::Piece> pieces) -> DWORD {
      std::unique_lock<std::mutex> g(m_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(g, [this] { return open_; });
      for (const WriteBehind::Piece& p : pieces) {
        if (fail_at_ && offset == *fail_at_) return ERROR_DISK_FULL;
        if (bytes_.size() < offset + p.bytes) bytes_.resize(offset + p.bytes);
        std::memcpy(bytes_.data() + offset, p.data, p.bytes);
        order_.push_back(offset);
        offset += p.bytes;
      }
      ++calls_;
      return 0;
    };
  }
  void close_gate() {
    std::lock_guard<std::mutex> g(m_);
    open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard<std::mutex> g(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return entered_ >= n; });
  }
  void fail_at(std::uint64_t offset) {
    std::lock_guard<std::mutex> g(m_);
    fail_at_ = offset;
  }
  std::vector<std::uint64_t> order() {
    std::lock_guard<std::mutex> g(m_);
    return order_;
  }
  std::vector<std::uint8_t> bytes() {
    std::lock_guard<std::mutex> g(m_);
    return bytes_;
  }
  int calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = true;
  int entered_ = 0;
  int calls_ = 0;
  std::optional<std::uint64_t> fail_at_;
  std::vector<std::uint64_t> order_;
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> block(std::size_t n, std::uint8_t fill) {
  return std::vector<std::uint8_t>(n, fill);
}

TEST(WriteBehind, WritesLandInOrderWhetherTheyFillASlotOrSeveral) {
  FakeFile file;
  WriteBehind cache(file.sink());
  const std::size_t slot = WriteBehind::kSlotBytes;
  const auto a = block(slot, 0x11);
  const auto b = block(2 * slot, 0x22);  // larger than a slot: takes two
  const auto c = block(2048, 0x33);
  ASSERT_EQ(cache.put(0, a.data(), a.size()), 0u);
  ASSERT_EQ(cache.put(slot, b.data(), b.size()), 0u);
  ASSERT_EQ(cache.put(3 * slot, c.data(), c.size()), 0u);
  ASSERT_EQ(cache.drain(), 0u);
  // Adjacent slots may go in one call or several, as the thread finds
  // them: always in the file's order, each byte once.
  const std::vector<std::uint64_t> order = file.order();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), 0u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end());
  const auto bytes = file.bytes();
  ASSERT_EQ(bytes.size(), 3 * slot + 2048);
  EXPECT_EQ(bytes[slot - 1], 0x11);
  EXPECT_EQ(bytes[3 * slot - 1], 0x22);
  EXPECT_EQ(bytes[3 * slot + 2047], 0x33);
}

TEST(WriteBehind, TheCallerKeepsNoClaimOnItsBufferAndWaitsWhenEverySlotIsTaken) {
  FakeFile file;
  auto cache = std::make_unique<WriteBehind>(file.sink());
  file.close_gate();
  std::vector<std::uint8_t> data = block(2048, 0x01);
  // The first write is held in the file; with the rest every slot is taken.
  for (std::size_t i = 0; i < WriteBehind::kSlots; ++i) {
    data[0] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(cache->put(i * 2048, data.data(), data.size()), 0u);
  }
  file.wait_entered(1);
  bool taken = false;
  std::thread late([&] {
    std::uint8_t one[2048] = {0xEE};
    taken = cache->put(WriteBehind::kSlots * 2048, one, sizeof one) == 0;
  });
  file.open_gate();
  late.join();
  EXPECT_TRUE(taken);
  cache.reset();  // the end writes everything still held
  // Writes that follow each other in the file went out together.
  EXPECT_LT(file.calls(), static_cast<int>(WriteBehind::kSlots));
  const auto bytes = file.bytes();
  ASSERT_EQ(bytes.size(), (WriteBehind::kSlots + 1) * 2048);
  for (std::size_t i = 0; i < WriteBehind::kSlots; ++i)
    EXPECT_EQ(bytes[i * 2048], static_cast<std::uint8_t>(i)) << i;
  EXPECT_EQ(bytes[WriteBehind::kSlots * 2048], 0xEE);
}

TEST(WriteBehind, AFailedWriteIsAnsweredToEveryLaterWriteAndDrain) {
  FakeFile file;
  WriteBehind cache(file.sink());
  file.fail_at(2048);
  const auto d = block(2048, 0x5A);
  ASSERT_EQ(cache.put(0, d.data(), d.size()), 0u);
  ASSERT_EQ(cache.put(2048, d.data(), d.size()), 0u);  // fails in the file
  EXPECT_EQ(cache.drain(), ERROR_DISK_FULL);
  EXPECT_EQ(cache.put(4096, d.data(), d.size()), ERROR_DISK_FULL);
  const auto big = block(2 * WriteBehind::kSlotBytes, 0x5B);
  EXPECT_EQ(cache.put(8192, big.data(), big.size()), ERROR_DISK_FULL);
  EXPECT_EQ(cache.drain(), ERROR_DISK_FULL);
  EXPECT_EQ(file.order(), (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace viz::vdrive
