// The pass-through request buffer: decoding, checking and completing it.
#include "platform/scsi.h"

#include <algorithm>
#include <cstring>

namespace viz::scsi {

// Reads each field at its fixed offset in little-endian order, so the host's alignment and struct
// padding play no part. It checks nothing: b must hold at least a full header, which check_request
// makes sure of first.
PassThroughHeader decode_header(const std::uint8_t* b) {
  PassThroughHeader h;
  h.length = get_le16(b + kOffLength);
  h.scsi_status = b[kOffScsiStatus];
  h.path_id = b[kOffPathId];
  h.target_id = b[kOffTargetId];
  h.lun = b[kOffLun];
  h.cdb_length = b[kOffCdbLength];
  h.sense_info_length = b[kOffSenseInfoLength];
  h.data_in = b[kOffDataIn];
  h.data_transfer_length = get_le32(b + kOffDataTransferLength);
  h.timeout_value = get_le32(b + kOffTimeOutValue);
  h.data_buffer_offset = get_le32(b + kOffDataBufferOffset);
  h.sense_info_offset = get_le32(b + kOffSenseInfoOffset);
  std::memcpy(h.cdb, b + kOffCdb, kCdbMaxBytes);
  return h;
}

// The inverse of decode_header, using the same offsets; a field added to one must be added to the
// other. Bytes outside these fields keep what the buffer held.
void encode_header(const PassThroughHeader& h, std::uint8_t* b) {
  put_le16(b + kOffLength, h.length);
  b[kOffScsiStatus] = h.scsi_status;
  b[kOffPathId] = h.path_id;
  b[kOffTargetId] = h.target_id;
  b[kOffLun] = h.lun;
  b[kOffCdbLength] = h.cdb_length;
  b[kOffSenseInfoLength] = h.sense_info_length;
  b[kOffDataIn] = h.data_in;
  put_le32(b + kOffDataTransferLength, h.data_transfer_length);
  put_le32(b + kOffTimeOutValue, h.timeout_value);
  put_le32(b + kOffDataBufferOffset, h.data_buffer_offset);
  put_le32(b + kOffSenseInfoOffset, h.sense_info_offset);
  std::memcpy(b + kOffCdb, h.cdb, kCdbMaxBytes);
}

// Writes the header only. The sense and data areas at kSenseOffset and kDataOffset are left as
// they are, and the buffer must reach past both for check_request to accept the request.
void encode_data_in_request(std::span<const std::uint8_t> cdb, std::uint32_t data_bytes,
                            std::uint32_t timeout_seconds, std::uint8_t* buffer) {
  PassThroughHeader h;
  h.length = kHeaderBytes;
  h.cdb_length = static_cast<BYTE>(cdb.size());
  h.sense_info_length = kSenseBytes;
  h.data_in = SCSI_IOCTL_DATA_IN;
  h.data_transfer_length = data_bytes;
  h.timeout_value = timeout_seconds;
  h.data_buffer_offset = kDataOffset;
  h.sense_info_offset = kSenseOffset;
  std::copy_n(cdb.begin(), std::min(cdb.size(), kCdbMaxBytes), h.cdb);
  encode_header(h, buffer);
}

namespace {

bool area_fits(std::size_t size, std::uint64_t offset, std::uint64_t length) {
  // Subtracting instead of adding offset and length avoids a sum that could wrap; testing the
  // offset first keeps the subtraction from going below zero. With size 100 and offset 90, a
  // length of 10 fits and 11 does not.
  return offset <= size && length <= size - offset;
}

}  // namespace

// Returns 0 for a usable request. The header is filled in as soon as the size check passes, so it
// may hold rejected values when an error is returned.
DWORD check_request(std::span<const std::uint8_t> buffer, PassThroughHeader& header) {
  if (buffer.size() < kHeaderBytes) return ERROR_INVALID_PARAMETER;
  header = decode_header(buffer.data());
  if (header.length != kHeaderBytes) return ERROR_INVALID_PARAMETER;
  if (header.cdb_length == 0 || header.cdb_length > kCdbMaxBytes) return ERROR_INVALID_PARAMETER;
  if (header.data_in > SCSI_IOCTL_DATA_UNSPECIFIED) return ERROR_INVALID_PARAMETER;
  // Offsets count from the start of the buffer. An area must begin after the header, or its
  // contents would overwrite the request's own fields; an area of length zero is not used, so its
  // offset is ignored.
  if (header.sense_info_length > 0 &&
      (header.sense_info_offset < kHeaderBytes ||
       !area_fits(buffer.size(), header.sense_info_offset, header.sense_info_length)))
    return ERROR_INVALID_PARAMETER;
  if (header.data_transfer_length > 0 &&
      (header.data_buffer_offset < kHeaderBytes ||
       !area_fits(buffer.size(), header.data_buffer_offset, header.data_transfer_length)))
    return ERROR_INVALID_PARAMETER;
  return 0;
}

// The header must be the one check_request accepted for this same buffer, because its offsets are
// used here without another check.
void complete_request(std::span<std::uint8_t> buffer, const PassThroughHeader& header,
                      BYTE scsi_status, std::span<const std::uint8_t> sense,
                      std::uint32_t bytes_transferred) {
  buffer[kOffScsiStatus] = scsi_status;
  if (header.sense_info_length > 0) {
    std::uint8_t* area = buffer.data() + header.sense_info_offset;
    std::size_t n = std::min<std::size_t>(sense.size(), header.sense_info_length);
    // Clearing the whole area first means short sense data is followed by zeros, not by old bytes;
    // longer sense data is cut to the area.
    std::memset(area, 0, header.sense_info_length);
    if (n > 0) std::memcpy(area, sense.data(), n);
  }
  // The field that carried the requested length now reports the bytes moved, never more than were
  // requested.
  put_le32(buffer.data() + kOffDataTransferLength,
           std::min(bytes_transferred, header.data_transfer_length));
}

}  // namespace viz::scsi
