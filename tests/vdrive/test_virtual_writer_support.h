// Sending commands to a device in tests: builds the pass-through request as
// the drive layer does (header, sense at 48, data at 80) and reads back the
// outcome.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/devices.h"
#include "platform/scsi.h"

namespace viz::test {

// Packs a SCSI command into one pass-through buffer, sends it to a device handle and unpacks the
// reply into a plain result that tests can compare. The command helpers supply just the command
// bytes, the direction and the data length; send does the layout and the decoding for them.
// Nothing is kept between calls, so whatever state a test builds up lives in the device.
// select_write_page is the one helper that chains two commands, editing the reply of a MODE SENSE
// and returning it as a MODE SELECT.
struct Outcome {
  bool sent = false;
  DWORD error = 0;
  // Neither 0 nor 2, so a result that was never filled in counts as neither good nor a check
  // condition.
  std::uint8_t status = 0xFF;
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::uint32_t transferred = 0;
  std::vector<std::uint8_t> data;  // the whole data area

  // The bounds check is made on the field's last byte before stepping back to its first: be16(0)
  // checks byte 1, then reads bytes 0 and 1. A field running past the end throws instead of
  // reading beyond it.
  std::uint16_t be16(std::size_t at) const { return get_be16(&data.at(at + 1) - 1); }
  std::uint32_t be32(std::size_t at) const { return get_be32(&data.at(at + 3) - 3); }
  bool good() const { return sent && status == 0; }
  // Status 2 is CHECK CONDITION. The request itself still counts as sent, since the refusal comes
  // from the device.
  bool check(std::uint8_t k, std::uint8_t a, std::uint8_t q) const {
    return sent && status == 2 && key == k && asc == a && ascq == q;
  }
};

enum class Dir { kIn, kOut };

// out_data must fit the data area, which is the larger of length and 192 bytes; length alone is
// what the device is told.
inline Outcome send(devices::DeviceHandle& h, std::initializer_list<std::uint8_t> cdb,
                    std::uint8_t cdb_length, Dir dir, std::uint32_t length,
                    const std::vector<std::uint8_t>& out_data = {}) {
  // At least 192 zeroed bytes follow the header and sense area, so reply fields can be indexed
  // even after a command that moves no data.
  std::vector<std::uint8_t> buffer(scsi::kDataOffset + std::max<std::uint32_t>(length, 192), 0);
  std::uint8_t* b = buffer.data();
  put_le16(b + scsi::kOffLength, scsi::kHeaderBytes);
  b[scsi::kOffTargetId] = 1;
  b[scsi::kOffCdbLength] = cdb_length;
  b[scsi::kOffSenseInfoLength] = scsi::kSenseBytes;
  b[scsi::kOffDataIn] = dir == Dir::kIn ? scsi::SCSI_IOCTL_DATA_IN : scsi::SCSI_IOCTL_DATA_OUT;
  put_le32(b + scsi::kOffDataTransferLength, length);
  put_le32(b + scsi::kOffTimeOutValue, scsi::kTimeoutSeconds);
  put_le32(b + scsi::kOffDataBufferOffset, scsi::kDataOffset);
  put_le32(b + scsi::kOffSenseInfoOffset, scsi::kSenseOffset);
  std::size_t i = 0;
  for (std::uint8_t v : cdb) b[scsi::kOffCdb + i++] = v;
  for (std::size_t k = 0; k < out_data.size(); ++k) b[scsi::kDataOffset + k] = out_data[k];
  // Counts the announced data and not the spare room: with length 0 the request ends where the
  // data area begins.
  const DWORD size = static_cast<DWORD>(scsi::kDataOffset + length);
  Outcome o;
  o.sent = h.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, b, size, b, size, nullptr);
  if (!o.sent) o.error = h.last_error();
  // The request left this byte zero, so it may read as good although nothing was sent; good() and
  // check() therefore ask for sent too.
  o.status = b[scsi::kOffScsiStatus];
  // Fixed-format sense data: the key is the low half of byte 2, the additional code and its
  // qualifier are bytes 12 and 13.
  o.key = b[scsi::kSenseOffset + 2] & 0x0F;
  o.asc = b[scsi::kSenseOffset + 12];
  o.ascq = b[scsi::kSenseOffset + 13];
  o.transferred = get_le32(b + scsi::kOffDataTransferLength);
  o.data.assign(buffer.begin() + scsi::kDataOffset, buffer.end());
  return o;
}

// The commands as the drive layer sends them (192-byte replies).
inline Outcome test_unit_ready(devices::DeviceHandle& h) {
  return send(h, {0x00, 0, 0, 0, 0, 0}, 6, Dir::kIn, 0);
}
inline Outcome inquiry(devices::DeviceHandle& h) {
  return send(h, {0x12, 0, 0, 0, 0xC0, 0}, 6, Dir::kIn, 192);
}
inline Outcome get_configuration(devices::DeviceHandle& h) {
  return send(h, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 0xC0, 0}, 10, Dir::kIn, 192);
}
inline Outcome mode_sense(devices::DeviceHandle& h, std::uint8_t page) {
  return send(h, {0x5A, 0x08, page, 0, 0, 0, 0, 0, 0xC0, 0}, 10, Dir::kIn, 192);
}
inline Outcome disc_information(devices::DeviceHandle& h) {
  return send(h, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}, 10, Dir::kIn, 192);
}
inline Outcome track_information(devices::DeviceHandle& h, std::uint32_t lba = 0) {
  return send(h,
              {0x52, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
               static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0, 0, 0xC0, 0},
              10, Dir::kIn, 192);
}
inline Outcome format_capacities(devices::DeviceHandle& h) {
  return send(h, {0x23, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}, 10, Dir::kIn, 192);
}
inline Outcome mechanism_status(devices::DeviceHandle& h) {
  return send(h, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0}, 12, Dir::kIn, 192);
}
inline Outcome event_status_busy(devices::DeviceHandle& h) {
  return send(h, {0x4A, 0x01, 0, 0, 0x40, 0, 0, 0, 0xC0, 0}, 10, Dir::kIn, 192);
}
inline Outcome write10(devices::DeviceHandle& h, std::uint32_t lba, std::uint16_t sectors,
                       std::uint8_t fill = 0xA5) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(sectors) * 2048, fill);
  return send(h,
              {0x2A, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
               static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
               static_cast<std::uint8_t>(sectors >> 8), static_cast<std::uint8_t>(sectors), 0},
              10, Dir::kOut, static_cast<std::uint32_t>(data.size()), data);
}
inline Outcome read10(devices::DeviceHandle& h, std::uint32_t lba, std::uint16_t sectors) {
  return send(h,
              {0x28, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
               static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
               static_cast<std::uint8_t>(sectors >> 8), static_cast<std::uint8_t>(sectors), 0},
              10, Dir::kIn, static_cast<std::uint32_t>(sectors) * 2048);
}
inline Outcome reserve_track(devices::DeviceHandle& h, std::uint32_t size) {
  return send(h,
              {0x53, 0, 0, 0, 0, static_cast<std::uint8_t>(size >> 24),
               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size), 0},
              10, Dir::kOut, 0);
}
inline Outcome close_track_session(devices::DeviceHandle& h, std::uint8_t function,
                                   std::uint16_t track = 0) {
  return send(h,
              {0x5B, 0x01, function, 0, static_cast<std::uint8_t>(track >> 8),
               static_cast<std::uint8_t>(track), 0, 0, 0, 0},
              10, Dir::kOut, 0);
}
inline Outcome synchronize_cache(devices::DeviceHandle& h) {
  return send(h, {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 10, Dir::kOut, 0);
}
inline Outcome blank_minimal(devices::DeviceHandle& h) {
  return send(h, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, Dir::kOut, 0);
}
inline Outcome format_dvd_plus_rw(devices::DeviceHandle& h) {
  return send(h, {0x04, 0x11, 0, 0, 0, 0}, 6, Dir::kOut, 12,
              {0x00, 0xA0, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x98, 0x00, 0x00, 0x00});
}
// `load_eject_start`: the LoEj (bit 1) and Start (bit 0) bits.
inline Outcome start_stop(devices::DeviceHandle& h, std::uint8_t load_eject_start) {
  return send(h, {0x1B, 0x01, 0, 0, load_eject_start, 0}, 6, Dir::kOut, 0);
}
// PREVENT ALLOW MEDIUM REMOVAL: `prevent` is the Prevent field (byte 4).
inline Outcome prevent_allow(devices::DeviceHandle& h, std::uint8_t prevent) {
  return send(h, {0x1E, 0, 0, 0, prevent, 0}, 6, Dir::kOut, 0);
}
inline Outcome set_cd_speed(devices::DeviceHandle& h, std::uint16_t kbps,
                            std::uint8_t rotation = 0) {
  return send(h,
              {0xBB, rotation, 0xFF, 0xFF, static_cast<std::uint8_t>(kbps >> 8),
               static_cast<std::uint8_t>(kbps), 0, 0, 0, 0, 0, 0},
              12, Dir::kOut, 0);
}

// Reads page 05h and sends it back with `write_type` (with BUFE, LS_V and
// test write) and `track_mode` (with multi-session and fixed packet) set as
// the drive layer does (the mode data length, reserved in MODE SELECT,
// zeroed unless `keep_length`).
inline Outcome select_write_page(devices::DeviceHandle& h, std::uint8_t write_type,
                                 std::uint8_t track_mode = 0x25, bool keep_length = false) {
  Outcome sense = mode_sense(h, 0x05);
  // A failed read is handed back as it is, so the caller sees its sense codes and no MODE SELECT
  // goes out.
  if (!sense.good()) return sense;
  // The length field leaves out its own two bytes: a reply of 60 bytes says 58. The sum must stay
  // within the 192 bytes asked for, and it also has to fit the single length byte filled in below.
  std::uint32_t length = sense.be16(0) + 2u;
  std::vector<std::uint8_t> page(sense.data.begin(), sense.data.begin() + length);
  page[8 + 2] = write_type;
  page[8 + 3] = track_mode;
  page[8 + 4] = 0x08;
  if (!keep_length) page[0] = page[1] = 0;
  return send(h, {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(length), 0}, 10,
              Dir::kOut, length, page);
}

}  // namespace viz::test
