// What the ISO 9660 side records of the neutral source tree (tree/tree.h):
// the image of every entry's directory record, and where each directory's
// records go. The builder keeps them beside the tree, by directory, as the
// UDF side keeps its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/sector.h"
#include "iso/encoding.h"
#include "iso/layout_fields.h"
#include "tree/tree.h"

namespace viz::iso {

// Width of the in-memory identifier field: 207 characters plus the NUL.
constexpr std::size_t kIsoNameField = 208;

// The directory record of one entry, as it is written into a directory's
// sectors (the first 33 + name_length bytes; the zero tail is implied).
class DirRecord {
 public:
  static constexpr std::size_t kSize = dir_record::kIdentifier + kIsoNameField;

  DirRecord() = default;
  DirRecord(const DirRecord& o) { *this = o; }
  DirRecord& operator=(const DirRecord& o) {
    if (this == &o) return *this;
    if (o.long_) {
      if (!long_) long_ = std::make_unique<std::uint8_t[]>(kSize);
      std::copy(o.long_.get(), o.long_.get() + kSize, long_.get());
    } else {
      long_.reset();
      short_ = o.short_;
    }
    return *this;
  }
  DirRecord(DirRecord&&) noexcept = default;
  DirRecord& operator=(DirRecord&&) noexcept = default;
  // The one place a record's fields are set from: location, data length,
  // the recording date of time value `date`, the file flags and the
  // identifier ("." is "\0", ".." is "\1"). No extended attributes, file
  // units or interleaving; volume sequence number 1. The record length is
  // the bare 33 + identifier; finishing gives the padded one.
  DirRecord(std::uint32_t location, std::uint32_t data_length, std::int64_t date,
            std::uint8_t flags, std::string_view identifier) {
    std::uint8_t* r = short_.data();
    set_location(location);
    set_data_length(data_length);
    make_date7(r + dir_record::kRecordingDate.offset, date);
    set_file_flags(flags);
    put_both16(r + dir_record::kVolumeSequence.offset, 1);
    set_iso_name(identifier);
    const std::size_t n =
        identifier.size() < kIsoNameField - 1 ? identifier.size() : kIsoNameField - 1;
    set_name_length(static_cast<std::uint8_t>(n));
    set_record_length(static_cast<std::uint8_t>(dir_record::kIdentifier + n));
  }

  std::uint8_t* data() { return long_ ? long_.get() : short_.data(); }
  const std::uint8_t* data() const { return long_ ? long_.get() : short_.data(); }

  std::uint8_t record_length() const { return data()[dir_record::kRecordLength.offset]; }
  std::uint32_t location() const { return get_le32(&data()[dir_record::kLocation.offset]); }
  std::uint32_t data_length() const { return get_le32(&data()[dir_record::kDataLength.offset]); }
  const std::uint8_t* recording_date() const { return &data()[dir_record::kRecordingDate.offset]; }
  std::uint8_t file_flags() const { return data()[dir_record::kFileFlags.offset]; }
  bool is_directory() const { return (file_flags() & kFlagDirectory) != 0; }
  std::uint8_t name_length() const { return data()[dir_record::kNameLength.offset]; }
  // The identifier; "." is the single byte 0x00 and ".." the single byte 0x01.
  std::string_view iso_name() const {
    const char* p = reinterpret_cast<const char*>(&data()[dir_record::kIdentifier]);
    if (p[0] == '\0') return std::string_view(p, 1);
    std::size_t n = 0;
    while (n < name_field() - 1 && p[n] != '\0') ++n;
    return std::string_view(p, n);
  }

  void set_record_length(std::uint8_t v) { data()[dir_record::kRecordLength.offset] = v; }
  void set_location(std::uint32_t v) { put_both32(&data()[dir_record::kLocation.offset], v); }
  void set_data_length(std::uint32_t v) { put_both32(&data()[dir_record::kDataLength.offset], v); }
  void set_file_flags(std::uint8_t v) { data()[dir_record::kFileFlags.offset] = v; }
  void set_name_length(std::uint8_t v) { data()[dir_record::kNameLength.offset] = v; }
  // Writes the identifier NUL-terminated (at most 207 characters kept).
  void set_iso_name(std::string_view name) {
    std::size_t n = name.size() < kIsoNameField - 1 ? name.size() : kIsoNameField - 1;
    if (n + 1 > kInlineName && !long_) {
      long_ = std::make_unique<std::uint8_t[]>(kSize);
      std::copy(short_.begin(), short_.end(), long_.get());
    }
    std::uint8_t* field = data() + dir_record::kIdentifier;
    for (std::size_t i = 0; i < name_field(); ++i)
      field[i] = i < n ? static_cast<std::uint8_t>(name[i]) : 0;
  }

 private:
  // A level-1 identifier (8.3 and ";1": 14 characters) is held in place;
  // a longer one moves the whole record to a full-width buffer.
  static constexpr std::size_t kInlineName = 15;

  std::size_t name_field() const { return long_ ? kIsoNameField : kInlineName; }

  std::array<std::uint8_t, dir_record::kIdentifier + kInlineName> short_{};
  std::unique_ptr<std::uint8_t[]> long_;
};

// A directory as the ISO 9660 side records it.
struct IsoDirectory {
  // One record per entry, in the order of the node's entries.
  std::vector<DirRecord> records;
  std::uint32_t size = 0;  // bytes of the directory's ISO 9660 records
  std::uint32_t extent = 0;
  std::uint32_t path_number = 0;
  // Where the entry that names the directory stands among its parent's
  // entries (the root: its own ".", the first).
  std::uint32_t naming_index = 0;

  // Whole sectors the directory's records take.
  std::uint32_t sectors() const { return static_cast<std::uint32_t>(sectors_for(size)); }
  // `size` rounded up to whole sectors, the data length recorded for it.
  std::uint32_t padded_size() const { return sectors() * kSectorSize; }
};

namespace node_flags = tree::node_flags;

}  // namespace viz::iso
