// What the selected drive holds and what can be done with it, and the tray.
#include <algorithm>

#include "drive/disc_types.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::DiscState;
using vdrive::Medium;
using vdrive::WriterModel;

// Puts a virtual writer with a chosen medium, state and tray into the drive layer and asks
// DriveControl what is in it and what can be done with it. The yes-or-no questions and disc_type()
// have no error channel, so a failed command shows as false or -1; disc_capacity() and the tray
// commands return an HRESULT. Faults and canned replies are set after attach(), which would
// otherwise meet them while listing the drive. The command log then shows which source an answer
// came from. Table tests remove the writer at the end of each round, so that the next attach()
// starts with its own.
class MediaTest : public DriveTest {
 protected:
  // unique_ptr has no ->* operator, so the member pointer is applied to the raw pointer.
  bool ask(bool (DriveControl::*member)()) { return (drive_.get()->*member)(); }
  std::int32_t disc_type() { return drive_->disc_type(); }
};

constexpr bool T = true;
constexpr bool F = false;

struct MediaCase {
  const char* what;
  Medium medium;
  // Without a value for a pressed disc, which has no recording state to choose.
  std::optional<DiscState> state;
  std::int32_t type;
  bool writeable, test_writeable, eraseable;
  // Signed and wider than the 32-bit sector count, so that -1 cannot be mistaken for a capacity.
  std::int64_t capacity;  // -1: the medium's full capacity
};

TEST_F(MediaTest, AnswersPerMedium) {
  // Writeable and eraseable are independent. A written CD-RW must be erased first and has capacity
  // 0, while a used DVD+RW is both at once and keeps its full capacity. A blank DVD+RW is not
  // eraseable, yet a blank DVD-RAM is. Test writing is offered for the blank CD-R, CD-RW and
  // DVD-R, not for the plus and overwritable media.
  const MediaCase cases[] = {
      {"blank CD-R", Medium::kCdR, DiscState::kBlank, 2, T, T, F, -1},
      {"written CD-R", Medium::kCdR, DiscState::kComplete, 2, F, F, F, 0},
      {"blank CD-RW", Medium::kCdRw, DiscState::kBlank, 3, T, T, F, -1},
      {"written CD-RW", Medium::kCdRw, DiscState::kComplete, 3, F, F, T, 0},
      {"blank DVD-R", Medium::kDvdR, DiscState::kBlank, 5, T, T, F, -1},
      {"finalized DVD-R", Medium::kDvdR, DiscState::kComplete, 5, F, F, F, 0},
      {"blank DVD+R", Medium::kDvdPlusR, DiscState::kBlank, 9, T, F, F, -1},
      {"used DVD+RW", Medium::kDvdPlusRw, DiscState::kComplete, 8, T, F, T, -1},
      {"pressed DVD-ROM", Medium::kDvdRom, std::nullopt, 4, F, F, F, 0},
      // Recorded over in place: their disc status reads complete, yet they
      // are writeable, with their formatted capacity.
      {"blank DVD+RW", Medium::kDvdPlusRw, DiscState::kBlank, 8, T, F, F, -1},
      {"blank DVD-RAM", Medium::kDvdRam, DiscState::kBlank, 7, T, F, T, -1},
      {"used DVD-RAM", Medium::kDvdRam, DiscState::kComplete, 7, T, F, T, -1},
      {"restricted-overwrite DVD-RW", Medium::kDvdRwRo, DiscState::kBlank, 6, T, F, T, -1},
  };
  for (const MediaCase& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg = config(c.medium);
    cfg.state = c.state;
    attach(cfg);
    EXPECT_EQ(disc_type(), c.type);
    EXPECT_EQ(ask(&DriveControl::writeable), c.writeable);
    EXPECT_EQ(ask(&DriveControl::test_writeable), c.test_writeable);
    EXPECT_EQ(ask(&DriveControl::eraseable), c.eraseable);
    Result<std::uint32_t> capacity = drive_->disc_capacity();
    // A full disc is a successful answer of 0 sectors. Failure is kept for a drive without a disc,
    // see EmptyDrive.
    EXPECT_EQ(capacity.hr, S_OK);
    const std::uint32_t expected =
        c.capacity == -1 ? static_cast<std::uint32_t>(vdrive::medium_capacity(c.medium))
                         : static_cast<std::uint32_t>(c.capacity);
    EXPECT_EQ(capacity.value, expected);
    EXPECT_EQ(ask(&DriveControl::ejectable), T);
    EXPECT_EQ(ask(&DriveControl::loadable), F);
    // The questions open the device themselves and must have closed it again.
    EXPECT_FALSE(link().device_open());
    writers_.remove_all();
  }
}

TEST_F(MediaTest, EmptyDrive) {
  attach(config(Medium::kNone));
  writer_->clear_command_log();
  EXPECT_EQ(disc_type(), -1);
  // TEST UNIT READY ends with CHECK CONDITION: the profile is not read.
  EXPECT_TRUE(commands(0x46).empty());
  EXPECT_EQ(ask(&DriveControl::writeable), F);
  EXPECT_EQ(ask(&DriveControl::eraseable), F);
  Result<std::uint32_t> capacity = drive_->disc_capacity();
  // The value is 0 as for a full disc, so a caller has to look at hr to tell the two apart.
  EXPECT_EQ(capacity.hr, E_FAIL);
  EXPECT_EQ(capacity.value, 0u);
}

TEST_F(MediaTest, OpenTrayCanBeLoadedNotEjected) {
  vdrive::VirtualWriterConfig cfg = config(Medium::kDvdPlusR);
  cfg.tray_open = true;
  attach(cfg);
  // The writer does hold a DVD+R, but with the tray out it counts as no disc.
  EXPECT_EQ(disc_type(), -1);
  EXPECT_EQ(ask(&DriveControl::ejectable), F);
  EXPECT_EQ(ask(&DriveControl::loadable), T);
}

TEST_F(MediaTest, MediumNotPresentCountsAsAnOpenDoor) {
  attach(config(Medium::kDvdPlusR));
  // The tray is in fact closed. Sense 02/3A/00 on MECHANISM STATUS alone makes it count as open.
  // The last argument 0 keeps the fault in place for both questions.
  writer_->fail_command(0xBD, 0x02, 0x3A, 0x00, 0);
  EXPECT_EQ(ask(&DriveControl::ejectable), F);
  EXPECT_EQ(ask(&DriveControl::loadable), T);
  writer_->clear_faults();
  // INVALID FIELD tells nothing about the door, so neither action is offered. It differs from
  // 20/00, an unknown command, which leads on to the other sources.
  writer_->fail_command(0xBD, 0x05, 0x24, 0x00, 0);
  EXPECT_EQ(ask(&DriveControl::ejectable), F);
  EXPECT_EQ(ask(&DriveControl::loadable), F);
}

// A drive that does not know MECHANISM STATUS (ILLEGAL REQUEST 20/00) still
// moves its tray: the door state comes from TEST UNIT READY's sense, and
// when that does not tell, from the media event status.
TEST_F(MediaTest, DoorStateWithoutMechanismStatus) {
  struct Case {
    const char* what;
    Medium medium;
    bool tray_open;
    bool tur_without_tray_state;  // TEST UNIT READY answers 02/3A/00
    bool ejectable;
    bool loadable;
  };
  // Additional sense 3A/01 and 3A/02 name the tray as closed or open, and a ready drive counts as
  // closed. The last two rows take that detail away with 3A/00, so that the media event status has
  // to decide.
  const Case cases[] = {
      {"disc in, ready", Medium::kDvdPlusR, false, false, T, F},
      {"empty, tray closed (3A/01)", Medium::kNone, false, false, T, F},
      {"empty, tray open (3A/02)", Medium::kNone, true, false, F, T},
      {"disc in, tray open (3A/02)", Medium::kDvdPlusR, true, false, F, T},
      {"media event: tray closed", Medium::kNone, false, true, T, F},
      {"media event: tray open", Medium::kNone, true, true, F, T},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg = config(c.medium);
    cfg.tray_open = c.tray_open;
    cfg.mechanism_status = false;
    attach(cfg);
    if (c.tur_without_tray_state) writer_->fail_command(0x00, 0x02, 0x3A, 0x00, 0);
    EXPECT_EQ(ask(&DriveControl::ejectable), c.ejectable);
    EXPECT_EQ(ask(&DriveControl::loadable), c.loadable);
    // MECHANISM STATUS is still asked first.
    auto log = writer_->command_log();
    // Opening the device sends INQUIRY (12h) first; it is skipped to reach the first command of
    // the question itself.
    auto first = std::find_if(log.begin(), log.end(),
                              [](const vdrive::LoggedCommand& l) { return l.cdb[0] != 0x12; });
    ASSERT_NE(first, log.end());
    EXPECT_EQ(first->cdb[0], 0xBD);
    writers_.remove_all();
  }
}

TEST_F(MediaTest, RefusedMechanismStatusWithoutAnyTrayStateIsAFailure) {
  vdrive::VirtualWriterConfig cfg = config(Medium::kNone);
  cfg.mechanism_status = false;
  attach(cfg);
  // Both fallbacks are taken away: TEST UNIT READY says no medium without a tray state, and GET
  // EVENT STATUS (4Ah) is refused. With the door unknown, both answers are false, though the tray
  // is closed.
  writer_->fail_command(0x00, 0x02, 0x3A, 0x00, 0);
  writer_->fail_command(0x4A, 0x05, 0x24, 0x00, 0);
  EXPECT_EQ(ask(&DriveControl::ejectable), F);
  EXPECT_EQ(ask(&DriveControl::loadable), F);
}

TEST_F(MediaTest, OnlyATrayThatEjectsIsLoadable) {
  struct Case {
    std::uint8_t mechanism;
    bool can_eject;
    bool loadable;
  };
  // Mechanism 1 is a tray, 0 a caddy and 2 a pop-up. The door is open in all four rows, so an open
  // door is not enough: the mechanism has to be a tray and the drive has to report that it can
  // eject.
  const Case cases[] = {{1, true, T}, {0, true, F}, {2, true, F}, {1, false, F}};
  for (const Case& k : cases) {
    vdrive::VirtualWriterConfig cfg = config(Medium::kDvdPlusR);
    cfg.tray_open = true;
    cfg.mechanism = k.mechanism;
    cfg.can_eject = k.can_eject;
    attach(cfg);
    EXPECT_EQ(ask(&DriveControl::loadable), k.loadable) << int{k.mechanism};
    writers_.remove_all();
  }
}

TEST_F(MediaTest, InspectionCommandsByteForByte) {
  attach(config(Medium::kCdR));
  Result<std::uint32_t> capacity = drive_->disc_capacity();
  ASSERT_EQ(capacity.hr, S_OK);
  drive_->ejectable();
  // Each question opens the device anew, hence two INQUIRYs. The capacity of a blank CD-R takes
  // the profile (46h), the disc information (51h) and the track information (52h). ejectable()
  // takes the door state (BDh) and then the capabilities page (5Ah). Each command asks for C0h =
  // 192 bytes.
  EXPECT_EQ(cdbs(), (std::vector<std::vector<std::uint8_t>>{
                        cdb(6, {0x12, 0, 0, 0, 0xC0, 0}),
                        cdb(10, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 0xC0, 0}),
                        cdb(10, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}),
                        cdb(10, {0x52, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}),
                        cdb(6, {0x12, 0, 0, 0, 0xC0, 0}),
                        cdb(12, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0}),
                        cdb(10, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 0xC0, 0}),
                    }));
}

TEST_F(MediaTest, PlusRwCapacityComesFromTheFullFormatDescriptor) {
  attach(config(Medium::kDvdPlusRw));
  // Format capacities without a type 26h descriptor.
  std::vector<std::uint8_t> reply = {0,    0, 0,    16,   0x00, 0x23, 0x05, 0x40, 0x02, 0,
                                     0x08, 0, 0x00, 0x23, 0x05, 0x40, 0x00, 0,    0x08, 0};
  writer_->set_reply(0x23, reply);
  Result<std::uint32_t> capacity = drive_->disc_capacity();
  EXPECT_EQ(capacity.hr, S_OK);
  // Both descriptors give 230540h blocks, but neither is of type 26h (98h in byte 4, whose upper
  // six bits hold the type). The result is 0 with S_OK, not the number from another descriptor.
  EXPECT_EQ(capacity.value, 0u);
  EXPECT_EQ(commands(0x23).at(0).cdb, cdb(10, {0x23, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}));
  // READ TRACK INFORMATION, the source for a blank CD-R, is not used as a substitute.
  EXPECT_TRUE(commands(0x52).empty());
}

// DVD-RAM and a restricted-overwrite DVD-RW keep the format they have: the
// current/maximum descriptor gives the capacity when it describes formatted
// media.
TEST_F(MediaTest, OverwritableCapacityIsTheFormattedCapacity) {
  struct Case {
    const char* what;
    Medium medium;
    std::uint8_t descriptor_type;  // byte 4 bits 1-0
    std::uint32_t capacity;
  };
  // Type 2 is formatted media, 1 unformatted and 3 no medium. Only type 2 lets the block count
  // 123456h through; the others give 0 with S_OK.
  const Case cases[] = {
      {"formatted DVD-RAM", Medium::kDvdRam, 0x02, 0x123456},
      {"unformatted DVD-RAM", Medium::kDvdRam, 0x01, 0},
      {"restricted-overwrite DVD-RW", Medium::kDvdRwRo, 0x02, 0x123456},
      {"no medium described", Medium::kDvdRwRo, 0x03, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(config(c.medium));
    // The current/maximum descriptor, then one formattable descriptor.
    writer_->set_reply(
        0x23, {0,    0,    0,    16,   0x00, 0x12, 0x34, 0x56, c.descriptor_type, 0, 0x08, 0,
               0x00, 0x22, 0x22, 0x22, 0x00, 0,    0x08, 0});
    Result<std::uint32_t> capacity = drive_->disc_capacity();
    EXPECT_EQ(capacity.hr, S_OK);
    // The second descriptor's 222222h must not appear: it is a size the disc could be formatted
    // to, not the one it has.
    EXPECT_EQ(capacity.value, c.capacity);
    EXPECT_EQ(commands(0x23).at(0).cdb, cdb(10, {0x23, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}));
    EXPECT_TRUE(commands(0x52).empty());
    writers_.remove_all();
  }
  // A drive that refuses READ FORMAT CAPACITIES: READ CAPACITY's last
  // block + 1.
  attach(config(Medium::kDvdRam));
  // 05/20/00 is INVALID COMMAND OPERATION CODE, the answer of a drive that does not know the
  // command.
  writer_->fail_command(0x23, 0x05, 0x20, 0x00);
  Result<std::uint32_t> capacity = drive_->disc_capacity();
  EXPECT_EQ(capacity.hr, S_OK);
  EXPECT_EQ(capacity.value, static_cast<std::uint32_t>(vdrive::medium_capacity(Medium::kDvdRam)));
  ASSERT_EQ(commands(0x25).size(), 1u);
  EXPECT_EQ(commands(0x25)[0].cdb, cdb(10, {0x25}));
  // The reply is eight bytes: the last block's address and the block length. The address counts
  // from 0, hence the one added to get the capacity.
  EXPECT_EQ(commands(0x25)[0].data_length, 8u);
}

TEST_F(MediaTest, CdDriveWithoutGetConfiguration) {
  struct Case {
    Medium medium;
    std::optional<DiscState> state;
    std::int32_t type;
  };
  // The type comes from the disc information here. A finished CD-R is told as type 1, unlike with
  // GET CONFIGURATION, where it stays 2. A CD-RW is type 3 in either state.
  const Case cases[] = {
      {Medium::kCdR, DiscState::kBlank, 2},
      {Medium::kCdR, DiscState::kComplete, 1},
      {Medium::kCdRw, DiscState::kBlank, 3},
      {Medium::kCdRw, DiscState::kComplete, 3},
  };
  for (const Case& k : cases) {
    vdrive::VirtualWriterConfig cfg = config(k.medium);
    cfg.state = k.state;
    cfg.model = WriterModel::kCdWriter;
    cfg.get_configuration = false;
    attach(cfg);
    EXPECT_EQ(disc_type(), k.type);
    // The drive is known not to support the command, so it is not even tried.
    EXPECT_TRUE(commands(0x46).empty());
    writers_.remove_all();
  }
  vdrive::VirtualWriterConfig cfg = config(Medium::kCdR);
  cfg.model = WriterModel::kCdWriter;
  cfg.get_configuration = false;
  attach(cfg);
  // Without the disc information there is no other source for the type, so an unreadable disc
  // counts as none.
  writer_->fail_command(0x51, 0x03, 0x11, 0x00, 0);
  EXPECT_EQ(disc_type(), -1);
}

TEST_F(MediaTest, TrayCommands) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(drive_->eject_tray(), S_OK);
  // Byte 1 set to 01h asks for an answer before the movement ends. In byte 4, 02h moves the tray
  // out and 03h, with the start bit added, draws it in.
  EXPECT_EQ(commands(0x1B).at(0).cdb, cdb(6, {0x1B, 0x01, 0x00, 0x00, 0x02, 0x00}));
  writer_->clear_command_log();
  ASSERT_EQ(drive_->load_tray(), S_OK);
  EXPECT_EQ(commands(0x1B).at(0).cdb, cdb(6, {0x1B, 0x01, 0x00, 0x00, 0x03, 0x00}));
  EXPECT_FALSE(link().device_open());
  // 05/53/02 is MEDIUM REMOVAL PREVENTED; the refusal reaches the caller as E_FAIL.
  writer_->fail_command(0x1B, 0x05, 0x53, 0x02);
  EXPECT_EQ(drive_->eject_tray(), E_FAIL);
  // With no drive selected the tray commands fail in the same way.
  ASSERT_EQ(drive_->select_drive(-1), S_OK);
  EXPECT_EQ(drive_->eject_tray(), E_FAIL);
}

TEST_F(MediaTest, NothingTouchesTheDriveWhileAJobRuns) {
  attach(config(Medium::kDvdPlusR));
  // Has to run before the job starts: it reads the profile that disc_type() falls back on below.
  ASSERT_EQ(disc_type(), 9);
  host_.job = true;
  writer_->clear_command_log();
  EXPECT_EQ(disc_type(), 9);  // from the profile last read
  // The same blank DVD+R is writeable when no job runs. During a job false means not now, and the
  // empty log shows that it was answered without a command.
  EXPECT_EQ(ask(&DriveControl::writeable), F);
  EXPECT_EQ(ask(&DriveControl::loadable), F);
  EXPECT_EQ(ask(&DriveControl::ejectable), F);
  EXPECT_TRUE(writer_->command_log().empty());
}

}  // namespace
}  // namespace viz::drive::testing
