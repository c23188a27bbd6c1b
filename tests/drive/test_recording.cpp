// Preparing, writing, closing, formatting and blanking discs.
#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "drive/disc_types.h"
#include "drive_fixture.h"
#include "mmc/commands.h"
#include "platform/scsi.h"

namespace viz::drive::testing {
namespace {

using vdrive::DiscState;
using vdrive::Medium;

class RecordingTest : public DriveTest {
 protected:
  // Fills the write buffer with the sectors from `lba` of a recognisable image.
  void fill(std::uint32_t lba, std::uint32_t sectors) {
    std::uint8_t* data = drive_->write_data();
    std::memset(data, 0, kWriteDataBytes);
    for (std::uint32_t s = 0; s < sectors; ++s) {
      for (std::uint32_t i = 0; i < kSectorSize; i += 4) {
        std::uint32_t v = (lba + s) * 2048 + i;
        std::memcpy(data + s * kSectorSize + i, &v, 4);
      }
    }
  }
  // Records an image of `sectors` sectors the way the output writer does.
  HRESULT record(std::uint32_t sectors) {
    for (std::uint32_t lba = 0; lba < sectors; lba += kWriteBufferSectors) {
      std::uint32_t n = std::min(kWriteBufferSectors, sectors - lba);
      fill(lba, n);
      HRESULT hr = session_->write(lba, n);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
};

struct PrepareCase {
  const char* what;
  Medium medium;
  bool test_mode;
  bool reserve_cd;
  // For example, 51h is BUFE (40h), test write (10h) and write type 1, track-at-once; 42h is BUFE
  // and write type 2, session-at-once.
  std::uint8_t page_write_type;  // with BUFE, LS_V and test write
  std::uint8_t page_track_mode;  // with multi-session and fixed packet
  // True where FORMAT UNIT is expected. The room on the disc is then read with READ FORMAT
  // CAPACITIES (23h) instead of READ TRACK INFORMATION (52h).
  bool formats;
  bool reserves;
};

TEST_F(RecordingTest, PreparationPerProfile) {
  const PrepareCase cases[] = {
      {"CD-R", Medium::kCdR, false, false, 0x41, 0x24, false, false},
      {"CD-R test", Medium::kCdR, true, true, 0x51, 0x24, false, true},
      {"CD-RW", Medium::kCdRw, false, true, 0x41, 0x24, false, true},
      {"DVD-R", Medium::kDvdR, false, false, 0x42, 0x25, false, true},
      {"DVD-RW test", Medium::kDvdRw, true, false, 0x52, 0x25, false, true},
      {"DVD+R", Medium::kDvdPlusR, false, false, 0x41, 0x25, false, true},
      {"DVD+R DL", Medium::kDvdPlusRDl, false, false, 0x41, 0x25, false, true},
      {"DVD+RW", Medium::kDvdPlusRw, false, true, 0x41, 0x25, true, false},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.what);
    attach(config(c.medium));
    ASSERT_EQ(init_dvd_write(1000, c.test_mode, c.reserve_cd), S_OK);
    EXPECT_TRUE(link().device_open());
    EXPECT_EQ(link().active_profile(), vdrive::medium_profile(c.medium));

    // The disc's room is read before anything changes it: the format
    // capacities of a DVD+RW, the blank track of the others; then the tray
    // is locked (PREVENT) before the first command that changes the disc.
    std::vector<std::uint8_t> expected = {
        0x12, 0x46, 0x51, c.formats ? std::uint8_t{0x23} : std::uint8_t{0x52}, 0x1E};
    if (c.formats) expected.push_back(0x04);
    expected.insert(expected.end(), {0x5A, 0xBB, 0x5A, 0x55});
    if (c.reserves) expected.push_back(0x53);
    EXPECT_EQ(opcodes(), expected);

    auto sense = commands(0x5A);
    ASSERT_EQ(sense.size(), 2u);
    EXPECT_EQ(sense[1].cdb, cdb(10, {0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 0xC0, 0}));
    auto select = commands(0x55);
    ASSERT_EQ(select.size(), 1u);
    const std::vector<std::uint8_t>& page = select[0].data_out;
    ASSERT_GE(page.size(), 22u);
    EXPECT_EQ(select[0].data_in, 0);
    // The whole page as sensed (8 header bytes, 52 page bytes), its mode data
    // length, reserved in MODE SELECT, zeroed.
    EXPECT_EQ(page.size(), 60u);
    EXPECT_EQ(page[0], 0x00);
    EXPECT_EQ(page[1], 0x00);
    EXPECT_EQ(select[0].cdb,
              cdb(10, {0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(page.size()), 0}));
    EXPECT_EQ(page[8] & 0x3F, 0x05);
    EXPECT_EQ(page[10], c.page_write_type);
    EXPECT_EQ(page[11], c.page_track_mode);
    EXPECT_EQ(page[12], 0x08);
    EXPECT_EQ(page[16], 0x00);
    EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + 18, page.begin() + 22),
              (std::vector<std::uint8_t>{0, 0, 0, 0x10}));
    if (c.reserves) {
      EXPECT_EQ(commands(0x53).at(0).cdb, cdb(10, {0x53, 0, 0, 0, 0, 0x00, 0x00, 0x03, 0xF0, 0}));
    }
    if (c.formats) {
      auto format = commands(0x04).at(0);
      EXPECT_EQ(format.cdb, cdb(6, {0x04, 0x11}));
      EXPECT_EQ(format.data_out, (std::vector<std::uint8_t>{0x00, 0xA0, 0x00, 0x08, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0x98, 0x00, 0x00, 0x00}));
    }
    close_device();
    writers_.remove_all();
  }
}

TEST_F(RecordingTest, TestWriteRefusedWhereDrivesCannotSimulate) {
  attach(config(Medium::kDvdPlusR));
  EXPECT_EQ(init_dvd_write(1000, true, false), E_FAIL);
  // The drive stays open for the job to eject and close.
  EXPECT_TRUE(link().device_open());
  close_device();
}

TEST_F(RecordingTest, WriteParametersPageIsSentBackOnlyWhenWhole) {
  // A page claiming more than the drive returned (30 of 60 bytes), and one
  // claiming more than the data area holds: neither may be sent back.
  std::vector<std::uint8_t> cut(30, 0);
  cut[1] = 58;
  cut[8] = 0x05;
  cut[9] = 0x32;
  std::vector<std::uint8_t> huge(60, 0);
  huge[0] = 0xFF;
  huge[1] = 0xFF;
  huge[8] = 0x05;
  huge[9] = 0x32;
  for (const auto& reply : {cut, huge}) {
    attach(config(Medium::kDvdPlusR));
    writer_->set_reply(0x5A, reply, 0x05);
    EXPECT_EQ(init_dvd_write(1000, false, false), E_FAIL);
    EXPECT_TRUE(commands(0x55).empty());
    EXPECT_TRUE(commands(0x53).empty());
    close_device();
    writers_.remove_all();
  }
}

TEST_F(RecordingTest, PreparationFailsWithoutADisc) {
  attach(config(Medium::kNone));
  EXPECT_TRUE(FAILED(init_dvd_write(1000, false, false)));
  close_device();
  ASSERT_EQ(drive_->select_drive(-1), S_OK);
  EXPECT_EQ(init_dvd_write(1000, false, false), E_FAIL);
  EXPECT_FALSE(link().device_open());
}

TEST_F(RecordingTest, SelectedSpeedHoldsOnlyForItsKindOfDisc) {
  vdrive::VirtualWriterConfig c = config(Medium::kCdR);
  c.speeds = std::vector<std::uint16_t>{7056, 3528};
  attach(c);
  ASSERT_EQ(drive_->select_speed(1), S_OK);
  ASSERT_EQ(init_dvd_write(100, false, false), S_OK);
  close_device();
  auto speed = commands(0xBB);
  ASSERT_EQ(speed.size(), 1u);
  EXPECT_EQ(speed[0].cdb[4], 0x0D);  // 3528 = 0DC8h
  EXPECT_EQ(speed[0].cdb[5], 0xC8);

  ASSERT_EQ(writer_->change_medium(Medium::kCdRw), S_OK);
  writer_->clear_command_log();
  ASSERT_EQ(init_dvd_write(100, false, false), S_OK);
  close_device();
  speed = commands(0xBB);
  ASSERT_EQ(speed.size(), 1u);
  EXPECT_EQ(speed[0].cdb[4], 0xFF);
  EXPECT_EQ(speed[0].cdb[5], 0xFF);
}

TEST_F(RecordingTest, PlusRWritesWholeBuffers) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(init_dvd_write(1000, false, false), S_OK);
  writer_->clear_command_log();
  ASSERT_EQ(record(1000), S_OK);
  auto writes = commands(0x2A);
  ASSERT_EQ(writes.size(), 63u);
  EXPECT_EQ(writes.back().cdb, cdb(10, {0x2A, 0, 0x00, 0x00, 0x03, 0xE0, 0, 0x00, 0x10, 0}));
  EXPECT_EQ(writes.back().data_length, 32768u);
  close_device();
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(writer_->read_sectors(992, 16, back));
  fill(992, 8);
  EXPECT_EQ(std::memcmp(back.data(), drive_->write_data(), 32768), 0);  // 8 sectors, 8 zeros
}

TEST_F(RecordingTest, DashRWritesOnlyTheFilledPart) {
  attach(config(Medium::kDvdR));
  ASSERT_EQ(init_dvd_write(1000, false, false), S_OK);
  writer_->clear_command_log();
  ASSERT_EQ(record(1000), S_OK);
  auto writes = commands(0x2A);
  ASSERT_EQ(writes.size(), 63u);
  EXPECT_EQ(writes[61].cdb, cdb(10, {0x2A, 0, 0x00, 0x00, 0x03, 0xD0, 0, 0x00, 0x10, 0}));
  EXPECT_EQ(writes.back().cdb, cdb(10, {0x2A, 0, 0x00, 0x00, 0x03, 0xE0, 0, 0x00, 0x08, 0}));
  EXPECT_EQ(writes.back().data_length, 16384u);
  close_device();
  EXPECT_EQ(writer_->recorded_sectors(), 1000u);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(writer_->read_sectors(992, 8, back));
  fill(992, 8);
  EXPECT_EQ(std::memcmp(back.data(), drive_->write_data(), 8 * 2048), 0);
}

TEST_F(RecordingTest, NotReadyWritesAreSentAgain) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(init_dvd_write(16, false, false), S_OK);
  writer_->clear_command_log();
  writer_->fail_not_ready(2, 0x2A);
  fill(0, 16);
  EXPECT_EQ(session_->write(0, 16), S_OK);
  EXPECT_EQ(commands(0x2A).size(), 3u);
  close_device();
}

TEST_F(RecordingTest, WriteErrorsAndCancel) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(init_dvd_write(64, false, false), S_OK);
  writer_->clear_command_log();
  writer_->fail_command(0x2A, 0x03, 0x0C, 0x00);
  EXPECT_EQ(session_->write(0, 16), E_FAIL);
  writer_->fail_send(ERROR_DEVICE_NOT_CONNECTED, 1, 0x2A);
  EXPECT_EQ(session_->write(0, 16), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(session_->write(0, 17), E_INVALIDARG);
  writer_->clear_command_log();
  host_.stop = StopLevel::kCancelRequested;
  EXPECT_EQ(session_->write(0, 16), E_ABORT);
  EXPECT_TRUE(writer_->command_log().empty());
  close_device();
}

struct CloseCase {
  Medium medium;
  int finalize;
  std::uint8_t function;
};

TEST_F(RecordingTest, SessionCloseFunctionPerProfile) {
  const CloseCase cases[] = {
      {Medium::kDvdPlusR, 1, 0x05}, {Medium::kDvdPlusR, 0, 0x02}, {Medium::kDvdPlusRDl, 1, 0x05},
      {Medium::kDvdRw, 1, 0x02},    {Medium::kCdR, 1, 0x02},      {Medium::kDvdPlusRw, 1, 0x02},
      {Medium::kBdR, 1, 0x06},      {Medium::kBdR, 0, 0x02},
  };
  for (const CloseCase& c : cases) {
    attach(config(c.medium));
    ASSERT_EQ(init_dvd_write(32, false, true), S_OK);
    ASSERT_EQ(record(32), S_OK);
    writer_->clear_command_log();
    EXPECT_EQ(link().close_dvd_session(c.finalize).hr, S_OK);
    auto closes = commands(0x5B);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].cdb, cdb(10, {0x5B, 0x01, c.function, 0, 0, 0}))
        << vdrive::medium_name(c.medium) << " " << c.finalize;
    EXPECT_EQ(host_.progress().back(), 10000);
    close_device();
    writers_.remove_all();
  }
}

TEST_F(RecordingTest, FlushAndTrackClose) {
  attach(config(Medium::kCdR));
  ASSERT_EQ(init_dvd_write(32, false, true), S_OK);
  ASSERT_EQ(record(32), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(link().flush_dvd_cache().hr, S_OK);
  EXPECT_EQ(link().close_dvd_track(1).hr, S_OK);
  EXPECT_EQ(link().close_dvd_session(1).hr, S_OK);
  EXPECT_EQ(commands(0x35).at(0).cdb, cdb(10, {0x35, 0x02}));
  EXPECT_EQ(commands(0x5B).at(0).cdb, cdb(10, {0x5B, 0x01, 0x01, 0x00, 0x00, 0x01}));
  EXPECT_EQ(commands(0x5B).at(1).cdb, cdb(10, {0x5B, 0x01, 0x02}));
  close_device();
  EXPECT_EQ(writer_->disc_state(), DiscState::kComplete);
}

TEST_F(RecordingTest, CloseRetriesNotReadyAndOutlastsACancel) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(init_dvd_write(32, false, false), S_OK);
  ASSERT_EQ(record(32), S_OK);
  writer_->clear_command_log();
  writer_->fail_not_ready(2, 0x5B);
  host_.stop = StopLevel::kCancelRequested;
  // Sent through the cancel; the wait after it ends early.
  EXPECT_EQ(link().close_dvd_track(1).hr, E_ABORT);
  EXPECT_EQ(commands(0x5B).size(), 3u);
  host_.stop = StopLevel::kDestroying;
  writer_->clear_command_log();
  EXPECT_EQ(link().close_dvd_session(0).hr, E_ABORT);
  EXPECT_EQ(link().wait_format_ready(), E_ABORT);
  EXPECT_TRUE(writer_->command_log().empty());
  close_device();
}

TEST_F(RecordingTest, EraseBlanksEveryRewritableButDvdPlusRw) {
  for (Medium m : {Medium::kCdRw, Medium::kDvdRw}) {
    vdrive::VirtualWriterConfig c = config(m);
    c.state = DiscState::kComplete;
    attach(c);
    ASSERT_EQ(init_dvd_erase(), S_OK) << vdrive::medium_name(m);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x12, 0x46, 0x1E, 0xA1}));
    EXPECT_EQ(commands(0xA1).at(0).cdb, cdb(12, {0xA1, 0x11}));
    EXPECT_EQ(link().wait_drive_idle(true), S_OK);
    EXPECT_EQ(host_.progress().back(), 10000);
    close_device();
    EXPECT_EQ(writer_->disc_state(), DiscState::kBlank);
    writers_.remove_all();
  }
}

TEST_F(RecordingTest, ErasePlusRwFormatsAndWaitsForTheBackgroundFormat) {
  AcceleratedClock fast(1000);
  test::ClockScope scope(time_, fast);
  vdrive::VirtualWriterConfig c = config(Medium::kDvdPlusRw);
  c.state = DiscState::kComplete;
  attach(c);
  ASSERT_EQ(init_dvd_erase(), S_OK);
  EXPECT_EQ(link().active_profile(), kProfileDvdPlusRw);
  EXPECT_EQ(commands(0x04).size(), 1u);
  EXPECT_TRUE(commands(0xA1).empty());
  EXPECT_EQ(link().wait_drive_idle(true), S_OK);
  EXPECT_EQ(link().close_dvd_session(0).hr, S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(link().wait_format_ready(), S_OK);
  auto polls = commands(0x51);
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].cdb, cdb(10, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}));
  close_device();
}

// A BD-RE is erased by the format it offers for the whole disc (31h,
// without spare areas), IMMED; the wait reports the progress the drive's
// NOT READY sense carries while it formats.
TEST_F(RecordingTest, EraseBdReFormatsAndReportsTheDrivesProgress) {
  AcceleratedClock fast(1000);
  test::ClockScope scope(time_, fast);
  vdrive::VirtualWriterConfig c = config(Medium::kBdRe);
  c.state = DiscState::kComplete;
  c.capacity = 24438784;  // dual layer
  attach(c);
  ASSERT_EQ(init_dvd_erase(), S_OK);
  EXPECT_EQ(link().active_profile(), kProfileBdRe);
  EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x12, 0x46, 0x1E, 0x23, 0x04}));
  auto format = commands(0x04).at(0);
  EXPECT_EQ(format.cdb, cdb(6, {0x04, 0x11}));
  // FOV and IMMED; 24,438,784 blocks = 0174E800h; format type 31h, subtype 0.
  EXPECT_EQ(format.data_out, (std::vector<std::uint8_t>{0x00, 0x82, 0x00, 0x08, 0x01, 0x74, 0xE8,
                                                        0x00, 0xC4, 0x00, 0x00, 0x00}));
  // The busy event gives no time estimate: what progress is told is the
  // sense's (GET EVENT STATUS NOTIFICATION header, device busy class; busy,
  // remaining time 0).
  writer_->set_reply(0x4A, {0x00, 0x06, 0x06, 0x40, 0x01, 0x01, 0x00, 0x00});
  EXPECT_EQ(link().wait_drive_idle(true), S_OK);
  const std::vector<std::int32_t> progress = host_.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 10000);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                          [](std::int32_t p) { return p > 0 && p < 10000; }));
  close_device();
  EXPECT_EQ(writer_->recorded_sectors(), 0u);
}

TEST_F(RecordingTest, EraseOfAWriteOnceDiscFailsAtTheDrive) {
  attach(config(Medium::kDvdPlusR));
  EXPECT_EQ(init_dvd_erase(), E_FAIL);
  EXPECT_EQ(commands(0xA1).size(), 1u);
  close_device();
}

// Every command goes out with the CDB length of its opcode's group: a short
// MECHANISM STATUS (a group 5, 12-byte command) never reaches a SATA drive.
TEST_F(RecordingTest, EveryCommandCarriesTheCdbLengthOfItsOpcodeGroup) {
  AcceleratedClock fast(1000);
  test::ClockScope scope(time_, fast);
  attach(config(Medium::kCdRw));
  EXPECT_TRUE(drive_->ejectable());
  EXPECT_EQ(drive_->disc_capacity().hr, S_OK);
  EXPECT_EQ(drive_->refresh_speed_list(), S_OK);
  ASSERT_EQ(init_dvd_write(40, false, true), S_OK);
  ASSERT_EQ(record(40), S_OK);
  EXPECT_EQ(link().flush_dvd_cache().hr, S_OK);
  EXPECT_EQ(link().close_dvd_track(1).hr, S_OK);
  EXPECT_EQ(link().close_dvd_session(1).hr, S_OK);
  EXPECT_EQ(link().eject_disc(), S_OK);
  close_device();
  std::vector<vdrive::LoggedCommand> log = writer_->command_log();
  ASSERT_FALSE(log.empty());
  for (const vdrive::LoggedCommand& c : log) {
    ASSERT_FALSE(c.cdb.empty());
    EXPECT_EQ(c.cdb.size(), mmc::cdb_length(c.cdb[0])) << std::hex << int{c.cdb[0]};
    EXPECT_TRUE(c.sent) << std::hex << int{c.cdb[0]};
  }
}

TEST_F(RecordingTest, NothingIsPreparedOrErasedAfterACancelRequest) {
  attach(config(Medium::kCdRw));
  host_.stop = StopLevel::kCancelRequested;
  EXPECT_EQ(init_dvd_write(1000, false, true), E_ABORT);
  EXPECT_EQ(init_dvd_erase(), E_ABORT);
  EXPECT_FALSE(link().device_open());
  EXPECT_TRUE(writer_->command_log().empty());
}

TEST_F(RecordingTest, TestWriteIsRefusedBeforeAnythingOnDiscsThatCannotSimulateIt) {
  for (Medium m : {Medium::kDvdPlusRw, Medium::kDvdPlusR, Medium::kDvdPlusRDl, Medium::kDvdRam,
                   Medium::kDvdRwRo}) {
    SCOPED_TRACE(vdrive::medium_name(m));
    attach(config(m));
    EXPECT_EQ(init_dvd_write(1000, /*test_mode=*/true, false), E_FAIL);
    EXPECT_EQ(opcodes(), (std::vector<std::uint8_t>{0x12, 0x46}));
    close_device();
    writers_.remove_all();
  }
}

TEST_F(RecordingTest, ARefusedCommandNamesItselfToTheTrace) {
  attach(config(Medium::kDvdPlusR));
  writer_->fail_command(0x55, 0x05, 0x26, 0x00);
  std::vector<std::string> reasons;
  {
    CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
    EXPECT_EQ(init_dvd_write(1000, false, false), E_FAIL);
  }
  close_device();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], "init_dvd_write: command 55h ended with status 02h, sense 5/26/00");
}

// A disc taken out (NOT READY, MEDIUM NOT PRESENT) ends the step that meets
// it with its own code, cancelled or not: only a busy drive (2/04/xx) is
// asked again.
TEST_F(RecordingTest, ADiscThatGoesAwayEndsEachStep) {
  constexpr HRESULT kNoDisc = HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE);
  struct Case {
    const char* what;
    StopLevel stop;
    HRESULT (*step)(DriveLink&, RecordingSession&);
    std::uint8_t opcode;  // the command that meets the open tray
  };
  const Case cases[] = {
      {"track close", StopLevel::kRun,
       [](DriveLink& d, RecordingSession&) { return d.close_dvd_track(1).hr; }, 0x5B},
      {"session close after a cancel", StopLevel::kCancelRequested,
       [](DriveLink& d, RecordingSession&) { return d.close_dvd_session(0).hr; }, 0x5B},
      {"write", StopLevel::kRun, [](DriveLink&, RecordingSession& s) { return s.write(32, 16); },
       0x2A},
      {"wait for the cache", StopLevel::kRun,
       [](DriveLink& d, RecordingSession&) { return d.wait_drive_idle(true); }, 0x00},
      {"wait after a cancel", StopLevel::kCancelRequested,
       [](DriveLink& d, RecordingSession&) { return d.wait_drive_idle(false); }, 0x00},
      {"wait for the format", StopLevel::kCancelRequested,
       [](DriveLink& d, RecordingSession&) { return d.wait_format_ready(); }, 0x51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(config(Medium::kCdR));
    ASSERT_EQ(init_dvd_write(32, false, false), S_OK);
    ASSERT_EQ(record(32), S_OK);
    writer_->open_tray();
    writer_->clear_command_log();
    host_.stop = c.stop;
    std::vector<std::string> reasons;
    {
      CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
      EXPECT_EQ(c.step(link(), *session_), kNoDisc);
    }
    EXPECT_EQ(commands(c.opcode).size(), 1u);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("found no disc in the drive (sense 2/3A/02)"), std::string::npos)
        << reasons[0];
    host_.stop = StopLevel::kRun;
    close_device();
    writers_.remove_all();
  }
}

// The wait for the last closing command outlasts a cancel, but not the
// disc's going: the tray opens while the drive closes the session.
TEST_F(RecordingTest, TheWaitForTheLastClosingCommandEndsWhenTheDiscGoes) {
  vdrive::VirtualWriterConfig cfg = config(Medium::kCdR);
  cfg.time_factor = 1;
  attach(cfg);
  ASSERT_EQ(init_dvd_write(32, false, false), S_OK);
  ASSERT_EQ(record(32), S_OK);
  drive_->set_command_trace([this](std::string_view tag, std::span<const std::uint8_t>) {
    if (tag != "close_dvd_session" || host_.stop.load() != StopLevel::kRun) return;
    host_.stop = StopLevel::kCancelRequested;
    writer_->open_tray_at(0x00, 2);
  });
  EXPECT_EQ(session_->close(), HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE));
  drive_->set_command_trace(nullptr);
  close_device();
}

// After a cancelled erase the drive blanks on: the session close is sent
// again at the pace of the wait for a busy drive, and the wait for a
// background format polls at that pace too.
TEST_F(RecordingTest, ClosingAfterACancelledErasePollsAtTheIdleWaitsPace) {
  vdrive::VirtualWriterConfig cfg = config(Medium::kCdRw);
  cfg.state = DiscState::kComplete;
  cfg.time_factor = 1;  // the minimal blank keeps the drive busy 20 s
  attach(cfg);
  ASSERT_EQ(init_dvd_erase(), S_OK);
  host_.stop = StopLevel::kCancelRequested;
  const std::uint32_t start = clock_.now.load();
  // The drive took the close once it had blanked; the wait after it ends at
  // the cancel.
  const StepResult closed = link().close_dvd_session(0);
  EXPECT_EQ(closed.hr, E_ABORT);
  EXPECT_TRUE(closed.accepted);
  const std::uint32_t busy = clock_.now.load() - start;
  EXPECT_GE(busy, 20000u);
  // Sent once, then once for every 500 ms the drive stayed busy.
  EXPECT_EQ(commands(0x5B).size(), busy / 500 + 1);
  close_device();

  writers_.remove_all();
  vdrive::VirtualWriterConfig plus = config(Medium::kDvdPlusRw);
  plus.time_factor = 1;  // a background format of 60 s
  attach(plus);
  host_.stop = StopLevel::kRun;
  ASSERT_EQ(init_dvd_erase(), S_OK);
  writer_->clear_command_log();
  const std::uint32_t format_start = clock_.now.load();
  EXPECT_EQ(link().wait_format_ready(), S_OK);
  const std::uint32_t formatting = clock_.now.load() - format_start;
  EXPECT_GE(formatting, 60000u);
  EXPECT_EQ(commands(0x51).size(), formatting / 500 + 1);
  close_device();
}

// An image that does not fit is refused with the disk-full code before any
// command that changes the disc (FORMAT UNIT, MODE SELECT, RESERVE TRACK,
// WRITE): what it needs, in the 16-sector blocks every disc receives, is
// compared with what DiscCapacity gives.
TEST_F(RecordingTest, AnImageThatDoesNotFitIsRefusedBeforeTheDiscIsTouched) {
  struct Case {
    const char* what;
    Medium medium;
    std::optional<DiscState> state;
    std::uint32_t capacity;
    std::uint32_t image;
    bool test_mode;
    const char* reason;  // null: it fits
  };
  const Case cases[] = {
      {"CD-R", Medium::kCdR, std::nullopt, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"CD-R, test write", Medium::kCdR, std::nullopt, 1000, 1952, true,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"CD-R, the last buffer passes the end", Medium::kCdR, std::nullopt, 1000, 995, false,
       "the image needs 995 sectors (1008 as recorded in 16-sector blocks); the disc has 1000 "
       "free"},
      {"CD-R, to the last whole buffer", Medium::kCdR, std::nullopt, 1000, 992, false, nullptr},
      {"DVD-R", Medium::kDvdR, std::nullopt, 1008, 1008, false, nullptr},
      {"finalized DVD-R", Medium::kDvdR, DiscState::kComplete, 1008, 16, false,
       "the image needs 16 sectors; the disc has 0 free"},
      {"DVD+R", Medium::kDvdPlusR, std::nullopt, 4096, 4097, false,
       "the image needs 4097 sectors (4112 as recorded in 16-sector blocks); the disc has 4096 "
       "free"},
      {"DVD+RW", Medium::kDvdPlusRw, DiscState::kComplete, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"DVD-RAM", Medium::kDvdRam, std::nullopt, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"DVD-RAM that holds it", Medium::kDvdRam, std::nullopt, 4096, 4096, false, nullptr},
      {"restricted-overwrite DVD-RW", Medium::kDvdRwRo, std::nullopt, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"BD-R", Medium::kBdR, std::nullopt, 4096, 4097, false,
       "the image needs 4097 sectors (4112 as recorded in 16-sector blocks); the disc has 4096 "
       "free"},
      {"BD-R that holds it", Medium::kBdR, std::nullopt, 4096, 4096, false, nullptr},
      // Room before the format it needs: what that format gives.
      {"blank BD-RE", Medium::kBdRe, std::nullopt, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
      {"formatted BD-RE", Medium::kBdRe, DiscState::kComplete, 1000, 1952, false,
       "the image needs 1952 sectors; the disc has 1000 free"},
  };
  const std::uint8_t changes[] = {0x04, 0x55, 0x53, 0x2A, 0x5B, 0xA1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg = config(c.medium);
    cfg.state = c.state;
    cfg.capacity = c.capacity;
    attach(cfg);
    std::vector<std::string> reasons;
    HRESULT hr;
    {
      CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
      hr = init_dvd_write(c.image, c.test_mode, true);
    }
    if (c.reason == nullptr) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(reasons.empty());
    } else {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
      EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
      for (std::uint8_t op : changes) EXPECT_TRUE(commands(op).empty()) << int{op};
      EXPECT_EQ(writer_->disc_state(), c.state.value_or(DiscState::kBlank));
    }
    close_device();
    writers_.remove_all();
  }
}

// Whichever step meets a drive without its disc, the job ends with the one
// code for it, and a reason; the format capacities of no disc are no room.
TEST_F(RecordingTest, EveryStepGivesTheNoMediaCodeWhenTheDiscIsGone) {
  constexpr HRESULT kNoDisc = HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE);
  enum class Step { kPrepare, kFlush, kErase };
  struct Case {
    const char* what;
    Medium medium;
    Step step;
    std::uint8_t opcode;
    bool open_tray;  // the tray opens as the command arrives; else 2/3A/02 for it
  };
  const Case cases[] = {
      {"GET CONFIGURATION", Medium::kCdR, Step::kPrepare, 0x46, false},
      {"READ DISC INFORMATION", Medium::kCdR, Step::kPrepare, 0x51, true},
      {"READ TRACK INFORMATION", Medium::kCdR, Step::kPrepare, 0x52, true},
      {"MODE SENSE", Medium::kCdR, Step::kPrepare, 0x5A, false},
      {"SET CD SPEED", Medium::kCdR, Step::kPrepare, 0xBB, false},
      {"MODE SELECT", Medium::kCdR, Step::kPrepare, 0x55, true},
      {"RESERVE TRACK", Medium::kDvdR, Step::kPrepare, 0x53, true},
      {"FORMAT UNIT of a DVD+RW", Medium::kDvdPlusRw, Step::kPrepare, 0x04, true},
      {"READ FORMAT CAPACITIES of a BD-RE", Medium::kBdRe, Step::kPrepare, 0x23, true},
      {"SYNCHRONIZE CACHE", Medium::kCdR, Step::kFlush, 0x35, true},
      {"BLANK", Medium::kCdRw, Step::kErase, 0xA1, true},
      {"FORMAT UNIT of an erase", Medium::kDvdPlusRw, Step::kErase, 0x04, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg = config(c.medium);
    if (c.step == Step::kErase) cfg.state = DiscState::kComplete;
    attach(cfg);
    if (c.step == Step::kFlush) {
      ASSERT_EQ(init_dvd_write(32, false, false), S_OK);
      ASSERT_EQ(record(32), S_OK);
    }
    if (c.open_tray) {
      writer_->open_tray_at(c.opcode);
    } else {
      writer_->fail_command(c.opcode, 0x02, 0x3A, 0x02);
    }
    std::vector<std::string> reasons;
    HRESULT hr = S_OK;
    {
      CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
      switch (c.step) {
        case Step::kPrepare:
          hr = init_dvd_write(32, false, true);
          break;
        case Step::kFlush:
          hr = link().flush_dvd_cache().hr;
          break;
        case Step::kErase:
          hr = init_dvd_erase();
          break;
      }
    }
    EXPECT_EQ(hr, kNoDisc);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("found no disc in the drive"), std::string::npos) << reasons[0];
    close_device();
    writers_.remove_all();
  }
}

// A DVD+RW whose drive lists no full format cannot tell its room: that is
// not a full disc.
TEST_F(RecordingTest, ADiscWhoseCapacityIsNotReportedIsNotCalledFull) {
  attach(config(Medium::kDvdPlusRw));
  // The current/maximum descriptor alone.
  writer_->set_reply(0x23, {0, 0, 0, 8, 0x00, 0x22, 0x22, 0x22, 0x02, 0, 0x08, 0});
  std::vector<std::string> reasons;
  HRESULT hr;
  {
    CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
    hr = init_dvd_write(32, false, false);
  }
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(reasons,
            std::vector<std::string>{"init_dvd_write: the drive reports no capacity for the disc"});
  EXPECT_TRUE(commands(0x04).empty());
  close_device();
}

// The tray is locked from the first command that changes the disc until the
// job lets the drive go, on every way out: a complete recording, a failed
// preparation, the job's own eject. A refusal before any change locks
// nothing.
TEST_F(RecordingTest, AJobLocksTheTrayUntilItLetsTheDriveGo) {
  const std::vector<std::uint8_t> prevent = cdb(6, {0x1E, 0, 0, 0, 0x01});
  const std::vector<std::uint8_t> allow = cdb(6, {0x1E});
  auto eject_elsewhere = [&] {
    devices::DeviceHandle other;
    EXPECT_EQ(other.open(writers_, writer_->device_path(), false), 0u);
    std::uint8_t request[scsi::kDataOffset] = {};
    scsi::encode_data_in_request(mmc::start_stop_unit(true, false).bytes(), 0, 10, request);
    request[scsi::kOffDataIn] = scsi::SCSI_IOCTL_DATA_OUT;
    EXPECT_TRUE(other.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, request, sizeof request,
                                      request, sizeof request, nullptr));
    return request[scsi::kOffScsiStatus];
  };
  struct Case {
    const char* what;
    Medium medium;
    std::optional<std::uint8_t> failing;  // the command that fails, after the lock
    bool ejects;                          // the job ejects at its end
  } cases[] = {
      {"recorded", Medium::kDvdPlusR, std::nullopt, false},
      {"recorded and ejected", Medium::kCdR, std::nullopt, true},
      {"write parameters refused", Medium::kDvdR, std::uint8_t{0x55}, false},
      {"format refused", Medium::kDvdPlusRw, std::uint8_t{0x04}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(config(c.medium));
    if (c.failing) writer_->fail_command(*c.failing, 0x05, 0x24, 0x00);
    const HRESULT prepared = init_dvd_write(32, false, true);
    EXPECT_EQ(SUCCEEDED(prepared), !c.failing);
    ASSERT_EQ(commands(0x1E).size(), 1u);
    EXPECT_EQ(commands(0x1E)[0].cdb, prevent);
    // Before the lock only questions went to the drive.
    for (const std::vector<std::uint8_t>& sent : cdbs()) {
      if (sent[0] == 0x1E) break;
      EXPECT_TRUE(sent[0] == 0x12 || sent[0] == 0x46 || sent[0] == 0x51 || sent[0] == 0x52 ||
                  sent[0] == 0x23)
          << std::hex << int{sent[0]};
    }
    EXPECT_EQ(eject_elsewhere(), 0x02);  // CHECK CONDITION, 5/53/02
    EXPECT_FALSE(writer_->tray_open());
    if (SUCCEEDED(prepared)) {
      ASSERT_EQ(record(32), S_OK);
      ASSERT_EQ(session_->close(), S_OK);
    }
    writer_->clear_command_log();
    if (c.ejects) {
      EXPECT_EQ(link().eject_disc(), S_OK);
      EXPECT_EQ(cdbs().at(0), allow);
      EXPECT_EQ(cdbs().at(1)[0], 0x1B);
      EXPECT_TRUE(writer_->tray_open());
    }
    close_device();
    EXPECT_EQ(commands(0x1E).size(), 1u);
    EXPECT_EQ(commands(0x1E).back().cdb, allow);
    if (!c.ejects) {
      EXPECT_EQ(eject_elsewhere(), 0x00);
      EXPECT_TRUE(writer_->tray_open());
    }
    writers_.remove_all();
  }

  // A test write the disc cannot take is refused before anything changes it.
  attach(config(Medium::kDvdPlusRw));
  EXPECT_TRUE(FAILED(init_dvd_write(32, true, true)));
  close_device();
  EXPECT_TRUE(commands(0x1E).empty());
  writers_.remove_all();

  // A drive that keeps no lock (it refuses the command) records all the
  // same; nothing is allowed that was not prevented, and the refusal is
  // not the job's failure.
  attach(config(Medium::kCdR));
  writer_->fail_command(0x1E, 0x05, 0x20, 0x00);
  EXPECT_EQ(init_dvd_write(32, false, true), S_OK);
  EXPECT_FALSE(drive_->last_failed_command().has_value());
  ASSERT_EQ(record(32), S_OK);
  EXPECT_EQ(session_->close(), S_OK);
  close_device();
  EXPECT_EQ(commands(0x1E).size(), 1u);
}

// Another owner's eject and load of a drive that a job holds are refused
// as busy, in words, before anything is sent; the job goes on.
TEST_F(RecordingTest, TheTrayOfADriveAJobHoldsIsRefusedToOtherOwners) {
  attach(config(Medium::kCdR));
  FakeHost other_host;
  DriveControl other(other_host, writers_, time_);
  ASSERT_EQ(other.refresh_drive_list(), S_OK);
  ASSERT_EQ(other.select_drive(index_), S_OK);
  EXPECT_EQ(other.check_drive_free(), S_OK);
  ASSERT_EQ(init_dvd_write(32, false, true), S_OK);
  writer_->clear_command_log();
  for (auto tray : {&DriveControl::eject_tray, &DriveControl::load_tray}) {
    std::vector<std::string> reasons;
    HRESULT hr;
    {
      CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
      hr = (other.*tray)();
    }
    EXPECT_EQ(hr, kBusy);
    EXPECT_EQ(reasons, std::vector<std::string>{"drive " + std::to_string(index_) +
                                                " is in use by another job (of this or another "
                                                "program)"});
  }
  EXPECT_EQ(other.check_drive_free(), kBusy);
  EXPECT_TRUE(writer_->command_log().empty());
  ASSERT_EQ(record(32), S_OK);
  ASSERT_EQ(session_->close(), S_OK);
  close_device();
  EXPECT_EQ(other.check_drive_free(), S_OK);
  EXPECT_EQ(other.eject_tray(), S_OK);
  EXPECT_TRUE(writer_->tray_open());
}

}  // namespace
}  // namespace viz::drive::testing
