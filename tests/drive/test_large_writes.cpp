// WRITE(10)s as large as the host adapter takes, up to 64 sectors, and 16
// from the moment it refuses the first larger one.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "drive_fixture.h"
#include "platform/com.h"
#include "platform/scsi.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;

constexpr std::uint8_t kWrite10 = 0x2A;

// A buffer in the write request's layout, its sectors numbered: every byte
// of sector n of the image is n's low byte.
std::vector<std::uint8_t> numbered(std::uint32_t first, std::uint32_t sectors) {
  std::vector<std::uint8_t> request(scsi::kDataOffset + kMaxWriteDataBytes, 0);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::memset(request.data() + scsi::kDataOffset + std::size_t{s} * kSectorSize,
                static_cast<int>((first + s) & 0xFF), kSectorSize);
  }
  return request;
}

struct SentWrite {
  std::uint32_t lba;
  std::uint32_t sectors;
  bool sent;
};

class LargeWriteTest : public DriveTest {
 protected:
  // The writer with `limit` and `reported` (see VirtualWriterConfig) and a
  // blank DVD+R, prepared for `sectors`.
  void prepare(Medium medium, std::uint32_t limit, std::optional<std::uint32_t> reported,
               std::uint32_t sectors) {
    vdrive::VirtualWriterConfig c = config(medium);
    c.max_transfer = limit;
    c.reported_transfer = reported;
    attach(c);
    ASSERT_EQ(init_dvd_write(sectors, false, true), S_OK);
    writer_->clear_command_log();
  }

  // Writes `sectors` of the image from sector 0, write_sectors() at a time,
  // as the output writer hands them over.
  HRESULT record(std::uint32_t sectors) {
    const std::uint32_t step = session_->write_sectors();
    for (std::uint32_t lba = 0; lba < sectors; lba += step) {
      const std::uint32_t n = std::min(step, sectors - lba);
      std::vector<std::uint8_t> request = numbered(lba, n);
      if (HRESULT hr = session_->write(request, lba, n); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  std::vector<SentWrite> writes() const {
    std::vector<SentWrite> out;
    for (const vdrive::LoggedCommand& c : commands(kWrite10)) {
      out.push_back({get_be32(c.cdb.data() + 2), get_be16(c.cdb.data() + 7), c.sent});
    }
    return out;
  }

  // The WRITE(10) sizes that reached the drive.
  std::vector<std::uint32_t> sizes() const {
    std::vector<std::uint32_t> out;
    for (const SentWrite& w : writes()) {
      if (w.sent) out.push_back(w.sectors);
    }
    return out;
  }
};

TEST_F(LargeWriteTest, WritesAsMuchAsTheHostAdapterSaysItTakes) {
  struct Case {
    const char* what;
    std::uint32_t limit;
    std::optional<std::uint32_t> reported;
    std::uint32_t per_write;
  } cases[] = {
      {"no limit", 0, std::nullopt, 64},
      {"64 KiB", 65536, std::nullopt, 32},
      {"a limit between whole buffers", 100000, std::nullopt, 48},
      {"1 MiB", 0, 1u << 20, 64},
      {"no answer", 0, 0u, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(Medium::kDvdPlusR, c.limit, c.reported, 200);
    EXPECT_EQ(session_->write_sectors(), c.per_write);
    ASSERT_EQ(record(200), S_OK);
    // Every WRITE(10) carries per_write sectors, the last the rest in whole
    // 16-sector buffers, the zeros behind the image included: 208 in all.
    std::vector<std::uint32_t> expected(208 / c.per_write, c.per_write);
    if (208 % c.per_write != 0) expected.push_back(208 % c.per_write);
    EXPECT_EQ(sizes(), expected);
    std::vector<std::uint8_t> disc;
    ASSERT_TRUE(writer_->read_sectors(0, 200, disc));
    EXPECT_EQ(disc[199 * kSectorSize], 199);
    close_device();
    writers_.remove_all();
  }
}

TEST_F(LargeWriteTest, SequentialDiscsGetOnlyTheFilledPartOfTheLastWrite) {
  prepare(Medium::kDvdR, 0, std::nullopt, 200);
  ASSERT_EQ(record(200), S_OK);
  EXPECT_EQ(sizes(), (std::vector<std::uint32_t>{64, 64, 64, 8}));
  EXPECT_EQ(writer_->recorded_sectors(), 200u);
}

TEST_F(LargeWriteTest, AHostAdapterThatRefusesTheFirstLargerWriteGets16SectorsFromThen) {
  // It reports 128 KiB and takes 32 KiB.
  prepare(Medium::kDvdPlusR, 32768, 131072, 200);
  EXPECT_EQ(session_->write_sectors(), 64u);
  ASSERT_EQ(record(200), S_OK);
  const std::vector<SentWrite> w = writes();
  ASSERT_FALSE(w.empty());
  // The refused one, then its sectors in 16-sector WRITE(10)s, and every
  // later one so too: 13 of them for 208 sectors.
  EXPECT_EQ(w[0].lba, 0u);
  EXPECT_EQ(w[0].sectors, 64u);
  EXPECT_FALSE(w[0].sent);
  ASSERT_EQ(w.size(), 14u);
  for (std::size_t i = 1; i < w.size(); ++i) {
    EXPECT_EQ(w[i].lba, (i - 1) * 16);
    EXPECT_EQ(w[i].sectors, 16u);
    EXPECT_TRUE(w[i].sent);
  }
  EXPECT_EQ(session_->write_sectors(), 16u);
  // The refusal was the adapter's answer to a size, not the recording's
  // failure.
  EXPECT_FALSE(drive_->last_failed_command().has_value());
  std::vector<std::uint8_t> disc;
  ASSERT_TRUE(writer_->read_sectors(0, 200, disc));
  for (std::uint32_t s = 0; s < 200; ++s) ASSERT_EQ(disc[s * kSectorSize], s & 0xFF) << s;
}

TEST_F(LargeWriteTest, OnlyTheHostAdaptersRefusalOfTheFirstLargerWriteMeansTooLarge) {
  struct Case {
    const char* what;
    vdrive::Fault fault;
    HRESULT result;
    std::size_t writes;  // WRITE(10)s that arrived, the refused ones included
  };
  const auto send_fail = [](DWORD error, std::uint32_t after) {
    vdrive::Fault f;
    f.kind = vdrive::Fault::Kind::kSendFailure;
    f.opcode = kWrite10;
    f.win32_error = error;
    f.after = after;
    return f;
  };
  vdrive::Fault medium_error;
  medium_error.kind = vdrive::Fault::Kind::kCheckCondition;
  medium_error.opcode = kWrite10;
  medium_error.sense_key = 0x03;
  medium_error.asc = 0x0C;
  medium_error.ascq = 0x00;
  vdrive::Fault invalid_field = medium_error;
  invalid_field.sense_key = 0x05;
  invalid_field.asc = 0x24;
  const Case cases[] = {
      // Refused by the adapter: sent again in 16-sector parts (4 of them,
      // then 3 more WRITE(10)s of 16 for the rest of the 112 sectors).
      {"invalid parameter", send_fail(ERROR_INVALID_PARAMETER, 0), S_OK, 1 + 7},
      {"an I/O error of the adapter", send_fail(ERROR_IO_DEVICE, 0), S_OK, 1 + 7},
      {"no memory for the transfer", send_fail(ERROR_NOT_ENOUGH_MEMORY, 0), S_OK, 1 + 7},
      // Anything else ends the recording where it failed.
      {"the device went", send_fail(ERROR_DEVICE_NOT_CONNECTED, 0),
       HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), 1},
      {"a time-out", send_fail(ERROR_SEM_TIMEOUT, 0), HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), 1},
      {"the drive's medium error", medium_error, E_FAIL, 1},
      {"the drive refuses a field", invalid_field, E_FAIL, 1},
      // Once a larger one has gone through, a refusal is the recording's.
      {"a later larger write", send_fail(ERROR_INVALID_PARAMETER, 1),
       HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(Medium::kCdR, 0, std::nullopt, 112);
    writer_->add_fault(c.fault);
    EXPECT_EQ(record(112), c.result);
    EXPECT_EQ(writes().size(), c.writes);
    EXPECT_EQ(session_->write_sectors(), SUCCEEDED(c.result) ? 16u : 64u);
    close_device();
    writers_.remove_all();
  }
}

}  // namespace
}  // namespace viz::drive::testing
