// A job's session on its drive: taken, held against other jobs, and given
// back with the tray let go on every way out.
#include <cstring>
#include <memory>

#include "drive/recording_session.h"
#include "drive_fixture.h"
#include "platform/com.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;

class RecordingSessionTest : public DriveTest {
 protected:
  // A second burner object's drive layer over the same drive.
  std::unique_ptr<DriveControl> other_object() {
    auto other = std::make_unique<DriveControl>(other_host_, writers_, time_);
    EXPECT_EQ(other->refresh_drive_list(), S_OK);
    EXPECT_EQ(other->select_drive(find_index(writer_->device_path())), S_OK);
    return other;
  }

  FakeHost other_host_;
};

TEST_F(RecordingSessionTest, GivesTheDriveBackOnEveryWayOut) {
  const std::vector<std::uint8_t> allow = cdb(6, {0x1E});
  struct Case {
    const char* what;
    Medium medium;
    bool test;
    std::optional<std::uint8_t> failing;  // the command that fails
    bool locks;                           // the tray was locked
    bool records;
  } cases[] = {
      {"recorded and closed", Medium::kDvdPlusR, false, std::nullopt, true, true},
      {"prepared, then left", Medium::kCdR, false, std::nullopt, true, false},
      {"write parameters refused", Medium::kDvdR, false, std::uint8_t{0x55}, true, false},
      {"test write refused before a change", Medium::kDvdPlusRw, true, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(config(c.medium));
    if (c.failing) writer_->fail_command(*c.failing, 0x05, 0x24, 0x00);
    std::unique_ptr<DriveControl> other = other_object();
    {
      Result<std::unique_ptr<RecordingSession>> taken = RecordingSession::take(*drive_);
      ASSERT_EQ(taken.hr, S_OK);
      const HRESULT prepared = taken.value->prepare(32, c.test, true);
      EXPECT_EQ(SUCCEEDED(prepared), !c.failing && !c.test);
      // Held against another object's job while the session lasts.
      EXPECT_EQ(RecordingSession::take(*other).hr, kBusy);
      if (c.records) {
        std::memset(drive_->write_data(), 0, kWriteDataBytes);
        for (std::uint32_t lba = 0; lba < 32; lba += kWriteBufferSectors) {
          ASSERT_EQ(taken.value->write(lba, kWriteBufferSectors), S_OK);
        }
        ASSERT_EQ(taken.value->close(), S_OK);
      }
      writer_->clear_command_log();
    }
    // The session's end let the tray go and closed the device.
    EXPECT_FALSE(link().device_open());
    if (c.locks) {
      ASSERT_EQ(cdbs().size(), 1u);
      EXPECT_EQ(cdbs()[0], allow);
    } else {
      EXPECT_TRUE(cdbs().empty());
    }
    Result<std::unique_ptr<RecordingSession>> next = RecordingSession::take(*other);
    EXPECT_EQ(next.hr, S_OK);
    next.value.reset();
    other.reset();
    writers_.remove_all();
  }
}

TEST_F(RecordingSessionTest, NothingIsTakenAfterACancel) {
  attach(config(Medium::kDvdR));
  host_.stop = StopLevel::kCancelRequested;
  Result<std::unique_ptr<RecordingSession>> taken = RecordingSession::take(*drive_);
  EXPECT_EQ(taken.hr, E_ABORT);
  EXPECT_EQ(taken.value, nullptr);
  EXPECT_TRUE(cdbs().empty());
  EXPECT_FALSE(link().device_open());
}

}  // namespace
}  // namespace viz::drive::testing
