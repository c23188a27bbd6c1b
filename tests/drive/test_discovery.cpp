// Listing the writer drives, selecting one, and the disc type vocabulary.
#include <functional>

#include "drive/disc_types.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;
using vdrive::WriterModel;

// Builds a drive list over a virtual writer and checks what DriveControl records about it and how
// its index is treated afterwards. Most tests start with attach(), which adds the writer,
// refreshes the list, looks the writer up by path, selects it and clears the command log. They
// then change the writer's replies or faults, refresh or select again, and compare the new answers
// and the logged commands. index_ carries the writer's place between these steps and is never
// assumed to be 0. Tests that need a fault during the first refresh build drive_ themselves,
// because the fault must be set before DriveControl asks.
class DiscoveryTest : public DriveTest {
 protected:
  std::vector<std::int32_t> types_of(std::int32_t index) {
    // The list is empty for an index outside the range. The helper then records a failure and
    // returns no types, so the caller's comparison still runs instead of reading an absent value.
    std::optional<std::vector<std::int32_t>> types = drive_->drive_disc_types(index);
    EXPECT_TRUE(types.has_value());
    return types.value_or(std::vector<std::int32_t>{});
  }
};

TEST_F(DiscoveryTest, WriterIsListedWithNamePathAndTypes) {
  vdrive::VirtualWriterConfig c = config(Medium::kDvdPlusR);
  // Six profiles give five types: 0013h and 0014h are the two DVD-RW formats and both become type
  // 6. The expected list is ascending although the profiles are not.
  c.profiles = std::vector<std::uint16_t>{0x001A, 0x0010, 0x0009, 0x0014, 0x0013, 0x000A};
  attach(c);
  ASSERT_GE(index_, 0);
  EXPECT_EQ(drive_->drive_name(index_), writer_->product());  // trailing blanks kept
  EXPECT_EQ(types_of(index_), (std::vector<std::int32_t>{2, 3, 4, 6, 8}));
  EXPECT_EQ(drive_->current_drive(), index_);
}

TEST_F(DiscoveryTest, DiscoverySendsInquiryCapabilitiesAndConfiguration) {
  attach(config(Medium::kDvdPlusR));
  writer_->clear_command_log();
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  // The order is part of the check: INQUIRY, MODE SENSE(10) for page 2Ah, then GET CONFIGURATION
  // for the one feature 0000h, the profile list. Each asks for C0h = 192 bytes. A refresh does not
  // read the speeds again, even with the drive selected.
  EXPECT_EQ(cdbs(), (std::vector<std::vector<std::uint8_t>>{
                        cdb(6, {0x12, 0x00, 0x00, 0x00, 0xC0, 0x00}),
                        cdb(10, {0x5A, 0x08, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00}),
                        cdb(10, {0x46, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00}),
                    }));
}

TEST_F(DiscoveryTest, ReaderIsNotListed) {
  vdrive::VirtualWriterConfig c = config(Medium::kDvdRom);
  c.model = WriterModel::kDvdReader;
  attach(c);
  // attach() skips select_drive() when find_index() gives -1, so a writer that is left out does no
  // harm there.
  EXPECT_EQ(index_, -1);
}

TEST_F(DiscoveryTest, WithoutGetConfigurationCdTypesComeFromTheCapabilities) {
  struct Case {
    std::uint8_t read_caps;
    std::uint8_t write_caps;
    std::vector<std::int32_t> types;
  };
  // The low two bits of each byte are the CD-R and CD-RW ones. With 00h and 01h just CD-R writing
  // is left, which gives type 2 alone. 3Bh and 33h add DVD bits, yet the result stays at the CD
  // types 1, 2 and 3.
  const Case cases[] = {{0x03, 0x03, {1, 2, 3}}, {0x00, 0x01, {2}}, {0x3B, 0x33, {1, 2, 3}}};
  for (const Case& k : cases) {
    vdrive::VirtualWriterConfig c = config(Medium::kCdR);
    c.model = WriterModel::kCdWriter;
    c.get_configuration = false;
    c.read_caps = k.read_caps;
    c.write_caps = k.write_caps;
    attach(c);
    ASSERT_GE(index_, 0);
    EXPECT_EQ(types_of(index_), k.types);
    writers_.remove_all();
  }
}

TEST_F(DiscoveryTest, OverlongProfileListReadsWhatTheReplyHolds) {
  attach(config(Medium::kDvdPlusR));
  // A feature header and a Profile List whose additional length claims 63
  // descriptors; the 192 bytes hold 45, the last of them DVD+R DL.
  std::vector<std::uint8_t> reply(192, 0);
  // The data length leaves out its own four bytes: 192 - 4 = 188.
  reply[3] = 188;
  reply[7] = 0x1B;
  // 252 / 4 = 63 descriptors claimed, but from byte 12 on there is room for (192 - 12) / 4 = 45.
  // Believing the claim would read 72 bytes past the reply.
  reply[11] = 252;
  for (std::size_t i = 0; i < 45; ++i) reply[12 + 4 * i + 1] = 0x10;
  // The 45th descriptor ends at byte 191. Type 10 in the result shows that the list was read to
  // its very end, and the 44 equal DVD-ROM entries before it collapse into one type 4.
  reply[12 + 4 * 44 + 1] = 0x2B;
  writer_->set_reply(0x46, reply);
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  EXPECT_EQ(types_of(index_), (std::vector<std::int32_t>{4, 10}));
}

TEST_F(DiscoveryTest, NoDrives) {
  drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  // The machine's own drives may be listed, so the count need not be 0. What is checked is the
  // entry for no drive, -1, and the first index past the end.
  const std::int32_t count = drive_->drive_count();
  EXPECT_EQ(drive_->drive_name(-1), "None");
  EXPECT_EQ(drive_->drive_path(-1), "");
  EXPECT_FALSE(drive_->drive_name(count).has_value());
}

TEST_F(DiscoveryTest, IndexRules) {
  attach(config(Medium::kDvdPlusR));
  const std::int32_t count = drive_->drive_count();
  // -1 means no drive and is a valid index with an empty list. From -2 down and from count up
  // there is no value at all, and select_drive() refuses without touching the selection.
  EXPECT_EQ(drive_->drive_disc_types(-1), std::vector<std::int32_t>{});
  EXPECT_FALSE(drive_->drive_disc_types(count).has_value());
  EXPECT_FALSE(drive_->drive_disc_types(-2).has_value());
  EXPECT_FALSE(drive_->drive_path(count).has_value());
  EXPECT_EQ(drive_->select_drive(count), E_INVALIDARG);
  EXPECT_EQ(drive_->select_drive(-2), E_INVALIDARG);
  EXPECT_EQ(drive_->current_drive(), index_);
}

TEST_F(DiscoveryTest, ReselectingTheCurrentDriveChangesNothing) {
  attach(config(Medium::kDvdPlusR));
  writer_->clear_command_log();
  // S_FALSE tells the caller that nothing was done; the empty log shows that the speeds were not
  // read again.
  EXPECT_EQ(drive_->select_drive(index_), S_FALSE);
  EXPECT_TRUE(writer_->command_log().empty());
}

TEST_F(DiscoveryTest, SelectingADriveReadsItsSpeeds) {
  attach(config(Medium::kDvdPlusR));
  // Deselecting first is needed: selecting the current drive again would return S_FALSE and send
  // nothing.
  ASSERT_EQ(drive_->select_drive(-1), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(drive_->select_drive(index_), S_OK);
  EXPECT_GT(drive_->speed_count(), 0);
  EXPECT_FALSE(commands(0x5A).empty());
}

TEST_F(DiscoveryTest, SelectionSurvivesARefreshThatFindsFewerDrives) {
  attach(config(Medium::kDvdPlusR));
  writers_.remove_all();
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  // A refresh leaves the selected index alone even when its drive has gone, so current_drive() is
  // no proof that a drive is there. Opening it is what fails.
  EXPECT_EQ(drive_->current_drive(), index_);
  EXPECT_EQ(link().open_device(false), E_FAIL);
}

TEST_F(DiscoveryTest, DiscTypeVocabulary) {
  // Names run up to 13, with -1 for no disc. disc_type_writeable() gives a plain false for 14, the
  // same answer as for the read-only type 4.
  EXPECT_FALSE(disc_type_name(14).has_value());
  EXPECT_FALSE(disc_type_name(-2).has_value());
  EXPECT_EQ(disc_type_name(10), "DVD+R DL");
  EXPECT_EQ(disc_type_name(13), "BD-RE");
  EXPECT_EQ(disc_type_name(-1), "None");
  EXPECT_FALSE(disc_type_writeable(4));
  EXPECT_TRUE(disc_type_writeable(9));
  EXPECT_FALSE(disc_type_writeable(11));
  EXPECT_TRUE(disc_type_writeable(12));
  EXPECT_FALSE(disc_type_writeable(14));
  EXPECT_TRUE(DriveControl::system_supported());
}

}  // namespace
}  // namespace viz::drive::testing

namespace viz::drive::testing {
namespace {

TEST_F(DiscoveryTest, ResetEmptiesTheListsAndClosesTheDevice) {
  attach(config(vdrive::Medium::kDvdPlusR));
  // Called for its side effect: it reads the profile, 001Bh for DVD+R, which the link keeps as the
  // active one. Without it the final check for 0 would prove nothing.
  drive_->disc_type();
  ASSERT_EQ(link().active_profile(), 0x001Bu);
  // Left open on purpose, so that the reset has a device to close.
  ASSERT_EQ(link().open_device(false), S_OK);
  drive_->reset_to_defaults();
  EXPECT_FALSE(link().device_open());
  EXPECT_EQ(drive_->drive_count(), 0);
  EXPECT_EQ(drive_->current_drive(), -1);
  EXPECT_EQ(drive_->speed_count(), 0);
  EXPECT_EQ(drive_->current_speed(), -1);
  EXPECT_EQ(link().active_profile(), 0u);
}

// A drive that has just been given a disc answers NOT READY for a while:
// discovery waits for it, in clock time that tests step, and lists it
// whole once it answers.
TEST_F(DiscoveryTest, ADriveThatIsBecomingReadyIsWaitedFor) {
  // attach() is not used here, since the fault has to be in place before the first refresh.
  writer_ = writers_.add(config(Medium::kDvdPlusR));
  writer_->fail_not_ready(5);
  drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
  const std::uint32_t start = clock_.now.load();
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  const std::int32_t index = find_index(writer_->device_path());
  ASSERT_GE(index, 0);
  EXPECT_EQ(drive_->drive_problem(index), std::nullopt);
  EXPECT_EQ(types_of(index), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Five refusals and the one that answers.
  EXPECT_EQ(commands(0x5A).size(), 6u);
  // The clock moves only by sleeping, so the difference is the whole time waited.
  EXPECT_LT(clock_.now.load() - start, 5000u);
}

// NOT READY, becoming ready, for every command (of `opcode`) from now on.
void not_ready_always(vdrive::VirtualWriter& w, std::optional<std::uint8_t> opcode = {}) {
  vdrive::Fault f;
  f.kind = vdrive::Fault::Kind::kNotReady;
  f.opcode = opcode;
  // A count of 0 sets no limit; the fault stays until clear_faults().
  f.count = 0;
  f.sense_key = 0x02;
  f.asc = 0x04;
  f.ascq = 0x01;
  w.add_fault(f);
}

// A drive that cannot be asked is listed all the same, with what is known
// and why; opened once it answers, it is asked again and its record
// completed. Only ILLEGAL REQUEST (no capabilities page) leaves it out.
TEST_F(DiscoveryTest, ADriveThatCannotBeAskedIsListedAndSaid) {
  struct Case {
    const char* what;
    std::function<void(vdrive::VirtualWriter&)> fault;
    StopLevel stop;
    const char* problem;              // null: the drive is left out
    std::size_t mode_senses;          // sent during the refresh
    std::vector<std::int32_t> types;  // listed before the drive answers
  };
  // Only the becoming-ready answer is asked again: 101 times when the wait runs out, once when the
  // host's stop level ends it. The other errors are final at the first MODE SENSE. When just GET
  // CONFIGURATION fails, the capabilities are already known and give the CD types 1, 2 and 3.
  // Error 1117 is 45Dh, hence 0x8007045D in the text.
  const Case cases[] = {
      {"NOT READY beyond the window",
       [](vdrive::VirtualWriter& w) { not_ready_always(w); },
       StopLevel::kRun,
       "did not answer MODE SENSE: NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY "
       "(2/04/01)",
       101,
       {}},
      {"NOT READY, and a cancel request",
       [](vdrive::VirtualWriter& w) { not_ready_always(w); },
       StopLevel::kCancelRequested,
       "did not answer MODE SENSE: NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY "
       "(2/04/01)",
       1,
       {}},
      {"NOT READY, and the owner destroyed",
       [](vdrive::VirtualWriter& w) { not_ready_always(w); },
       StopLevel::kDestroying,
       "did not answer MODE SENSE: NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING READY "
       "(2/04/01)",
       1,
       {}},
      {"an I/O error",
       [](vdrive::VirtualWriter& w) { w.fail_send(1117, 3); },
       StopLevel::kRun,
       "did not answer MODE SENSE: the command did not reach it (0x8007045D)",
       1,
       {}},
      {"a hardware error",
       [](vdrive::VirtualWriter& w) { w.fail_command(0x5A, 0x04, 0x00, 0x00, 0); },
       StopLevel::kRun,
       "did not answer MODE SENSE: HARDWARE ERROR, NO ADDITIONAL SENSE "
       "INFORMATION (4/00/00)",
       1,
       {}},
      {"GET CONFIGURATION not ready",
       [](vdrive::VirtualWriter& w) { not_ready_always(w, 0x46); },
       StopLevel::kRun,
       "did not answer GET CONFIGURATION: NOT READY, LOGICAL UNIT IS IN PROCESS OF BECOMING "
       "READY (2/04/01)",
       1,
       {1, 2, 3}},
      {"no capabilities page",
       [](vdrive::VirtualWriter& w) { w.fail_command(0x5A, 0x05, 0x24, 0x00, 0); },
       StopLevel::kRun,
       nullptr,
       1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer_ = writers_.add(config(Medium::kDvdPlusR));
    c.fault(*writer_);
    drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
    // Raised for the refresh alone, so that the later opening runs under normal conditions.
    host_.stop = c.stop;
    ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
    host_.stop = StopLevel::kRun;
    // Counted before the drive is selected, because selecting sends MODE SENSE too, for the
    // speeds.
    EXPECT_EQ(commands(0x5A).size(), c.mode_senses);
    const std::int32_t index = find_index(writer_->device_path());
    if (c.problem == nullptr) {
      EXPECT_EQ(index, -1);
    } else {
      ASSERT_GE(index, 0);
      EXPECT_EQ(drive_->drive_problem(index), std::string(c.problem));
      EXPECT_EQ(drive_->drive_name(index), writer_->product());
      EXPECT_EQ(types_of(index), c.types);
      // Opened when it answers: asked again, and listed whole.
      writer_->clear_faults();
      // The link opens the selected drive, so the selection has to come first.
      drive_->select_drive(index);
      ASSERT_EQ(link().open_device(false), S_OK);
      // The completed record must outlast the device: problem and types are read after the close.
      link().close_device();
      EXPECT_EQ(drive_->drive_problem(index), std::nullopt);
      EXPECT_EQ(types_of(index), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
      EXPECT_EQ(drive_->disc_type(), 9);
    }
    // The drive layer goes before the writers it was built on.
    drive_.reset();
    writers_.remove_all();
  }
}

}  // namespace
}  // namespace viz::drive::testing
