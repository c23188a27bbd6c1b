// Sizes and placement of directory records and path table records.
#pragma once

#include <cstdint>

#include "iso/tree.h"

namespace viz::iso {

constexpr std::uint32_t kMaxRecordLength = 255;

// A record's data length holds 32 bits: a file that fits them has one
// record; a larger one is recorded as consecutive sections (6.5.1), one
// record each, every section but the last this long, a whole number of
// sectors; each extent follows the one before.
constexpr std::uint64_t kMaxRecordDataBytes = 0xFFFFFFFFull;
constexpr std::uint64_t kMaxSectionBytes = 0x100000000ull - kSectorSize;

constexpr std::uint64_t section_count(std::uint64_t size) {
  return size <= kMaxRecordDataBytes ? 1 : (size + kMaxSectionBytes - 1) / kMaxSectionBytes;
}

// Section `index` of a file of `size` bytes whose data starts at sector
// `start`: its extent, its data length and whether another follows it.
struct Section {
  std::uint32_t location = 0;
  std::uint32_t length = 0;
  bool more = false;
};
constexpr Section section_of(std::uint32_t start, std::uint64_t size, std::uint64_t index) {
  const std::uint64_t before = index * kMaxSectionBytes;
  const bool more = index + 1 < section_count(size);
  return {static_cast<std::uint32_t>(start + before / kSectorSize),
          static_cast<std::uint32_t>(more ? kMaxSectionBytes : size - before), more};
}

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

// Where the records of one entry start (`count` of `length` bytes each):
// the sections of one file share a sector where they fit in one, and
// otherwise start a sector of their own.
constexpr std::uint32_t place_records(std::uint32_t offset, std::uint32_t length,
                                      std::uint64_t count) {
  if (count <= 1) return place_record(offset, length);
  const std::uint64_t all = std::uint64_t{length} * count;
  if (all < kSectorSize) return place_record(offset, static_cast<std::uint32_t>(all));
  return offset % kSectorSize == 0 ? offset : (offset / kSectorSize + 1) * kSectorSize;
}

}  // namespace viz::iso
