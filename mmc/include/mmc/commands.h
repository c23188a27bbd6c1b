// The MMC-5 / SPC-3 commands a writer is sent: opcodes, the CDB length that
// the opcode's group gives, the field offsets of each CDB (named as the
// standards' tables name them) and one builder per command. The drive layer
// builds every CDB here; the virtual writer decodes with the same offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace viz::mmc {

// --- Opcodes.
namespace op {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1E;
constexpr std::uint8_t kReadFormatCapacities = 0x23;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kSynchronizeCache10 = 0x35;
constexpr std::uint8_t kReadTocPmaAtip = 0x43;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kGetEventStatusNotification = 0x4A;
constexpr std::uint8_t kReadDiscInformation = 0x51;
constexpr std::uint8_t kReadTrackInformation = 0x52;
constexpr std::uint8_t kReserveTrack = 0x53;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kCloseTrackSession = 0x5B;
constexpr std::uint8_t kBlank = 0xA1;
constexpr std::uint8_t kGetPerformance = 0xAC;
constexpr std::uint8_t kSetStreaming = 0xB6;
constexpr std::uint8_t kSetCdSpeed = 0xBB;
constexpr std::uint8_t kMechanismStatus = 0xBD;
}  // namespace op

// The standards' names of the commands, for messages and traces.
struct CommandName {
  std::uint8_t opcode;
  const char* name;
};
constexpr CommandName kCommandNames[] = {
    {op::kTestUnitReady, "TEST UNIT READY"},
    {op::kRequestSense, "REQUEST SENSE"},
    {op::kFormatUnit, "FORMAT UNIT"},
    {op::kInquiry, "INQUIRY"},
    {op::kStartStopUnit, "START STOP UNIT"},
    {op::kPreventAllowMediumRemoval, "PREVENT ALLOW MEDIUM REMOVAL"},
    {op::kReadFormatCapacities, "READ FORMAT CAPACITIES"},
    {op::kReadCapacity, "READ CAPACITY"},
    {op::kRead10, "READ(10)"},
    {op::kWrite10, "WRITE(10)"},
    {op::kSynchronizeCache10, "SYNCHRONIZE CACHE"},
    {op::kReadTocPmaAtip, "READ TOC/PMA/ATIP"},
    {op::kGetConfiguration, "GET CONFIGURATION"},
    {op::kGetEventStatusNotification, "GET EVENT STATUS NOTIFICATION"},
    {op::kReadDiscInformation, "READ DISC INFORMATION"},
    {op::kReadTrackInformation, "READ TRACK INFORMATION"},
    {op::kReserveTrack, "RESERVE TRACK"},
    {op::kModeSelect10, "MODE SELECT(10)"},
    {op::kModeSense10, "MODE SENSE(10)"},
    {op::kCloseTrackSession, "CLOSE TRACK/SESSION"},
    {op::kBlank, "BLANK"},
    {op::kGetPerformance, "GET PERFORMANCE"},
    {op::kSetStreaming, "SET STREAMING"},
    {op::kSetCdSpeed, "SET CD SPEED"},
    {op::kMechanismStatus, "MECHANISM STATUS"},
};

// The command's name, or null for an opcode not listed.
constexpr const char* command_name(std::uint8_t opcode) {
  for (const CommandName& c : kCommandNames)
    if (c.opcode == opcode) return c.name;
  return nullptr;
}

constexpr std::size_t kMaxCdbBytes = 16;

// The CDB length of an opcode, from its group code (bits 7-5): group 0 is
// 6 bytes, groups 1 and 2 are 10, group 4 is 16, group 5 is 12. The reserved
// and vendor-specific groups (3, 6, 7) give 0.
constexpr std::uint8_t cdb_length(std::uint8_t opcode) {
  constexpr std::uint8_t kByGroup[8] = {6, 10, 10, 0, 16, 12, 0, 0};
  return kByGroup[opcode >> 5];
}

// --- Field offsets, command by command. Multi-byte fields are big-endian.
namespace inquiry_cdb {
constexpr std::size_t kAllocationLength = 3;  // 2 bytes
}
namespace start_stop_unit_cdb {
constexpr std::size_t kImmed = 1;  // bit 0
constexpr std::size_t kFlags = 4;  // bit 1 LoEj, bit 0 Start
constexpr std::uint8_t kImmedBit = 0x01;
constexpr std::uint8_t kLoEjBit = 0x02;
constexpr std::uint8_t kStartBit = 0x01;
}  // namespace start_stop_unit_cdb
namespace prevent_allow_medium_removal_cdb {
constexpr std::size_t kPrevent = 4;  // bits 1-0: 00b allow, 01b prevent
constexpr std::uint8_t kPreventMask = 0x03;
constexpr std::uint8_t kPreventBit = 0x01;
}  // namespace prevent_allow_medium_removal_cdb
namespace format_unit_cdb {
constexpr std::size_t kFlags = 1;  // bit 4 FmtData, bit 3 CmpList, bits 2-0 format code
constexpr std::uint8_t kFmtDataBit = 0x10;
constexpr std::uint8_t kFormatCodeMask = 0x07;
}  // namespace format_unit_cdb
// The FORMAT UNIT parameter list: the 4-byte format list header, then one
// 8-byte format descriptor.
namespace format_unit_list {
constexpr std::size_t kOptions = 1;  // bit 7 FOV, bit 5 DCRT, bit 1 IMMED
constexpr std::uint8_t kFovBit = 0x80;
constexpr std::uint8_t kDcrtBit = 0x20;
constexpr std::uint8_t kImmedBit = 0x02;
constexpr std::size_t kDescriptorLength = 2;  // 2 bytes, 8
constexpr std::size_t kBlocks = 4;            // 4 bytes
constexpr std::size_t kFormatType = 8;        // bits 7-2 format type, bits 1-0 subtype
constexpr std::size_t kTypeParameter = 9;     // 3 bytes
constexpr std::size_t kBytes = 12;
constexpr std::uint8_t kTypeFull = 0x00;
constexpr std::uint8_t kTypePlusRwFull = 0x26;
constexpr std::uint8_t kTypeBdReSpare = 0x30;    // BD-RE with spare areas
constexpr std::uint8_t kTypeBdReNoSpare = 0x31;  // BD-RE without spare areas
}  // namespace format_unit_list
namespace read_format_capacities_cdb {
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
}
namespace read10_cdb {
constexpr std::size_t kLba = 2;             // 4 bytes
constexpr std::size_t kTransferLength = 7;  // 2 bytes, sectors
}  // namespace read10_cdb
namespace write10_cdb {
constexpr std::size_t kLba = 2;             // 4 bytes
constexpr std::size_t kTransferLength = 7;  // 2 bytes, sectors
}  // namespace write10_cdb
namespace synchronize_cache10_cdb {
constexpr std::size_t kFlags = 1;  // bit 1 Immed
constexpr std::uint8_t kImmedBit = 0x02;
}  // namespace synchronize_cache10_cdb
namespace get_configuration_cdb {
constexpr std::size_t kRt = 1;                // bits 1-0
constexpr std::size_t kStartingFeature = 2;   // 2 bytes
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
constexpr std::uint8_t kRtAll = 0x00;         // every feature
constexpr std::uint8_t kRtCurrent = 0x01;     // the current features
constexpr std::uint8_t kRtOne = 0x02;         // only the starting feature
constexpr std::uint16_t kFeatureProfileList = 0x0000;
}  // namespace get_configuration_cdb
namespace get_event_status_notification_cdb {
constexpr std::size_t kPolled = 1;            // bit 0
constexpr std::size_t kClassRequest = 4;      // one bit per event class
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
constexpr std::uint8_t kPolledBit = 0x01;
constexpr std::uint8_t kClassMediaBit = 0x10;       // class 4
constexpr std::uint8_t kClassDeviceBusyBit = 0x40;  // class 6
}  // namespace get_event_status_notification_cdb
namespace read_disc_information_cdb {
constexpr std::size_t kDataType = 1;          // bits 2-0
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
}  // namespace read_disc_information_cdb
namespace read_track_information_cdb {
constexpr std::size_t kAddressType = 1;       // bits 1-0: 0 LBA, 1 track, 2 session
constexpr std::size_t kAddress = 2;           // 4 bytes
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
}  // namespace read_track_information_cdb
namespace reserve_track_cdb {
constexpr std::size_t kFlags = 1;            // bit 0 ARSV
constexpr std::size_t kReservationSize = 5;  // 4 bytes, sectors
}  // namespace reserve_track_cdb
namespace mode_select10_cdb {
constexpr std::size_t kFlags = 1;                // bit 4 PF, bit 0 SP
constexpr std::size_t kParameterListLength = 7;  // 2 bytes
constexpr std::uint8_t kPfBit = 0x10;
constexpr std::uint8_t kSpBit = 0x01;
}  // namespace mode_select10_cdb
namespace mode_sense10_cdb {
constexpr std::size_t kFlags = 1;  // bit 3 DBD
constexpr std::size_t kPage = 2;   // bits 7-6 page control, bits 5-0 page code
constexpr std::size_t kSubpage = 3;
constexpr std::size_t kAllocationLength = 7;  // 2 bytes
constexpr std::uint8_t kDbdBit = 0x08;
constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr std::uint8_t kPageWriteParameters = 0x05;
constexpr std::uint8_t kPageCapabilities = 0x2A;
constexpr std::uint8_t kPageAll = 0x3F;
}  // namespace mode_sense10_cdb
namespace close_track_session_cdb {
constexpr std::size_t kImmed = 1;        // bit 0
constexpr std::size_t kFunction = 2;     // bits 2-0
constexpr std::size_t kTrackNumber = 4;  // 2 bytes
constexpr std::uint8_t kImmedBit = 0x01;
constexpr std::uint8_t kFunctionMask = 0x07;
constexpr std::uint8_t kCloseTrack = 0x01;
constexpr std::uint8_t kCloseSession = 0x02;          // on DVD-R/-RW: finalizes
constexpr std::uint8_t kCloseSessionFinalize = 0x05;  // DVD+R, DVD+R DL
constexpr std::uint8_t kFinalizeDisc = 0x06;          // BD-R
}  // namespace close_track_session_cdb
namespace blank_cdb {
constexpr std::size_t kFlags = 1;  // bit 4 Immed, bits 2-0 blanking type
constexpr std::uint8_t kImmedBit = 0x10;
constexpr std::uint8_t kTypeMask = 0x07;
constexpr std::uint8_t kTypeFull = 0x00;
constexpr std::uint8_t kTypeMinimal = 0x01;
}  // namespace blank_cdb
namespace set_cd_speed_cdb {
constexpr std::size_t kRotationControl = 1;  // bits 1-0
constexpr std::size_t kReadSpeed = 2;        // 2 bytes, kB/s
constexpr std::size_t kWriteSpeed = 4;       // 2 bytes, kB/s
constexpr std::uint8_t kRotationMask = 0x03;
constexpr std::uint16_t kMaximumSpeed = 0xFFFF;
}  // namespace set_cd_speed_cdb
namespace mechanism_status_cdb {
constexpr std::size_t kAllocationLength = 8;  // 2 bytes
}

// Where the commands that read data keep their 2-byte allocation length.
struct AllocationField {
  std::uint8_t opcode;
  std::size_t offset;
};
constexpr AllocationField kAllocationFields[] = {
    {op::kInquiry, inquiry_cdb::kAllocationLength},
    {op::kReadFormatCapacities, read_format_capacities_cdb::kAllocationLength},
    {op::kGetConfiguration, get_configuration_cdb::kAllocationLength},
    {op::kGetEventStatusNotification, get_event_status_notification_cdb::kAllocationLength},
    {op::kReadDiscInformation, read_disc_information_cdb::kAllocationLength},
    {op::kReadTrackInformation, read_track_information_cdb::kAllocationLength},
    {op::kModeSense10, mode_sense10_cdb::kAllocationLength},
    {op::kMechanismStatus, mechanism_status_cdb::kAllocationLength},
};

// The allocation length field's offset, or 0 for a command without one.
constexpr std::size_t allocation_length_offset(std::uint8_t opcode) {
  for (const AllocationField& f : kAllocationFields)
    if (f.opcode == opcode) return f.offset;
  return 0;
}

// One command descriptor block: the opcode's length, zeros but for the
// fields a builder sets.
class Cdb {
 public:
  explicit constexpr Cdb(std::uint8_t opcode) : length_(cdb_length(opcode)) { bytes_[0] = opcode; }

  constexpr std::uint8_t opcode() const { return bytes_[0]; }
  constexpr std::uint8_t length() const { return length_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), length_}; }
  constexpr std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  Cdb& set(std::size_t offset, std::uint8_t v) {
    bytes_[offset] = v;
    return *this;
  }
  Cdb& be16(std::size_t offset, std::uint32_t v) {
    put_be16(bytes_.data() + offset, v);
    return *this;
  }
  Cdb& be32(std::size_t offset, std::uint32_t v) {
    put_be32(bytes_.data() + offset, v);
    return *this;
  }

 private:
  std::array<std::uint8_t, kMaxCdbBytes> bytes_{};
  std::uint8_t length_;
};

// --- Builders, one per command.
inline Cdb test_unit_ready() {
  return Cdb(op::kTestUnitReady);
}

inline Cdb inquiry(std::uint16_t allocation) {
  return Cdb(op::kInquiry).be16(inquiry_cdb::kAllocationLength, allocation);
}

// Immed set: the tray moves while the command has already returned.
inline Cdb start_stop_unit(bool load_eject, bool start) {
  using namespace start_stop_unit_cdb;
  return Cdb(op::kStartStopUnit)
      .set(kImmed, kImmedBit)
      .set(kFlags,
           static_cast<std::uint8_t>((load_eject ? kLoEjBit : 0) | (start ? kStartBit : 0)));
}

inline Cdb prevent_allow_medium_removal(bool prevent) {
  using namespace prevent_allow_medium_removal_cdb;
  return Cdb(op::kPreventAllowMediumRemoval).set(kPrevent, prevent ? kPreventBit : 0);
}

// FmtData set: a parameter list follows.
inline Cdb format_unit(std::uint8_t format_code) {
  using namespace format_unit_cdb;
  return Cdb(op::kFormatUnit)
      .set(kFlags, static_cast<std::uint8_t>(kFmtDataBit | (format_code & kFormatCodeMask)));
}

inline Cdb read_format_capacities(std::uint16_t allocation) {
  return Cdb(op::kReadFormatCapacities)
      .be16(read_format_capacities_cdb::kAllocationLength, allocation);
}

// READ CAPACITY(10): no allocation length; the reply is 8 bytes (last
// logical block address, block length).
inline Cdb read_capacity10() {
  return Cdb(op::kReadCapacity);
}
constexpr std::uint32_t kReadCapacityReplyBytes = 8;

inline Cdb read10(std::uint32_t lba, std::uint16_t count) {
  return Cdb(op::kRead10).be32(read10_cdb::kLba, lba).be16(read10_cdb::kTransferLength, count);
}

inline Cdb write10(std::uint32_t lba, std::uint16_t count) {
  return Cdb(op::kWrite10).be32(write10_cdb::kLba, lba).be16(write10_cdb::kTransferLength, count);
}

inline Cdb synchronize_cache10(bool immediate) {
  using namespace synchronize_cache10_cdb;
  return Cdb(op::kSynchronizeCache10).set(kFlags, immediate ? kImmedBit : 0);
}

inline Cdb get_configuration(std::uint8_t rt, std::uint16_t starting_feature,
                             std::uint16_t allocation) {
  using namespace get_configuration_cdb;
  return Cdb(op::kGetConfiguration)
      .set(kRt, rt)
      .be16(kStartingFeature, starting_feature)
      .be16(kAllocationLength, allocation);
}

// Polled: the drive answers at once, event or none.
inline Cdb get_event_status_notification(std::uint8_t class_request, std::uint16_t allocation) {
  using namespace get_event_status_notification_cdb;
  return Cdb(op::kGetEventStatusNotification)
      .set(kPolled, kPolledBit)
      .set(kClassRequest, class_request)
      .be16(kAllocationLength, allocation);
}

// Data type 000b: standard disc information.
inline Cdb read_disc_information(std::uint16_t allocation) {
  return Cdb(op::kReadDiscInformation)
      .be16(read_disc_information_cdb::kAllocationLength, allocation);
}

// Address type 00b: `lba` names the track that holds it.
inline Cdb read_track_information(std::uint32_t lba, std::uint16_t allocation) {
  using namespace read_track_information_cdb;
  return Cdb(op::kReadTrackInformation).be32(kAddress, lba).be16(kAllocationLength, allocation);
}

inline Cdb reserve_track(std::uint32_t sectors) {
  return Cdb(op::kReserveTrack).be32(reserve_track_cdb::kReservationSize, sectors);
}

// PF set: the pages follow the standard's page format.
inline Cdb mode_select10(std::uint16_t parameter_list_length) {
  using namespace mode_select10_cdb;
  return Cdb(op::kModeSelect10)
      .set(kFlags, kPfBit)
      .be16(kParameterListLength, parameter_list_length);
}

// DBD set, current values.
inline Cdb mode_sense10(std::uint8_t page, std::uint16_t allocation) {
  using namespace mode_sense10_cdb;
  return Cdb(op::kModeSense10)
      .set(kFlags, kDbdBit)
      .set(kPage, page & kPageCodeMask)
      .be16(kAllocationLength, allocation);
}

// Immed set: the drive closes in the background.
inline Cdb close_track_session(std::uint8_t function, std::uint16_t track) {
  using namespace close_track_session_cdb;
  return Cdb(op::kCloseTrackSession)
      .set(kImmed, kImmedBit)
      .set(kFunction, function & kFunctionMask)
      .be16(kTrackNumber, track);
}

inline Cdb blank(bool immediate, std::uint8_t type) {
  using namespace blank_cdb;
  return Cdb(op::kBlank)
      .set(kFlags, static_cast<std::uint8_t>((immediate ? kImmedBit : 0) | (type & kTypeMask)));
}

inline Cdb set_cd_speed(std::uint8_t rotation, std::uint16_t read_speed,
                        std::uint16_t write_speed) {
  using namespace set_cd_speed_cdb;
  return Cdb(op::kSetCdSpeed)
      .set(kRotationControl, rotation & kRotationMask)
      .be16(kReadSpeed, read_speed)
      .be16(kWriteSpeed, write_speed);
}

inline Cdb mechanism_status(std::uint16_t allocation) {
  return Cdb(op::kMechanismStatus).be16(mechanism_status_cdb::kAllocationLength, allocation);
}

}  // namespace viz::mmc
