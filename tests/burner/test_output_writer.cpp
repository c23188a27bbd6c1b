// The output writer on its own: buffering, padding, and what it does with
// data that cannot be read.
#include <fcntl.h>

#include "burner_fixture.h"
#include "drive/drive_control.h"
#include "job_runner.h"
#include "output_writer.h"

namespace viz::test {
namespace {

// Members are built in the order declared, and the order matters: `drive` takes `host` and
// `machine`, and `writer` takes `drive` and `runner`.
struct WriterTest : ::testing::Test {
  NoJobHost host;
  devices::DeviceSource machine;
  drive::DriveControl drive{host, machine, system_clock()};
  burner::JobRunner runner;
  burner::OutputWriter writer{drive, runner};
  TempDir dir;
};

// The flush has to fill up a sector that is only partly used: 100 bytes of data plus 1948 zeros
// make the 2048 bytes of the one sector announced.
TEST_F(WriterTest, PadsTheLastBufferToWholeSectors) {
  ASSERT_EQ(writer.create_image_file(dir.file("o.img")), 0);
  writer.settle_image_size(1);
  const auto data = pattern(100);
  ASSERT_EQ(writer.write_output(data.data(), 100), S_OK);
  ASSERT_EQ(writer.flush_output(), S_OK);
  EXPECT_EQ(writer.flushed_sectors(), 1u);
  ASSERT_EQ(writer.close_image_file(), 0);
  const auto out = read_all(dir.file("o.img"));
  ASSERT_EQ(out.size(), 2048u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](unsigned char c) { return c == 0; }));
  // Progress is counted in ten-thousandths of the settled size, so one sector flushed out of one
  // gives the full 10000.
  EXPECT_EQ(runner.complete(), 10000);
}

TEST_F(WriterTest, CopiedFilesStartOnSectorBoundaries) {
  const std::string a = dir.write("a", pattern(5000));
  const std::string b = dir.write("b", pattern(2048));
  ASSERT_EQ(writer.create_image_file(dir.file("o.img")), 0);
  // 5000 bytes take three sectors (6144 bytes, the last 1144 of them padding) and 2048 bytes take
  // one, so the second file must begin at byte 3 * 2048.
  writer.settle_image_size(4);
  fs::File fa, fb;
  ASSERT_EQ(fa.open_read(a), 0);
  ASSERT_EQ(fb.open_read(b), 0);
  ASSERT_EQ(writer.copy_file(fa, 5000), S_OK);
  ASSERT_EQ(writer.copy_file(fb, 2048), S_OK);
  ASSERT_EQ(writer.flush_output(), S_OK);
  ASSERT_EQ(writer.close_image_file(), 0);
  const auto out = read_all(dir.file("o.img"));
  ASSERT_EQ(out.size(), 4u * 2048);
  const auto pb = pattern(2048);
  EXPECT_TRUE(std::equal(pb.begin(), pb.end(), out.begin() + 3 * 2048));
}

TEST_F(WriterTest, ReadErrorFailsInsteadOfWritingZeros) {
  // A directory opens for reading on Linux, but every read fails.
  fs::File d;
  // The open has to succeed, so that the failure below comes from the read inside `copy_file`.
  ASSERT_EQ(d.open_read(dir.path()), 0);
  const HRESULT hr = writer.copy_file(d, 4096);
  EXPECT_TRUE(FAILED(hr));
  // The upper half marks a failure that carries a Win32 error code; the code itself, in the lower
  // half, is left open.
  EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80070000u);
}

TEST_F(WriterTest, FileShorterThanRecordedFails) {
  const std::string a = dir.write("a", pattern(1000));
  fs::File fa;
  ASSERT_EQ(fa.open_read(a), 0);
  EXPECT_EQ(writer.copy_file(fa, 3000), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
}

TEST_F(WriterTest, AFailedReadNamesTheFile) {
  const std::string a = dir.write("a", pattern(1000));
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string reason;
  };
  const Case cases[] = {
      {dir.path(), 4096, dir.path() + " could not be read"},  // every read fails
      {a, 3000, a + " ended early"},
  };
  for (const Case& c : cases) {
    fs::File f;
    ASSERT_EQ(f.open_read(c.path), 0);
    // A new log for each case, so a reason left by the case before cannot satisfy the check.
    viz::burner::ReasonLog log;
    HRESULT hr;
    {
      const CheckTraceScope trace(log.sink());
      hr = writer.copy_file(f, c.size, c.path);
    }
    ASSERT_TRUE(FAILED(hr));
    // `rfind` from position 0 can match only at the start, so this tests a prefix and allows
    // further words after it.
    EXPECT_EQ(log.reason_for(hr).rfind(c.reason, 0), 0u) << log.reason_for(hr);
  }
}

// Large files are copied by the system when their pages line up with the
// image file's and through the buffer when they do not; either way every
// byte lands where the image wants it.
TEST_F(WriterTest, LargeFilesLandWholeWhetherTheirPagesLineUpOrNot) {
  auto big = pattern(3u << 20);
  big[0] = 0xAB;
  big.back() = 0xCD;
  const std::string src = dir.write("big", big);
  // With 4096-byte pages, a lead of two sectors puts the file at byte 4096, on a page boundary;
  // one or three put it at 2048 or 6144, in the middle of a page.
  for (const std::uint32_t lead_sectors : {1u, 2u, 3u}) {
    SCOPED_TRACE(lead_sectors);
    burner::OutputWriter w{drive, runner};
    ASSERT_EQ(w.create_image_file(dir.file("o.img")), 0);
    ASSERT_EQ(w.use_file_only_buffer(), S_OK);
    // Exactly 1536 sectors, so nothing is padded and the image is just the lead followed by the
    // file.
    const std::uint32_t big_sectors = (3u << 20) / 2048;
    w.settle_image_size(lead_sectors + big_sectors);
    const std::vector<unsigned char> lead(lead_sectors * 2048, 0x11);
    ASSERT_EQ(w.write_output(lead.data(), static_cast<std::uint32_t>(lead.size())), S_OK);
    fs::File f;
    ASSERT_EQ(f.open_read(src), 0);
    ASSERT_EQ(w.copy_file(f, big.size()), S_OK);
    ASSERT_EQ(w.flush_output(), S_OK);
    EXPECT_EQ(w.flushed_sectors(), w.image_sectors());
    ASSERT_EQ(w.close_image_file(), 0);
    const auto out = read_all(dir.file("o.img"));
    ASSERT_EQ(out.size(), lead.size() + big.size());
    EXPECT_TRUE(std::equal(lead.begin(), lead.end(), out.begin()));
    EXPECT_TRUE(std::equal(big.begin(), big.end(), out.begin() + static_cast<long>(lead.size())));
  }
}

}  // namespace
}  // namespace viz::test
