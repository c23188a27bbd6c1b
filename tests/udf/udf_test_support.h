// Small helpers for the UDF tests: an image sink that keeps what it gets (and
// can be told to fail), little-endian readers, and an independent check of a
// descriptor tag.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/time_zone.h"
#include "tree/image_sink.h"
#include "tree/tree.h"
#include "udf/builder.h"

namespace viz::udf::testing {

class MemorySink : public tree::ImageSink {
 public:
  HRESULT write_output(const void* bytes, std::uint32_t n) override {
    if (fail_after_bytes_ != kNever && data.size() + n > fail_after_bytes_) return fail_code;
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    data.insert(data.end(), b, b + n);
    ++calls;
    return S_OK;
  }
  StopLevel get_stop_level() override { return StopLevel::kRun; }

  // Refuses any write that would take the image past `bytes`.
  void fail_after(std::size_t bytes) { fail_after_bytes_ = bytes; }

  std::size_t sectors() const { return data.size() / 2048; }
  const std::uint8_t* sector(std::size_t i) const { return data.data() + i * 2048; }

  std::vector<std::uint8_t> data;
  std::size_t calls = 0;
  HRESULT fail_code = HRESULT_FROM_WIN32(ERROR_DISK_FULL);

 private:
  static constexpr std::size_t kNever = ~std::size_t{0};
  std::size_t fail_after_bytes_ = kNever;
};

inline std::uint32_t le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// CRC-16 with polynomial 0x1021, bit by bit as ECMA-167 describes it; kept
// apart from the table-driven code under test.
inline std::uint16_t reference_crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint32_t>(p[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

// Checks a descriptor tag against ECMA-167 3/7.2.
inline void expect_tag(const std::uint8_t* d, std::uint32_t id, std::uint32_t location,
                       std::uint32_t total_length) {
  EXPECT_EQ(le16(d + 0), id);
  EXPECT_EQ(le16(d + 2), 2u) << "descriptor version";
  EXPECT_EQ(d[5], 0);
  EXPECT_EQ(le16(d + 6), 0u) << "serial number";
  EXPECT_EQ(le16(d + 10), total_length - 16) << "CRC length";
  EXPECT_EQ(le16(d + 8), reference_crc(d + 16, total_length - 16)) << "CRC";
  EXPECT_EQ(le32(d + 12), location) << "tag location";
  std::uint8_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    if (i != 4) sum = static_cast<std::uint8_t>(sum + d[i]);
  }
  EXPECT_EQ(d[4], sum) << "tag checksum";
}

inline std::string bytes_text(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

inline bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

using test::ScopedTimeZone;

// What a builder's sizing recorded, as its written descriptors carry it
// (offsets from ECMA-167 and OSTA UDF): the anchor's sequences, the logical
// volume's integrity extent, the partition, the root's file entry, and the
// integrity descriptor's counts.
struct WrittenFigures {
  std::uint32_t main_seq = 0;
  std::uint32_t reserve_seq = 0;
  std::uint32_t integrity_seq = 0;
  std::uint32_t partition_start = 0;
  std::uint32_t partition_length = 0;
  std::uint32_t root_icb = 0;  // logical block, from the partition start
  std::uint64_t next_unique_id = 0;
  std::uint32_t files = 0;
  std::uint32_t directories = 0;
};

// Written by a copy of `st` bound to a volume of its own: these descriptors
// read nothing of the tree beyond what the sizing recorded.
inline WrittenFigures written_figures(UdfBuilder st) {
  tree::Node root;
  root.parent = &root;
  const tree::VolumeIdentity volume{"FIGURES", 1700000000};
  st.bind(root, volume);
  WriteResult r;
  WrittenFigures f;
  MemorySink anchor;
  r = st.write_anchor(anchor, 256);
  EXPECT_EQ(r.hr, S_OK);
  f.main_seq = le32(anchor.sector(0) + 20);  // main sequence extent_ad: location
  f.reserve_seq = le32(anchor.sector(0) + 28);
  MemorySink seq;
  r = st.write_main_sequence(seq, f.main_seq);
  EXPECT_EQ(r.hr, S_OK);
  for (std::size_t i = 0; i < seq.sectors(); ++i) {
    const std::uint8_t* d = seq.sector(i);
    if (le16(d) == 5) {  // partition descriptor: starting location, length
      f.partition_start = le32(d + 188);
      f.partition_length = le32(d + 192);
    } else if (le16(d) == 6) {  // logical volume: integrity sequence extent
      f.integrity_seq = le32(d + 436);
    }
  }
  MemorySink integrity;
  r = st.write_integrity_seq(integrity, f.integrity_seq);
  EXPECT_EQ(r.hr, S_OK);
  if (integrity.sectors() > 0) {
    const std::uint8_t* d = integrity.sector(0);
    f.next_unique_id = le64(d + 40);  // logical volume header: unique ID
    f.files = le32(d + 120);          // implementation use: files, directories
    f.directories = le32(d + 124);
  }
  MemorySink file_set;
  if (SUCCEEDED(st.write_file_set(file_set, f.partition_start).hr) && file_set.sectors() > 0)
    f.root_icb = le32(file_set.sector(0) + 404);  // root directory ICB: long_ad block
  return f;
}

}  // namespace viz::udf::testing
