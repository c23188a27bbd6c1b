// Listing the writer drives, selecting one, and the disc type vocabulary.
#include "drive/disc_types.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;
using vdrive::WriterModel;

class DiscoveryTest : public DriveTest {
 protected:
  std::vector<LONG> types_of(LONG index) {
    LONG count = 0;
    EXPECT_EQ(drive_->GetDriveDiscTypeCount(index, &count), S_OK);
    std::vector<LONG> types;
    for (LONG i = 0; i < count; ++i) {
      LONG t = 0;
      EXPECT_EQ(drive_->GetDriveDiscType(index, i, &t), S_OK);
      types.push_back(t);
    }
    return types;
  }
};

TEST_F(DiscoveryTest, WriterIsListedWithNamePathAndTypes) {
  vdrive::VirtualWriterConfig c = config(Medium::kDvdPlusR);
  c.profiles = std::vector<std::uint16_t>{0x001A, 0x0010, 0x0009, 0x0014, 0x0013, 0x000A};
  attach(c);
  ASSERT_GE(index_, 0);
  BSTR name = nullptr;
  ASSERT_EQ(drive_->GetDriveName(index_, &name), S_OK);
  EXPECT_EQ(bstr_text(name), writer_->product());  // trailing blanks kept
  EXPECT_EQ(types_of(index_), (std::vector<LONG>{2, 3, 4, 6, 8}));
  LONG current = -2;
  drive_->get_CurrentDrive(&current);
  EXPECT_EQ(current, index_);
}

TEST_F(DiscoveryTest, DiscoverySendsInquiryCapabilitiesAndConfiguration) {
  attach(config(Medium::kDvdPlusR));
  writer_->clear_command_log();
  ASSERT_EQ(drive_->RefreshDriveList(), S_OK);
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
    std::vector<LONG> types;
  };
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
  for (std::size_t i = 0; i < 45; ++i) reply[12 + 4 * i + 1] = 0x10;
  reply[12 + 4 * 44 + 1] = 0x2B;
  writer_->set_reply(0x46, reply);
  ASSERT_EQ(drive_->RefreshDriveList(), S_OK);
  EXPECT_EQ(types_of(index_), (std::vector<LONG>{4, 10}));
}

TEST_F(DiscoveryTest, NoDrives) {
  drive_ = std::make_unique<DriveControl>(host_);
  ASSERT_EQ(drive_->RefreshDriveList(), S_OK);
  LONG count = -1;
  drive_->get_DriveCount(&count);
  BSTR name = nullptr, id = nullptr;
  EXPECT_EQ(drive_->GetDriveName(-1, &name), S_OK);
  EXPECT_EQ(bstr_text(name), "None");
  EXPECT_EQ(drive_->GetDriveId(-1, &id), S_OK);
  EXPECT_EQ(bstr_text(id), "");
  EXPECT_EQ(drive_->GetDriveName(count, &name), DISP_E_BADINDEX);
  EXPECT_EQ(name, nullptr);
}

TEST_F(DiscoveryTest, IndexRules) {
  attach(config(Medium::kDvdPlusR));
  LONG count = 0;
  drive_->get_DriveCount(&count);
  LONG value = 7;
  EXPECT_EQ(drive_->GetDriveDiscTypeCount(-1, &value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(drive_->GetDriveDiscType(-1, 0, &value), DISP_E_BADINDEX);
  EXPECT_EQ(drive_->GetDriveDiscTypeCount(count, &value), DISP_E_BADINDEX);
  EXPECT_EQ(drive_->GetDriveDiscType(index_, 64, &value), DISP_E_BADINDEX);
  EXPECT_EQ(drive_->put_CurrentDrive(count), DISP_E_BADINDEX);
  EXPECT_EQ(drive_->put_CurrentDrive(-2), DISP_E_BADINDEX);
  EXPECT_EQ(drive_->get_DriveCount(nullptr), E_POINTER);
  EXPECT_EQ(drive_->GetDriveName(0, nullptr), E_POINTER);
}

TEST_F(DiscoveryTest, ReselectingTheCurrentDriveChangesNothing) {
  attach(config(Medium::kDvdPlusR));
  writer_->clear_command_log();
  EXPECT_EQ(drive_->put_CurrentDrive(index_), S_FALSE);
  EXPECT_TRUE(writer_->command_log().empty());
}

TEST_F(DiscoveryTest, SelectingADriveReadsItsSpeeds) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(drive_->put_CurrentDrive(-1), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(drive_->put_CurrentDrive(index_), S_OK);
  LONG speeds = 0;
  drive_->get_SpeedCount(&speeds);
  EXPECT_GT(speeds, 0);
  EXPECT_FALSE(commands(0x5A).empty());
}

TEST_F(DiscoveryTest, SelectionSurvivesARefreshThatFindsFewerDrives) {
  attach(config(Medium::kDvdPlusR));
  vdrive::remove_all_virtual_writers();
  ASSERT_EQ(drive_->RefreshDriveList(), S_OK);
  LONG current = -2;
  drive_->get_CurrentDrive(&current);
  EXPECT_EQ(current, index_);
  EXPECT_EQ(drive_->open_device(false), E_FAIL);
}

TEST_F(DiscoveryTest, DiscTypeVocabulary) {
  BSTR name = nullptr;
  drive_ = std::make_unique<DriveControl>(host_);
  EXPECT_EQ(drive_->GetDiscTypeName(11, &name), E_INVALIDARG);
  EXPECT_EQ(drive_->GetDiscTypeName(-2, &name), E_INVALIDARG);
  ASSERT_EQ(drive_->GetDiscTypeName(10, &name), S_OK);
  EXPECT_EQ(bstr_text(name), "DVD+R DL");
  ASSERT_EQ(drive_->GetDiscTypeName(-1, &name), S_OK);
  EXPECT_EQ(bstr_text(name), "None");
  VARIANT_BOOL w = VARIANT_TRUE;
  EXPECT_EQ(drive_->GetDiscTypeWriteable(4, &w), S_OK);
  EXPECT_EQ(w, VARIANT_FALSE);
  EXPECT_EQ(drive_->GetDiscTypeWriteable(9, &w), S_OK);
  EXPECT_EQ(w, VARIANT_TRUE);
  EXPECT_EQ(drive_->GetDiscTypeWriteable(11, &w), E_INVALIDARG);
  EXPECT_EQ(w, VARIANT_FALSE);
  VARIANT_BOOL supported = VARIANT_FALSE;
  EXPECT_EQ(drive_->get_SystemSupported(&supported), S_OK);
  EXPECT_EQ(supported, VARIANT_TRUE);
}

TEST_F(DiscoveryTest, BusyWhileAJobRuns) {
  attach(config(Medium::kDvdPlusR));
  host_.job = true;
  writer_->clear_command_log();
  EXPECT_EQ(drive_->RefreshDriveList(), kBusy);
  EXPECT_EQ(drive_->put_CurrentDrive(-1), kBusy);
  EXPECT_TRUE(writer_->command_log().empty());
}

}  // namespace
}  // namespace viz::drive::testing

namespace viz::drive::testing {
namespace {

TEST_F(DiscoveryTest, ResetEmptiesTheListsAndClosesTheDevice) {
  attach(config(vdrive::Medium::kDvdPlusR));
  LONG type = 0;
  drive_->get_DiscType(&type);
  ASSERT_EQ(drive_->active_profile(), 0x001Bu);
  ASSERT_EQ(drive_->open_device(false), S_OK);
  drive_->reset_to_defaults();
  EXPECT_FALSE(drive_->device_open());
  LONG value = 5;
  drive_->get_DriveCount(&value);
  EXPECT_EQ(value, 0);
  drive_->get_CurrentDrive(&value);
  EXPECT_EQ(value, -1);
  drive_->get_SpeedCount(&value);
  EXPECT_EQ(value, 0);
  drive_->get_CurrentSpeed(&value);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(drive_->active_profile(), 0u);
}

}  // namespace
}  // namespace viz::drive::testing
