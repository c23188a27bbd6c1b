// The native diagnostics: the checksums kept while recording, the read-back,
// the command trace with the drive's answers, and the failed command that a
// job reports.
#include <algorithm>
#include <cstring>
#include <string>

#include "burner_fixture.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {
namespace {

using vdrive::Medium;

class Diagnostics : public BurnerDriveTest {
 protected:
  std::shared_ptr<vdrive::VirtualWriter> add_drive(vdrive::VirtualWriterConfig c) {
    c.time_factor = 1000;
    auto w = BurnerDriveTest::add_drive(c);
    obj()->put_AutoEject(VARIANT_FALSE);
    return w;
  }
  void run(HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)()) {
    ASSERT_EQ((obj()->*job)(), S_OK);
    wait_idle();
  }
  AcceleratedClock fast_{200};
  ClockScope fast_scope_{clock(), fast_};
};

TEST_F(Diagnostics, ChecksumsCoverEveryBufferSentAndMatchTheReadBack) {
  TempDir dir;
  // 45 sectors and a partial one: two whole buffers, then 14 sectors.
  const auto data = pattern(45 * 2048 + 100);
  const std::string src = dir.write("src.img", data);
  vdrive::VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusR;
  auto w = add_drive(c);
  set_paths(src, nullptr);
  run(&IZKVIZIvidev::Write);
  ASSERT_EQ(last_error(), S_OK) << progress().description;

  std::vector<std::uint8_t> image(data.begin(), data.end());
  image.resize(46 * 2048, 0);  // the last sector zero-filled, as recorded
  const auto sums = native()->recorded_checksums();
  ASSERT_EQ(sums.size(), 3u);
  std::uint32_t next = 0;
  for (const viz::burner::BufferChecksum& b : sums) {
    EXPECT_EQ(b.lba, next);
    EXPECT_LE(b.sectors, 16u);
    EXPECT_EQ(b.checksum, viz::burner::buffer_checksum(std::span<const std::uint8_t>(
                              image.data() + b.lba * 2048, b.sectors * 2048)));
    next += b.sectors;
  }
  EXPECT_EQ(next, 46u);

  std::vector<std::uint8_t> back;
  ASSERT_EQ(native()->read_disc(0, 46,
                                [&](std::uint32_t lba, std::span<const std::uint8_t> d) {
                                  EXPECT_EQ(lba, back.size() / 2048);
                                  back.insert(back.end(), d.begin(), d.end());
                                  return true;
                                }),
            S_OK);
  EXPECT_EQ(back, image);
  // A sink that stops ends the reading.
  EXPECT_EQ(native()->read_disc(0, 46,
                                [](std::uint32_t, std::span<const std::uint8_t>) { return false; }),
            E_ABORT);

  // A test write sends nothing to keep.
  vdrive::VirtualWriterConfig rw;
  rw.medium = Medium::kCdRw;
  add_drive(rw);
  run(&IZKVIZIvidev::TestWrite);
  ASSERT_EQ(last_error(), S_OK) << progress().description;
  EXPECT_TRUE(native()->recorded_checksums().empty());
}

// A recorded image's identity: the creation date of the ISO 9660 primary
// volume descriptor (sector 16, bytes 813-829) and the volume set
// identifier (bytes 72-199) of the UDF primary volume descriptor in each
// sequence the anchor at sector 256 points at (bytes 16-23 main, 24-31
// reserve). The sectors are laid out by hand.
TEST_F(Diagnostics, TheRecordedIdentityIsReadFromTheDescriptors) {
  std::vector<unsigned char> image(300 * 2048, 0);
  unsigned char* pvd = &image[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  pvd[156] = 34;  // the root record
  pvd[156 + 32] = 1;
  std::memcpy(pvd + 813, "2024030506070800", 16);
  pvd[829] = 0;  // UTC
  unsigned char* anchor = &image[256 * 2048];
  anchor[0] = 2;          // tag identifier
  anchor[16 + 1] = 0x80;  // main: 32768 bytes at 40
  anchor[16 + 4] = 40;
  anchor[24 + 1] = 0x80;  // reserve: 32768 bytes at 60
  anchor[24 + 4] = 60;
  struct Sequence {
    std::size_t sector;
    const char* volume_set;
  };
  for (const Sequence& q : {Sequence{40, "0123456789ABCDEF"}, Sequence{60, "FEDCBA9876543210"}}) {
    unsigned char* d = &image[q.sector * 2048];
    d[0] = 1;  // tag identifier
    d[72] = 8;
    std::memcpy(d + 73, q.volume_set, 16);
    d[72 + 127] = 17;
  }
  TempDir dir;
  const std::string src = dir.write("src.iso", image);
  vdrive::VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusR;
  add_drive(c);
  set_paths(src, nullptr);
  run(&IZKVIZIvidev::Write);
  ASSERT_EQ(last_error(), S_OK) << progress().description;

  viz::burner::ImageIdentity identity;
  ASSERT_EQ(native()->read_recorded_identity(identity), S_OK);
  EXPECT_EQ(identity.time, 1709618828);  // 2024-03-05 06:07:08 UTC
  EXPECT_EQ(identity.main_volume_set, "0123456789ABCDEF");
  EXPECT_EQ(identity.reserve_volume_set, "FEDCBA9876543210");
}

TEST_F(Diagnostics, TheCommandThatFailedTheJobIsKeptAndEveryOutcomeIsTraced) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(40 * 2048));
  vdrive::VirtualWriterConfig c;
  c.medium = Medium::kCdR;
  vdrive::Fault write_error;
  write_error.opcode = 0x2A;
  write_error.sense_key = 0x03;
  write_error.asc = 0x0C;
  write_error.ascq = 0x00;
  vdrive::Fault close_refused;
  close_refused.opcode = 0x5B;
  close_refused.count = 0;
  c.faults = {write_error, close_refused};
  add_drive(c);
  set_paths(src, nullptr);

  std::vector<std::string> traced;
  native()->set_command_trace([&](const viz::burner::TracedCommand& t) {
    if (t.status == 0x02) {
      traced.push_back(viz::burner::command_words(t.cdb[0]) + " " +
                       viz::burner::sense_words(t.sense_key, t.asc, t.ascq));
    }
  });
  run(&IZKVIZIvidev::Write);
  native()->set_command_trace(nullptr);
  EXPECT_EQ(last_error(), E_FAIL);

  viz::burner::CommandFailure failure;
  ASSERT_TRUE(native()->last_failed_command(failure));
  EXPECT_EQ(failure.opcode, 0x2A);
  EXPECT_EQ(failure.sense_key, 0x03);
  EXPECT_EQ(failure.asc, 0x0C);
  EXPECT_EQ(failure.words, "WRITE(10) failed: MEDIUM ERROR, WRITE ERROR (3/0C/00)");
  // Both refusals went by the trace, the abort step's after the write's.
  const auto write_at =
      std::find(traced.begin(), traced.end(), "WRITE(10) MEDIUM ERROR, WRITE ERROR (3/0C/00)");
  ASSERT_NE(write_at, traced.end());
  EXPECT_NE(
      std::find_if(write_at, traced.end(),
                   [](const std::string& s) { return s.rfind("CLOSE TRACK/SESSION", 0) == 0; }),
      traced.end());
}

// A member that waits for the drive while another call holds it is refused
// as busy when a job starts meanwhile, and sends nothing. Here a disc query
// holds the drive: its command trace starts the wait, then the job.
TEST_F(Diagnostics, AMemberWaitingForTheDriveIsRefusedWhenAJobStartsMeanwhile) {
  vdrive::VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusR;
  auto w = add_drive(c);
  // The job ends after its drive wait, at the source.
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  bool started = false;
  HRESULT start = E_FAIL;
  HRESULT eject = S_OK;
  std::thread waiting;
  native()->set_command_trace([&](const viz::burner::TracedCommand&) {
    if (started) return;  // the job's own commands
    started = true;
    waiting = std::thread([&] { eject = obj()->EjectDisc(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it wait
    start = obj()->Write();
    // Held past the waiting member's next look (every 20 ms), which finds
    // the job.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  VARIANT_BOOL writeable = VARIANT_FALSE;
  EXPECT_EQ(obj()->get_Writeable(&writeable), S_OK);
  waiting.join();
  wait_idle();
  native()->set_command_trace(nullptr);
  EXPECT_EQ(start, S_OK);
  EXPECT_EQ(eject, kBusy);
  EXPECT_FALSE(w->tray_open());
  EXPECT_EQ(last_error(), hr_code(0x80070002));  // the job ran on to its source
}

}  // namespace
}  // namespace viz::test

// The checksum sees every byte: a change anywhere in a buffer (each lane, the
// tail that is taken bytewise) or a different length of zeros changes it.
TEST(BufferChecksum, EveryByteAndTheLengthCount) {
  std::vector<std::uint8_t> data(2048 + 37);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const std::uint64_t base = viz::burner::buffer_checksum(data);
  for (std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{17}, std::size_t{31},
                         std::size_t{2047}, std::size_t{2048}, data.size() - 1}) {
    std::vector<std::uint8_t> changed = data;
    changed[at] ^= 0x80;
    EXPECT_NE(viz::burner::buffer_checksum(changed), base) << at;
  }
  const std::vector<std::uint8_t> zeros(64);
  EXPECT_NE(viz::burner::buffer_checksum(std::span(zeros.data(), 32)),
            viz::burner::buffer_checksum(std::span(zeros.data(), 64)));
}
