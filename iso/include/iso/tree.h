// The in-memory source tree the image builder works on: one DirNode per
// source directory, one DirEntry per entry of a directory (files,
// subdirectories, "." and ".."). Every entry carries the image of its
// ISO 9660 directory record, built in place.
//
// Ownership: a node owns its child nodes and its entries; `entries` is the
// owning list (ISO 9660 order once the directory is finished), `udf_entries`
// links the same records in UDF order. Raw pointers in the tree never own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/sector.h"
#include "iso/encoding.h"
#include "iso/layout_fields.h"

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
    time_ = o.time_;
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
    time_ = date;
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
  // The time value the recording date was made from, which the UDF side
  // records with the year and offset the 7-byte date may not hold; none
  // for a record whose bytes were filled in by hand.
  std::optional<std::int64_t> recording_time() const {
    if (time_ == kNoTime) return std::nullopt;
    return time_;
  }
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

  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

  std::array<std::uint8_t, dir_record::kIdentifier + kInlineName> short_{};
  std::unique_ptr<std::uint8_t[]> long_;
  std::int64_t time_ = kNoTime;
};

struct DirNode;

struct DirEntry {
  DirRecord record;
  // First sector of the entry's data; stays 0 for an empty file.
  std::uint32_t start_sector = 0;

 private:
  // Beside start_sector, in what would be padding (see source_name).
  std::uint16_t name_size_ = 0;
  std::uint8_t dot_ = 0;  // 1 for a builder-added ".", 2 for ".."

 public:
  // Bytes of data: a file's size from the scan; for ".", ".." and
  // subdirectories the named directory's size rounded up to whole sectors.
  std::uint64_t data_size = 0;
  std::string source_path;  // empty for builder-added "." and ".."
  // The directory whose list holds the entry; for a builder-added "..",
  // the parent of that directory.
  DirNode* dir = nullptr;
  std::int32_t weight = 0;
  // Sector of the entry's UDF file entry (also its UDF unique ID).
  std::uint32_t udf_entry_index = 0;

  // The name as the listing returned it. It is the end of source_path, so
  // the entry holds it once; a builder-added "." or ".." has no path and
  // knows its name by itself.
  std::string_view source_name() const {
    if (dot_ == 1) return ".";
    if (dot_ == 2) return "..";
    const std::string_view p = source_path;
    return p.substr(p.size() - std::min<std::size_t>(name_size_, p.size()));
  }
  // The path, whose last `name_size` bytes are the name.
  void set_source(std::string path, std::size_t name_size) {
    source_path = std::move(path);
    name_size_ = static_cast<std::uint16_t>(std::min(name_size, source_path.size()));
    dot_ = 0;
  }
  // An entry without a path of its own: "." and ".." added by the builder
  // keep the path empty; any other name stands as its own path.
  void set_source_name(std::string_view name) {
    source_path.clear();
    name_size_ = 0;
    dot_ = name == "." ? 1 : name == ".." ? 2 : 0;
    if (dot_ == 0) set_source(std::string(name), name.size());
  }

  bool is_dot() const { return source_name() == "."; }
  bool is_dotdot() const { return source_name() == ".."; }
};

namespace node_flags {
constexpr std::uint16_t kHasDot = 0x0002;
constexpr std::uint16_t kHasDotdot = 0x0004;
constexpr std::uint16_t kScanned = 0x0200;
}  // namespace node_flags

struct DirNode {
  // Subdirectory nodes in order of creation (a first_child /
  // next list kept as a vector).
  std::vector<std::unique_ptr<DirNode>> children;
  // The root's parent is the root itself.
  DirNode* parent = nullptr;
  // Owning list of the entries; ISO 9660 order once finished. Before
  // finishing it is in listing order (a head-inserted list read from its
  // tail).
  std::vector<std::unique_ptr<DirEntry>> entries;
  // The same entries in UDF order (built after finishing).
  std::vector<DirEntry*> udf_entries;
  // The entry that names this directory in its parent; for the root, after
  // finishing, its own "." entry.
  DirEntry* self_entry = nullptr;
  std::string source_path;  // empty for the root
  std::string name;         // last component of source_path
  std::uint32_t depth = 0;
  std::uint32_t size = 0;  // bytes of the directory's ISO 9660 records
  std::uint32_t extent = 0;
  std::uint32_t path_number = 0;
  std::uint16_t flags = 0;
  std::int32_t weight = 0;
  // Generated in-memory contents of the table files among the entries, by
  // entry; none for files of the source folder, so a side table here rather
  // than a pointer every entry carries. It outlives the entries (it feeds
  // the write pass after they are freed).
  std::vector<std::pair<const DirEntry*, std::shared_ptr<const std::vector<std::uint8_t>>>>
      generated;

  bool is_root() const { return parent == this; }
  // The generated contents of entry `e` of this directory; null for a
  // source file.
  const std::vector<std::uint8_t>* contents_of(const DirEntry& e) const {
    for (const auto& [entry, contents] : generated)
      if (entry == &e) return contents.get();
    return nullptr;
  }
  // Whole sectors the directory's records take.
  std::uint32_t sectors() const { return (size + kSectorSize - 1) / kSectorSize; }
  // `size` rounded up to whole sectors, the data length recorded for it.
  std::uint32_t padded_size() const { return sectors() * kSectorSize; }
};

// Preorder walk (a node, then each child's whole walk in creation order),
// the order every pass over the directories uses.
template <typename Node, typename Fn>
void for_each_directory(Node& node, Fn&& fn) {
  fn(node);
  for (auto& child : node.children) for_each_directory(*child, fn);
}

}  // namespace viz::iso
