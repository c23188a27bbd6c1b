// Big-endian field access for CDBs and MMC replies, and little-endian access
// for the pass-through header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace viz::drive {

inline std::uint16_t get_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The bytes a drive returned. A field that lies wholly or partly outside
// them reads as 0: nothing is ever read past what the drive sent.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  bool holds(std::size_t offset, std::size_t width) const {
    return offset <= bytes_.size() && width <= bytes_.size() - offset;
  }
  std::uint8_t u8(std::size_t offset) const { return holds(offset, 1) ? bytes_[offset] : 0; }
  std::uint16_t be16(std::size_t offset) const {
    return holds(offset, 2) ? get_be16(bytes_.data() + offset) : 0;
  }
  std::uint32_t be32(std::size_t offset) const {
    return holds(offset, 4) ? get_be32(bytes_.data() + offset) : 0;
  }
  // How many whole records of `width` bytes from `offset` on the reply holds.
  std::size_t records_held(std::size_t offset, std::size_t width) const {
    return offset < bytes_.size() ? (bytes_.size() - offset) / width : 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace viz::drive
