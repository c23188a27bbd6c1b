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
    writer_ = writers_.add(c);
    drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
    return writer_;
  }
};

TEST_F(SelectDeviceTest, ReaderIsSelectedAloneAndAnswersTheDiscMembers) {
  add_reader();
  ASSERT_EQ(drive_->refresh_drive_list(), S_OK);
  EXPECT_EQ(find_index(writer_->device_path()), -1);  // not a writer

  ASSERT_EQ(drive_->select_device(writer_->device_path()), S_OK);
  EXPECT_EQ(drive_->drive_count(), 1);
  EXPECT_EQ(drive_->current_drive(), 0);
  EXPECT_EQ(drive_->drive_path(0), writer_->device_path());
  EXPECT_EQ(drive_->drive_name(0), writer_->product());

  EXPECT_EQ(drive_->disc_type(), 4);  // DVD-ROM
  EXPECT_EQ(drive_->eject_tray(), S_OK);
  EXPECT_TRUE(writer_->tray_open());
}

TEST_F(SelectDeviceTest, RefusedForAMissingDevice) {
  add_reader();
  EXPECT_EQ(drive_->select_device("virtual:99"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(drive_->drive_count(), 0);
}

}  // namespace
}  // namespace viz::drive::testing
