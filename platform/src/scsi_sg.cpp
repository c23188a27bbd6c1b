// Translation between the pass-through request and Linux's sg_io_hdr.
#include "platform/scsi_sg.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace viz::scsi {
namespace {

// host_status values of the SCSI midlayer (DID_*), and what a failed send of
// each reads as.
struct HostRow {
  unsigned host_status;
  DWORD error;
};
constexpr HostRow kHostErrors[] = {
    {0x01, ERROR_DEVICE_NOT_CONNECTED},  // DID_NO_CONNECT
    {0x03, ERROR_SEM_TIMEOUT},           // DID_TIME_OUT
    {0x04, ERROR_DEVICE_NOT_CONNECTED},  // DID_BAD_TARGET
};
constexpr unsigned kDriverTimeout = 0x06;  // DRIVER_TIMEOUT
constexpr unsigned kDriverSense = 0x08;    // DRIVER_SENSE: sense was returned

}  // namespace

// Fills hdr with pointers into the buffer, so nothing is copied and the buffer must stay in place
// until the ioctl has finished. The header must already have passed check_request.
void to_sg_io(std::span<std::uint8_t> buffer, const PassThroughHeader& header, sg_io_hdr& hdr) {
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = 'S';
  // Without data the direction is none, whatever data_in says; data with an unspecified direction
  // is passed as SG_DXFER_TO_FROM_DEV.
  if (header.data_transfer_length == 0 || header.data_in == SCSI_IOCTL_DATA_UNSPECIFIED) {
    hdr.dxfer_direction = header.data_transfer_length == 0 ? SG_DXFER_NONE : SG_DXFER_TO_FROM_DEV;
  } else {
    hdr.dxfer_direction =
        header.data_in == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  }
  hdr.cmd_len = header.cdb_length;
  hdr.cmdp = buffer.data() + kOffCdb;
  hdr.mx_sb_len = header.sense_info_length;
  hdr.sbp = header.sense_info_length > 0 ? buffer.data() + header.sense_info_offset : nullptr;
  hdr.dxfer_len = header.data_transfer_length;
  hdr.dxferp =
      header.data_transfer_length > 0 ? buffer.data() + header.data_buffer_offset : nullptr;
  // Seconds become milliseconds in 64 bits, then are capped: 4294967 s still fits in 32 bits,
  // while 4294968 s would wrap to a very short timeout.
  std::uint64_t ms = static_cast<std::uint64_t>(header.timeout_value) * 1000u;
  hdr.timeout = static_cast<unsigned>(std::min<std::uint64_t>(ms, UINT_MAX));
}

// A return of 0 means the command was carried out as far as the transport goes; the device's own
// verdict is in the SCSI status byte. On an error the buffer's header is not updated.
DWORD from_sg_io(const sg_io_hdr& hdr, std::span<std::uint8_t> buffer,
                 const PassThroughHeader& header) {
  if (hdr.host_status != 0) {
    for (const HostRow& row : kHostErrors)
      if (row.host_status == hdr.host_status) return row.error;
    return ERROR_IO_DEVICE;
  }
  // Only the low four bits hold the driver code, so 0x16 still reads as a timeout.
  unsigned driver = hdr.driver_status & 0x0F;
  if (driver == kDriverTimeout) return ERROR_SEM_TIMEOUT;
  // With a nonzero SCSI status, other driver codes are let through so that the caller sees that
  // status and its sense data.
  if (driver != 0 && driver != kDriverSense && hdr.status == 0) return ERROR_IO_DEVICE;

  buffer[kOffScsiStatus] = hdr.status;
  if (header.sense_info_length > 0) {
    // The sense bytes are already in place, since sbp pointed into this buffer; only the rest of
    // the area is cleared.
    std::size_t written = std::min<std::size_t>(hdr.sb_len_wr, header.sense_info_length);
    std::memset(buffer.data() + header.sense_info_offset + written, 0,
                header.sense_info_length - written);
  }
  // resid counts the bytes not moved: 2048 requested with a resid of 48 gives 2000. A negative
  // resid counts as 0, and one above the request gives 0 moved.
  std::uint32_t resid = hdr.resid > 0 ? static_cast<std::uint32_t>(hdr.resid) : 0;
  std::uint32_t moved = header.data_transfer_length - std::min(resid, header.data_transfer_length);
  put_le32(buffer.data() + kOffDataTransferLength, moved);
  return 0;
}

}  // namespace viz::scsi
