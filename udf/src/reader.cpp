/*
 * Decodes UDF descriptors from raw bytes into plain structs, the counterpart of the setters in
 * primitives.cpp. The descriptor readers first go through tagged, which compares size and
 * identifier, then copy fields out at their layout offsets; a mismatch comes back as an empty
 * optional. Checksum and CRC are judged separately by tag_sums_match, so a caller that needs them
 * verified must call it as well.
 */
#include "udf/reader.h"

#include "base/bytes.h"
#include "udf/layout_fields.h"
#include "udf/primitives.h"

namespace viz::udf {

namespace {

constexpr std::uint8_t kCompression8 = 8;

ExtentFields extent_at(const std::uint8_t* p) {
  return {get_le32(p + extent_ad::kLength.offset), get_le32(p + extent_ad::kLocation.offset)};
}

bool tagged(std::span<const std::uint8_t> d, std::size_t size, std::uint16_t identifier) {
  const std::optional<TagFields> t = read_tag(d);
  return t && d.size() >= size && t->identifier == identifier;
}

}  // namespace

std::optional<TagFields> read_tag(std::span<const std::uint8_t> d) {
  if (d.size() < tag::kSize) return std::nullopt;
  const std::uint8_t* p = d.data();
  TagFields t;
  t.identifier = get_le16(p + tag::kIdentifier.offset);
  t.version = get_le16(p + tag::kVersion.offset);
  t.checksum = p[tag::kChecksum.offset];
  t.serial_number = get_le16(p + tag::kSerialNumber.offset);
  t.crc = get_le16(p + tag::kCrc.offset);
  t.crc_length = get_le16(p + tag::kCrcLength.offset);
  t.location = get_le32(p + tag::kLocation.offset);
  return t;
}

bool tag_sums_match(std::span<const std::uint8_t> d) {
  const std::optional<TagFields> t = read_tag(d);
  // read_tag has shown that d holds a full tag, so the subtraction cannot wrap. The comparison
  // keeps udf_crc from reading past the end when the recorded length is too large.
  if (!t || d.size() - tag::kSize < t->crc_length) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < tag::kSize; ++i) {
    if (i != tag::kChecksum.offset) sum = static_cast<std::uint8_t>(sum + d[i]);
  }
  return sum == t->checksum && udf_crc(d.data() + tag::kSize, t->crc_length) == t->crc;
}

std::optional<AnchorFields> read_anchor(std::span<const std::uint8_t> sector) {
  if (!tagged(sector, avdp::kSize, kTagAnchor)) return std::nullopt;
  return AnchorFields{extent_at(sector.data() + avdp::kMainExtent.offset),
                      extent_at(sector.data() + avdp::kReserveExtent.offset)};
}

std::optional<PrimaryVolumeFields> read_primary_volume(std::span<const std::uint8_t> sector) {
  if (!tagged(sector, pvd::kSize, kTagPrimaryVolume)) return std::nullopt;
  const auto at = [&](Field f) { return sector.subspan(f.offset, f.width); };
  PrimaryVolumeFields v;
  v.sequence_number = get_le32(sector.data() + pvd::kSequenceNumber.offset);
  // An identifier that is not in 8-bit compression comes back empty, but the descriptor is still
  // accepted.
  v.volume_identifier = read_dstring8(at(pvd::kVolumeIdentifier));
  v.volume_set_identifier = read_dstring8(at(pvd::kVolumeSetIdentifier));
  return v;
}

std::optional<FileEntryFields> read_file_entry(std::span<const std::uint8_t> sector) {
  if (!tagged(sector, fe::kFixedSize, kTagFileEntry)) return std::nullopt;
  const std::uint8_t* p = sector.data();
  FileEntryFields f;
  f.file_type = p[fe::kIcbTag.offset + icb_tag::kFileType.offset];
  f.information_length = get_le64(p + fe::kInformationLength.offset);
  f.blocks_recorded = get_le64(p + fe::kBlocksRecorded.offset);
  f.ea_length = get_le32(p + fe::kEaLength.offset);
  f.ad_length = get_le32(p + fe::kAdLength.offset);
  // Summed in 64 bits because ea_length comes from the sector: near 0xFFFFFFFF a 32-bit sum would
  // wrap and could pass the bounds test below.
  const std::uint64_t start = std::uint64_t{fe::kFixedSize} + f.ea_length;
  if (start + f.ad_length > sector.size() || f.ad_length % short_ad::kSize != 0)
    return std::nullopt;
  for (std::uint64_t at = start; at < start + f.ad_length; at += short_ad::kSize) {
    const std::uint32_t length = get_le32(p + at + short_ad::kLength.offset);
    // The top two bits are the extent type and the rest is its length: 0x40000800 becomes type 1
    // with 0x800 bytes.
    f.allocations.push_back({length & short_ad::kLengthMask,
                             static_cast<std::uint8_t>(length >> short_ad::kTypeShift),
                             get_le32(p + at + short_ad::kPosition.offset)});
  }
  return f;
}

std::optional<std::string> read_dstring8(std::span<const std::uint8_t> field) {
  // The compression identifier first; the last byte counts the bytes
  // recorded, the identifier included.
  if (field.size() < 2 || field[0] != kCompression8) return std::nullopt;
  const std::size_t recorded = field.back();
  // A count of 1 is an empty string, while 0 would make recorded - 1 wrap. The upper limit keeps
  // the count byte out of the text. A 32-byte field ending in 5 yields four characters.
  if (recorded < 1 || recorded > field.size() - 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(field.data() + 1), recorded - 1);
}

}  // namespace viz::udf
