// Listing the writer drives, selecting one, and the disc type vocabulary.
#include "drive/disc_types.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;
using vdrive::WriterModel;

// Runs DriveControl's drive listing and selection against a virtual writer and compares the
// resulting names, types, indexes and commands sent. Most tests start with attach(), which lists
// the drives, selects the writer and leaves its number in index_, or -1 if it was not listed.
// Index -1 is a legal "no drive" choice throughout, while other indexes outside the list are
// refused. The disc type numbers checked here are the ones the media answers use as well.
class DiscoveryTest : public DriveTest {
 protected:
  std::vector<std::int32_t> types_of(std::int32_t index) {
    std::optional<std::vector<std::int32_t>> types = drive_->drive_disc_types(index);
    EXPECT_TRUE(types.has_value());
    return types.value_or(std::vector<std::int32_t>{});
  }
};

TEST_F(DiscoveryTest, WriterIsListedWithNamePathAndTypes) {
  vdrive::VirtualWriterConfig c = config(Medium::kDvdPlusR);
  // Six profiles give five types: 0x0013 and 0x0014 are both DVD-RW and merge into type 6. The
  // expected list is in ascending order although the profiles are not.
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
  // Each command asks for at most 0xC0 (192) bytes. MODE SENSE(10) requests page 2Ah without block
  // descriptors, and GET CONFIGURATION uses request type 2 from feature 0, so only the Profile
  // List comes back.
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
  EXPECT_EQ(index_, -1);
}

TEST_F(DiscoveryTest, WithoutGetConfigurationCdTypesComeFromTheCapabilities) {
  struct Case {
    std::uint8_t read_caps;
    std::uint8_t write_caps;
    std::vector<std::int32_t> types;
  };
  // Bits 0 and 1 stand for CD-R and CD-RW in both bytes. Without read bits type 1 is absent, as in
  // the second case; the higher DVD bits in 0x3B and 0x33 must add no DVD types on this path.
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
    // Removed before the next round, so that the list never holds writers from earlier cases.
    vdrive::remove_all_virtual_writers();
  }
}

TEST_F(DiscoveryTest, OverlongProfileListReadsWhatTheReplyHolds) {
  attach(config(Medium::kDvdPlusR));
  // A feature header and a Profile List whose additional length claims 63
  // descriptors; the 192 bytes hold 45, the last of them DVD+R DL.
  std::vector<std::uint8_t> reply(192, 0);
  reply[3] = 188;
  reply[7] = 0x1B;
  reply[11] = 252;
  // The descriptors start at byte 12, and (192 - 12) / 4 = 45 fit. The 44 entries of 0x0010
  // collapse into one type 4; the last entry, at bytes 188 to 191, proves that the reading neither
  // stops early nor drops the final descriptor.
  for (std::size_t i = 0; i < 45; ++i) reply[12 + 4 * i + 1] = 0x10;
  reply[12 + 4 * 44 + 1] = 0x2B;
  writer_->set_reply(0x46, reply);
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  EXPECT_EQ(types_of(index_), (std::vector<std::int32_t>{4, 10}));
}

TEST_F(DiscoveryTest, NoDrives) {
  drive_ = std::make_unique<DriveControl>(host_);
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  // The machine may have drives of its own, so the first invalid index is taken from the count,
  // not assumed to be 0.
  const std::int32_t count = drive_->drive_count();
  EXPECT_EQ(drive_->drive_name(-1), "None");
  EXPECT_EQ(drive_->drive_path(-1), "");
  EXPECT_FALSE(drive_->drive_name(count).has_value());
}

TEST_F(DiscoveryTest, IndexRules) {
  attach(config(Medium::kDvdPlusR));
  const std::int32_t count = drive_->drive_count();
  // -1 yields an empty list, which differs from the missing value returned for an index out of
  // range.
  EXPECT_EQ(drive_->drive_disc_types(-1), std::vector<std::int32_t>{});
  EXPECT_FALSE(drive_->drive_disc_types(count).has_value());
  EXPECT_FALSE(drive_->drive_disc_types(-2).has_value());
  EXPECT_FALSE(drive_->drive_path(count).has_value());
  EXPECT_EQ(drive_->select_drive(count), E_INVALIDARG);
  EXPECT_EQ(drive_->select_drive(-2), E_INVALIDARG);
  // The refused selections above must leave the earlier choice in place.
  EXPECT_EQ(drive_->current_drive(), index_);
}

TEST_F(DiscoveryTest, ReselectingTheCurrentDriveChangesNothing) {
  attach(config(Medium::kDvdPlusR));
  writer_->clear_command_log();
  EXPECT_EQ(drive_->select_drive(index_), S_FALSE);
  EXPECT_TRUE(writer_->command_log().empty());
}

TEST_F(DiscoveryTest, SelectingADriveReadsItsSpeeds) {
  attach(config(Medium::kDvdPlusR));
  // attach() has already selected the writer, and selecting it again would return S_FALSE without
  // sending anything. Deselecting first forces a real selection that reads the speeds with MODE
  // SENSE.
  ASSERT_EQ(drive_->select_drive(-1), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(drive_->select_drive(index_), S_OK);
  EXPECT_GT(drive_->speed_count(), 0);
  EXPECT_FALSE(commands(0x5A).empty());
}

TEST_F(DiscoveryTest, SelectionSurvivesARefreshThatFindsFewerDrives) {
  attach(config(Medium::kDvdPlusR));
  vdrive::remove_all_virtual_writers();
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  // The index is kept although its drive is gone, so the loss shows up as E_FAIL on opening, not
  // as a silent change of selection.
  EXPECT_EQ(drive_->current_drive(), index_);
  EXPECT_EQ(drive_->open_device(false), E_FAIL);
}

TEST_F(DiscoveryTest, DiscTypeVocabulary) {
  // Valid types end at 13, so 14 is the first without a name, and it counts as not writeable.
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
  // Called for its side effect: it reads the current profile, giving the reset below something to
  // clear.
  drive_->disc_type();
  ASSERT_EQ(drive_->active_profile(), 0x001Bu);
  ASSERT_EQ(drive_->open_device(false), S_OK);
  drive_->reset_to_defaults();
  EXPECT_FALSE(drive_->device_open());
  EXPECT_EQ(drive_->drive_count(), 0);
  EXPECT_EQ(drive_->current_drive(), -1);
  EXPECT_EQ(drive_->speed_count(), 0);
  EXPECT_EQ(drive_->current_speed(), -1);
  EXPECT_EQ(drive_->active_profile(), 0u);
}

}  // namespace
}  // namespace viz::drive::testing
