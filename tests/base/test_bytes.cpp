// Byte orders, the reading of bytes that came from outside, and the rounding
// to whole sectors.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/bytes.h"
#include "base/sector.h"

namespace viz {
namespace {

TEST(Bytes, BothEndianFieldsHoldTheLittleEndianHalfFirst) {
  // ECMA-119 7.2.3 and 7.3.3: the little-endian form, then the big-endian.
  std::array<std::uint8_t, 8> b{};
  put_both32(b.data(), 0x01020304);
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{4, 3, 2, 1, 1, 2, 3, 4}));
  std::array<std::uint8_t, 4> h{};
  put_both16(h.data(), 0x0102);
  EXPECT_EQ(h, (std::array<std::uint8_t, 4>{2, 1, 1, 2}));
  EXPECT_EQ(get_le32(b.data()), 0x01020304u);
  EXPECT_EQ(get_be32(b.data() + 4), 0x01020304u);
}

TEST(BoundedReader, AFieldOutsideTheBytesReadsAsZero) {
  const std::vector<std::uint8_t> reply = {0x11, 0x22, 0x33, 0x44, 0x55};
  const BoundedReader r(reply);
  struct Case {
    std::size_t offset;
    std::uint32_t u8, be16, be24, be32;
  };
  const Case cases[] = {
      {0, 0x11, 0x1122, 0x112233, 0x11223344},
      {1, 0x22, 0x2233, 0x223344, 0x22334455},
      {2, 0x33, 0x3344, 0x334455, 0},  // the 32-bit field would pass the end
      {4, 0x55, 0, 0, 0},
      {5, 0, 0, 0, 0},
      {std::numeric_limits<std::size_t>::max(), 0, 0, 0, 0},  // no wrap-around
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.u8(c.offset), c.u8) << c.offset;
    EXPECT_EQ(r.be16(c.offset), c.be16) << c.offset;
    EXPECT_EQ(r.be24(c.offset), c.be24) << c.offset;
    EXPECT_EQ(r.be32(c.offset), c.be32) << c.offset;
  }
  EXPECT_FALSE(r.holds(2, std::numeric_limits<std::size_t>::max()));
  EXPECT_TRUE(r.holds(5, 0));
}

TEST(BoundedReader, OnlyWholeRecordsAreCounted) {
  const std::vector<std::uint8_t> reply(4 + 3 * 8 + 5, 0);
  const BoundedReader r(reply);
  EXPECT_EQ(r.records_held(4, 8), 3u);
  EXPECT_EQ(r.records_held(reply.size(), 8), 0u);
  EXPECT_EQ(r.records_held(4, 0), 0u);
  EXPECT_EQ(BoundedReader().records_held(0, 1), 0u);
}

TEST(Sectors, APartSectorCountsWhole) {
  EXPECT_EQ(sectors_for(0), 0u);
  EXPECT_EQ(sectors_for(1), 1u);
  EXPECT_EQ(sectors_for(2048), 1u);
  EXPECT_EQ(sectors_for(2049), 2u);
  // A file of 2^32 - 1 sectors, the most an image numbers, still counts exactly.
  EXPECT_EQ(sectors_for(std::uint64_t{0xFFFFFFFFu} * 2048), 0xFFFFFFFFull);
}

}  // namespace
}  // namespace viz
