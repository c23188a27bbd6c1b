// Little-endian stores for UDF descriptor fields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace viz::udf::detail {

// The value arrives as 32 bits and only its low byte is stored; higher bits are dropped without a
// check.
inline void put_u8(std::uint8_t* d, std::size_t off, std::uint32_t v) {
  d[off] = static_cast<std::uint8_t>(v);
}

// Stores the low byte first, so 0x1234 becomes the bytes 34 12. Bits above 16 are dropped.
inline void put_u16(std::uint8_t* d, std::size_t off, std::uint32_t v) {
  d[off] = static_cast<std::uint8_t>(v);
  d[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_u32(std::uint8_t* d, std::size_t off, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put_u64(std::uint8_t* d, std::size_t off, std::uint64_t v) {
  for (std::size_t i = 0; i < 8; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace viz::udf::detail
