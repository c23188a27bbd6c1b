// The layouts of the MMC-5 / SPC-3 replies a writer returns, as the
// standards' tables give them: the drive layer reads and the virtual
// writer writes through these names. Multi-byte numbers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/layout.h"

namespace viz::mmc {

// A field of a part that starts `by` bytes into the reply.
constexpr Field shifted(Field f, std::size_t by) {
  return {f.offset + by, f.width};
}

// MODE SENSE(10) / MODE SELECT(10): the mode parameter header; with DBD no
// block descriptor follows, so the page starts at byte 8.
namespace mode_header {
inline constexpr Field kModeDataLength{0, 2};  // reserved in MODE SELECT
inline constexpr Field kMediumType{2, 1};
inline constexpr Field kDeviceSpecific{3, 1};
inline constexpr Field kReserved{4, 2};
inline constexpr Field kBlockDescriptorLength{6, 2};
inline constexpr Field kFields[] = {kModeDataLength, kMediumType, kDeviceSpecific, kReserved,
                                    kBlockDescriptorLength};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
}  // namespace mode_header

// Mode page 2Ah, capabilities and mechanical status (its bytes as the reply
// holds them after the header).
namespace capabilities_page {
inline constexpr Field kPageCode{0, 1};
inline constexpr Field kPageLength{1, 1};
inline constexpr Field kReadBits{2, 1};   // bit 0 CD-R read, bit 1 CD-RW read
inline constexpr Field kWriteBits{3, 1};  // bit 0 CD-R write, bit 1 CD-RW write, bit 2 test write
inline constexpr Field kMediaWord{4, 4};  // bytes 4-7: audio, mechanism and tray bits
inline constexpr Field kSpeedDescriptors{30, 2};  // how many follow from byte 32
inline constexpr std::size_t kFirstSpeedDescriptor = 32;
inline constexpr std::uint8_t kCdRReadBit = 0x01;
inline constexpr std::uint8_t kCdRWriteBit = 0x01;
inline constexpr std::uint8_t kCdRwWriteBit = 0x02;
}  // namespace capabilities_page

// Write speed performance descriptor of page 2Ah.
namespace speed_descriptor {
inline constexpr Field kReserved{0, 1};
inline constexpr Field kRotationControl{1, 1};  // bits 1-0
inline constexpr Field kWriteSpeed{2, 2};       // kB/s
inline constexpr Field kFields[] = {kReserved, kRotationControl, kWriteSpeed};
inline constexpr std::size_t kSize = 4;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kRotationMask = 0x03;
}  // namespace speed_descriptor

// Mode page 05h, write parameters: the bytes the recording sets.
namespace write_parameters_page {
inline constexpr Field kWriteType{2, 1};  // bit 6 BUFE, bit 4 test write, bits 3-0 write type
inline constexpr Field kTrackMode{3, 1};  // bit 5 FP, bits 3-0 track mode
inline constexpr Field kDataBlockType{4, 1};
inline constexpr Field kSessionFormat{8, 1};
inline constexpr Field kPacketSize{10, 4};
inline constexpr std::uint8_t kWriteTypeTao = 1;
inline constexpr std::uint8_t kWriteTypeSao = 2;
inline constexpr std::uint8_t kBufe = 0x40;
inline constexpr std::uint8_t kTestWrite = 0x10;
inline constexpr std::uint8_t kTrackModeCd = 0x24;     // fixed packet, track mode 4
inline constexpr std::uint8_t kTrackModeOther = 0x25;  // fixed packet, track mode 5
inline constexpr std::uint8_t kDataBlockMode1 = 0x08;
}  // namespace write_parameters_page

// GET CONFIGURATION: the feature header, then feature descriptors.
namespace feature_header {
inline constexpr Field kDataLength{0, 4};
inline constexpr Field kReserved{4, 2};
inline constexpr Field kCurrentProfile{6, 2};
inline constexpr Field kFields[] = {kDataLength, kReserved, kCurrentProfile};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
}  // namespace feature_header
namespace feature_descriptor {
inline constexpr Field kFeatureCode{0, 2};
inline constexpr Field kFlags{2, 1};  // bits 5-2 version, bit 1 persistent, bit 0 current
inline constexpr Field kAdditionalLength{3, 1};
inline constexpr Field kFields[] = {kFeatureCode, kFlags, kAdditionalLength};
inline constexpr std::size_t kSize = 4;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kCurrentBit = 0x01;
}  // namespace feature_descriptor
// A profile descriptor of the Profile List feature.
namespace profile_descriptor {
inline constexpr Field kProfileNumber{0, 2};
inline constexpr Field kFlags{2, 1};  // bit 0 current
inline constexpr Field kReserved{3, 1};
inline constexpr Field kFields[] = {kProfileNumber, kFlags, kReserved};
inline constexpr std::size_t kSize = 4;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kCurrentBit = 0x01;
}  // namespace profile_descriptor
// The Profile List feature as the first one of a reply.
namespace profile_list_reply {
inline constexpr Field kAdditionalLength =
    shifted(feature_descriptor::kAdditionalLength, feature_header::kSize);
inline constexpr std::size_t kFirstProfile = feature_header::kSize + feature_descriptor::kSize;
}  // namespace profile_list_reply

// READ DISC INFORMATION, standard disc information: the bytes read.
namespace disc_information {
inline constexpr Field kDataLength{0, 2};
inline constexpr Field kStatus{2, 1};  // bit 4 erasable, bits 3-2 last session, 1-0 disc status
inline constexpr Field kFirstTrack{3, 1};
inline constexpr Field kSessions{4, 1};
inline constexpr Field kFirstTrackInLastSession{5, 1};
inline constexpr Field kLastTrackInLastSession{6, 1};
inline constexpr Field kFlags{7, 1};  // bits 1-0 background format status
inline constexpr std::uint8_t kBackgroundFormatMask = 0x03;
}  // namespace disc_information

// READ TRACK INFORMATION: the bytes read.
namespace track_information {
inline constexpr Field kDataLength{0, 2};
inline constexpr Field kTrackStart{8, 4};
inline constexpr Field kNextWritable{12, 4};
inline constexpr Field kFreeBlocks{16, 4};
inline constexpr Field kFixedPacketSize{20, 4};
inline constexpr Field kTrackSize{24, 4};
}  // namespace track_information

// READ FORMAT CAPACITIES: the capacity list header, the current/maximum
// capacity descriptor, then the formattable capacity descriptors.
namespace capacity_list_header {
inline constexpr Field kReserved{0, 3};
inline constexpr Field kListLength{3, 1};  // bytes of descriptors that follow
inline constexpr Field kFields[] = {kReserved, kListLength};
inline constexpr std::size_t kSize = 4;
static_assert(fields_fill(kFields, kSize));
}  // namespace capacity_list_header
namespace capacity_descriptor {
inline constexpr Field kBlocks{0, 4};
inline constexpr Field kType{4, 1};       // current/maximum: bits 1-0 descriptor type;
                                          // formattable: bits 7-2 format type
inline constexpr Field kParameter{5, 3};  // block length, or the type-dependent parameter
inline constexpr Field kFields[] = {kBlocks, kType, kParameter};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kFormatTypeMask = 0xFC;
inline constexpr unsigned kFormatTypeShift = 2;
inline constexpr std::uint8_t kDescriptorTypeMask = 0x03;
inline constexpr std::uint8_t kDescriptorFormatted = 0x02;
inline constexpr std::uint8_t kDescriptorNoMedium = 0x03;
}  // namespace capacity_descriptor
namespace format_capacities_reply {
inline constexpr std::size_t kCurrent = capacity_list_header::kSize;
inline constexpr std::size_t kFirstFormattable = kCurrent + capacity_descriptor::kSize;
}  // namespace format_capacities_reply

// READ CAPACITY(10).
namespace read_capacity_reply {
inline constexpr Field kLastBlock{0, 4};
inline constexpr Field kBlockLength{4, 4};
inline constexpr Field kFields[] = {kLastBlock, kBlockLength};
inline constexpr std::size_t kSize = 8;
static_assert(fields_fill(kFields, kSize));
}  // namespace read_capacity_reply

// MECHANISM STATUS: the header's first bytes.
namespace mechanism_status_header {
inline constexpr Field kFaultAndSlot{0, 1};
inline constexpr Field kMechanismState{1, 1};  // bit 4 door open
inline constexpr std::uint8_t kDoorOpenBit = 0x10;
}  // namespace mechanism_status_header

// GET EVENT STATUS NOTIFICATION: the event header, then one event
// descriptor of the class it names.
namespace event_header {
inline constexpr Field kEventDataLength{0, 2};
inline constexpr Field kClass{2, 1};  // bit 7 no event available, bits 2-0 the class
inline constexpr Field kSupportedClasses{3, 1};
inline constexpr Field kFields[] = {kEventDataLength, kClass, kSupportedClasses};
inline constexpr std::size_t kSize = 4;
static_assert(fields_fill(kFields, kSize));
inline constexpr std::uint8_t kNoEventAvailable = 0x80;
inline constexpr std::uint8_t kClassMask = 0x07;
inline constexpr std::uint8_t kClassMedia = 4;
inline constexpr std::uint8_t kClassDeviceBusy = 6;
}  // namespace event_header
namespace media_event {
inline constexpr Field kEventCode{4, 1};
inline constexpr Field kMediaStatus{5, 1};  // bit 0 door or tray open, bit 1 media present
inline constexpr Field kStartSlot{6, 1};
inline constexpr Field kEndSlot{7, 1};
inline constexpr std::uint8_t kTrayOpenBit = 0x01;
}  // namespace media_event
namespace busy_event {
inline constexpr Field kEventCode{4, 1};
inline constexpr Field kBusyStatus{5, 1};
inline constexpr Field kTime{6, 2};  // tenths of a second
}  // namespace busy_event

}  // namespace viz::mmc
