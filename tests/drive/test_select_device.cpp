// Selecting one given device, writer or not: what drive_probe does with
// the read-only drives of the peer guests.
#include "drive/disc_types.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;
using vdrive::WriterModel;

class SelectDeviceTest : public DriveTest {
 protected:
  // A DVD-ROM reader, which discovery leaves out.
  std::shared_ptr<vdrive::VirtualWriter> add_reader() {
    vdrive::VirtualWriterConfig c = config(Medium::kDvdRom);
    c.model = WriterModel::kDvdReader;
    writer_ = vdrive::add_virtual_writer(c);
    drive_ = std::make_unique<DriveControl>(host_);
    return writer_;
  }
};

TEST_F(SelectDeviceTest, ReaderIsSelectedAloneAndAnswersTheDiscMembers) {
  add_reader();
  ASSERT_EQ(drive_->RefreshDriveList(), S_OK);
  EXPECT_EQ(find_index(writer_->device_path()), -1);  // not a writer

  ASSERT_EQ(drive_->select_device(writer_->device_path()), S_OK);
  LONG count = 0, current = -2;
  drive_->get_DriveCount(&count);
  drive_->get_CurrentDrive(&current);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(current, 0);
  BSTR id = nullptr, name = nullptr;
  ASSERT_EQ(drive_->GetDriveId(0, &id), S_OK);
  EXPECT_EQ(bstr_text(id), writer_->device_path());
  ASSERT_EQ(drive_->GetDriveName(0, &name), S_OK);
  EXPECT_EQ(bstr_text(name), writer_->product());

  LONG type = 0;
  EXPECT_EQ(drive_->get_DiscType(&type), S_OK);
  EXPECT_EQ(type, 4);  // DVD-ROM
  EXPECT_EQ(drive_->EjectDisc(), S_OK);
  EXPECT_TRUE(writer_->tray_open());
}

TEST_F(SelectDeviceTest, RefusedWhileAJobRunsAndForAMissingDevice) {
  add_reader();
  host_.job = true;
  EXPECT_EQ(drive_->select_device(writer_->device_path()), kBusy);
  host_.job = false;
  EXPECT_EQ(drive_->select_device("virtual:99"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  LONG count = -1;
  drive_->get_DriveCount(&count);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace viz::drive::testing
