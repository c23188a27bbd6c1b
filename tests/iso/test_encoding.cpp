#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "iso/encoding.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

using testing::ScopedTimeZone;
using Bytes = std::vector<std::uint8_t>;

TEST(NumberEncoding, EachFormHasTheByteOrderOfItsClause) {
  std::array<std::uint8_t, 9> b{};
  struct Case {
    void (*put)(std::uint8_t*, std::uint32_t);
    std::uint32_t value;
    Bytes want;
  };
  const Case cases[] = {
      {put_le16, 0x1234, {0x34, 0x12}},
      {put_be16, 0x1234, {0x12, 0x34}},
      {put_both16, 0x1234, {0x34, 0x12, 0x12, 0x34}},
      {put_le16, 0xABCD1234, {0x34, 0x12}},  // 16-bit forms keep the low half
      {put_le32, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {put_be32, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {put_both32, 0x12345678, {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases) {
    b.fill(0xEE);
    c.put(b.data(), c.value);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + c.want.size()), c.want);
    EXPECT_EQ(b[c.want.size()], 0xEE) << "wrote past its width";
  }
  put_both32(b.data(), 0xCAFEF00D);
  EXPECT_EQ(get_le32(b.data()), 0xCAFEF00Du);
}

TEST(TextField, SpaceFilledAndCutToWidth) {
  std::array<std::uint8_t, 10> f{};
  f.fill(0);
  put_text(f.data(), "CDROM", 8);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "CDROM   ");
  EXPECT_EQ(f[8], 0);
  put_text(f.data(), "ABCDEFGHIJKL", 8);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "ABCDEFGH");
  EXPECT_EQ(f[8], 0);
  put_text(f.data(), {}, 4);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "    ");
}

// 2024-06-15 12:00:00 UTC.
constexpr std::int64_t kMidJune = 1718452800;

TEST(Dates, OffsetByteInSeveralZones) {
  struct Case {
    const char* tz;
    std::int8_t quarters;
  };
  const Case cases[] = {
      {"UTC0", 0}, {"XXX-1", 4}, {"XXX+5", -20}, {"XXX-5:45", 23}, {"XXX+3:30", -14},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    std::uint8_t d7[7];
    std::uint8_t d17[17];
    make_date7(d7, kMidJune);
    make_date17(d17, kMidJune);
    EXPECT_EQ(static_cast<std::int8_t>(d7[6]), c.quarters) << c.tz;
    EXPECT_EQ(static_cast<std::int8_t>(d17[16]), c.quarters) << c.tz;
  }
  ScopedTimeZone tz("XXX+5");
  std::uint8_t d7[7];
  make_date7(d7, kMidJune);
  EXPECT_EQ(d7[6], 0xEC);
}

TEST(Dates, SevenByteFormIsLocalTime) {
  ScopedTimeZone tz("XXX-5:45");
  std::uint8_t d7[7];
  make_date7(d7, kMidJune);  // 17:45 local
  EXPECT_EQ(Bytes(d7, d7 + 7), (Bytes{124, 6, 15, 17, 45, 0, 23}));
}

TEST(Dates, SeventeenByteFormHasDigitsAndZeroHundredths) {
  ScopedTimeZone tz("XXX-1");
  std::uint8_t d17[17];
  make_date17(d17, kMidJune + 7);  // 13:00:07 local
  EXPECT_EQ(std::string(d17, d17 + 16), "2024061513000700");
  EXPECT_EQ(d17[16], 4);
  make_date17_unset(d17);
  EXPECT_EQ(std::string(d17, d17 + 16), "0000000000000000");
  EXPECT_EQ(d17[16], 0);
}

TEST(Dates, NewYearEastOfUtcKeepsTheZoneOffset) {
  ScopedTimeZone tz("XXX-1");
  // 2023-12-31 23:30 UTC is 2024-01-01 00:30 local.
  const std::int64_t t = 1704065400;
  std::uint8_t d7[7];
  make_date7(d7, t);
  EXPECT_EQ(Bytes(d7, d7 + 7), (Bytes{124, 1, 1, 0, 30, 0, 4}));
  std::uint8_t d17[17];
  make_date17(d17, t);
  EXPECT_EQ(std::string(d17, d17 + 16), "2024010100300000");
  EXPECT_EQ(d17[16], 4);
}

TEST(Dates, NewYearWestOfUtcKeepsTheZoneOffset) {
  ScopedTimeZone tz("XXX+5");
  // 2024-01-01 02:00 UTC is 2023-12-31 21:00 local.
  const std::int64_t t = 1704074400;
  std::uint8_t d7[7];
  make_date7(d7, t);
  EXPECT_EQ(Bytes(d7, d7 + 7), (Bytes{123, 12, 31, 21, 0, 0, 0xEC}));
}

// Dates the fields cannot hold as they stand. ECMA-119 (8.4.26.1, 9.1.5)
// allows offsets of -48 to +52 quarter hours: a zone further east is
// recorded in UTC with offset 0, so that readers, which ignore an offset
// out of range, still see the right moment. The one-byte year of the
// 7-byte date ends at 2155 (and starts at 1900): a date past it is held at
// its last second rather than wrapping round to 1900.
TEST(Dates, OutOfRangeOffsetsAndYearsKeepTheMoment) {
  struct Case {
    const char* what;
    const char* tz;
    std::int64_t t;
    Bytes date7;
    const char* digits17;
    std::int8_t offset17;
  };
  const std::int64_t k2156 = 5874811200;                    // 2156-03-01 12:00:00 UTC
  const std::int64_t kLast2155 = 5869580399;                // 2155-12-31 22:59:59 UTC
  [[maybe_unused]] const std::int64_t k1899 = -2208988801;  // 1899-12-31 23:59:59 UTC
  const Case cases[] = {
      // UTC+14 (as Pacific/Kiritimati): 56 quarters; 2024-06-16 02:00 local.
      {"+14", "XXX-14", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      // UTC+13:45 (as Pacific/Chatham in summer): 55 quarters.
      {"+13:45", "XXX-13:45", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      // The ends of the range stay local.
      {"+13", "XXX-13", kMidJune, {124, 6, 16, 1, 0, 0, 52}, "2024061601000000", 52},
      {"-12", "XXX+12", kMidJune, {124, 6, 15, 0, 0, 0, 0xD0}, "2024061500000000", -48},
      {"-12:15", "XXX+12:15", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      // The last second of 2155 (local, UTC+1) and the one after it.
      {"2155", "XXX-1", kLast2155, {255, 12, 31, 23, 59, 59, 4}, "2155123123595900", 4},
      {"2156-01-01", "XXX-1", kLast2155 + 1, {255, 12, 31, 23, 59, 59, 4}, "2156010100000000", 4},
      {"2156", "UTC0", k2156, {255, 12, 31, 23, 59, 59, 0}, "2156030112000000", 0},
#ifndef _WIN32  // the Windows runtime has no dates before 1970
      {"1899", "UTC0", k1899, {0, 1, 1, 0, 0, 0, 0}, "1899123123595900", 0},
#endif
      // Both at once: UTC, then held.
      {"2156 at +14", "XXX-14", k2156, {255, 12, 31, 23, 59, 59, 0}, "2156030112000000", 0},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    std::uint8_t d7[7];
    std::uint8_t d17[17];
    make_date7(d7, c.t);
    make_date17(d17, c.t);
    EXPECT_EQ(Bytes(d7, d7 + 7), c.date7) << c.what;
    EXPECT_EQ(std::string(d17, d17 + 16), c.digits17) << c.what;
    EXPECT_EQ(static_cast<std::int8_t>(d17[16]), c.offset17) << c.what;
  }
}

#ifndef _WIN32  // the Windows runtime has no dates before 1970, nor these zones
// A zone offset that is no whole number of quarter hours (the historic mean
// times) cannot be recorded, and cut to quarters it would move the moment
// by up to 14 minutes: such a date is recorded in UTC, offset 0. Real zones
// from the system's zone database, in years of those offsets, beside POSIX
// forms of the same offsets; offsets of whole quarters stay local.
TEST(Dates, OffsetsOfNoWholeQuarterHoursAreRecordedInUtc) {
  struct Case {
    const char* tz;
    std::int64_t t;
    Bytes date7;
    const char* digits17;
    std::int8_t offset17;
  };
  const std::int64_t k1930 = -1248004800;  // 1930-06-15 12:00:00 UTC
  const std::int64_t k1906 = -2005387200;  // 1906-06-15 12:00:00 UTC
  const Case cases[] = {
      // -0:44:30 (11:15:30 local).
      {"Africa/Monrovia", k1930, {30, 6, 15, 12, 0, 0, 0}, "1930061512000000", 0},
      // +1:19:32 (Amsterdam summer time, 13:19:32 local).
      {"Europe/Amsterdam", k1930, {30, 6, 15, 12, 0, 0, 0}, "1930061512000000", 0},
      // +5:41:16 (Kathmandu mean time, before 1920).
      {"Asia/Kathmandu", k1906, {6, 6, 15, 12, 0, 0, 0}, "1906061512000000", 0},
      // +5:30 from 1920 to 1986: 22 quarters, local.
      {"Asia/Kathmandu", k1930, {30, 6, 15, 17, 30, 0, 22}, "1930061517300000", 22},
      {"XXX+0:44:30", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      {"XXX-0:19:32", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      // Whole minutes, yet no whole quarter (Europe/Amsterdam 1937 to 1940).
      {"XXX-0:20", kMidJune, {124, 6, 15, 12, 0, 0, 0}, "2024061512000000", 0},
      {"XXX-0:45", kMidJune, {124, 6, 15, 12, 45, 0, 3}, "2024061512450000", 3},
  };
  for (const Case& c : cases) {
    if (c.tz[0] != 'X' && !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.tz)) {
      GTEST_SKIP() << "no zone database entry for " << c.tz;
    }
    ScopedTimeZone tz(c.tz);
    std::uint8_t d7[7];
    std::uint8_t d17[17];
    make_date7(d7, c.t);
    make_date17(d17, c.t);
    EXPECT_EQ(Bytes(d7, d7 + 7), c.date7) << c.tz << " " << c.t;
    EXPECT_EQ(std::string(d17, d17 + 16), c.digits17) << c.tz << " " << c.t;
    EXPECT_EQ(static_cast<std::int8_t>(d17[16]), c.offset17) << c.tz << " " << c.t;
  }
}
#endif

TEST(Dates, TimeZeroInUtc) {
  ScopedTimeZone tz("UTC0");
  std::uint8_t d7[7];
  make_date7(d7, 0);
  EXPECT_EQ(Bytes(d7, d7 + 7), (Bytes{70, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace viz::iso
