// A field of an on-disc structure, as the standards' tables give it: the
// offset of its first byte and its width. A structure's layout is a
// constant table of its fields in order, checked at compile time to cover
// the structure from byte 0 to its end without gap or overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace viz {

struct Field {
  std::size_t offset;
  std::size_t width;
  constexpr std::size_t end() const { return offset + width; }
};

// Whether `fields`, in order, follow one another from byte 0 and end at `size`.
template <std::size_t N>
constexpr bool fields_fill(const Field (&fields)[N], std::size_t size) {
  std::size_t at = 0;
  for (const Field& f : fields) {
    if (f.offset != at || f.width == 0) return false;
    at = f.end();
  }
  return at == size;
}

// The numeric encodings a field may hold: the bytes each takes and how it
// is stored and read. Both-endian numbers read their little-endian half.
namespace enc {
struct U8 {
  static constexpr std::size_t kWidth = 1;
  static void put(std::uint8_t* p, std::uint32_t v) { put_u8(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return p[0]; }
};
struct Le16 {
  static constexpr std::size_t kWidth = 2;
  static void put(std::uint8_t* p, std::uint32_t v) { put_le16(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_le16(p); }
};
struct Le32 {
  static constexpr std::size_t kWidth = 4;
  static void put(std::uint8_t* p, std::uint32_t v) { put_le32(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_le32(p); }
};
struct Be16 {
  static constexpr std::size_t kWidth = 2;
  static void put(std::uint8_t* p, std::uint32_t v) { put_be16(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_be16(p); }
};
struct Be24 {
  static constexpr std::size_t kWidth = 3;
  static void put(std::uint8_t* p, std::uint32_t v) { put_be24(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_be24(p); }
};
struct Be32 {
  static constexpr std::size_t kWidth = 4;
  static void put(std::uint8_t* p, std::uint32_t v) { put_be32(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_be32(p); }
};
struct Both16 {
  static constexpr std::size_t kWidth = 4;
  static void put(std::uint8_t* p, std::uint32_t v) { put_both16(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_le16(p); }
};
struct Both32 {
  static constexpr std::size_t kWidth = 8;
  static void put(std::uint8_t* p, std::uint32_t v) { put_both32(p, v); }
  static std::uint32_t get(const std::uint8_t* p) { return get_le32(p); }
};
}  // namespace enc

// Whether a number of encoding E fills field F exactly: a field given the
// wrong encoding (a both-endian 32-bit number in 4 bytes) does not compile.
template <Field F, class E>
concept EncodedIn = F.width == E::kWidth;

// Stores `v` into field F of the structure that starts at `structure`.
template <Field F, class E>
requires EncodedIn<F, E>
void put_field(std::uint8_t* structure, std::uint32_t v) {
  E::put(structure + F.offset, v);
}

// The number field F of the structure at `structure` holds.
template <Field F, class E>
requires EncodedIn<F, E> std::uint32_t get_field(const std::uint8_t* structure) {
  return E::get(structure + F.offset);
}

// Field F of bytes that came from outside, 0 unless they hold all of it.
template <Field F, class E>
requires EncodedIn<F, E> std::uint32_t read_field(const BoundedReader& bytes) {
  return bytes.holds(F.offset, F.width) ? E::get(bytes.bytes().data() + F.offset) : 0;
}

// Field F of the `index`th record of `width` bytes from `first` on.
template <Field F, class E>
requires EncodedIn<F, E> std::uint32_t read_record_field(const BoundedReader& bytes,
                                                         std::size_t first, std::size_t width,
                                                         std::size_t index) {
  const std::size_t at = first + index * width + F.offset;
  return bytes.holds(at, F.width) ? E::get(bytes.bytes().data() + at) : 0;
}

}  // namespace viz
