// Volume recognition sequence, anchors, the main and reserve volume
// descriptor sequences and the logical volume integrity sequence.
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/check.h"
#include "sector_writer.h"
#include "udf/builder.h"
#include "udf/layout_fields.h"
#include "udf/primitives.h"

namespace viz::udf {

using detail::Sector;
using detail::SectorWriter;

namespace {

constexpr std::uint32_t kRecognitionSectors = 3;
// Length of the main and the reserve sequence alike: six descriptors and ten zero sectors. The
// sizing steps, the extents in build_anchor and the fill in write_volume_sequence all depend on
// it.
constexpr std::uint32_t kSequenceSectors = 16;
constexpr std::uint32_t kIntegritySectors = 2;
constexpr std::uint32_t kFirstSequenceSector = 32;
constexpr std::uint32_t kTailAnchors = 256;
constexpr std::uint32_t kVolumeEndMultiple = 16;

// Volume structure descriptors: structure type 0 and version 1.
constexpr std::uint8_t kStructureType = 0;
constexpr std::uint8_t kStructureVersion = 1;
constexpr std::array<std::string_view, kRecognitionSectors> kRecognitionIds = {"BEA01", "NSR02",
                                                                               "TEA01"};

// What the descriptors record beyond the layouts.
constexpr std::string_view kLvInfoIdentifier = "*UDF LV Info";
constexpr std::string_view kPartitionContentsNsr02 = "+NSR02";
constexpr std::uint32_t kPartitionSpaceAllocated = 1;
constexpr std::uint32_t kAccessReadOnly = 1;
constexpr std::uint8_t kPartitionMapType1 = 1;
// Must match kFileSetSectors in file_set.cpp; nothing ties the two together at compile time.
constexpr std::uint32_t kFileSetBytes = 2 * kSectorSize;
// Must match kIntegritySectors: the integrity descriptor and its terminator.
constexpr std::uint32_t kIntegrityBytes = 2 * kSectorSize;
constexpr std::uint32_t kIntegrityClose = 1;

constexpr std::uint32_t kUdfRevision = 0x0102;

std::span<std::uint8_t> field(Sector& s, std::size_t offset, std::size_t length) {
  return std::span<std::uint8_t>(s).subspan(offset, length);
}
// Gives set_dstring the exact field width, which matters because the last byte of the span
// receives the length count.
std::span<std::uint8_t> field(Sector& s, Field f) {
  return field(s, f.offset, f.width);
}

// The location has to be the sector this anchor is written to, so copies differ in their tags and
// cannot share one built sector. The extents go in before the tag because the CRC covers them.
void build_anchor(Sector& s, std::uint32_t location, std::uint32_t main_start,
                  std::uint32_t reserve_start) {
  s.fill(0);
  set_extent_ad(s.data() + avdp::kMainExtent.offset, main_start, kSequenceSectors * kSectorSize);
  set_extent_ad(s.data() + avdp::kReserveExtent.offset, reserve_start,
                kSequenceSectors * kSectorSize);
  set_udf_tag(s.data(), kTagAnchor, location, avdp::kSize);
}

WriteResult write_zero_until(tree::ImageSink& sink, std::uint32_t next_write_extent,
                             std::uint32_t end) {
  SectorWriter out(sink);
  // out.sectors() grows with each accepted sector, so the sum is the sector about to be written.
  // Starting at 19 with an end of 32 writes 13 zero sectors; starting at or past the end writes
  // none.
  while (next_write_extent + out.sectors() < end) {
    const HRESULT hr = out.put_zero();
    if (FAILED(hr)) return out.result(hr);
  }
  return out.result(S_OK);
}

}  // namespace

void UdfBuilder::size_recognition_area(std::uint32_t& next_free_extent) const {
  next_free_extent += kRecognitionSectors;
}

// Raises the extent to the first sequence sector, or leaves it alone when it is already there or
// beyond. write_pad_to_32 uses the same bound, so the sizing and writing passes advance by the
// same amount.
void UdfBuilder::size_pad_to_32(std::uint32_t& next_free_extent) const {
  if (next_free_extent < kImageStart + kFirstSequenceSector) {
    next_free_extent = kImageStart + kFirstSequenceSector;
  }
}

// The start is kept for the anchors, which record it, so sizing must be done before an anchor is
// written.
void UdfBuilder::size_main_seq(std::uint32_t& next_free_extent) {
  main_seq_start_ = next_free_extent;
  next_free_extent += kSequenceSectors;
}

void UdfBuilder::size_reserve_seq(std::uint32_t& next_free_extent) {
  reserve_seq_start_ = next_free_extent;
  next_free_extent += kSequenceSectors;
}

// The logical volume descriptor records this start, so it must be set before either volume
// sequence is written.
void UdfBuilder::size_integrity_seq(std::uint32_t& next_free_extent) {
  integrity_seq_start_ = next_free_extent;
  next_free_extent += kIntegritySectors;
}

void UdfBuilder::size_pad_to_256(std::uint32_t& next_free_extent) const {
  if (next_free_extent < kImageStart + kFirstAnchorSector) {
    next_free_extent = kImageStart + kFirstAnchorSector;
  }
}

void UdfBuilder::size_anchor(std::uint32_t& next_free_extent) const {
  next_free_extent += 1;
}

// Ends the partition here, rounds up to a multiple of 16 and reserves 256 more sectors for
// anchors. From 1000, the partition end is 1000, the returned volume end 1008 and the next extent
// 1264. An extent already on a multiple is not moved by the rounding.
std::uint32_t UdfBuilder::size_pad_end(std::uint32_t& next_free_extent) {
  partition_end_ = next_free_extent;
  const std::uint32_t rounded =
      (next_free_extent + kVolumeEndMultiple - 1) / kVolumeEndMultiple * kVolumeEndMultiple;
  iso_volume_end_ = rounded;
  next_free_extent = rounded + kTailAnchors;
  return iso_volume_end_;
}

// The write extent goes unused because these structures carry no location, unlike the tagged
// descriptors.
WriteResult UdfBuilder::write_recognition_area(tree::ImageSink& sink, std::uint32_t) const {
  SectorWriter out(sink);
  Sector s{};
  for (const std::string_view id : kRecognitionIds) {
    s.fill(0);
    s[vsd::kStructureType.offset] = kStructureType;
    // Copies the field's full width whatever the length of id, so an entry of kRecognitionIds must
    // not be shorter than the field.
    std::memcpy(s.data() + vsd::kStandardIdentifier.offset, id.data(),
                vsd::kStandardIdentifier.width);
    s[vsd::kStructureVersion.offset] = kStructureVersion;
    const HRESULT hr = out.put(s);
    if (FAILED(hr)) return out.result(hr);
  }
  return out.result(S_OK);
}

WriteResult UdfBuilder::write_pad_to_32(tree::ImageSink& sink,
                                        std::uint32_t next_write_extent) const {
  return write_zero_until(sink, next_write_extent, kImageStart + kFirstSequenceSector);
}

WriteResult UdfBuilder::write_pad_to_256(tree::ImageSink& sink,
                                         std::uint32_t next_write_extent) const {
  return write_zero_until(sink, next_write_extent, kImageStart + kFirstAnchorSector);
}

WriteResult UdfBuilder::write_anchor(tree::ImageSink& sink, std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  Sector s;
  build_anchor(s, next_write_extent, main_seq_start_, reserve_seq_start_);
  return out.result(out.put(s));
}

// Fills the whole tail with anchors: the sectors added by rounding and the kTailAnchors after
// them. With a partition end of 1000 and a volume end of 1008, sectors 1000 to 1263 each get an
// anchor, rebuilt with its own location.
WriteResult UdfBuilder::write_pad_end(tree::ImageSink& sink,
                                      std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  Sector s;
  const std::uint32_t end = iso_volume_end_ + kTailAnchors;
  while (next_write_extent + out.sectors() < end) {
    build_anchor(s, next_write_extent + out.sectors(), main_seq_start_, reserve_seq_start_);
    const HRESULT hr = out.put(s);
    if (FAILED(hr)) return out.result(hr);
  }
  return out.result(S_OK);
}

namespace {

// One builder per descriptor: each fills the whole sector and tags it with
// its own location.

void build_primary_volume(Sector& s, std::uint32_t location, std::string_view volume_identifier,
                          std::string_view volume_set, std::int64_t volume_time,
                          std::uint32_t max_chars) {
  s.fill(0);
  // The sequence numbers run from 0 here to 4 in build_unallocated_space, following the order in
  // write_volume_sequence; adding or moving a descriptor means renumbering.
  put_le32(s.data() + pvd::kSequenceNumber.offset, 0);
  put_le32(s.data() + pvd::kNumber.offset, 0);
  set_dstring(field(s, pvd::kVolumeIdentifier), volume_identifier, max_chars);
  put_le16(s.data() + pvd::kVolumeSequence.offset, 1);
  put_le16(s.data() + pvd::kMaxVolumeSequence.offset, 1);
  put_le16(s.data() + pvd::kInterchangeLevel.offset, 2);
  put_le16(s.data() + pvd::kMaxInterchangeLevel.offset, 2);
  put_le32(s.data() + pvd::kCharsetList.offset, 1);
  put_le32(s.data() + pvd::kMaxCharsetList.offset, 1);
  set_dstring(field(s, pvd::kVolumeSetIdentifier), volume_set, max_chars);
  set_charspec(s.data() + pvd::kDescriptorCharset.offset);
  set_charspec(s.data() + pvd::kExplanatoryCharset.offset);
  set_udf_time(s.data() + pvd::kRecordingTime.offset, volume_time);
  set_implementation_id(s.data() + pvd::kImplementationId.offset);
  // Tagged last, as in the other builders, because the CRC covers the bytes set above.
  set_udf_tag(s.data(), kTagPrimaryVolume, location, pvd::kSize);
}

// With the logical volume information (UDF 2.2.7.2).
void build_implementation_use(Sector& s, std::uint32_t location, std::string_view volume_identifier,
                              std::uint32_t max_chars) {
  s.fill(0);
  put_le32(s.data() + iuvd::kSequenceNumber.offset, 1);
  // Low byte first: 0x0102 becomes 02 01, the same two bytes that open the domain suffix in
  // primitives.cpp.
  static constexpr std::array<std::uint8_t, 2> kRevision = {kUdfRevision & 0xFF, kUdfRevision >> 8};
  set_entity_id(s.data() + iuvd::kImplementationId.offset, 0, kLvInfoIdentifier, kRevision);
  set_charspec(s.data() + iuvd::kLvInfoCharset.offset);
  set_dstring(field(s, iuvd::kLogicalVolumeId), volume_identifier, max_chars);
  set_implementation_id(s.data() + iuvd::kLvInfoImplementationId.offset);
  set_udf_tag(s.data(), kTagImplementationUse, location, iuvd::kSize);
}

// Describes partition 0, the number that the map in build_logical_volume refers to. start is an
// absolute sector, while blocks inside the partition count from it.
void build_partition(Sector& s, std::uint32_t location, std::uint32_t start, std::uint32_t length) {
  s.fill(0);
  put_le32(s.data() + pd::kSequenceNumber.offset, 2);
  put_le16(s.data() + pd::kFlags.offset, kPartitionSpaceAllocated);
  put_le16(s.data() + pd::kNumber.offset, 0);
  set_entity_id(s.data() + pd::kContents.offset, 2, kPartitionContentsNsr02);
  put_le32(s.data() + pd::kAccessType.offset, kAccessReadOnly);
  put_le32(s.data() + pd::kStart.offset, start);
  put_le32(s.data() + pd::kLength.offset, length);
  set_implementation_id(s.data() + pd::kImplementationId.offset);
  set_udf_tag(s.data(), kTagPartition, location, pd::kSize);
}

// With its one type 1 partition map.
void build_logical_volume(Sector& s, std::uint32_t location, std::string_view volume_identifier,
                          std::uint32_t integrity_start, std::uint32_t max_chars) {
  s.fill(0);
  put_le32(s.data() + lvd::kSequenceNumber.offset, 3);
  set_charspec(s.data() + lvd::kDescriptorCharset.offset);
  set_dstring(field(s, lvd::kLogicalVolumeId), volume_identifier, max_chars);
  put_le32(s.data() + lvd::kBlockSize.offset, kBlockSize);
  set_domain_id(s.data() + lvd::kDomainId.offset);
  // Block 0 of the partition, because size_file_set starts the partition at the file set
  // descriptor.
  set_long_ad(s.data() + lvd::kFileSetLocation.offset, kFileSetBytes, 0);
  // The table length and the map count must both describe the single map filled in below.
  put_le32(s.data() + lvd::kMapTableLength.offset, partition_map1::kSize);
  put_le32(s.data() + lvd::kPartitionMaps.offset, 1);
  set_implementation_id(s.data() + lvd::kImplementationId.offset);
  // An absolute sector, unlike the file set location above, which counts from the partition start.
  set_extent_ad(s.data() + lvd::kIntegrityExtent.offset, integrity_start, kIntegrityBytes);
  std::uint8_t* map = s.data() + lvd::kMap.offset;
  map[partition_map1::kType.offset] = kPartitionMapType1;
  map[partition_map1::kLength.offset] = partition_map1::kSize;
  put_le16(map + partition_map1::kVolumeSequence.offset, 1);
  put_le16(map + partition_map1::kPartitionNumber.offset, 0);
  set_udf_tag(s.data(), kTagLogicalVolume, location, lvd::kSize);
}

// Nothing is unallocated.
void build_unallocated_space(Sector& s, std::uint32_t location) {
  s.fill(0);
  put_le32(s.data() + usd::kSequenceNumber.offset, 4);
  set_udf_tag(s.data(), kTagUnallocatedSpace, location, usd::kSize);
}

void build_terminating(Sector& s, std::uint32_t location) {
  s.fill(0);
  set_udf_tag(s.data(), kTagTerminating, location, terminating::kSize);
}

// write_integrity_seq fills this by position, so reordering members of the same type would still
// compile and silently swap the recorded figures.
struct IntegrityFigures {
  std::int64_t volume_time;
  std::uint64_t next_unique_id;
  std::uint32_t partition_size;
  std::uint32_t files;
  std::uint32_t directories;
};

void build_integrity(Sector& s, std::uint32_t location, const IntegrityFigures& f) {
  s.fill(0);
  set_udf_time(s.data() + lvid::kRecordingTime.offset, f.volume_time);
  put_le32(s.data() + lvid::kType.offset, kIntegrityClose);
  put_le64(s.data() + lvid::kNextUniqueId.offset, f.next_unique_id);
  put_le32(s.data() + lvid::kPartitions.offset, 1);
  put_le32(s.data() + lvid::kImplementationUseLength.offset, lvid::kImplementationUse);
  // With one partition, the free space and size tables have one entry each: no free blocks, and
  // the partition's full size.
  put_le32(s.data() + lvid::kFreeSpaceTable.offset, 0);
  put_le32(s.data() + lvid::kSizeTable.offset, f.partition_size);
  set_implementation_id(s.data() + lvid::kImplementationId.offset);
  put_le32(s.data() + lvid::kFiles.offset, f.files);
  put_le32(s.data() + lvid::kDirectories.offset, f.directories);
  put_le16(s.data() + lvid::kMinRead.offset, kUdfRevision);
  put_le16(s.data() + lvid::kMinWrite.offset, kUdfRevision);
  put_le16(s.data() + lvid::kMaxWrite.offset, kUdfRevision);
  set_udf_tag(s.data(), kTagIntegrity, location, lvid::kSize);
}

}  // namespace

WriteResult UdfBuilder::write_main_sequence(tree::ImageSink& sink,
                                            std::uint32_t next_write_extent) const {
  return write_volume_sequence(sink, next_write_extent, main_volume_set_, main_tick_);
}

// Runs the same steps as the main copy; the volume set, the tick and the tag locations are what
// can differ.
WriteResult UdfBuilder::write_reserve_sequence(tree::ImageSink& sink,
                                               std::uint32_t next_write_extent) const {
  return write_volume_sequence(sink, next_write_extent, reserve_volume_set_, reserve_tick_);
}

WriteResult UdfBuilder::write_volume_sequence(tree::ImageSink& sink,
                                              std::uint32_t next_write_extent,
                                              std::string_view given_volume_set,
                                              std::uint32_t tick) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: volume sequence of an unbound build"));
  const std::string_view volume_identifier = this->volume_identifier();
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  const std::uint32_t max_chars = udf_max_name_chars_;
  auto location = [&] { return next_write_extent + out.sectors(); };

  // Each copy has its own tick count, so a second build (or the second copy)
  // tells itself apart in the last eight characters.
  char made_volume_set[17];
  std::snprintf(made_volume_set, sizeof made_volume_set, "%08X%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(volume_time)),
                static_cast<unsigned>(tick));
  const std::string_view volume_set =
      given_volume_set.size() == 16 ? given_volume_set : std::string_view(made_volume_set);

  build_primary_volume(s, location(), volume_identifier, volume_set, volume_time, max_chars);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_implementation_use(s, location(), volume_identifier, max_chars);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_partition(s, location(), partition_start_, partition_end_ - partition_start_);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_logical_volume(s, location(), volume_identifier, integrity_seq_start_, max_chars);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_unallocated_space(s, location());
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_terminating(s, location());
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  while (out.sectors() < kSequenceSectors) {
    if (const HRESULT hr = out.put_zero(); FAILED(hr)) return out.result(hr);
  }
  return out.result(S_OK);
}

WriteResult UdfBuilder::write_integrity_seq(tree::ImageSink& sink,
                                            std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: integrity sequence of an unbound build"));
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  // The next unique id is one past the last file entry's sector, widened to 64 bits before the
  // addition so that it cannot wrap. The partition end, file entries and counts must be final by
  // now.
  build_integrity(s, next_write_extent,
                  {volume_time, std::uint64_t{last_file_entry_sector_} + 1,
                   partition_end_ - partition_start_, file_count_, directory_count_});
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_terminating(s, next_write_extent + 1);
  return out.result(out.put(s));
}

}  // namespace viz::udf
