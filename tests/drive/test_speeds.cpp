// The write speed list, its names and selection, and SET CD SPEED.
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;

// Checks the write speed list against a virtual drive: filling it from the drive's descriptors,
// naming and selecting its entries, telling when it no longer fits the disc, and sending a speed
// to the drive. Most tests put the speeds in the drive's configuration, and attaching it already
// fills the list. Others replace the whole reply to command 5Ah. Calls to set_write_speed go to
// the link itself, so those tests open the device first and close it afterwards.
class SpeedTest : public DriveTest {
 protected:
  std::string name_of(std::int32_t index) {
    std::optional<std::string> name = drive_->speed_name(index);
    EXPECT_TRUE(name.has_value());
    return name.value_or("");
  }
  vdrive::VirtualWriterConfig with_speeds(Medium m, std::vector<std::uint16_t> speeds) {
    vdrive::VirtualWriterConfig c = config(m);
    c.speeds = std::move(speeds);
    return c;
  }
};

// A capabilities page reply with these (rotation control, speed) descriptors.
std::vector<std::uint8_t> caps_reply(std::vector<std::pair<std::uint8_t, std::uint16_t>> d) {
  // Descriptors start at byte 40 and take four bytes each, so two of them make a 48-byte reply
  // with 46 in byte 1 and a page length of 38. Both lengths are written as one byte, which holds
  // for up to 54 descriptors.
  std::vector<std::uint8_t> r(40 + 4 * d.size(), 0);
  std::size_t page_length = r.size() - 10;
  r[1] = static_cast<std::uint8_t>(r.size() - 2);
  r[8] = 0x2A;
  r[9] = static_cast<std::uint8_t>(page_length);
  r[11] = 0x37;
  r[14] = 0x29;
  r[39] = static_cast<std::uint8_t>(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    r[41 + 4 * i] = d[i].first;
    r[42 + 4 * i] = static_cast<std::uint8_t>(d[i].second >> 8);
    r[43 + 4 * i] = static_cast<std::uint8_t>(d[i].second);
  }
  return r;
}

TEST_F(SpeedTest, NamesCarryTheFactorOfTheLoadedMedium) {
  struct Case {
    Medium medium;
    std::uint16_t speed;
    const char* name;
  };
  // The factor is rounded, not cut off: 26970 / 4495.5 is 5.999 and must still read 6x. With no
  // disc there is no factor to give.
  const Case cases[] = {
      {Medium::kCdR, 7056, "40x (7056 KB/s)"},
      {Medium::kCdRw, 5645, "32x (5645 KB/s)"},
      {Medium::kDvdPlusR, 11080, "8x (11080 KB/s)"},
      {Medium::kDvdR, 5540, "4x (5540 KB/s)"},
      // 1x of BD is 4495.5 kB/s.
      {Medium::kBdR, 26970, "6x (26970 KB/s)"},
      {Medium::kBdRe, 8991, "2x (8991 KB/s)"},
      {Medium::kBdR, 4495, "1x (4495 KB/s)"},
      {Medium::kNone, 7056, "7056 KB/s"},
  };
  for (const Case& k : cases) {
    attach(with_speeds(k.medium, {k.speed}));
    ASSERT_EQ(drive_->speed_count(), 1);
    EXPECT_EQ(drive_->speed_value(0), k.speed);
    EXPECT_EQ(name_of(0), k.name);
    writers_.remove_all();
  }
}

TEST_F(SpeedTest, ListKeepsTheDriveOrder) {
  attach(with_speeds(Medium::kDvdPlusR, {4155, 16620, 8310}));
  EXPECT_EQ(drive_->speed_value(0), 4155u);
  EXPECT_EQ(drive_->speed_value(1), 16620u);
  EXPECT_EQ(drive_->speed_value(2), 8310u);
}

TEST_F(SpeedTest, MaximumEntryAndIndexRules) {
  attach(with_speeds(Medium::kDvdPlusR, {11080, 5540}));
  // Index -1 stands for the maximum and is valid beside 0 and 1, the two entries of this list.
  EXPECT_EQ(drive_->speed_value(-1), 65535u);
  EXPECT_EQ(name_of(-1), "MAX");
  EXPECT_EQ(drive_->select_speed(2), E_INVALIDARG);
  EXPECT_EQ(drive_->select_speed(1), S_OK);
  EXPECT_EQ(drive_->current_speed(), 1);
  // Every refresh returns the selection to the maximum.
  ASSERT_EQ(drive_->refresh_speed_list(), S_OK);
  EXPECT_EQ(drive_->current_speed(), -1);
  EXPECT_FALSE(drive_->speed_value(2).has_value());
  EXPECT_FALSE(drive_->speed_value(-2).has_value());
  EXPECT_FALSE(drive_->speed_name(2).has_value());
}

TEST_F(SpeedTest, EmptyListStillHasTheMaximum) {
  // No refresh is called on this object, so its list has never been filled.
  drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
  EXPECT_EQ(drive_->speed_count(), 0);
  EXPECT_EQ(drive_->speed_value(-1), 65535u);
  EXPECT_EQ(name_of(-1), "MAX");
  EXPECT_FALSE(drive_->speed_name(0).has_value());
  EXPECT_FALSE(drive_->speed_value(0).has_value());
}

TEST_F(SpeedTest, RefreshCommands) {
  attach(with_speeds(Medium::kDvdPlusR, {11080}));
  ASSERT_EQ(drive_->refresh_speed_list(), S_OK);
  // The whole log is compared, so an extra command or another order fails. Each command allows C0h
  // (192) reply bytes.
  EXPECT_EQ(cdbs(), (std::vector<std::vector<std::uint8_t>>{
                        cdb(6, {0x12, 0, 0, 0, 0xC0, 0}),
                        cdb(10, {0x46, 0x02, 0, 0, 0, 0, 0, 0, 0xC0, 0}),
                        cdb(10, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 0xC0, 0}),
                    }));
  EXPECT_FALSE(link().device_open());
}

TEST_F(SpeedTest, FailedRefreshLeavesAnEmptyList) {
  attach(with_speeds(Medium::kDvdPlusR, {11080}));
  // The entry that attaching had listed must go too, not outlive the failed read.
  writer_->fail_command(0x5A, 0x05, 0x24, 0x00);
  EXPECT_EQ(drive_->refresh_speed_list(), E_FAIL);
  EXPECT_EQ(drive_->speed_count(), 0);
  EXPECT_TRUE(drive_->speed_list_changed());  // no list belongs to the loaded disc
}

TEST_F(SpeedTest, OverlongDescriptorCountReadsWhatTheReplyHolds) {
  attach(with_speeds(Medium::kDvdPlusR, {11080}));
  // 40 + 4 * 38 is 192 bytes, the most a refresh asks for; the count set below claims 65535
  // descriptors.
  std::vector<std::uint8_t> reply =
      caps_reply(std::vector<std::pair<std::uint8_t, std::uint16_t>>(38, {0, 1385}));
  reply[38] = 0xFF;
  reply[39] = 0xFF;
  writer_->set_reply(0x5A, reply, 0x2A);
  ASSERT_EQ(drive_->refresh_speed_list(), S_OK);
  EXPECT_EQ(drive_->speed_count(), 38);
}

TEST_F(SpeedTest, AnotherKindOfDiscMakesTheListStale) {
  attach(with_speeds(Medium::kCdR, {7056}));
  EXPECT_FALSE(drive_->speed_list_changed());
  ASSERT_EQ(writer_->change_medium(Medium::kDvdPlusR), S_OK);
  EXPECT_TRUE(drive_->speed_list_changed());
  // The disc still differs, but during a job the list is not reported as stale, so a polling
  // caller has no cause to refresh it then.
  host_.job = true;
  EXPECT_FALSE(drive_->speed_list_changed());
}

TEST_F(SpeedTest, SetCdSpeedMatchesOrFallsBackToTheMaximum) {
  attach(config(Medium::kDvdPlusR));
  writer_->set_reply(0x5A, caps_reply({{1, 11080}, {0, 5540}}), 0x2A);
  struct Case {
    std::uint32_t asked;
    std::uint8_t rotation;
    std::uint16_t sent;
  };
  // A speed must match a descriptor exactly and takes that descriptor's rotation control. 9999
  // matches none, so FFFFh is sent.
  const Case cases[] = {{5540, 0, 5540}, {11080, 1, 11080}, {9999, 1, 0xFFFF}, {65535, 1, 0xFFFF}};
  for (const Case& k : cases) {
    ASSERT_EQ(link().open_device(false), S_OK);
    // Cleared after the open, so that commands sent by opening are not counted.
    writer_->clear_command_log();
    EXPECT_EQ(link().set_write_speed(k.asked), S_OK);
    link().close_device();
    auto sent = commands(0xBB);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb,
              cdb(12, {0xBB, k.rotation, 0xFF, 0xFF, static_cast<std::uint8_t>(k.sent >> 8),
                       static_cast<std::uint8_t>(k.sent)}))
        << k.asked;
    EXPECT_EQ(commands(0x5A).at(0).cdb, cdb(10, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 0xC0, 0}));
  }
}

TEST_F(SpeedTest, NoDescriptorsLeavesTheSpeedAlone) {
  attach(config(Medium::kDvdPlusR));
  // With no descriptors the call still succeeds, but not even the maximum is sent.
  writer_->set_reply(0x5A, caps_reply({}), 0x2A);
  ASSERT_EQ(link().open_device(false), S_OK);
  EXPECT_EQ(link().set_write_speed(11080), S_OK);
  link().close_device();
  EXPECT_TRUE(commands(0xBB).empty());
}

}  // namespace
}  // namespace viz::drive::testing
