/*
 * Decodes ISO 9660 volume descriptors, directory records and dates from raw bytes already in
 * memory. The primary volume yields the root's record, whose location and length tell a caller
 * which bytes to hand to read_directory. Both go through read_record, which checks the lengths
 * before it copies anything. Input that does not hold together gives nullopt, not a partial
 * result.
 */
#include "iso/reader.h"

#include <cstring>

#include "base/bytes.h"
#include "base/sector.h"
#include "iso/layout_fields.h"

namespace viz::iso {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 counts as year -1, which is era -1, yoe
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
// Covers the leap day of 2000, a century year that has one.
static_assert(days_from_civil(2000, 3, 1) == 11017);

std::string text_of(std::span<const std::uint8_t> sector, Field f) {
  std::string s(reinterpret_cast<const char*>(sector.data() + f.offset), f.width);
  // For a field of nothing but spaces the search gives npos, and npos + 1 is 0, so the whole text
  // goes.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

// The size test stands first, as the later ones index into the sector.
bool is_volume_descriptor(std::span<const std::uint8_t> sector, std::uint8_t type) {
  return sector.size() >= kSectorSize && sector[descriptor::kType.offset] == type &&
         std::memcmp(sector.data() + descriptor::kStandardId.offset, kStandardIdentifier,
                     descriptor::kStandardId.width) == 0 &&
         sector[descriptor::kVersion.offset] == kDescriptorVersion;
}

std::optional<RecordFields> read_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < dir_record::kFixedSize) return std::nullopt;
  const std::size_t length = bytes[dir_record::kRecordLength.offset];
  const std::size_t name_length = bytes[dir_record::kNameLength.offset];
  // The record must fit in the bytes given and the identifier in the record, so the copies below
  // stay in bounds.
  if (length < dir_record::kFixedSize || length > bytes.size() ||
      dir_record::kIdentifier + name_length > length) {
    return std::nullopt;
  }
  RecordFields r;
  r.location = get_le32(bytes.data() + dir_record::kLocation.offset);
  r.data_length = get_le32(bytes.data() + dir_record::kDataLength.offset);
  std::memcpy(r.recording_date.data(), bytes.data() + dir_record::kRecordingDate.offset,
              dir_record::kRecordingDate.width);
  r.file_flags = bytes[dir_record::kFileFlags.offset];
  r.identifier.assign(reinterpret_cast<const char*>(bytes.data() + dir_record::kIdentifier),
                      name_length);
  return r;
}

// The bytes must start on a sector boundary, because padding is skipped by offsets from their
// start. Empty input gives an empty list; one bad record fails the whole listing.
std::optional<std::vector<ListedEntry>> read_directory(std::span<const std::uint8_t> bytes) {
  std::vector<ListedEntry> out;
  bool open_file = false;  // the last entry's last record said more follow
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at + dir_record::kRecordLength.offset] == 0) {  // no record crosses a sector
      at = (at / kSectorSize + 1) * kSectorSize;
      continue;
    }
    const std::optional<RecordFields> r = read_record(bytes.subspan(at));
    if (!r) return std::nullopt;
    // read_record has refused lengths below the fixed size, so this always moves forward.
    at += bytes[at + dir_record::kRecordLength.offset];
    const SectionFields section{r->location, r->data_length};
    if (open_file) {
      // open_file is set only after an entry was pushed, so back() exists. A further section must
      // repeat the identifier; the entry keeps its first record's other fields.
      if (r->identifier != out.back().record.identifier) return std::nullopt;
      out.back().sections.push_back(section);
    } else {
      out.push_back({*r, {section}});
    }
    open_file = r->more_sections();
  }
  if (open_file) return std::nullopt;
  return out;
}

std::optional<PrimaryVolume> read_primary_volume(std::span<const std::uint8_t> sector) {
  if (!is_volume_descriptor(sector, kPrimaryDescriptorType)) return std::nullopt;
  const std::uint8_t* s = sector.data();
  PrimaryVolume v;
  v.volume_id = text_of(sector, pvd::kVolumeId);
  v.volume_space_size = get_le32(s + pvd::kVolumeSpaceSize.offset);
  v.logical_block_size = get_le16(s + pvd::kLogicalBlockSize.offset);
  v.path_table_size = get_le32(s + pvd::kPathTableSize.offset);
  v.l_table = get_le32(s + pvd::kLTable.offset);
  // ISO 9660 stores the M table's location big-endian, unlike the L table's.
  v.m_table = get_be32(s + pvd::kMTable.offset);
  const std::optional<RecordFields> root =
      read_record(sector.subspan(pvd::kRootRecord.offset, pvd::kRootRecord.width));
  if (!root) return std::nullopt;
  v.root = *root;
  // An unreadable date leaves this empty without failing the volume.
  v.creation_time = read_date17(s + pvd::kCreationDate.offset);
  return v;
}

std::optional<std::int64_t> read_date17(const std::uint8_t* field) {
  // Year, month, day, hour, minute, second; the hundredths are not read.
  constexpr int kWidths[] = {4, 2, 2, 2, 2, 2};
  int v[6] = {};
  const std::uint8_t* p = field;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < kWidths[f]; ++i, ++p) {
      if (*p < '0' || *p > '9') return std::nullopt;
      v[f] = v[f] * 10 + (*p - '0');
    }
  }
  // A date of all '0' digits, the standard's mark for an unset one, ends here on month 0.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return std::nullopt;
  // Signed quarter hours east of UTC, taken off to reach UTC: 01:00 on 1970-01-01 with offset 4
  // gives 3600 - 3600 = 0.
  const auto offset = static_cast<std::int8_t>(field[16]);
  return days_from_civil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 86400 +
         v[3] * 3600 + v[4] * 60 + v[5] - offset * 15 * 60;
}

}  // namespace viz::iso
