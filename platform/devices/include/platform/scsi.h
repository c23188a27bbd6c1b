// Stand-in for DeviceIoControl with IOCTL_SCSI_PASS_THROUGH: the request
// buffer layout (the 32-bit SCSI_PASS_THROUGH header, sense area and data area
// in one buffer) and its checks. Header fields are little-endian; the CDB and
// the data keep the drive's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "platform/com.h"

#ifdef _WIN32
// The system headers spell this code as a macro; the layer names it in its
// own namespace, with the same value (checked in platform/src/win/devices.cpp).
#undef IOCTL_STORAGE_QUERY_PROPERTY
#endif

namespace viz::scsi {

constexpr DWORD IOCTL_SCSI_PASS_THROUGH = 0x0004D004;
constexpr DWORD IOCTL_STORAGE_QUERY_PROPERTY = 0x002D1400;
// The host adapter's limits: an IO_SCSI_CAPABILITIES (below) as the output.
constexpr DWORD IOCTL_SCSI_GET_CAPABILITIES = 0x00041010;

// IO_SCSI_CAPABILITIES, little-endian like the request header.
constexpr std::size_t kCapOffLength = 0;                 // 4: bytes of the structure
constexpr std::size_t kCapOffMaximumTransferLength = 4;  // 4: bytes one request may move
constexpr std::size_t kCapOffMaximumPhysicalPages = 8;   // 4: pages one request may span
constexpr std::size_t kCapOffSupportedAsyncEvents = 12;  // 4
constexpr std::size_t kCapOffAlignmentMask = 16;         // 4
constexpr std::size_t kCapOffTaggedQueuing = 20;         // 1
constexpr std::size_t kCapOffAdapterScansDown = 21;      // 1
constexpr std::size_t kCapOffAdapterUsesPio = 22;        // 1
constexpr std::size_t kCapabilitiesBytes = 24;
constexpr std::uint32_t kCapPageBytes = 4096;

// Values of the DataIn byte.
constexpr BYTE SCSI_IOCTL_DATA_OUT = 0;
constexpr BYTE SCSI_IOCTL_DATA_IN = 1;
constexpr BYTE SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// SCSI status bytes.
constexpr BYTE kStatusGood = 0x00;
constexpr BYTE kStatusCheckCondition = 0x02;
constexpr BYTE kStatusBusy = 0x08;

// Byte offsets of the request buffer.
constexpr std::size_t kOffLength = 0;               // 2 bytes: 44
constexpr std::size_t kOffScsiStatus = 2;           // 1
constexpr std::size_t kOffPathId = 3;               // 1
constexpr std::size_t kOffTargetId = 4;             // 1
constexpr std::size_t kOffLun = 5;                  // 1
constexpr std::size_t kOffCdbLength = 6;            // 1
constexpr std::size_t kOffSenseInfoLength = 7;      // 1
constexpr std::size_t kOffDataIn = 8;               // 1
constexpr std::size_t kOffDataTransferLength = 12;  // 4
constexpr std::size_t kOffTimeOutValue = 16;        // 4, seconds
constexpr std::size_t kOffDataBufferOffset = 20;    // 4
constexpr std::size_t kOffSenseInfoOffset = 24;     // 4
constexpr std::size_t kOffCdb = 28;                 // 16
constexpr std::size_t kHeaderBytes = 44;            // sizeof(SCSI_PASS_THROUGH)
constexpr std::size_t kCdbMaxBytes = 16;
constexpr std::size_t kSenseOffset = 48;
constexpr std::size_t kSenseBytes = 24;
constexpr std::size_t kDataOffset = 80;
constexpr std::uint32_t kTimeoutSeconds = 3600;

// Fixed-format sense data offsets.
constexpr std::size_t kSenseOffKey = 2;  // low 4 bits
constexpr std::size_t kSenseOffAsc = 12;
constexpr std::size_t kSenseOffAscq = 13;

// The header of a request, decoded from its offsets.
struct PassThroughHeader {
  std::uint16_t length = 0;
  BYTE scsi_status = 0;
  BYTE path_id = 0;
  BYTE target_id = 0;
  BYTE lun = 0;
  BYTE cdb_length = 0;
  BYTE sense_info_length = 0;
  BYTE data_in = 0;
  std::uint32_t data_transfer_length = 0;
  std::uint32_t timeout_value = 0;
  std::uint32_t data_buffer_offset = 0;
  std::uint32_t sense_info_offset = 0;
  std::uint8_t cdb[kCdbMaxBytes] = {};
};

PassThroughHeader decode_header(const std::uint8_t* buffer);
void encode_header(const PassThroughHeader& header, std::uint8_t* buffer);

// Lays out a request that reads `data_bytes` from the device: the header with
// the sense area at kSenseOffset and the data area at kDataOffset, and `cdb`
// (1..16 bytes). `buffer` holds kDataOffset + data_bytes bytes.
void encode_data_in_request(std::span<const std::uint8_t> cdb, std::uint32_t data_bytes,
                            std::uint32_t timeout_seconds, std::uint8_t* buffer);

// Checks a request buffer of `size` bytes as the system does before it sends
// anything: header length 44, CDB length 1..16, sense and data areas inside
// the buffer. 0 when sound, else ERROR_INVALID_PARAMETER.
DWORD check_request(std::span<const std::uint8_t> buffer, PassThroughHeader& header);

// Where the command's outcome is written back into the request: the SCSI
// status, the sense bytes (at most SenseInfoLength of them) and
// DataTransferLength set to the bytes actually moved. The data itself is
// written by the device straight into the data area.
void complete_request(std::span<std::uint8_t> buffer, const PassThroughHeader& header,
                      BYTE scsi_status, std::span<const std::uint8_t> sense,
                      std::uint32_t bytes_transferred);

}  // namespace viz::scsi
