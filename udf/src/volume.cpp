// Volume recognition sequence, anchors, the main and reserve volume
// descriptor sequences and the logical volume integrity sequence.
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/check.h"
#include "platform/threads.h"
#include "sector_writer.h"
#include "udf/builder.h"
#include "udf/primitives.h"

namespace viz::udf {

using detail::Sector;
using detail::SectorWriter;

namespace {

constexpr std::uint32_t kRecognitionSectors = 3;
constexpr std::uint32_t kSequenceSectors = 16;
constexpr std::uint32_t kIntegritySectors = 2;
constexpr std::uint32_t kFirstSequenceSector = 32;
constexpr std::uint32_t kAnchorSector = 256;
constexpr std::uint32_t kTailAnchors = 256;
constexpr std::uint32_t kVolumeEndMultiple = 16;

// Volume structure descriptors (ECMA-167 2/9.1): structure type 0, the
// standard identifier, structure version 1.
namespace vsd {
constexpr std::size_t kStructureType = 0;
constexpr std::size_t kStandardIdentifier = 1;  // 5 bytes
constexpr std::size_t kStructureVersion = 6;
constexpr std::uint8_t kType = 0;
constexpr std::uint8_t kVersion = 1;
}  // namespace vsd
constexpr std::array<std::string_view, kRecognitionSectors> kRecognitionIds = {"BEA01", "NSR02",
                                                                               "TEA01"};

constexpr std::uint32_t kFullDescriptor = 512;

// Anchor volume descriptor pointer (ECMA-167 3/10.2).
namespace avdp {
constexpr std::size_t kMainExtent = 16;
constexpr std::size_t kReserveExtent = 24;
}  // namespace avdp

// Primary volume descriptor (ECMA-167 3/10.1).
namespace pvd {
constexpr std::size_t kSequenceNumber = 16;
constexpr std::size_t kNumber = 20;
constexpr std::size_t kVolumeIdentifier = 24;  // dstring, 32
constexpr std::size_t kVolumeSequence = 56;
constexpr std::size_t kMaxVolumeSequence = 58;
constexpr std::size_t kInterchangeLevel = 60;
constexpr std::size_t kMaxInterchangeLevel = 62;
constexpr std::size_t kCharsetList = 64;
constexpr std::size_t kMaxCharsetList = 68;
constexpr std::size_t kVolumeSetIdentifier = 72;  // dstring, 128
constexpr std::size_t kDescriptorCharset = 200;
constexpr std::size_t kExplanatoryCharset = 264;
constexpr std::size_t kRecordingTime = 376;
constexpr std::size_t kImplementationId = 388;
}  // namespace pvd

// Implementation use volume descriptor (ECMA-167 3/10.4, UDF 2.2.7).
namespace iuvd {
constexpr std::size_t kSequenceNumber = 16;
constexpr std::size_t kImplementationId = 20;
constexpr std::size_t kLvInfoCharset = 52;
constexpr std::size_t kLogicalVolumeId = 116;  // dstring, 128
constexpr std::size_t kLvInfoImplementationId = 352;
constexpr std::string_view kLvInfo = "*UDF LV Info";
}  // namespace iuvd

// Partition descriptor (ECMA-167 3/10.5).
namespace pd {
constexpr std::size_t kSequenceNumber = 16;
constexpr std::size_t kFlags = 20;
constexpr std::size_t kNumber = 22;
constexpr std::size_t kContents = 24;
constexpr std::size_t kAccessType = 184;
constexpr std::size_t kStart = 188;
constexpr std::size_t kLength = 192;
constexpr std::size_t kImplementationId = 196;
constexpr std::string_view kNsr02 = "+NSR02";
constexpr std::uint32_t kSpaceAllocated = 1;
constexpr std::uint32_t kReadOnly = 1;
}  // namespace pd

// Logical volume descriptor (ECMA-167 3/10.6).
namespace lvd {
constexpr std::uint32_t kTotal = 446;
constexpr std::size_t kSequenceNumber = 16;
constexpr std::size_t kDescriptorCharset = 20;
constexpr std::size_t kLogicalVolumeId = 84;  // dstring, 128
constexpr std::size_t kBlockSize = 212;
constexpr std::size_t kDomainId = 216;
constexpr std::size_t kFileSetLocation = 248;  // long_ad
constexpr std::size_t kMapTableLength = 264;
constexpr std::size_t kPartitionMaps = 268;
constexpr std::size_t kImplementationId = 272;
constexpr std::size_t kIntegrityExtent = 432;
constexpr std::size_t kMap = 440;
constexpr std::uint32_t kFileSetBytes = 2 * kSectorSize;
constexpr std::uint32_t kIntegrityBytes = 2 * kSectorSize;
}  // namespace lvd

// Unallocated space descriptor (ECMA-167 3/10.8).
namespace usd {
constexpr std::uint32_t kTotal = 24;
constexpr std::size_t kSequenceNumber = 16;
}  // namespace usd

// Logical volume integrity descriptor (ECMA-167 3/10.10, UDF 2.2.6).
namespace lvid {
constexpr std::uint32_t kTotal = 134;
constexpr std::size_t kRecordingTime = 16;
constexpr std::size_t kType = 28;
constexpr std::size_t kNextUniqueId = 40;
constexpr std::size_t kPartitions = 72;
constexpr std::size_t kImplementationUseLength = 76;
constexpr std::size_t kFreeSpace = 80;
constexpr std::size_t kSize = 84;
constexpr std::size_t kImplementationId = 88;
constexpr std::size_t kFiles = 120;
constexpr std::size_t kDirectories = 124;
constexpr std::size_t kMinRead = 128;
constexpr std::size_t kMinWrite = 130;
constexpr std::size_t kMaxWrite = 132;
constexpr std::uint32_t kClose = 1;
constexpr std::uint32_t kImplementationUse = 46;
}  // namespace lvid

constexpr std::uint32_t kUdfRevision = 0x0102;

std::span<std::uint8_t> field(Sector& s, std::size_t offset, std::size_t length) {
  return std::span<std::uint8_t>(s).subspan(offset, length);
}

void build_anchor(Sector& s, std::uint32_t location, std::uint32_t main_start,
                  std::uint32_t reserve_start) {
  s.fill(0);
  set_extent_ad(s.data() + avdp::kMainExtent, main_start, kSequenceSectors * kSectorSize);
  set_extent_ad(s.data() + avdp::kReserveExtent, reserve_start, kSequenceSectors * kSectorSize);
  set_udf_tag(s.data(), kTagAnchor, location, kFullDescriptor);
}

WriteResult write_zero_until(iso::ImageSink& sink, std::uint32_t next_write_extent,
                             std::uint32_t end) {
  SectorWriter out(sink);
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

void UdfBuilder::size_pad_to_32(std::uint32_t& next_free_extent) const {
  if (next_free_extent < kImageStart + kFirstSequenceSector) {
    next_free_extent = kImageStart + kFirstSequenceSector;
  }
}

void UdfBuilder::size_main_seq(std::uint32_t& next_free_extent) {
  main_seq_start_ = next_free_extent;
  next_free_extent += kSequenceSectors;
}

void UdfBuilder::size_reserve_seq(std::uint32_t& next_free_extent) {
  reserve_seq_start_ = next_free_extent;
  next_free_extent += kSequenceSectors;
}

void UdfBuilder::size_integrity_seq(std::uint32_t& next_free_extent) {
  integrity_seq_start_ = next_free_extent;
  next_free_extent += kIntegritySectors;
}

void UdfBuilder::size_pad_to_256(std::uint32_t& next_free_extent) const {
  if (next_free_extent < kImageStart + kAnchorSector) {
    next_free_extent = kImageStart + kAnchorSector;
  }
}

void UdfBuilder::size_anchor(std::uint32_t& next_free_extent) const {
  next_free_extent += 1;
}

std::uint32_t UdfBuilder::size_pad_end(std::uint32_t& next_free_extent) {
  partition_end_ = next_free_extent;
  const std::uint32_t rounded =
      (next_free_extent + kVolumeEndMultiple - 1) / kVolumeEndMultiple * kVolumeEndMultiple;
  iso_volume_end_ = rounded;
  next_free_extent = rounded + kTailAnchors;
  return iso_volume_end_;
}

WriteResult UdfBuilder::write_recognition_area(iso::ImageSink& sink, std::uint32_t) const {
  SectorWriter out(sink);
  Sector s{};
  for (const std::string_view id : kRecognitionIds) {
    s.fill(0);
    s[vsd::kStructureType] = vsd::kType;
    std::memcpy(s.data() + vsd::kStandardIdentifier, id.data(), id.size());
    s[vsd::kStructureVersion] = vsd::kVersion;
    const HRESULT hr = out.put(s);
    if (FAILED(hr)) return out.result(hr);
  }
  return out.result(S_OK);
}

WriteResult UdfBuilder::write_pad_to_32(iso::ImageSink& sink,
                                        std::uint32_t next_write_extent) const {
  return write_zero_until(sink, next_write_extent, kImageStart + kFirstSequenceSector);
}

WriteResult UdfBuilder::write_pad_to_256(iso::ImageSink& sink,
                                         std::uint32_t next_write_extent) const {
  return write_zero_until(sink, next_write_extent, kImageStart + kAnchorSector);
}

WriteResult UdfBuilder::write_anchor(iso::ImageSink& sink, std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  Sector s;
  build_anchor(s, next_write_extent, main_seq_start_, reserve_seq_start_);
  return out.result(out.put(s));
}

WriteResult UdfBuilder::write_pad_end(iso::ImageSink& sink, std::uint32_t next_write_extent) const {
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
  put_le32(s.data() + pvd::kSequenceNumber, 0);
  put_le32(s.data() + pvd::kNumber, 0);
  set_dstring(field(s, pvd::kVolumeIdentifier, 32), volume_identifier, max_chars);
  put_le16(s.data() + pvd::kVolumeSequence, 1);
  put_le16(s.data() + pvd::kMaxVolumeSequence, 1);
  put_le16(s.data() + pvd::kInterchangeLevel, 2);
  put_le16(s.data() + pvd::kMaxInterchangeLevel, 2);
  put_le32(s.data() + pvd::kCharsetList, 1);
  put_le32(s.data() + pvd::kMaxCharsetList, 1);
  set_dstring(field(s, pvd::kVolumeSetIdentifier, 128), volume_set, max_chars);
  set_charspec(s.data() + pvd::kDescriptorCharset);
  set_charspec(s.data() + pvd::kExplanatoryCharset);
  set_udf_time(s.data() + pvd::kRecordingTime, volume_time);
  set_implementation_id(s.data() + pvd::kImplementationId);
  set_udf_tag(s.data(), kTagPrimaryVolume, location, kFullDescriptor);
}

// With the logical volume information (UDF 2.2.7.2).
void build_implementation_use(Sector& s, std::uint32_t location, std::string_view volume_identifier,
                              std::uint32_t max_chars) {
  s.fill(0);
  put_le32(s.data() + iuvd::kSequenceNumber, 1);
  static constexpr std::array<std::uint8_t, 2> kRevision = {kUdfRevision & 0xFF, kUdfRevision >> 8};
  set_entity_id(s.data() + iuvd::kImplementationId, 0, iuvd::kLvInfo, kRevision);
  set_charspec(s.data() + iuvd::kLvInfoCharset);
  set_dstring(field(s, iuvd::kLogicalVolumeId, 128), volume_identifier, max_chars);
  set_implementation_id(s.data() + iuvd::kLvInfoImplementationId);
  set_udf_tag(s.data(), kTagImplementationUse, location, kFullDescriptor);
}

void build_partition(Sector& s, std::uint32_t location, std::uint32_t start, std::uint32_t length) {
  s.fill(0);
  put_le32(s.data() + pd::kSequenceNumber, 2);
  put_le16(s.data() + pd::kFlags, pd::kSpaceAllocated);
  put_le16(s.data() + pd::kNumber, 0);
  set_entity_id(s.data() + pd::kContents, 2, pd::kNsr02);
  put_le32(s.data() + pd::kAccessType, pd::kReadOnly);
  put_le32(s.data() + pd::kStart, start);
  put_le32(s.data() + pd::kLength, length);
  set_implementation_id(s.data() + pd::kImplementationId);
  set_udf_tag(s.data(), kTagPartition, location, kFullDescriptor);
}

// With its one type 1 partition map.
void build_logical_volume(Sector& s, std::uint32_t location, std::string_view volume_identifier,
                          std::uint32_t integrity_start, std::uint32_t max_chars) {
  s.fill(0);
  put_le32(s.data() + lvd::kSequenceNumber, 3);
  set_charspec(s.data() + lvd::kDescriptorCharset);
  set_dstring(field(s, lvd::kLogicalVolumeId, 128), volume_identifier, max_chars);
  put_le32(s.data() + lvd::kBlockSize, kBlockSize);
  set_domain_id(s.data() + lvd::kDomainId);
  set_long_ad(s.data() + lvd::kFileSetLocation, lvd::kFileSetBytes, 0);
  put_le32(s.data() + lvd::kMapTableLength, 6);
  put_le32(s.data() + lvd::kPartitionMaps, 1);
  set_implementation_id(s.data() + lvd::kImplementationId);
  set_extent_ad(s.data() + lvd::kIntegrityExtent, integrity_start, lvd::kIntegrityBytes);
  s[lvd::kMap + 0] = 1;                   // map type
  s[lvd::kMap + 1] = 6;                   // map length
  put_le16(s.data() + lvd::kMap + 2, 1);  // volume sequence number
  put_le16(s.data() + lvd::kMap + 4, 0);  // partition number
  set_udf_tag(s.data(), kTagLogicalVolume, location, lvd::kTotal);
}

// Nothing is unallocated.
void build_unallocated_space(Sector& s, std::uint32_t location) {
  s.fill(0);
  put_le32(s.data() + usd::kSequenceNumber, 4);
  set_udf_tag(s.data(), kTagUnallocatedSpace, location, usd::kTotal);
}

void build_terminating(Sector& s, std::uint32_t location) {
  s.fill(0);
  set_udf_tag(s.data(), kTagTerminating, location, kFullDescriptor);
}

struct IntegrityFigures {
  std::int64_t volume_time;
  std::uint64_t next_unique_id;
  std::uint32_t partition_size;
  std::uint32_t files;
  std::uint32_t directories;
};

void build_integrity(Sector& s, std::uint32_t location, const IntegrityFigures& f) {
  s.fill(0);
  set_udf_time(s.data() + lvid::kRecordingTime, f.volume_time);
  put_le32(s.data() + lvid::kType, lvid::kClose);
  put_le64(s.data() + lvid::kNextUniqueId, f.next_unique_id);
  put_le32(s.data() + lvid::kPartitions, 1);
  put_le32(s.data() + lvid::kImplementationUseLength, lvid::kImplementationUse);
  put_le32(s.data() + lvid::kFreeSpace, 0);
  put_le32(s.data() + lvid::kSize, f.partition_size);
  set_implementation_id(s.data() + lvid::kImplementationId);
  put_le32(s.data() + lvid::kFiles, f.files);
  put_le32(s.data() + lvid::kDirectories, f.directories);
  put_le16(s.data() + lvid::kMinRead, kUdfRevision);
  put_le16(s.data() + lvid::kMinWrite, kUdfRevision);
  put_le16(s.data() + lvid::kMaxWrite, kUdfRevision);
  set_udf_tag(s.data(), kTagIntegrity, location, lvid::kTotal);
}

}  // namespace

WriteResult UdfBuilder::write_main_sequence(iso::ImageSink& sink,
                                            std::uint32_t next_write_extent) const {
  return write_volume_sequence(sink, next_write_extent, main_volume_set_);
}

WriteResult UdfBuilder::write_reserve_sequence(iso::ImageSink& sink,
                                               std::uint32_t next_write_extent) const {
  return write_volume_sequence(sink, next_write_extent, reserve_volume_set_);
}

WriteResult UdfBuilder::write_volume_sequence(iso::ImageSink& sink, std::uint32_t next_write_extent,
                                              std::string_view given_volume_set) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: volume sequence of an unbound build"));
  const std::string_view volume_identifier = volume_->identifier;
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  const std::uint32_t max_chars = udf_max_name_chars_;
  auto location = [&] { return next_write_extent + out.sectors(); };

  // Each copy takes its own clock reading, so a second build (or the second
  // copy) tells itself apart in the last eight characters.
  char made_volume_set[17];
  std::snprintf(made_volume_set, sizeof made_volume_set, "%08X%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(volume_time)),
                static_cast<unsigned>(GetTickCount()));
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

WriteResult UdfBuilder::write_integrity_seq(iso::ImageSink& sink,
                                            std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: integrity sequence of an unbound build"));
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  build_integrity(s, next_write_extent,
                  {volume_time, std::uint64_t{last_file_entry_sector_} + 1,
                   partition_end_ - partition_start_, file_count_, directory_count_});
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);
  build_terminating(s, next_write_extent + 1);
  return out.result(out.put(s));
}

}  // namespace viz::udf
