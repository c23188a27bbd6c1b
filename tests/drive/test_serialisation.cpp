// The client's thread and the device monitor's thread never use the one
// device handle at the same time.
#include <atomic>
#include <thread>

#include "access_lock.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;

class SerialisationTest : public DriveTest {};

TEST_F(SerialisationTest, MemberCallsFromTwoThreadsDoNotInterleave) {
  attach(config(Medium::kDvdPlusR));
  std::mutex m;
  std::vector<std::pair<std::thread::id, std::string>> trace;
  drive_->set_command_trace([&](std::string_view tag, std::span<const std::uint8_t>) {
    std::lock_guard<std::mutex> lock(m);
    trace.emplace_back(std::this_thread::get_id(), std::string(tag));
  });

  // The monitor's poll against a client reading, selecting and refreshing.
  std::thread monitor([&] {
    for (int i = 0; i < 40; ++i) {
      drive_->loadable();
      if (drive_->speed_list_changed()) drive_->refresh_speed_list();
    }
  });
  for (int i = 0; i < 40; ++i) {
    drive_->disc_type();
    drive_->writeable();
    drive_->disc_capacity();
    drive_->refresh_speed_list();
    if (i % 10 == 0) drive_->refresh_drive_list();
    drive_->speed_name(0);
  }
  monitor.join();

  // Every run of commands that an open (or a drive list refresh) begins
  // comes from one thread.
  ASSERT_FALSE(trace.empty());
  std::thread::id owner = trace.front().first;
  for (const auto& [thread, tag] : trace) {
    if (tag == "open_device" || (tag == "RefreshDriveList" && thread != owner)) owner = thread;
    EXPECT_EQ(thread, owner) << tag;
  }
}

TEST_F(SerialisationTest, ABuildResetClosesOnlyTheCallingThreadsDevice) {
  attach(config(Medium::kDvdPlusR));
  std::atomic<int> step{0};
  std::thread monitor([&] {
    ASSERT_EQ(link().open_device(false), S_OK);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    const Result<bool> ready = link().get_drive_ready();
    EXPECT_EQ(ready.hr, S_OK);  // the handle is still there
    EXPECT_TRUE(ready.value);
    link().close_device();
  });
  while (step.load() != 1) std::this_thread::yield();
  drive_->close_device_left_open();
  EXPECT_FALSE(link().device_open());  // not this thread's device
  step = 2;
  monitor.join();
  ASSERT_EQ(link().open_device(false), S_OK);
  EXPECT_TRUE(link().device_open());
  // A device this thread left open is closed.
  drive_->close_device_left_open();
  EXPECT_FALSE(link().device_open());
}

TEST_F(SerialisationTest, AMemberWaitingForTheDriveGivesWayToAJob) {
  attach(config(Medium::kDvdPlusR));
  // The job's worker holds the drive (its drive wait, or init_dvd_write).
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  bool writeable = true;
  HRESULT eject = S_OK;
  std::int32_t type = 99;
  std::thread monitor([&] {
    writeable = drive_->writeable();
    eject = drive_->eject_tray();
    type = drive_->disc_type();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it wait
  host_.job = true;
  monitor.join();
  EXPECT_FALSE(writeable);
  EXPECT_EQ(eject, kJobStarted);  // the object answers it as busy
  EXPECT_EQ(type, -1);
  EXPECT_TRUE(writer_->command_log().empty());
  EXPECT_TRUE(link().device_open());
  link().close_device();
}

// A job that starts while the holder lets go wins the drive: the waiting
// member gives up even though the lock came free in the same moment.
TEST(AccessLockTest, AWaiterGivesUpWhenItsReasonCameWhileTheHolderLetGo) {
  for (int round = 0; round < 20; ++round) {
    AccessLock lock;
    ASSERT_TRUE(lock.acquire());
    std::atomic<bool> job{false};
    std::atomic<int> asked{0};
    AccessLock::Outcome got = AccessLock::Outcome::kTaken;
    std::thread member([&] {
      got = lock.acquire_unless([&] {
        ++asked;
        return job.load();
      });
      if (got == AccessLock::Outcome::kTaken) lock.release();
    });
    // Once it has asked, the member is waiting (or about to).
    while (asked.load() == 0) std::this_thread::yield();
    job = true;
    lock.release();
    member.join();
    EXPECT_EQ(got, AccessLock::Outcome::kGaveUp) << "round " << round;
  }
}

}  // namespace
}  // namespace viz::drive::testing
