// Reading back what the descriptors builder records: the primary volume
// descriptor of an image or a disc, field by field through the layout the
// builder writes with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "iso/layout_fields.h"

namespace viz::iso {

// The sector of the first volume descriptor.
constexpr std::uint32_t kFirstDescriptorSector = 16;

// The parts of a directory record the readers need.
struct RecordFields {
  std::uint32_t location = 0;
  std::uint32_t data_length = 0;
  std::array<std::uint8_t, dir_record::kRecordingDate.width> recording_date{};  // as recorded
  std::uint8_t file_flags = 0;
  std::string identifier;  // "." is "\0", ".." is "\1"
  bool is_directory() const { return (file_flags & kFlagDirectory) != 0; }
  // Another section of the same file follows this record's.
  bool more_sections() const { return (file_flags & kFlagMultiExtent) != 0; }
};

struct SectionFields {
  std::uint32_t location = 0;
  std::uint32_t data_length = 0;
};

// One entry of a directory: the fields of its first record, and every
// section of its data in order (one for all but a file of several).
struct ListedEntry {
  RecordFields record;
  std::vector<SectionFields> sections;
  std::uint64_t size() const {
    std::uint64_t n = 0;
    for (const SectionFields& s : sections) n += s.data_length;
    return n;
  }
};

struct PrimaryVolume {
  std::string volume_id;  // the 32 recorded characters, trailing spaces dropped
  std::uint32_t volume_space_size = 0;
  std::uint32_t logical_block_size = 0;
  std::uint32_t path_table_size = 0;
  std::uint32_t l_table = 0;
  std::uint32_t m_table = 0;
  RecordFields root;
  // Seconds since 1970 (UTC); none where the date's digits do not read.
  std::optional<std::int64_t> creation_time;
};

// Whether `sector` is a volume descriptor of `type` (standard identifier
// "CD001", version 1).
bool is_volume_descriptor(std::span<const std::uint8_t> sector, std::uint8_t type);

// The primary volume descriptor in `sector`; none where it is not one.
std::optional<PrimaryVolume> read_primary_volume(std::span<const std::uint8_t> sector);

// The directory record at the start of `bytes`; none where its length is
// below the fixed part's, or it or its identifier runs past `bytes`.
std::optional<RecordFields> read_record(std::span<const std::uint8_t> bytes);

// The entries of a directory's recorded bytes, "." and ".." included, the
// sections of one file joined: a record that says more follow is joined by
// the next one of the same identifier. Zero bytes after a record move on to
// the next sector. None where a record does not read, or a file's sections
// end before their last.
std::optional<std::vector<ListedEntry>> read_directory(std::span<const std::uint8_t> bytes);

// The time a 17-byte volume date records, in seconds since 1970 (UTC):
// the digits are local time and the last byte its offset from UTC in
// 15-minute steps. None where a digit or the month or day is out of range.
std::optional<std::int64_t> read_date17(const std::uint8_t* field);

}  // namespace viz::iso
