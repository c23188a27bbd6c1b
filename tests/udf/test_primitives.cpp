#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "udf/file_entries.h"
#include "udf/primitives.h"
#include "udf_test_support.h"

namespace viz::udf {
namespace {

using testing::bytes_text;
using testing::expect_tag;
using testing::le16;
using testing::le32;
using testing::ScopedTimeZone;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(UdfCrc, TableHoldsTheCrcCcittValues) {
  // The first sixteen entries and the last one of the table for 0x1021.
  constexpr std::array<std::uint16_t, 16> kFirst = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                                    0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                                    0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};
  // The CRC of the one byte b is the table's entry b.
  auto entry = [](std::uint8_t b) { return udf_crc(&b, 1); };
  for (std::size_t i = 0; i < kFirst.size(); ++i) {
    EXPECT_EQ(entry(static_cast<std::uint8_t>(i)), kFirst[i]) << i;
  }
  EXPECT_EQ(entry(16), 0x1231);
  EXPECT_EQ(entry(255), 0x1EF0);
}

TEST(UdfCrc, KnownVectors) {
  struct Case {
    std::string_view text;
    std::uint16_t crc;
  };
  // CRC-16/XMODEM: "abc" and the usual check string.
  for (const Case c : {Case{"abc", 0x9DD6}, Case{"123456789", 0x31C3}, Case{"", 0x0000}}) {
    const auto b = bytes_of(c.text);
    EXPECT_EQ(udf_crc(b.data(), b.size()), c.crc) << c.text;
  }
}

TEST(UdfCrc, AgreesWithBitwiseComputationAtEveryLength) {
  std::vector<std::uint8_t> data(2100);
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  for (std::size_t n = 0; n <= 70; ++n) {
    for (std::size_t at = 0; at < 4; ++at) {
      ASSERT_EQ(udf_crc(data.data() + at, n), testing::reference_crc(data.data() + at, n))
          << n << " bytes from " << at;
    }
  }
  EXPECT_EQ(udf_crc(data.data(), data.size()), testing::reference_crc(data.data(), data.size()));
}

TEST(UdfTag, ZeroBodyOf512Bytes) {
  std::array<std::uint8_t, 512> d{};
  set_udf_tag(d.data(), kTagAnchor, 256, 512);
  // 02 00 | 02 00 | sum | 00 | 00 00 | CRC 00 00 | 496 = F0 01 | 00 01 00 00
  const std::array<std::uint8_t, 16> expected = {0x02, 0x00, 0x02, 0x00, 0xF6, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0xF0, 0x01, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.begin() + 16),
            std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(UdfTag, CrcCoversExactlyTheBodyLength) {
  // A 19-byte descriptor: the CRC covers "abc" and nothing after it.
  std::array<std::uint8_t, 32> d{};
  d[16] = 'a';
  d[17] = 'b';
  d[18] = 'c';
  d[19] = 0xFF;  // past the descriptor
  set_udf_tag(d.data(), kTagFileIdentifier, 7, 19);
  EXPECT_EQ(le16(d.data() + 8), 0x9DD6);
  EXPECT_EQ(le16(d.data() + 10), 3u);
  expect_tag(d.data(), kTagFileIdentifier, 7, 19);
}

TEST(UdfTag, ChecksumIgnoresTheOldChecksumByte) {
  std::array<std::uint8_t, 512> a{};
  std::array<std::uint8_t, 512> b{};
  b[4] = 0x5A;  // left over from an earlier tag
  set_udf_tag(a.data(), kTagFileSet, 0x12345678, 512);
  set_udf_tag(b.data(), kTagFileSet, 0x12345678, 512);
  EXPECT_EQ(a[4], b[4]);
  expect_tag(b.data(), kTagFileSet, 0x12345678, 512);
}

TEST(UdfIdentifiers, Charspec) {
  std::array<std::uint8_t, 64> c;
  c.fill(0xEE);
  set_charspec(c.data());
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(bytes_text(c.data() + 1, 23), "OSTA Compressed Unicode");
  EXPECT_TRUE(testing::all_zero(c.data() + 24, 40));
}

TEST(UdfIdentifiers, DomainAndImplementation) {
  std::array<std::uint8_t, 32> d;
  d.fill(0xEE);
  set_domain_id(d.data());
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(bytes_text(d.data() + 1, 19), "*OSTA UDF Compliant");
  EXPECT_TRUE(testing::all_zero(d.data() + 20, 4));
  EXPECT_EQ(d[24], 0x02);
  EXPECT_EQ(d[25], 0x01);
  EXPECT_EQ(d[26], 0x03);
  EXPECT_TRUE(testing::all_zero(d.data() + 27, 5));

  d.fill(0xEE);
  set_implementation_id(d.data());
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(bytes_text(d.data() + 1, 5), "*ZELK");
  EXPECT_TRUE(testing::all_zero(d.data() + 6, 26));
}

struct Cs0Case {
  const char* name;
  std::string text;  // UTF-8, the ANSI code page here
  std::size_t room;
  std::uint32_t max_chars;
  std::vector<std::uint8_t> expected;
};

// The 8-bit CS0 form: compression identifier 8, then one byte a character.
std::vector<std::uint8_t> narrow(std::string_view s) {
  std::vector<std::uint8_t> v(s.size() + 1);
  v[0] = 8;
  for (std::size_t i = 0; i < s.size(); ++i) v[i + 1] = static_cast<std::uint8_t>(s[i]);
  return v;
}

TEST(UdfCs0, EncodesByTable) {
  const std::vector<Cs0Case> cases = {
      {"ascii", "Read me.txt", 512, 255, narrow("Read me.txt")},
      {"empty", "", 512, 255, {8}},
      {"latin1 in one byte", "caf\xC3\xA9", 512, 255, {8, 'c', 'a', 'f', 0xE9}},
      {"beyond latin1 in two", "\xE6\x97\xA5\xE6\x9C\xAC", 512, 255, {16, 0x65, 0xE5, 0x67, 0x2C}},
      {"one wide char widens all", "a\xE2\x82\xAC", 512, 255, {16, 0x00, 'a', 0x20, 0xAC}},
      {"max chars", "abcdef", 512, 4, narrow("abcd")},
      {"room", "abcdef", 4, 255, narrow("abc")},
      // 16-bit: (room - 1) rounded down to even bytes; 5 - 1 = 4 -> 2 chars.
      {"room wide", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 5, 255, {16, 0x20, 0xAC, 0x20, 0xAC}},
      // A surrogate pair is never split.
      {"pair kept whole", "a\xF0\x9F\x98\x80", 7, 255, {16, 0x00, 'a', 0xD8, 0x3D, 0xDE, 0x00}},
      {"pair dropped", "ab\xF0\x9F\x98\x80", 7, 255, {16, 0x00, 'a', 0x00, 'b'}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.room + 4, 0xEE);
    const std::size_t n =
        encode_cs0(std::span<std::uint8_t>(out.data(), c.room), c.text, c.max_chars);
    ASSERT_EQ(n, c.expected.size()) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n)),
              c.expected)
        << c.name;
    EXPECT_EQ(out[c.room], 0xEE) << c.name << ": wrote past the room";
  }
}

TEST(UdfCs0, MultiByteTextKeepsWholeCharacters) {
  // 10 two-byte UTF-8 characters (U+00E9) are 20 bytes; a limit of 15
  // characters keeps 15 of them, one byte each.
  std::string text;
  for (int i = 0; i < 10; ++i) text += "\xC3\xA9";
  std::vector<std::uint8_t> out(64);
  EXPECT_EQ(encode_cs0(out, text, 15), 11u);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0xE9);
}

TEST(UdfDstring, LengthByteAndCuts) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t field;
    std::size_t chars;  // characters kept
    std::uint8_t compression;
  };
  std::string latin40(40, 'V');
  std::string wide40 = std::string(39, 'W') + "\xC4\x80";  // U+0100 last
  const std::vector<Case> cases = {
      {"short", "CDROM", 32, 5, 8},
      {"40 latin in 32", latin40, 32, 30, 8},
      {"40 latin in 128", latin40, 128, 40, 8},
      {"wide in 32", std::string(14, 'W') + "\xC4\x80" + std::string(20, 'W'), 32, 15, 16},
      {"wide in 128", wide40, 128, 40, 16},
      {"126 in 128", std::string(130, 'x'), 128, 126, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> f(c.field, 0xEE);
    set_dstring(f, c.text, 255);
    const std::size_t used = 1 + c.chars * (c.compression == 8 ? 1 : 2);
    EXPECT_EQ(f[0], c.compression) << c.name;
    EXPECT_EQ(f.back(), used) << c.name;
    EXPECT_TRUE(testing::all_zero(f.data() + used, c.field - 1 - used)) << c.name;
  }
  std::vector<std::uint8_t> f(32);
  set_dstring(f, "CDROM", 255);
  EXPECT_EQ(bytes_text(f.data(), 6), std::string("\x08"
                                                 "CDROM"));
}

TEST(UdfTimestamp, FromSevenByteDate) {
  struct Case {
    std::array<std::uint8_t, 7> date;
    std::array<std::uint8_t, 12> stamp;
  };
  const std::vector<Case> cases = {
      // 2026-12-31 23:59:58, UTC-5 (-20 quarter hours): 0x1000 | (-300 & 0xFFF) = 0x1ED4.
      {{126, 12, 31, 23, 59, 58, 0xEC}, {0xD4, 0x1E, 0xEA, 0x07, 12, 31, 23, 59, 58, 0, 0, 0}},
      // UTC+1: 60 minutes.
      {{100, 1, 2, 3, 4, 5, 4}, {0x3C, 0x10, 0xD0, 0x07, 1, 2, 3, 4, 5, 0, 0, 0}},
      // UTC+5:45: 23 quarter hours = 345 minutes = 0x159.
      {{70, 1, 1, 0, 0, 0, 23}, {0x59, 0x11, 0xB2, 0x07, 1, 1, 0, 0, 0, 0, 0, 0}},
      {{0, 1, 1, 0, 0, 0, 0}, {0x00, 0x10, 0x6C, 0x07, 1, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 12> out;
    out.fill(0xEE);
    set_udf_timestamp(out.data(), c.date.data());
    EXPECT_EQ(out, c.stamp);
  }
}

TEST(UdfTimestamp, FromTimeValueInTheLocalZone) {
  struct Case {
    const char* tz;
    std::int64_t t;
    std::array<std::uint8_t, 12> stamp;
  };
  // 1700000000 is 2023-11-14 22:13:20 UTC; 1704067200 is 2024-01-01 00:00 UTC.
  const std::vector<Case> cases = {
      {"UTC0", 1700000000, {0x00, 0x10, 0xE7, 0x07, 11, 14, 22, 13, 20, 0, 0, 0}},
      {"EST5", 1700000000, {0xD4, 0x1E, 0xE7, 0x07, 11, 14, 17, 13, 20, 0, 0, 0}},
      {"XXX-5:45", 1700000000, {0x59, 0x11, 0xE7, 0x07, 11, 15, 3, 58, 20, 0, 0, 0}},
      // Local time still in the old year.
      {"EST5", 1704067200, {0xD4, 0x1E, 0xE7, 0x07, 12, 31, 19, 0, 0, 0, 0, 0}},
      // Local time already in the new year while UTC is not.
      {"CET-1", 1704063600, {0x3C, 0x10, 0xE8, 0x07, 1, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    std::array<std::uint8_t, 12> out;
    out.fill(0xEE);
    set_udf_time(out.data(), c.t);
    EXPECT_EQ(out, c.stamp) << c.tz << " " << c.t;
  }
}

// A timestamp holds what the 7-byte date cannot: the real year (ECMA-167
// 1/7.3: 1 to 9999) and the offset in minutes (-1440 to +1440), so it is
// made from the time value, in local time, whatever the ISO 9660 side had
// to record instead.
TEST(UdfTimestamp, KeepsTheYearAndOffsetTheIsoDateCannotHold) {
  struct Case {
    const char* what;
    const char* tz;
    std::int64_t t;
    std::array<std::uint8_t, 12> stamp;
  };
  constexpr std::int64_t kMidJune = 1718452800;                       // 2024-06-15 12:00:00 UTC
  constexpr std::int64_t k2156 = 5874811200;                          // 2156-03-01 12:00:00 UTC
  [[maybe_unused]] constexpr std::int64_t k1899 = -2208988801;        // 1899-12-31 23:59:59 UTC
  [[maybe_unused]] constexpr std::int64_t k9999Noon = 253402257600;   // 9999-12-31 12:00:00 UTC
  [[maybe_unused]] constexpr std::int64_t kLast9999 = 253402300799;   // 9999-12-31 23:59:59 UTC
  [[maybe_unused]] constexpr std::int64_t kFirst0001 = -62135596800;  // 0001-01-01 00:00:00 UTC
  const std::vector<Case> cases = {
      // +840 minutes = 0x348; the ISO date goes to UTC, this stays local.
      {"+14", "XXX-14", kMidJune, {0x48, 0x13, 0xE8, 0x07, 6, 16, 2, 0, 0, 0, 0, 0}},
      // +825 = 0x339.
      {"+13:45", "XXX-13:45", kMidJune, {0x39, 0x13, 0xE8, 0x07, 6, 16, 1, 45, 0, 0, 0, 0}},
      // -735 = 0xD21 in 12 bits.
      {"-12:15", "XXX+12:15", kMidJune, {0x21, 0x1D, 0xE8, 0x07, 6, 14, 23, 45, 0, 0, 0, 0}},
      // Year 2156 = 0x086C, 1899 = 0x076B.
      {"2156", "UTC0", k2156, {0x00, 0x10, 0x6C, 0x08, 3, 1, 12, 0, 0, 0, 0, 0}},
#ifndef _WIN32  // the Windows runtime has no dates before 1970
      {"1899", "UTC0", k1899, {0x00, 0x10, 0x6B, 0x07, 12, 31, 23, 59, 59, 0, 0, 0}},
#endif
      // Offsets that are no whole number of quarter hours, as in zones
      // before 1937 (Europe/Amsterdam +0:19:32, Africa/Monrovia -0:44:30):
      // no offset in minutes names the moment, so it is recorded in UTC,
      // offset 0, as on the ISO 9660 side.
      {"+0:19:32", "XXX-0:19:32", kMidJune, {0x00, 0x10, 0xE8, 0x07, 6, 15, 12, 0, 0, 0, 0, 0}},
      {"-0:44:30", "XXX+0:44:30", kMidJune, {0x00, 0x10, 0xE8, 0x07, 6, 15, 12, 0, 0, 0, 0, 0}},
      {"+0:20", "XXX-0:20", kMidJune, {0x00, 0x10, 0xE8, 0x07, 6, 15, 12, 0, 0, 0, 0, 0}},
      // +5:30 = 330 = 0x14A: a whole number of quarters, as before.
      {"+5:30", "XXX-5:30", kMidJune, {0x4A, 0x11, 0xE8, 0x07, 6, 15, 17, 30, 0, 0, 0, 0}},
#ifndef _WIN32  // nor years past 3000
      // The last years: a local year past 9999 whose moment UTC still holds
      // is recorded in UTC (9999 = 0x270F), not cut to the local year's
      // end, 2 hours early; a moment past 9999 in UTC is held at its end;
      // west of UTC the last local hours stay local (-60 = 0xFC4).
      {"9999 at +14", "XXX-14", k9999Noon, {0x00, 0x10, 0x0F, 0x27, 12, 31, 12, 0, 0, 0, 0, 0}},
      {"10000 in UTC",
       "UTC0",
       kLast9999 + 3600,
       {0x00, 0x10, 0x0F, 0x27, 12, 31, 23, 59, 59, 0, 0, 0}},
      {"9999 at -1", "XXX+1", kLast9999 + 1, {0xC4, 0x1F, 0x0F, 0x27, 12, 31, 23, 0, 0, 0, 0, 0}},
      // The first year, west of UTC: 0001-01-01 00:30 UTC is year 0 locally.
      {"1 at -1", "XXX+1", kFirst0001 + 1800, {0x00, 0x10, 0x01, 0x00, 1, 1, 0, 30, 0, 0, 0, 0}},
#endif
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    std::array<std::uint8_t, 12> out;
    out.fill(0xEE);
    set_udf_time(out.data(), c.t);
    EXPECT_EQ(out, c.stamp) << c.what;
    // An entry of the same time gives its file entry the same timestamp.
    tree::Entry entry;
    entry.time = c.t;
    EXPECT_EQ(entry_timestamp(entry), c.stamp) << c.what;
  }
}

TEST(UdfExtents, Layouts) {
  std::array<std::uint8_t, 16> b;
  b.fill(0xEE);
  set_extent_ad(b.data(), 0x01020304, 32768);
  EXPECT_EQ(le32(b.data()), 32768u);
  EXPECT_EQ(le32(b.data() + 4), 0x01020304u);

  b.fill(0xEE);
  set_short_ad(b.data(), 0x3FFFF800, 9);
  EXPECT_EQ(le32(b.data()), 0x3FFFF800u);
  EXPECT_EQ(le32(b.data() + 4), 9u);

  b.fill(0xEE);
  set_long_ad(b.data(), 2048, 77, 300);
  EXPECT_EQ(le32(b.data()), 2048u);
  EXPECT_EQ(le32(b.data() + 4), 77u);
  EXPECT_EQ(le16(b.data() + 8), 0u) << "partition reference";
  EXPECT_EQ(le16(b.data() + 10), 0u);
  EXPECT_EQ(le32(b.data() + 12), 300u);
}

}  // namespace
}  // namespace viz::udf
