// Write and erase jobs against a virtual writer: what reaches the disc and
// which commands close it.
#include <algorithm>

#include "burner_fixture.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {
namespace {

using vdrive::Medium;

constexpr std::uint8_t kSynchronizeCache = 0x35;
constexpr std::uint8_t kCloseTrackSession = 0x5B;
constexpr std::uint8_t kBlank = 0xA1;
constexpr std::uint8_t kFormatUnit = 0x04;
constexpr std::uint8_t kStartStopUnit = 0x1B;

class DiscJobs : public BurnerTest {
 protected:
  void TearDown() override {
    BurnerTest::TearDown();
    vdrive::remove_all_virtual_writers();
  }
  std::shared_ptr<vdrive::VirtualWriter> add_drive(Medium m) {
    vdrive::remove_all_virtual_writers();
    vdrive::VirtualWriterConfig c;
    c.medium = m;
    c.time_factor = 1000;
    auto w = vdrive::add_virtual_writer(c);
    EXPECT_EQ(obj()->RefreshDriveList(), S_OK);
    LONG count = 0;
    obj()->get_DriveCount(&count);
    EXPECT_GE(count, 1);
    EXPECT_EQ(obj()->put_CurrentDrive(count - 1), S_OK);
    return w;
  }
  // The closing commands the drive received, as (opcode, CDB byte 2) pairs.
  static std::vector<std::pair<int, int>> closing(const vdrive::VirtualWriter& w) {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : w.command_log()) {
      const int op = c.cdb[0];
      if (op == kSynchronizeCache || op == kCloseTrackSession || op == kBlank ||
          op == kFormatUnit) {
        out.emplace_back(op, op == kCloseTrackSession ? (c.cdb[2] & 7) : 0);
      }
    }
    return out;
  }
  void run(HRESULT (IZKVIZIvidev::*job)()) {
    ASSERT_EQ((obj()->*job)(), S_OK);
    wait_idle();
  }
  AcceleratedClock fast_{200};
  ScopedClock clock_{fast_};
};

TEST_F(DiscJobs, DiscAndImageFileReceiveTheSameSectors) {
  TempDir dir;
  const auto data = pattern(70000);
  const std::string src = dir.write("src.img", data);
  auto w = add_drive(Medium::kDvdPlusR);
  set_paths(src, dir.file("copy.img").c_str());
  obj()->put_AutoEject(VARIANT_FALSE);
  run(&IZKVIZIvidev::Write);
  ASSERT_EQ(last_error(), S_OK) << progress().description;
  const auto image = read_all(dir.file("copy.img"));
  std::vector<std::uint8_t> disc;
  ASSERT_TRUE(w->read_sectors(0, static_cast<std::uint32_t>(image.size() / 2048), disc));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), disc.begin()));
  // DVD+R: flush, close track 1, close session with finalize.
  EXPECT_EQ(closing(*w),
            (std::vector<std::pair<int, int>>{
                {kSynchronizeCache, 0}, {kCloseTrackSession, 1}, {kCloseTrackSession, 5}}));
}

TEST_F(DiscJobs, ClosingFollowsTheProfile) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(9000));
  struct Case {
    Medium medium;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {Medium::kDvdR, {{kSynchronizeCache, 0}}},
      {Medium::kCdR, {{kSynchronizeCache, 0}, {kCloseTrackSession, 1}, {kCloseTrackSession, 2}}},
  };
  for (const Case& c : cases) {
    auto w = add_drive(c.medium);
    set_paths(src, nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    run(&IZKVIZIvidev::Write);
    EXPECT_EQ(last_error(), S_OK) << progress().description;
    EXPECT_EQ(closing(*w), c.expected) << vdrive::medium_name(c.medium);
  }
}

std::vector<std::string> g_texts;
void record_text(LONG, LONG, LONG, const char* text) {
  if (g_texts.empty() || g_texts.back() != text) g_texts.push_back(text);
}

TEST_F(DiscJobs, TestWriteLeavesTheDiscBlank) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(9000));
  auto w = add_drive(Medium::kDvdR);
  set_paths(src, nullptr);
  g_texts.clear();
  native()->set_progress_callback(record_text);
  run(&IZKVIZIvidev::TestWrite);
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), S_OK) << progress().description;
  EXPECT_EQ(w->disc_state(), vdrive::DiscState::kBlank);
  EXPECT_NE(std::find(g_texts.begin(), g_texts.end(), "Test writing data to disc."), g_texts.end());
  EXPECT_NE(std::find(g_texts.begin(), g_texts.end(), "Test closing disc."), g_texts.end());
}

TEST_F(DiscJobs, EraseBlanksACdRw) {
  auto w = add_drive(Medium::kCdRw);
  obj()->put_AutoEject(VARIANT_FALSE);
  run(&IZKVIZIvidev::Erase);
  EXPECT_EQ(last_error(), S_OK) << progress().description;
  EXPECT_EQ(progress().description, "Operation completed.");
  ASSERT_EQ(closing(*w).size(), 1u);
  EXPECT_EQ(closing(*w)[0].first, kBlank);
}

TEST_F(DiscJobs, FailedPreparationStillEjects) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(9000));
  // A read-only disc cannot be prepared for writing.
  auto w = add_drive(Medium::kDvdRom);
  set_paths(src, nullptr);
  run(&IZKVIZIvidev::Write);
  EXPECT_TRUE(FAILED(last_error()));
  EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted);
  const auto log = w->command_log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const vdrive::LoggedCommand& c) {
    return c.cdb[0] == kStartStopUnit && (c.cdb[4] & 0x03) == 0x02;  // LoEj, no Start: eject
  }));
}

}  // namespace
}  // namespace viz::test
