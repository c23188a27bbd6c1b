// Byte-order access for on-disc and on-wire fields: ISO 9660 and UDF
// structures (little-, big- and both-endian), SCSI CDBs and MMC replies
// (big-endian) and the pass-through header (little-endian). Every structure
// of the component is written and read through these, at explicit offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace viz {

// Stores take the value as a wide number; a narrower field keeps its low bits.
inline void put_u8(std::uint8_t* p, std::uint32_t v) { p[0] = static_cast<std::uint8_t>(v); }

inline void put_le16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_be16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
// Both-byte orders (ECMA-119 7.2.3, 7.3.3): the little-endian half first.
inline void put_both16(std::uint8_t* p, std::uint32_t v) {
  put_le16(p, v);
  put_be16(p + 2, v);
}
inline void put_both32(std::uint8_t* p, std::uint32_t v) {
  put_le32(p, v);
  put_be32(p + 4, v);
}

inline std::uint16_t get_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t get_le64(const std::uint8_t* p) {
  return std::uint64_t{get_le32(p)} | (std::uint64_t{get_le32(p + 4)} << 32);
}
inline std::uint16_t get_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Bytes that came from outside (a drive's reply, an information file). A
// field that lies wholly or partly outside them reads as 0: nothing is ever
// read past what was received.
class BoundedReader {
 public:
  BoundedReader() = default;
  explicit BoundedReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  bool holds(std::size_t offset, std::size_t width) const {
    return offset <= bytes_.size() && width <= bytes_.size() - offset;
  }
  std::uint8_t u8(std::size_t offset) const { return holds(offset, 1) ? bytes_[offset] : 0; }
  std::uint16_t be16(std::size_t offset) const {
    return holds(offset, 2) ? get_be16(bytes_.data() + offset) : 0;
  }
  std::uint32_t be24(std::size_t offset) const {
    return holds(offset, 3) ? get_be24(bytes_.data() + offset) : 0;
  }
  std::uint32_t be32(std::size_t offset) const {
    return holds(offset, 4) ? get_be32(bytes_.data() + offset) : 0;
  }
  // How many whole records of `width` bytes from `offset` on the bytes hold.
  std::size_t records_held(std::size_t offset, std::size_t width) const {
    return offset < bytes_.size() && width != 0 ? (bytes_.size() - offset) / width : 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace viz
