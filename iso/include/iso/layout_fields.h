// The layouts of the ISO 9660 structures this image records (ECMA-119 8.1,
// 8.3, 8.4, 9.1, 9.4): every field's offset and width, in the standard's
// order. The builders write and the readers read through these names only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/layout.h"
#include "base/sector.h"

namespace viz::iso {

// The head every volume descriptor starts with (8.1).
namespace descriptor {
inline constexpr Field kType{0, 1};
inline constexpr Field kStandardId{1, 5};  // "CD001"
inline constexpr Field kVersion{6, 1};
inline constexpr Field kData{7, 2041};
inline constexpr Field kFields[] = {kType, kStandardId, kVersion, kData};
static_assert(fields_fill(kFields, kSectorSize));
}  // namespace descriptor

inline constexpr std::uint8_t kStandardIdentifier[] = {'C', 'D', '0', '0', '1'};
inline constexpr std::uint8_t kPrimaryDescriptorType = 1;
inline constexpr std::uint8_t kTerminatorDescriptorType = 255;
inline constexpr std::uint8_t kDescriptorVersion = 1;

// Primary volume descriptor (8.4). Both-endian numbers are the
// little-endian half, then the big-endian one.
namespace pvd {
inline constexpr Field kType = descriptor::kType;
inline constexpr Field kStandardId = descriptor::kStandardId;
inline constexpr Field kVersion = descriptor::kVersion;
inline constexpr Field kUnused1{7, 1};
inline constexpr Field kSystemId{8, 32};
inline constexpr Field kVolumeId{40, 32};
inline constexpr Field kUnused2{72, 8};
inline constexpr Field kVolumeSpaceSize{80, 8};  // both-endian 32-bit
inline constexpr Field kUnused3{88, 32};
inline constexpr Field kVolumeSetSize{120, 4};     // both-endian 16-bit
inline constexpr Field kVolumeSequence{124, 4};    // both-endian 16-bit
inline constexpr Field kLogicalBlockSize{128, 4};  // both-endian 16-bit
inline constexpr Field kPathTableSize{132, 8};     // both-endian 32-bit
inline constexpr Field kLTable{140, 4};            // little-endian
inline constexpr Field kOptionalLTable{144, 4};    // little-endian
inline constexpr Field kMTable{148, 4};            // big-endian
inline constexpr Field kOptionalMTable{152, 4};    // big-endian
inline constexpr Field kRootRecord{156, 34};       // directory record of the root
inline constexpr Field kVolumeSetId{190, 128};
inline constexpr Field kPublisherId{318, 128};
inline constexpr Field kPreparerId{446, 128};
inline constexpr Field kApplicationId{574, 128};
inline constexpr Field kCopyrightFile{702, 37};
inline constexpr Field kAbstractFile{739, 37};
inline constexpr Field kBibliographicFile{776, 37};
inline constexpr Field kCreationDate{813, 17};  // 17-byte date
inline constexpr Field kModificationDate{830, 17};
inline constexpr Field kExpirationDate{847, 17};
inline constexpr Field kEffectiveDate{864, 17};
inline constexpr Field kFileStructureVersion{881, 1};
inline constexpr Field kReserved1{882, 1};
inline constexpr Field kApplicationUse{883, 512};
inline constexpr Field kReserved2{1395, 653};
inline constexpr Field kFields[] = {
    kType,           kStandardId,       kVersion,         kUnused1,       kSystemId,
    kVolumeId,       kUnused2,          kVolumeSpaceSize, kUnused3,       kVolumeSetSize,
    kVolumeSequence, kLogicalBlockSize, kPathTableSize,   kLTable,        kOptionalLTable,
    kMTable,         kOptionalMTable,   kRootRecord,      kVolumeSetId,   kPublisherId,
    kPreparerId,     kApplicationId,    kCopyrightFile,   kAbstractFile,  kBibliographicFile,
    kCreationDate,   kModificationDate, kExpirationDate,  kEffectiveDate, kFileStructureVersion,
    kReserved1,      kApplicationUse,   kReserved2,
};
static_assert(fields_fill(kFields, kSectorSize));
}  // namespace pvd

// Volume descriptor set terminator (8.3).
namespace terminator {
inline constexpr Field kType = descriptor::kType;
inline constexpr Field kStandardId = descriptor::kStandardId;
inline constexpr Field kVersion = descriptor::kVersion;
inline constexpr Field kReserved{7, 2041};
inline constexpr Field kFields[] = {kType, kStandardId, kVersion, kReserved};
static_assert(fields_fill(kFields, kSectorSize));
}  // namespace terminator

// Directory record (9.1): 33 fixed bytes, then the identifier, a padding
// byte when its length is even, and the system use field.
namespace dir_record {
inline constexpr Field kRecordLength{0, 1};
inline constexpr Field kExtAttrLength{1, 1};
inline constexpr Field kLocation{2, 8};        // both-endian 32-bit
inline constexpr Field kDataLength{10, 8};     // both-endian 32-bit
inline constexpr Field kRecordingDate{18, 7};  // 7-byte date
inline constexpr Field kFileFlags{25, 1};
inline constexpr Field kFileUnitSize{26, 1};
inline constexpr Field kInterleaveGap{27, 1};
inline constexpr Field kVolumeSequence{28, 4};  // both-endian 16-bit
inline constexpr Field kNameLength{32, 1};
inline constexpr Field kFields[] = {
    kRecordLength, kExtAttrLength, kLocation,      kDataLength,     kRecordingDate,
    kFileFlags,    kFileUnitSize,  kInterleaveGap, kVolumeSequence, kNameLength,
};
inline constexpr std::size_t kFixedSize = 33;
static_assert(fields_fill(kFields, kFixedSize));
// Where the identifier starts.
inline constexpr std::size_t kIdentifier = kFixedSize;
}  // namespace dir_record

// The file flags bits of a directory and of a file section that another
// section of the same file follows (9.1.6).
inline constexpr std::uint8_t kFlagDirectory = 0x02;
inline constexpr std::uint8_t kFlagMultiExtent = 0x80;

// Path table record (9.4): 8 fixed bytes, then the identifier and a
// padding byte when its length is odd.
namespace path_record {
inline constexpr Field kNameLength{0, 1};
inline constexpr Field kExtAttrLength{1, 1};
inline constexpr Field kLocation{2, 4};  // little-endian in the L table, big-endian in the M
inline constexpr Field kParent{6, 2};    // same byte order as the location
inline constexpr Field kFields[] = {kNameLength, kExtAttrLength, kLocation, kParent};
inline constexpr std::size_t kFixedSize = 8;
static_assert(fields_fill(kFields, kFixedSize));
inline constexpr std::size_t kIdentifier = kFixedSize;
}  // namespace path_record

}  // namespace viz::iso
