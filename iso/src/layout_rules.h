// Sizes of directory records, directories and path table records.
#pragma once

#include <cstdint>
#include <string_view>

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

// The offset after the last of the node's records, in their current order.
std::uint32_t directory_size(const DirNode& node);

// Sets the identifier and its length; the record length follows it.
void make_iso_name_raw(DirEntry& e, std::string_view id);

}  // namespace viz::iso
