// The layouts of the UDF descriptors this image records (ECMA-167 3/7.1,
// 3/7.2, 3/10.1, 3/10.2): every field's offset and width, in the
// standard's order. The builders write and the readers read through these
// names only. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/layout.h"

namespace viz::udf {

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

}  // namespace viz::udf
