// Sizes and placement of directory records and path table records.
#pragma once

#include <cstdint>

#include "iso/tree.h"

namespace viz::iso {

constexpr std::uint32_t kMaxRecordLength = 255;

// 8 + L, and one padding byte when L is odd.
constexpr std::uint32_t path_table_record_length(std::uint32_t name_length) {
  return 8 + name_length + (name_length & 1u);
}

// Where a record of `length` bytes starts when the previous one ended at
// `offset`: no record crosses a sector boundary or ends exactly on one.
constexpr std::uint32_t place_record(std::uint32_t offset, std::uint32_t length) {
  if (offset % kSectorSize + length >= kSectorSize) return (offset / kSectorSize + 1) * kSectorSize;
  return offset;
}

}  // namespace viz::iso
