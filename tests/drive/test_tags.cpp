// Every command goes out with the tag of the operation that sends it.
#include <functional>

#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;
using Tags = std::vector<std::string>;

// Runs drive operations one at a time with a command trace attached and compares the tags that the
// trace reports. The operations share one DriveControl, so order matters: the disc queries open
// and close the device themselves, while init_dvd_write leaves it open for the write, flush, close
// and format steps after it.
class TagTest : public DriveTest {
 protected:
  Tags run(const std::function<void()>& action) {
    Tags tags;
    drive_->set_command_trace(
        [&](std::string_view tag, std::span<const std::uint8_t>) { tags.emplace_back(tag); });
    action();
    // The trace callback refers to the local vector, so it must be removed before this function
    // returns.
    drive_->set_command_trace(nullptr);
    return tags;
  }
};

TEST_F(TagTest, MembersAndOperations) {
  // wait_format_ready polls without sleeping: the writer's time must run.
  AcceleratedClock fast(1000);
  test::ClockScope scope(time_, fast);
  attach(config(Medium::kDvdPlusRw));
  EXPECT_EQ(run([&] { drive_->disc_capacity(); }),
            (Tags{"open_device", "get_active_profile", "get_DiscCapacity", "get_DiscCapacity"}));
  EXPECT_EQ(run([&] { drive_->writeable(); }),
            (Tags{"open_device", "get_active_profile", "get_Writeable"}));
  EXPECT_EQ(run([&] { drive_->eraseable(); }), (Tags{"open_device", "get_Eraseable"}));
  EXPECT_EQ(run([&] { drive_->loadable(); }),
            (Tags{"open_device", "get_door_open", "get_media_caps"}));
  EXPECT_EQ(run([&] { drive_->refresh_speed_list(); }),
            (Tags{"open_device", "get_active_profile", "RefreshSpeedList"}));
  EXPECT_EQ(run([&] { init_dvd_write(32, false, false); }),
            (Tags{"open_device", "get_active_profile", "init_dvd_write", "init_dvd_write",
                  "init_dvd_write", "format_disc", "set_write_speed", "set_write_speed",
                  "init_dvd_write", "init_dvd_write"}));
  EXPECT_EQ(run([&] { session_->write(0, 16); }), (Tags{"write_dvd_blocks"}));
  Tags flush = run([&] { link().flush_dvd_cache(); });
  ASSERT_FALSE(flush.empty());
  EXPECT_EQ(flush.front(), "flush_dvd_cache");
  Tags close = run([&] { link().close_dvd_session(1); });
  ASSERT_FALSE(close.empty());
  EXPECT_EQ(close.front(), "close_dvd_session");
  Tags format = run([&] { link().wait_format_ready(); });
  ASSERT_FALSE(format.empty());
  EXPECT_EQ(format.front(), "wait_format_ready");
  close_device();
  EXPECT_EQ(run([&] { init_dvd_erase(); }),
            (Tags{"open_device", "get_active_profile", "init_dvd_erase", "format_disc"}));
  close_device();
  Tags refresh = run([&] { drive_->refresh_drive_list(); });
  ASSERT_FALSE(refresh.empty());
  for (const std::string& tag : refresh) EXPECT_EQ(tag, "RefreshDriveList");
  EXPECT_EQ(run([&] { drive_->eject_tray(); }), (Tags{"open_device", "eject_disc"}));
  EXPECT_EQ(run([&] { drive_->load_tray(); }), (Tags{"open_device", "load_disc"}));
}

}  // namespace
}  // namespace viz::drive::testing
