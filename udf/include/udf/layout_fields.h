// The layouts of the UDF descriptors this image records (ECMA-167 3/7.1,
// 3/7.2, 3/10.1, 3/10.2): every field's offset and width, in the
// standard's order. The builders write and the readers read through these
// names only. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/layout.h"

namespace viz::udf {

// Volume structure descriptor (2/9.1): the recognition sequence's.
namespace vsd {
inline constexpr Field kStructureType{0, 1};
inline constexpr Field kStandardIdentifier{1, 5};  // "BEA01", "NSR02", "TEA01"
inline constexpr Field kStructureVersion{6, 1};
inline constexpr Field kStructureData{7, 2041};
inline constexpr Field kFields[] = {kStructureType, kStandardIdentifier, kStructureVersion,
                                    kStructureData};
inline constexpr std::size_t kSize = 2048;
static_assert(fields_fill(kFields, kSize));
}  // namespace vsd

// The descriptor version the tags of UDF 1.02 record.
inline constexpr std::uint16_t kDescriptorVersion = 2;

// Descriptor tag (3/7.2).
namespace tag {
inline constexpr Field kIdentifier{0, 2};
inline constexpr Field kVersion{2, 2};
inline constexpr Field kChecksum{4, 1};
inline constexpr Field kReserved{5, 1};
inline constexpr Field kSerialNumber{6, 2};
inline constexpr Field kCrc{8, 2};
inline constexpr Field kCrcLength{10, 2};
inline constexpr Field kLocation{12, 4};
inline constexpr Field kFields[] = {kIdentifier,   kVersion, kChecksum,  kReserved,
                                    kSerialNumber, kCrc,     kCrcLength, kLocation};
inline constexpr std::size_t kSize = 16;
static_assert(fields_fill(kFields, kSize));
}  // namespace tag

// Extent descriptor, extent_ad (3/7.1).
namespace extent_ad {
inline constexpr Field kLength{0, 4};
inline constexpr Field kLocation{4, 4};
inline constexpr Field kFields[] = {kLength, kLocation};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
}  // namespace extent_ad

// The character set of a text field, charspec (1/7.2.1).
namespace charspec {
inline constexpr Field kCharacterSetType{0, 1};
inline constexpr Field kCharacterSetInfo{1, 63};
inline constexpr Field kFields[] = {kCharacterSetType, kCharacterSetInfo};
inline constexpr std::size_t kSize = 64;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kCs0 = 0;
}  // namespace charspec

// Entity identifier, regid (1/7.4).
namespace regid {
inline constexpr Field kFlags{0, 1};
inline constexpr Field kIdentifier{1, 23};
inline constexpr Field kIdentifierSuffix{24, 8};
inline constexpr Field kFields[] = {kFlags, kIdentifier, kIdentifierSuffix};
inline constexpr std::size_t kSize = 32;
static_assert(fields_fill(kFields, kSize));
}  // namespace regid

// Timestamp (1/7.3).
namespace timestamp {
inline constexpr Field kTypeAndTimezone{0, 2};  // bits 15-12 type, 11-0 offset in minutes
inline constexpr Field kYear{2, 2};
inline constexpr Field kMonth{4, 1};
inline constexpr Field kDay{5, 1};
inline constexpr Field kHour{6, 1};
inline constexpr Field kMinute{7, 1};
inline constexpr Field kSecond{8, 1};
inline constexpr Field kCentiseconds{9, 1};
inline constexpr Field kHundredsOfMicroseconds{10, 1};
inline constexpr Field kMicroseconds{11, 1};
inline constexpr Field kFields[] = {
    kTypeAndTimezone,        kYear,        kMonth, kDay, kHour, kMinute, kSecond, kCentiseconds,
    kHundredsOfMicroseconds, kMicroseconds};
inline constexpr std::size_t kSize = 12;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint32_t kTypeLocal = 0x1000;
inline constexpr std::uint32_t kTimezoneMask = 0x0FFF;
}  // namespace timestamp

// Long allocation descriptor, long_ad (4/14.14.2), with the implementation
// use UDF gives it (2.3.4.3): flags, then the unique id's low 32 bits.
namespace long_ad {
inline constexpr Field kLength{0, 4};
inline constexpr Field kLogicalBlockNumber{4, 4};
inline constexpr Field kPartitionReference{8, 2};
inline constexpr Field kImplementationFlags{10, 2};
inline constexpr Field kUniqueId{12, 4};
inline constexpr Field kFields[] = {kLength, kLogicalBlockNumber, kPartitionReference,
                                    kImplementationFlags, kUniqueId};
inline constexpr std::size_t kSize = 16;
static_assert(fields_fill(kFields, kSize));
}  // namespace long_ad

// Anchor volume descriptor pointer (3/10.2).
namespace avdp {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kMainExtent{16, extent_ad::kSize};
inline constexpr Field kReserveExtent{24, extent_ad::kSize};
inline constexpr Field kReserved{32, 480};
inline constexpr Field kFields[] = {kTag, kMainExtent, kReserveExtent, kReserved};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace avdp

// The sector of the first anchor (3/8.4.2.1).
inline constexpr std::uint32_t kFirstAnchorSector = 256;

// Primary volume descriptor (3/10.1).
namespace pvd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kSequenceNumber{16, 4};
inline constexpr Field kNumber{20, 4};
inline constexpr Field kVolumeIdentifier{24, 32};  // dstring
inline constexpr Field kVolumeSequence{56, 2};
inline constexpr Field kMaxVolumeSequence{58, 2};
inline constexpr Field kInterchangeLevel{60, 2};
inline constexpr Field kMaxInterchangeLevel{62, 2};
inline constexpr Field kCharsetList{64, 4};
inline constexpr Field kMaxCharsetList{68, 4};
inline constexpr Field kVolumeSetIdentifier{72, 128};  // dstring
inline constexpr Field kDescriptorCharset{200, 64};    // charspec
inline constexpr Field kExplanatoryCharset{264, 64};   // charspec
inline constexpr Field kVolumeAbstract{328, extent_ad::kSize};
inline constexpr Field kVolumeCopyright{336, extent_ad::kSize};
inline constexpr Field kApplicationId{344, 32};     // regid
inline constexpr Field kRecordingTime{376, 12};     // timestamp
inline constexpr Field kImplementationId{388, 32};  // regid
inline constexpr Field kImplementationUse{420, 64};
inline constexpr Field kPredecessorLocation{484, 4};
inline constexpr Field kFlags{488, 2};
inline constexpr Field kReserved{490, 22};
inline constexpr Field kFields[] = {
    kTag,
    kSequenceNumber,
    kNumber,
    kVolumeIdentifier,
    kVolumeSequence,
    kMaxVolumeSequence,
    kInterchangeLevel,
    kMaxInterchangeLevel,
    kCharsetList,
    kMaxCharsetList,
    kVolumeSetIdentifier,
    kDescriptorCharset,
    kExplanatoryCharset,
    kVolumeAbstract,
    kVolumeCopyright,
    kApplicationId,
    kRecordingTime,
    kImplementationId,
    kImplementationUse,
    kPredecessorLocation,
    kFlags,
    kReserved,
};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace pvd

// Implementation use volume descriptor (3/10.4), its implementation use
// holding the logical volume information (UDF 2.2.7.2).
namespace iuvd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kSequenceNumber{16, 4};
inline constexpr Field kImplementationId{20, 32};         // regid
inline constexpr Field kLvInfoCharset{52, 64};            // charspec
inline constexpr Field kLogicalVolumeId{116, 128};        // dstring
inline constexpr Field kLvInfo1{244, 36};                 // dstring
inline constexpr Field kLvInfo2{280, 36};                 // dstring
inline constexpr Field kLvInfo3{316, 36};                 // dstring
inline constexpr Field kLvInfoImplementationId{352, 32};  // regid
inline constexpr Field kLvInfoImplementationUse{384, 128};
inline constexpr Field kFields[] = {
    kTag,     kSequenceNumber, kImplementationId, kLvInfoCharset,          kLogicalVolumeId,
    kLvInfo1, kLvInfo2,        kLvInfo3,          kLvInfoImplementationId, kLvInfoImplementationUse,
};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace iuvd

// Partition descriptor (3/10.5).
namespace pd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kSequenceNumber{16, 4};
inline constexpr Field kFlags{20, 2};
inline constexpr Field kNumber{22, 2};
inline constexpr Field kContents{24, 32};  // regid
inline constexpr Field kContentsUse{56, 128};
inline constexpr Field kAccessType{184, 4};
inline constexpr Field kStart{188, 4};
inline constexpr Field kLength{192, 4};
inline constexpr Field kImplementationId{196, 32};  // regid
inline constexpr Field kImplementationUse{228, 128};
inline constexpr Field kReserved{356, 156};
inline constexpr Field kFields[] = {
    kTag,        kSequenceNumber, kFlags,  kNumber,           kContents,          kContentsUse,
    kAccessType, kStart,          kLength, kImplementationId, kImplementationUse, kReserved,
};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace pd

// Type 1 partition map (3/10.7.2).
namespace partition_map1 {
inline constexpr Field kType{0, 1};
inline constexpr Field kLength{1, 1};
inline constexpr Field kVolumeSequence{2, 2};
inline constexpr Field kPartitionNumber{4, 2};
inline constexpr Field kFields[] = {kType, kLength, kVolumeSequence, kPartitionNumber};
inline constexpr std::size_t kSize = 6;
static_assert(fields_fill(kFields, kSize));
}  // namespace partition_map1

// Logical volume descriptor (3/10.6), with the one type 1 partition map
// this image records.
namespace lvd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kSequenceNumber{16, 4};
inline constexpr Field kDescriptorCharset{20, 64};  // charspec
inline constexpr Field kLogicalVolumeId{84, 128};   // dstring
inline constexpr Field kBlockSize{212, 4};
inline constexpr Field kDomainId{216, 32};         // regid
inline constexpr Field kFileSetLocation{248, 16};  // contents use: long_ad of the file set
inline constexpr Field kMapTableLength{264, 4};
inline constexpr Field kPartitionMaps{268, 4};      // how many
inline constexpr Field kImplementationId{272, 32};  // regid
inline constexpr Field kImplementationUse{304, 128};
inline constexpr Field kIntegrityExtent{432, 8};  // extent_ad
inline constexpr Field kMap{440, partition_map1::kSize};
inline constexpr Field kFields[] = {
    kTag,           kSequenceNumber,   kDescriptorCharset, kLogicalVolumeId,
    kBlockSize,     kDomainId,         kFileSetLocation,   kMapTableLength,
    kPartitionMaps, kImplementationId, kImplementationUse, kIntegrityExtent,
    kMap,
};
inline constexpr std::size_t kSize = 446;
static_assert(fields_fill(kFields, kSize));
}  // namespace lvd

// Unallocated space descriptor (3/10.8), with no allocation descriptors.
namespace usd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kSequenceNumber{16, 4};
inline constexpr Field kDescriptors{20, 4};  // how many
inline constexpr Field kFields[] = {kTag, kSequenceNumber, kDescriptors};
inline constexpr std::size_t kSize = 24;
static_assert(fields_fill(kFields, kSize));
}  // namespace usd

// Terminating descriptor (3/10.9).
namespace terminating {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kReserved{16, 496};
inline constexpr Field kFields[] = {kTag, kReserved};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace terminating

// Logical volume integrity descriptor (3/10.10) of one partition: its
// contents use is the logical volume header descriptor (4/14.15), its
// implementation use UDF's (UDF 2.2.6.4).
namespace lvid {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kRecordingTime{16, 12};  // timestamp
inline constexpr Field kType{28, 4};
inline constexpr Field kNextIntegrityExtent{32, 8};  // extent_ad
inline constexpr Field kNextUniqueId{40, 8};
inline constexpr Field kContentsUseReserved{48, 24};
inline constexpr Field kPartitions{72, 4};
inline constexpr Field kImplementationUseLength{76, 4};
inline constexpr Field kFreeSpaceTable{80, 4};  // of the one partition
inline constexpr Field kSizeTable{84, 4};
inline constexpr Field kImplementationId{88, 32};  // regid
inline constexpr Field kFiles{120, 4};
inline constexpr Field kDirectories{124, 4};
inline constexpr Field kMinRead{128, 2};
inline constexpr Field kMinWrite{130, 2};
inline constexpr Field kMaxWrite{132, 2};
inline constexpr Field kFields[] = {
    kTag,
    kRecordingTime,
    kType,
    kNextIntegrityExtent,
    kNextUniqueId,
    kContentsUseReserved,
    kPartitions,
    kImplementationUseLength,
    kFreeSpaceTable,
    kSizeTable,
    kImplementationId,
    kFiles,
    kDirectories,
    kMinRead,
    kMinWrite,
    kMaxWrite,
};
inline constexpr std::size_t kSize = 134;
static_assert(fields_fill(kFields, kSize));
// What the implementation use holds: from the implementation identifier on.
inline constexpr std::uint32_t kImplementationUse = kSize - kImplementationId.offset;
}  // namespace lvid

// File set descriptor (4/14.1).
namespace fsd {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kRecordingTime{16, 12};  // timestamp
inline constexpr Field kInterchangeLevel{28, 2};
inline constexpr Field kMaxInterchangeLevel{30, 2};
inline constexpr Field kCharsetList{32, 4};
inline constexpr Field kMaxCharsetList{36, 4};
inline constexpr Field kFileSetNumber{40, 4};
inline constexpr Field kFileSetDescriptorNumber{44, 4};
inline constexpr Field kLogicalVolumeIdCharset{48, 64};  // charspec
inline constexpr Field kLogicalVolumeId{112, 128};       // dstring
inline constexpr Field kFileSetCharset{240, 64};         // charspec
inline constexpr Field kFileSetId{304, 32};              // dstring
inline constexpr Field kCopyrightFileId{336, 32};        // dstring
inline constexpr Field kAbstractFileId{368, 32};         // dstring
inline constexpr Field kRootIcb{400, 16};                // long_ad
inline constexpr Field kDomainId{416, 32};               // regid
inline constexpr Field kNextExtent{448, 16};             // long_ad
inline constexpr Field kReserved{464, 48};
inline constexpr Field kFields[] = {
    kTag,
    kRecordingTime,
    kInterchangeLevel,
    kMaxInterchangeLevel,
    kCharsetList,
    kMaxCharsetList,
    kFileSetNumber,
    kFileSetDescriptorNumber,
    kLogicalVolumeIdCharset,
    kLogicalVolumeId,
    kFileSetCharset,
    kFileSetId,
    kCopyrightFileId,
    kAbstractFileId,
    kRootIcb,
    kDomainId,
    kNextExtent,
    kReserved,
};
inline constexpr std::size_t kSize = 512;
static_assert(fields_fill(kFields, kSize));
}  // namespace fsd

// ICB tag (4/14.6).
namespace icb_tag {
inline constexpr Field kPriorEntries{0, 4};
inline constexpr Field kStrategyType{4, 2};
inline constexpr Field kStrategyParameter{6, 2};
inline constexpr Field kMaxEntries{8, 2};
inline constexpr Field kReserved{10, 1};
inline constexpr Field kFileType{11, 1};
inline constexpr Field kParentIcb{12, 6};  // lb_addr
inline constexpr Field kFlags{18, 2};
inline constexpr Field kFields[] = {kPriorEntries, kStrategyType, kStrategyParameter, kMaxEntries,
                                    kReserved,     kFileType,     kParentIcb,         kFlags};
inline constexpr std::size_t kSize = 20;
static_assert(fields_fill(kFields, kSize));
}  // namespace icb_tag

// File entry (4/14.9): 176 fixed bytes, then the extended attributes and
// the allocation descriptors.
namespace fe {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kIcbTag{16, icb_tag::kSize};
inline constexpr Field kUid{36, 4};
inline constexpr Field kGid{40, 4};
inline constexpr Field kPermissions{44, 4};
inline constexpr Field kLinkCount{48, 2};
inline constexpr Field kRecordFormat{50, 1};
inline constexpr Field kRecordDisplayAttributes{51, 1};
inline constexpr Field kRecordLength{52, 4};
inline constexpr Field kInformationLength{56, 8};
inline constexpr Field kBlocksRecorded{64, 8};
inline constexpr Field kAccessTime{72, 12};        // timestamp
inline constexpr Field kModificationTime{84, 12};  // timestamp
inline constexpr Field kAttributeTime{96, 12};     // timestamp
inline constexpr Field kCheckpoint{108, 4};
inline constexpr Field kExtendedAttributeIcb{112, 16};  // long_ad
inline constexpr Field kImplementationId{128, 32};      // regid
inline constexpr Field kUniqueId{160, 8};
inline constexpr Field kEaLength{168, 4};
inline constexpr Field kAdLength{172, 4};
inline constexpr Field kFields[] = {
    kTag,
    kIcbTag,
    kUid,
    kGid,
    kPermissions,
    kLinkCount,
    kRecordFormat,
    kRecordDisplayAttributes,
    kRecordLength,
    kInformationLength,
    kBlocksRecorded,
    kAccessTime,
    kModificationTime,
    kAttributeTime,
    kCheckpoint,
    kExtendedAttributeIcb,
    kImplementationId,
    kUniqueId,
    kEaLength,
    kAdLength,
};
inline constexpr std::size_t kFixedSize = 176;
static_assert(fields_fill(kFields, kFixedSize));
// Where the extended attributes start.
inline constexpr std::size_t kExtendedAttributes = kFixedSize;
}  // namespace fe

// Short allocation descriptor (4/14.14.1): the extent length's top two
// bits hold the extent type (0: recorded and allocated), the lower 30 the
// length in bytes.
namespace short_ad {
inline constexpr Field kLength{0, 4};
inline constexpr Field kPosition{4, 4};
inline constexpr Field kFields[] = {kLength, kPosition};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint32_t kLengthMask = 0x3FFFFFFF;
inline constexpr unsigned kTypeShift = 30;
}  // namespace short_ad

// Extended attribute header descriptor (4/14.10.1); the locations count
// from the start of the extended attributes.
namespace ea_header {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kImplementationAttributesLocation{16, 4};
inline constexpr Field kApplicationAttributesLocation{20, 4};
inline constexpr Field kFields[] = {kTag, kImplementationAttributesLocation,
                                    kApplicationAttributesLocation};
inline constexpr std::size_t kSize = 24;
static_assert(fields_fill(kFields, kSize));
}  // namespace ea_header

// Implementation use extended attribute (4/14.10.8): 48 fixed bytes, then
// the implementation use.
namespace iu_attribute {
inline constexpr Field kType{0, 4};
inline constexpr Field kSubtype{4, 1};
inline constexpr Field kReserved{5, 3};
inline constexpr Field kLength{8, 4};
inline constexpr Field kImplementationUseLength{12, 4};
inline constexpr Field kImplementationId{16, 32};  // regid
inline constexpr Field kFields[] = {
    kType, kSubtype, kReserved, kLength, kImplementationUseLength, kImplementationId};
inline constexpr std::size_t kFixedSize = 48;
static_assert(fields_fill(kFields, kFixedSize));
}  // namespace iu_attribute

// File identifier descriptor (4/14.4): 38 fixed bytes, then the
// implementation use, the file identifier and padding to a multiple of 4.
namespace fid {
inline constexpr Field kTag{0, tag::kSize};
inline constexpr Field kVersion{16, 2};
inline constexpr Field kCharacteristics{18, 1};
inline constexpr Field kIdentifierLength{19, 1};
inline constexpr Field kIcb{20, 16};  // long_ad
inline constexpr Field kImplementationUseLength{36, 2};
inline constexpr Field kFields[] = {
    kTag, kVersion, kCharacteristics, kIdentifierLength, kIcb, kImplementationUseLength};
inline constexpr std::size_t kFixedSize = 38;
static_assert(fields_fill(kFields, kFixedSize));
// Where the identifier starts when there is no implementation use.
inline constexpr std::size_t kIdentifier = kFixedSize;
}  // namespace fid

}  // namespace viz::udf
