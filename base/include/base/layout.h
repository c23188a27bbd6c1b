// A field of an on-disc structure, as the standards' tables give it: the
// offset of its first byte and its width. A structure's layout is a
// constant table of its fields in order, checked at compile time to cover
// the structure from byte 0 to its end without gap or overlap.
#pragma once

#include <cstddef>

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

}  // namespace viz
