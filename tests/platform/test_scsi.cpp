// The pass-through request layout and its translation to and from SG_IO.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/scsi.h"
#ifndef _WIN32
#include "platform/scsi_sg.h"
#endif

namespace viz::scsi {
namespace {

// A request as the drive layer builds it: 44-byte header, sense at 48, data at 80.
std::vector<std::uint8_t> request(std::uint8_t data_in, std::uint32_t length,
                                  std::uint8_t cdb_length) {
  // The data area is the buffer's end: with length 192 that is 272 bytes. Zero filling leaves the
  // gaps between header and sense (44-47) and between sense and data (72-79) at zero.
  std::vector<std::uint8_t> b(kDataOffset + length, 0);
  PassThroughHeader h;
  h.length = 44;
  h.target_id = 1;
  h.cdb_length = cdb_length;
  h.sense_info_length = 24;
  h.data_in = data_in;
  h.data_transfer_length = length;
  h.timeout_value = 3600;
  h.data_buffer_offset = 80;
  h.sense_info_offset = 48;
  // These two are the only CDB bytes that are not zero. They land at 28 and 36 of the request, so
  // the layout test sees where the CDB starts and that its bytes keep their order.
  h.cdb[0] = 0x5A;
  h.cdb[8] = 0xC0;
  encode_header(h, b.data());
  return b;
}

// Compares the encoded header byte for byte, padding included, and then decodes the same bytes, so
// encoder and decoder cannot drift apart together without the literal table noticing.
TEST(ScsiRequest, HeaderFieldsSitAtTheirOffsetsLittleEndian) {
  std::vector<std::uint8_t> b = request(SCSI_IOCTL_DATA_IN, 192, 10);
  const std::uint8_t expected[44] = {
      0x2C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x18,  // Length .. SenseInfoLength
      0x01, 0x00, 0x00, 0x00,                          // DataIn, alignment
      0xC0, 0x00, 0x00, 0x00,                          // DataTransferLength 192
      0x10, 0x0E, 0x00, 0x00,                          // TimeOutValue 3600
      0x50, 0x00, 0x00, 0x00,                          // DataBufferOffset 80
      0x30, 0x00, 0x00, 0x00,                          // SenseInfoOffset 48
      0x5A, 0,    0,    0,    0,    0,    0,    0,    0xC0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), expected, sizeof expected), 0);
  PassThroughHeader h = decode_header(b.data());
  EXPECT_EQ(h.data_transfer_length, 192u);
  EXPECT_EQ(h.timeout_value, 3600u);
  EXPECT_EQ(h.cdb[8], 0xC0);
  // The Windows control codes are pinned as numbers: device type << 16 | access << 14 | function
  // << 2. Here 4 << 16 | 3 << 14 | 0x401 << 2 = 0x4D004, and 0x2D << 16 | 0x500 << 2 = 0x2D1400.
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH, 0x0004D004u);
  EXPECT_EQ(IOCTL_STORAGE_QUERY_PROPERTY, 0x002D1400u);
}

TEST(ScsiRequest, DataInRequestIsLaidOutForTheSystemToAccept) {
  // INQUIRY for 36 bytes within 10 s, in a zeroed buffer.
  const std::uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  std::vector<std::uint8_t> b(kDataOffset + 36, 0);
  // The CDB's own length byte (0x24) and the transfer length argument are separate inputs and both
  // have to say 36. The CDB length of 6 is not passed as a number; it comes from the array.
  encode_data_in_request(inquiry, 36, 10, b.data());
  const std::uint8_t expected[44] = {
      0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x18,  // Length .. SenseInfoLength
      0x01, 0x00, 0x00, 0x00,                          // DataIn, alignment
      0x24, 0x00, 0x00, 0x00,                          // DataTransferLength 36
      0x0A, 0x00, 0x00, 0x00,                          // TimeOutValue 10
      0x50, 0x00, 0x00, 0x00,                          // DataBufferOffset 80
      0x30, 0x00, 0x00, 0x00,                          // SenseInfoOffset 48
      0x12, 0,    0,    0,    0x24, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b.data(), expected, sizeof expected), 0);
  // The encoder's output must also pass the check that every request goes through in these tests;
  // 0 means accepted.
  PassThroughHeader h;
  EXPECT_EQ(check_request(b, h), 0u);
}

// Each case changes one field of a request that was just accepted, so a refusal can only come from
// that field.
TEST(ScsiRequest, CheckRefusesMalformedRequests) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;  // little-endian 32-bit or byte at offset
    bool byte;
  };
  // The good request is 80 + 192 = 272 bytes long. A data length of 193 runs one byte past it, and
  // a sense offset of 260 plus 24 sense bytes ends at 284. The data offset 8 would let the
  // transfer overwrite the header itself.
  const Case kCases[] = {
      {"header length", kOffLength, 40, true},
      {"no CDB", kOffCdbLength, 0, true},
      {"CDB over 16", kOffCdbLength, 17, true},
      {"data past the buffer", kOffDataTransferLength, 193, false},
      {"data inside the header", kOffDataBufferOffset, 8, false},
      {"sense past the buffer", kOffSenseInfoOffset, 260, false},
      {"bad direction", kOffDataIn, 3, true},
  };
  PassThroughHeader h;
  std::vector<std::uint8_t> good = request(SCSI_IOCTL_DATA_IN, 192, 10);
  EXPECT_EQ(check_request(good, h), 0u);
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> b = good;
    // One-byte fields need a one-byte store: a 32-bit one at the CDB length (offset 6) would also
    // clear the sense length and the direction behind it, and the case would no longer test a
    // single field.
    if (c.byte) {
      b[c.offset] = static_cast<std::uint8_t>(c.value);
    } else {
      put_le32(b.data() + c.offset, c.value);
    }
    EXPECT_EQ(check_request(b, h), ERROR_INVALID_PARAMETER) << c.what;
  }
  // The fields are those of the good request; only the span is one byte shorter than the 44-byte
  // header, so its length alone must lead to the refusal.
  EXPECT_EQ(check_request(std::span<const std::uint8_t>(good.data(), 43), h),
            ERROR_INVALID_PARAMETER);
}

// SG_IO is the Linux transport.
#ifndef _WIN32
TEST(ScsiSgIo, RequestBecomesAnSgIoHeaderPointingIntoTheBuffer) {
  struct Case {
    std::uint8_t data_in;
    std::uint32_t length;
    int direction;
  };
  // The length takes part in choosing the direction: a request that moves no data becomes
  // SG_DXFER_NONE whether it was marked in or out.
  const Case kCases[] = {
      {SCSI_IOCTL_DATA_IN, 192, SG_DXFER_FROM_DEV},
      {SCSI_IOCTL_DATA_OUT, 32768, SG_DXFER_TO_DEV},
      {SCSI_IOCTL_DATA_IN, 0, SG_DXFER_NONE},
      {SCSI_IOCTL_DATA_OUT, 0, SG_DXFER_NONE},
  };
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> b = request(c.data_in, c.length, 10);
    PassThroughHeader h;
    ASSERT_EQ(check_request(b, h), 0u);
    // Not initialised here, so whatever the assertions find in it was set by to_sg_io.
    sg_io_hdr hdr;
    to_sg_io(b, h, hdr);
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.direction);
    EXPECT_EQ(hdr.cmd_len, 10);
    // The SG_IO header holds pointers into the request (CDB at 28, sense at 48, data at 80) and no
    // copies, so the vector must stay alive and unresized while the header is in use.
    EXPECT_EQ(hdr.cmdp, b.data() + 28);
    EXPECT_EQ(hdr.mx_sb_len, 24);
    EXPECT_EQ(hdr.sbp, b.data() + 48);
    EXPECT_EQ(hdr.dxfer_len, c.length);
    // With length 0 the vector is exactly 80 bytes, so offset 80 is already its end; the pointer
    // has to be null instead.
    EXPECT_EQ(static_cast<std::uint8_t*>(hdr.dxferp), c.length ? b.data() + 80 : nullptr);
    // The request counts seconds and SG_IO milliseconds: 3600 x 1000.
    EXPECT_EQ(hdr.timeout, 3600000u);
  }
}

TEST(ScsiSgIo, OutcomeIsCopiedBackStatusSenseAndLength) {
  std::vector<std::uint8_t> b = request(SCSI_IOCTL_DATA_IN, 192, 10);
  std::memset(b.data() + 48, 0xEE, 24);  // left over from before
  PassThroughHeader h;
  ASSERT_EQ(check_request(b, h), 0u);
  sg_io_hdr hdr;
  to_sg_io(b, h, hdr);
  // The kernel writes 18 sense bytes in place and reports its outcome.
  const std::uint8_t sense[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x01};
  // Since sbp points at offset 48 of the request, this copy already puts the sense bytes where the
  // caller reads them.
  std::memcpy(hdr.sbp, sense, sizeof sense);
  hdr.status = 0x02;
  // Only 18 of the 24 sense bytes are new. The other six still hold 0xEE and must come back as
  // zero, or stale bytes would pass for sense data.
  hdr.sb_len_wr = 18;
  // On Linux this driver status only says that sense data is present, so the outcome still counts
  // as delivered and from_sg_io returns 0.
  hdr.driver_status = 0x08;
  // The residue is what was not moved: 192 - 192 = 0 bytes go into the transfer length.
  hdr.resid = 192;
  EXPECT_EQ(from_sg_io(hdr, b, h), 0u);
  EXPECT_EQ(b[kOffScsiStatus], 0x02);
  EXPECT_EQ(b[48 + 2], 0x02);
  EXPECT_EQ(b[48 + 12], 0x3A);
  for (int i = 18; i < 24; ++i) EXPECT_EQ(b[48 + i], 0) << i;
  EXPECT_EQ(get_le32(b.data() + kOffDataTransferLength), 0u);

  std::vector<std::uint8_t> ok = request(SCSI_IOCTL_DATA_IN, 192, 10);
  ASSERT_EQ(check_request(ok, h), 0u);
  to_sg_io(ok, h, hdr);
  hdr.status = 0;
  // A short transfer: the residue is 158, so the length written back is 192 - 158 = 34.
  hdr.resid = 192 - 34;
  EXPECT_EQ(from_sg_io(hdr, ok, h), 0u);
  EXPECT_EQ(ok[kOffScsiStatus], 0);
  EXPECT_EQ(get_le32(ok.data() + kOffDataTransferLength), 34u);
}

TEST(ScsiSgIo, TransportFailuresAreSendFailures) {
  struct Case {
    unsigned host;
    unsigned driver;
    DWORD error;
  };
  // Host and driver codes are set one at a time with the other left at 0, so either field is
  // enough to turn the call into an error. Timeouts keep an error of their own on both sides,
  // apart from general I/O errors.
  const Case kCases[] = {
      {0x01, 0, ERROR_DEVICE_NOT_CONNECTED},
      {0x03, 0, ERROR_SEM_TIMEOUT},
      {0x07, 0, ERROR_IO_DEVICE},
      {0, 0x06, ERROR_SEM_TIMEOUT},
      {0, 0x04, ERROR_IO_DEVICE},
  };
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> b = request(SCSI_IOCTL_DATA_IN, 192, 10);
    PassThroughHeader h;
    ASSERT_EQ(check_request(b, h), 0u);
    sg_io_hdr hdr;
    to_sg_io(b, h, hdr);
    hdr.host_status = static_cast<unsigned short>(c.host);
    hdr.driver_status = static_cast<unsigned short>(c.driver);
    EXPECT_EQ(from_sg_io(hdr, b, h), c.error) << c.host << "/" << c.driver;
  }
}

#endif  // !_WIN32

TEST(ScsiRequest, CompleteWritesStatusSenseAndMovedBytes) {
  std::vector<std::uint8_t> b = request(SCSI_IOCTL_DATA_IN, 192, 10);
  PassThroughHeader h;
  ASSERT_EQ(check_request(b, h), 0u);
  const std::uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00};
  // The device claims 500 bytes for a request of 192. The recorded length is held at 192, because
  // a caller that trusted 500 would read past its data area.
  complete_request(b, h, kStatusCheckCondition, sense, 500);
  EXPECT_EQ(b[2], 0x02);
  EXPECT_EQ(b[48], 0x70);
  EXPECT_EQ(b[48 + 2], 0x05);
  EXPECT_EQ(b[48 + 12], 0x24);
  EXPECT_EQ(get_le32(b.data() + 12), 192u);  // never more than asked
}

}  // namespace
}  // namespace viz::scsi
