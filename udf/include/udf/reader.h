// Reading back what the volume builder records: descriptor tags, the
// anchor and the primary volume descriptor, field by field through the
// layout the builder writes with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "udf/layout_fields.h"

namespace viz::udf {

struct TagFields {
  std::uint16_t identifier = 0;
  std::uint16_t version = 0;
  std::uint8_t checksum = 0;
  std::uint16_t serial_number = 0;
  std::uint16_t crc = 0;
  std::uint16_t crc_length = 0;
  std::uint32_t location = 0;
};

// The tag at the start of `descriptor`; none where the bytes are fewer
// than a tag's.
std::optional<TagFields> read_tag(std::span<const std::uint8_t> descriptor);

// Whether the descriptor's tag checksum and its CRC over the body match
// what the tag records.
bool tag_sums_match(std::span<const std::uint8_t> descriptor);

struct ExtentFields {
  std::uint32_t length = 0;  // bytes
  std::uint32_t location = 0;
};

struct AnchorFields {
  ExtentFields main;
  ExtentFields reserve;
};

// The anchor volume descriptor pointer in `sector`; none where it holds
// no descriptor tagged as one.
std::optional<AnchorFields> read_anchor(std::span<const std::uint8_t> sector);

struct PrimaryVolumeFields {
  std::uint32_t sequence_number = 0;
  // The identifiers' characters where they are recorded one byte per
  // character (compression identifier 8); none otherwise.
  std::optional<std::string> volume_identifier;
  std::optional<std::string> volume_set_identifier;
};

// The primary volume descriptor in `sector`; none where it holds no
// descriptor tagged as one.
std::optional<PrimaryVolumeFields> read_primary_volume(std::span<const std::uint8_t> sector);

struct ShortAllocation {
  std::uint32_t length = 0;  // bytes, the lower 30 bits
  std::uint8_t type = 0;     // the top 2 bits: 0 recorded and allocated
  std::uint32_t position = 0;
};

struct FileEntryFields {
  std::uint8_t file_type = 0;
  std::uint64_t information_length = 0;
  std::uint64_t blocks_recorded = 0;
  std::uint32_t ea_length = 0;
  std::uint32_t ad_length = 0;
  std::vector<ShortAllocation> allocations;  // in order
};

// The file entry in `sector` with its short allocation descriptors; none
// where it holds no descriptor tagged as one, or its extended attributes
// and descriptors run past the sector.
std::optional<FileEntryFields> read_file_entry(std::span<const std::uint8_t> sector);

// The characters of a dstring field recorded one byte per character
// (compression identifier 8); none for another compression or a recorded
// length the field does not hold.
std::optional<std::string> read_dstring8(std::span<const std::uint8_t> field);

}  // namespace viz::udf
