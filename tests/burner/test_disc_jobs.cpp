// Write and erase jobs against a virtual writer: what reaches the disc and
// which commands close it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/bytes.h"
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
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kInquiry = 0x12;

class DiscJobs : public BurnerDriveTest {
 protected:
  using BurnerDriveTest::add_drive;
  std::shared_ptr<vdrive::VirtualWriter> add_drive(Medium m) { return add_drive(config(m, 1000)); }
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
  void run(HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)()) {
    ASSERT_EQ((obj()->*job)(), S_OK);
    wait_idle();
  }
  AcceleratedClock fast_{200};
  ClockScope fast_scope_{clock(), fast_};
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
      // BD-R: the disc finalized (close function 110b).
      {Medium::kBdR, {{kSynchronizeCache, 0}, {kCloseTrackSession, 1}, {kCloseTrackSession, 6}}},
      // A blank BD-RE is formatted first; the flush ends the recording.
      {Medium::kBdRe, {{kFormatUnit, 0}, {kSynchronizeCache, 0}}},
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

// Discs that take whole 16-sector writes get zeros after the image's last
// sector, not what the buffer held from the one before.
TEST_F(DiscJobs, SectorsAfterTheImageAreZeros) {
  TempDir dir;
  constexpr std::uint32_t kImageSectors = 300;  // the last buffer holds 12
  const std::string src = dir.write("src.img", pattern(kImageSectors * 2048));
  for (const Medium m :
       {Medium::kCdR, Medium::kDvdPlusR, Medium::kDvdPlusRw, Medium::kBdR, Medium::kBdRe}) {
    SCOPED_TRACE(vdrive::medium_name(m));
    auto w = add_drive(m);
    set_paths(src, nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    run(&IZKVIZIvidev::Write);
    ASSERT_EQ(last_error(), S_OK) << progress().description;
    std::vector<std::uint8_t> tail;
    ASSERT_TRUE(w->read_sectors(kImageSectors, 4, tail));
    ASSERT_EQ(tail.size(), 4u * 2048);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

// However many sectors the host adapter lets a WRITE(10) carry, every disc
// receives the same sectors, and the drive the same commands but for the
// WRITE(10)s: whole 16-sector buffers from sector 0 on (the filled part on
// DVD-R and DVD-RW sequential), 64 of them where the adapter takes it, and
// after an adapter refused the first larger one, 16 at a time.
TEST_F(DiscJobs, EveryDiscReceivesTheSameWhateverTheWritesCarry) {
  TempDir dir;
  constexpr std::uint32_t kImageSectors = 1001;
  const auto data = pattern(kImageSectors * 2048 - 1000);
  const std::string src = dir.write("src.img", data);
  struct Adapter {
    const char* what;
    std::uint32_t limit;
    std::optional<std::uint32_t> reported;
    std::uint32_t per_write;  // sectors of the WRITE(10)s that reach the drive
    bool refuses_first;
  } const adapters[] = {
      {"32 KiB, as told", 32768, std::nullopt, 16, false},
      {"no limit", 0, std::nullopt, 64, false},
      {"32 KiB, told 128 KiB", 32768, 131072u, 16, true},
  };
  struct Recorded {
    std::vector<std::uint8_t> disc;
    std::vector<std::vector<std::uint8_t>> others;  // every command but the WRITE(10)s
  };
  for (const Medium m : {Medium::kCdR, Medium::kCdRw, Medium::kDvdR, Medium::kDvdRw,
                         Medium::kDvdRwRo, Medium::kDvdRam, Medium::kDvdPlusRw, Medium::kDvdPlusR,
                         Medium::kDvdPlusRDl, Medium::kBdR, Medium::kBdRe}) {
    SCOPED_TRACE(vdrive::medium_name(m));
    const bool sequential = m == Medium::kDvdR || m == Medium::kDvdRw;
    const std::uint32_t on_disc = sequential ? kImageSectors : (kImageSectors + 15) / 16 * 16;
    std::optional<Recorded> first;
    for (const Adapter& a : adapters) {
      SCOPED_TRACE(a.what);
      vdrive::VirtualWriterConfig c;
      c.medium = m;
      c.time_factor = 0;  // no busy periods: the same polls every time
      c.max_transfer = a.limit;
      c.reported_transfer = a.reported;
      auto w = add_drive(c);
      set_paths(src, nullptr);
      obj()->put_AutoEject(VARIANT_FALSE);
      w->clear_command_log();
      run(&IZKVIZIvidev::Write);
      ASSERT_EQ(last_error(), S_OK) << progress().description;
      Recorded r;
      ASSERT_TRUE(w->read_sectors(0, on_disc, r.disc));
      ASSERT_TRUE(std::equal(data.begin(), data.end(), r.disc.begin()));
      r.others = expect_writes_in_order(*w, a.per_write, a.refuses_first, on_disc);
      if (!first) {
        first = std::move(r);
      } else {
        EXPECT_TRUE(r.disc == first->disc);
        EXPECT_EQ(r.others, first->others);
      }
    }
  }
}

// A BD-R and a BD-RE, blank or formatted (recorded before), receive the
// image from sector 0 as the image file does. The blank BD-RE gets the
// format it offers for the whole disc, without spare areas: FORMAT UNIT
// with FOV and IMMED, 8-byte descriptor, its blocks, format type 31h.
TEST_F(DiscJobs, BdDiscsReceiveTheImageFromSectorZero) {
  TempDir dir;
  const auto first = pattern(70000);
  const std::string src = dir.write("src.img", first);
  const std::string other = dir.write("other.img", std::vector<unsigned char>(90000, 0xA5));
  struct Case {
    const char* what;
    Medium medium;
    bool recorded_before;
    bool formats;
  } cases[] = {
      {"BD-R", Medium::kBdR, false, false},
      {"blank BD-RE", Medium::kBdRe, false, true},
      {"formatted BD-RE, recorded over", Medium::kBdRe, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = add_drive(c.medium);
    obj()->put_AutoEject(VARIANT_FALSE);
    if (c.recorded_before) {
      set_paths(other, nullptr);
      run(&IZKVIZIvidev::Write);
      ASSERT_EQ(last_error(), S_OK) << progress().description;
      w->clear_command_log();
    }
    set_paths(src, dir.file("copy.img").c_str());
    run(&IZKVIZIvidev::Write);
    ASSERT_EQ(last_error(), S_OK) << progress().description;
    const auto image = read_all(dir.file("copy.img"));
    std::vector<std::uint8_t> disc;
    ASSERT_TRUE(w->read_sectors(0, static_cast<std::uint32_t>(image.size() / 2048), disc));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), disc.begin()));
    std::vector<std::vector<std::uint8_t>> formats;
    std::uint32_t first_write = 0xFFFFFFFF;
    for (const auto& cmd : w->command_log()) {
      if (cmd.cdb[0] == kFormatUnit) formats.push_back(cmd.data_out);
      if (cmd.cdb[0] == 0x2A && first_write == 0xFFFFFFFF) first_write = get_be32(&cmd.cdb[2]);
      // No write parameters and no reserved track on BD media.
      EXPECT_NE(cmd.cdb[0], 0x55) << "MODE SELECT(10) sent";
      EXPECT_NE(cmd.cdb[0], 0x53) << "RESERVE TRACK sent";
    }
    EXPECT_EQ(first_write, 0u);
    ASSERT_EQ(formats.size(), c.formats ? 1u : 0u);
    if (c.formats) {
      EXPECT_EQ(formats[0], (std::vector<std::uint8_t>{0x00, 0x82, 0x00, 0x08, 0x00, 0xBA, 0x74,
                                                       0x00, 0x31 << 2, 0x00, 0x00, 0x00}));
    }
  }
}

// What the drive layer refuses on BD media before it sends anything that
// changes the disc: a test write, and a BD-R in random recording mode
// (profile 0042h).
TEST_F(DiscJobs, BdRefusalsComeBeforeTheDiscIsTouched) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(70000));
  // GET CONFIGURATION: feature header (current profile 0042h), then the
  // Profile List with its one descriptor current.
  const std::vector<std::uint8_t> random_bd_r = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x42,
                                                 0x00, 0x00, 0x03, 0x04, 0x00, 0x42, 0x01, 0x00};
  struct Case {
    const char* what;
    Medium medium;
    HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)();
    bool random_recording;
    const char* reason;
  } cases[] = {
      {"test write, BD-R", Medium::kBdR, &IZKVIZIvidev::TestWrite, false, "cannot simulate"},
      {"test write, BD-RE", Medium::kBdRe, &IZKVIZIvidev::TestWrite, false, "cannot simulate"},
      {"BD-R in random recording mode", Medium::kBdR, &IZKVIZIvidev::Write, true,
       "random recording mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = add_drive(c.medium);
    if (c.random_recording) w->set_reply(0x46, random_bd_r);
    obj()->put_AutoEject(VARIANT_FALSE);
    set_paths(src, nullptr);
    w->clear_command_log();
    run(c.job);
    EXPECT_EQ(last_error(), E_FAIL);
    EXPECT_NE(native()->last_error_reason().find(c.reason), std::string::npos)
        << native()->last_error_reason();
    for (const auto& cmd : w->command_log()) {
      for (std::uint8_t op : {kFormatUnit, std::uint8_t{0x2A}, std::uint8_t{0x55},
                              std::uint8_t{0x53}, kSynchronizeCache, kCloseTrackSession})
        EXPECT_NE(cmd.cdb[0], op) << std::hex << int{op};
    }
    EXPECT_EQ(w->disc_state(), vdrive::DiscState::kBlank);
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

// The reports a job's callback receives, in order, each once: its steps'
// texts with their phases, a failure's report as "Error".
std::vector<std::pair<LONG, std::string>> g_reports;
void record_report(LONG, LONG phase, LONG, const char* text) {
  std::string t = std::string(text).rfind("Error 0x", 0) == 0 ? "Error" : text;
  if (g_reports.empty() || g_reports.back() != std::pair(phase, t))
    g_reports.emplace_back(phase, t);
}

TEST_F(DiscJobs, EachJobReportsItsStepsInOrder) {
  constexpr LONG kWriting = ZKVIZIvidev_Progress_Writing;
  constexpr LONG kFinalizing = ZKVIZIvidev_Progress_Finalizing;
  constexpr LONG kErasing = ZKVIZIvidev_Progress_Erasing;
  constexpr LONG kAborting = ZKVIZIvidev_Progress_Aborting;
  constexpr LONG kAborted = ZKVIZIvidev_Progress_Aborted;
  constexpr LONG kCompleted = ZKVIZIvidev_Progress_Completed;
  constexpr std::uint8_t kWrite10 = 0x2A;
  struct Case {
    const char* name;
    Medium medium;
    HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)();
    int failing_opcode;  // -1: none
    std::vector<std::pair<LONG, std::string>> reports;
  };
  const Case cases[] = {
      {"write",
       Medium::kDvdR,
       &IZKVIZIvidev::Write,
       -1,
       {{kWriting, "Writing data to disc."},
        {kFinalizing, "Closing disc."},
        {kCompleted, "Operation completed."}}},
      {"test write",
       Medium::kDvdR,
       &IZKVIZIvidev::TestWrite,
       -1,
       {{kWriting, "Test writing data to disc."},
        {kFinalizing, "Test closing disc."},
        {kCompleted, "Operation completed."}}},
      {"write failing on the disc",
       Medium::kDvdPlusR,
       &IZKVIZIvidev::Write,
       kWrite10,
       {{kWriting, "Writing data to disc."},
        {kAborting, "Aborting Operation."},
        {kAborted, "Error"}}},
      {"erase",
       Medium::kCdRw,
       &IZKVIZIvidev::Erase,
       -1,
       {{kErasing, "Erasing disc."}, {kCompleted, "Operation completed."}}},
      {"erase failing at its close",
       Medium::kDvdPlusRw,
       &IZKVIZIvidev::Erase,
       kCloseTrackSession,
       {{kErasing, "Erasing disc."}, {kAborting, "Aborting Operation."}, {kAborted, "Error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto w = add_drive(c.medium);
    // Medium error, write error; invalid field in CDB for the close.
    if (c.failing_opcode == kWrite10) w->fail_command(kWrite10, 3, 0x0C, 0x00, 0);
    if (c.failing_opcode == kCloseTrackSession) w->fail_command(kCloseTrackSession, 5, 0x24, 0, 0);
    set_paths(dir.write("src.img", pattern(9000)), nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    g_reports.clear();
    native()->set_progress_callback(record_report);
    run(c.job);
    native()->set_progress_callback(nullptr);
    EXPECT_EQ(g_reports, c.reports);
  }
}

// The start's report stays until the job's first: a drive that is not
// ready holds the job in its drive wait, where the cancel ends it.
TEST_F(DiscJobs, EachJobStartsWithItsOwnReport) {
  const std::pair<HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*)(), const char*> cases[] = {
      {&IZKVIZIvidev::Write, "Initializing write engine."},
      {&IZKVIZIvidev::TestWrite, "Initializing test write engine."},
      {&IZKVIZIvidev::Erase, "Initializing erase engine."},
  };
  // Real time: the drive wait's limit is not reached before the cancel.
  ClockScope real(clock(), system_clock());
  for (const auto& [job, text] : cases) {
    SCOPED_TRACE(text);
    auto w = add_drive(Medium::kDvdR);
    w->fail_not_ready(1000000);
    ASSERT_EQ((obj()->*job)(), S_OK);
    EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Initializing);
    EXPECT_EQ(progress().description, text);
    obj()->Cancel();
    wait_idle();
    EXPECT_EQ(progress().description, "Aborted Operation.");
  }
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

// Erasing a recorded BD-RE is a quick format: FORMAT UNIT alone, after
// which the disc is formatted and holds nothing.
TEST_F(DiscJobs, EraseFormatsABdRe) {
  vdrive::VirtualWriterConfig cfg;
  cfg.medium = Medium::kBdRe;
  cfg.state = vdrive::DiscState::kAppendable;
  cfg.recorded = 4000;
  cfg.time_factor = 1000;
  auto w = add_drive(cfg);
  obj()->put_AutoEject(VARIANT_FALSE);
  VARIANT_BOOL erasable = VARIANT_FALSE;
  ASSERT_EQ(obj()->get_Erasable(&erasable), S_OK);
  EXPECT_EQ(erasable, VARIANT_TRUE);
  run(&IZKVIZIvidev::Erase);
  EXPECT_EQ(last_error(), S_OK) << progress().description;
  EXPECT_EQ(progress().description, "Operation completed.");
  ASSERT_EQ(closing(*w), (std::vector<std::pair<int, int>>{{kFormatUnit, 0}}));
  EXPECT_EQ(w->recorded_sectors(), 0u);
  LONG capacity = 0;
  ASSERT_EQ(obj()->get_DiscCapacity(&capacity), S_OK);
  EXPECT_EQ(capacity, 12219392);
}

// With or without a track reservation, an image larger than the disc's
// room fails the job with the disk-full code before the disc is touched.
TEST_F(DiscJobs, AnImageThatDoesNotFitLeavesTheDiscBlank) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(1952 * 2048));
  struct Case {
    const char* what;
    Medium medium;
    bool reserve;
  } cases[] = {
      {"CD-R, reserving the track", Medium::kCdR, true},
      {"CD-R, no track reservation", Medium::kCdR, false},
      {"BD-R", Medium::kBdR, true},
      {"blank BD-RE, before its format", Medium::kBdRe, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool reserve = c.reserve;
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = c.medium;
    cfg.capacity = 1000;
    cfg.time_factor = 1000;
    auto w = add_drive(cfg);
    set_paths(src, nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    obj()->put_ReserveCDTrackOnWriting(reserve ? VARIANT_TRUE : VARIANT_FALSE);
    run(&IZKVIZIvidev::Write);
    EXPECT_EQ(static_cast<std::uint32_t>(last_error()), 0x80070070u);
    EXPECT_EQ(progress().description, "Error 0x80070070 occurred. Operation aborted.");
    EXPECT_EQ(w->disc_state(), vdrive::DiscState::kBlank);
    EXPECT_EQ(w->recorded_sectors(), 0u);
    for (const auto& c : w->command_log()) {
      EXPECT_NE(c.cdb[0], 0x2A) << "WRITE(10) sent";
      EXPECT_NE(c.cdb[0], 0x53) << "RESERVE TRACK sent";
      EXPECT_NE(c.cdb[0], kCloseTrackSession) << "CLOSE TRACK/SESSION sent";
      EXPECT_NE(c.cdb[0], kFormatUnit) << "FORMAT UNIT sent";
    }
  }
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

// Waits (real time, bounded) until the writer has been sent `opcode`.
bool wait_for_command(const vdrive::VirtualWriter& w, std::uint8_t opcode) {
  for (int i = 0; i < 5000; ++i) {
    for (const auto& c : w.command_log())
      if (c.cdb[0] == opcode) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A drive that opens but is not ready keeps the job in the drive wait; a
// cancel ends it there, and the disc that arrives afterwards is not touched.
TEST_F(DiscJobs, CancelDuringTheDriveWaitLeavesTheArrivingDiscAlone) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(9000));
  struct Case {
    const char* what;
    HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)();
    Medium medium;
    bool tray_open;  // else the tray is closed and empty
  };
  const Case cases[] = {
      {"write, empty tray", &IZKVIZIvidev::Write, Medium::kDvdPlusR, false},
      {"write, tray open", &IZKVIZIvidev::Write, Medium::kDvdR, true},
      {"erase, empty tray", &IZKVIZIvidev::Erase, Medium::kCdRw, false},
      {"erase, tray open", &IZKVIZIvidev::Erase, Medium::kCdRw, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = c.tray_open ? c.medium : Medium::kNone;
    cfg.tray_open = c.tray_open;
    cfg.time_factor = 1000;
    if (c.medium == Medium::kCdRw) {
      cfg.state = vdrive::DiscState::kComplete;
      cfg.recorded = 1000;
    }
    auto w = add_drive(cfg);
    set_paths(src, nullptr);
    w->clear_command_log();
    ASSERT_EQ((obj()->*c.job)(), S_OK);
    ASSERT_TRUE(wait_for_command(*w, kTestUnitReady));
    EXPECT_EQ(state(), c.job == &IZKVIZIvidev::Erase ? ZKVIZIvidev_State_Erasing
                                                     : ZKVIZIvidev_State_Writing);
    // While the job runs: a null pointer first, then the out value 0 before
    // the busy code.
    EXPECT_EQ(obj()->get_DiscCapacity(nullptr), E_POINTER);
    LONG capacity = -5;
    EXPECT_EQ(obj()->get_DiscCapacity(&capacity), kBusy);
    EXPECT_EQ(capacity, 0);
    // The members that would send to the drive or change its lists are
    // refused, and send nothing (the log is checked below).
    EXPECT_EQ(obj()->RefreshDriveList(), kBusy);
    EXPECT_EQ(obj()->put_CurrentDrive(-1), kBusy);
    EXPECT_EQ(obj()->RefreshSpeedList(), kBusy);
    EXPECT_EQ(obj()->put_CurrentSpeed(-1), kBusy);
    EXPECT_EQ(obj()->EjectDisc(), kBusy);
    EXPECT_EQ(obj()->LoadDisc(), kBusy);

    ASSERT_EQ(obj()->Cancel(), S_OK);
    if (c.tray_open) {
      w->close_tray();
    } else {
      ASSERT_EQ(w->change_medium(c.medium, {}, cfg.state, cfg.recorded), S_OK);
    }
    wait_idle();
    EXPECT_EQ(last_error(), E_ABORT);
    const Progress p = progress();
    EXPECT_EQ(p.state, ZKVIZIvidev_State_Idle);
    EXPECT_EQ(p.phase, ZKVIZIvidev_Progress_Aborted);
    EXPECT_EQ(p.description, "Aborted Operation.");
    for (const auto& cmd : w->command_log())
      EXPECT_TRUE(cmd.cdb[0] == kTestUnitReady || cmd.cdb[0] == kInquiry)
          << std::hex << int{cmd.cdb[0]};
    if (c.medium == Medium::kCdRw) {
      EXPECT_EQ(w->recorded_sectors(), 1000u);
    } else {
      EXPECT_EQ(w->disc_state(), vdrive::DiscState::kBlank);
    }
  }
}

IZKVIZIvidev* g_cancel_target = nullptr;
void cancel_on_image_file_report(LONG, LONG, LONG, const char* text) {
  if (std::string(text) == "Writing data to ISO file.") g_cancel_target->Cancel();
}

// A cancel that comes after the drive wait but before the disc is prepared:
// nothing is sent that would change the disc.
TEST_F(DiscJobs, CancelBeforeThePreparationSendsNothingToTheDisc) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(9000));
  auto w = add_drive(Medium::kDvdPlusR);
  set_paths(src, dir.file("copy.img").c_str());
  w->clear_command_log();
  g_cancel_target = obj();
  native()->set_progress_callback(cancel_on_image_file_report);
  run(&IZKVIZIvidev::Write);
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), E_ABORT);
  EXPECT_EQ(progress().description, "Error 0x80004004 occurred. Operation aborted.");
  EXPECT_TRUE(w->command_log().empty());
  EXPECT_EQ(w->disc_state(), vdrive::DiscState::kBlank);
}

// A test write on a disc that cannot simulate one fails before anything
// changes it: the recorded DVD+RW keeps its sectors.
TEST_F(DiscJobs, TestWriteOnARecordedPlusRwLeavesItsSectors) {
  TempDir dir;
  const auto first = pattern(70000);
  const std::string recorded = dir.write("first.img", first);
  std::vector<unsigned char> other(70000, 0x5A);
  const std::string second = dir.write("second.img", other);
  auto w = add_drive(Medium::kDvdPlusRw);
  obj()->put_AutoEject(VARIANT_FALSE);
  set_paths(recorded, nullptr);
  run(&IZKVIZIvidev::Write);
  ASSERT_EQ(last_error(), S_OK) << progress().description;
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(w->read_sectors(0, 35, before));

  w->clear_command_log();
  set_paths(second, nullptr);
  run(&IZKVIZIvidev::TestWrite);
  EXPECT_EQ(last_error(), E_FAIL);
  for (const auto& c : w->command_log()) {
    EXPECT_NE(c.cdb[0], kFormatUnit);
    EXPECT_NE(c.cdb[0], 0x2A);  // WRITE(10)
    EXPECT_NE(c.cdb[0], 0x55);  // MODE SELECT(10)
  }
  std::vector<std::uint8_t> after;
  ASSERT_TRUE(w->read_sectors(0, 35, after));
  EXPECT_EQ(after, before);
}

// Cancelling while the disc is closed: before the last closing command the
// job aborts; once the drive has taken the last one the recording is
// complete, and the job succeeds without any abort step.
struct CancelPoint {
  const vdrive::VirtualWriter* writer = nullptr;
  std::size_t after_commands = 0;  // closing commands sent when the cancel comes
  bool at_end = false;             // only at a report of 10000 (the step has ended)
  bool done = false;
};
CancelPoint g_cancel;

std::size_t closing_commands(const vdrive::VirtualWriter& w) {
  std::size_t n = 0;
  for (const auto& c : w.command_log())
    if (c.cdb[0] == kSynchronizeCache || c.cdb[0] == kCloseTrackSession) ++n;
  return n;
}

void cancel_while_closing(LONG, LONG phase, LONG complete, const char* text) {
  if (std::string(text) == "Aborting Operation.") g_texts.push_back(text);
  if (g_cancel.done || phase != ZKVIZIvidev_Progress_Finalizing) return;
  if (closing_commands(*g_cancel.writer) != g_cancel.after_commands) return;
  if (g_cancel.at_end && complete != 10000) return;
  g_cancel.done = true;
  g_cancel_target->Cancel();
}

// Time as the fixture's fast clock tells it, but each reading at least a
// millisecond past the one before. The wait for a DVD+RW's background
// format polls the drive with no pause: on this clock it ends after a
// bounded number of polls, not after as many as the build can send in the
// format's time, which would push the closing commands out of the writer's
// bounded command log.
class PollBoundClock : public Clock {
 public:
  std::uint32_t tick_count() override {
    // Rising at every reading, on every thread alike.
    std::uint32_t last = last_.load();
    for (;;) {
      const std::uint32_t now = std::max<std::uint32_t>(fast_.tick_count(), last + 1);
      if (last_.compare_exchange_weak(last, now)) return now;
    }
  }
  void sleep(std::uint32_t ms) override { fast_.sleep(ms); }

 private:
  AcceleratedClock fast_{200};
  std::atomic<std::uint32_t> last_{0};
};

TEST_F(DiscJobs, CancelAtEachClosingStepFollowsWhatTheDiscHolds) {
  PollBoundClock bounded;
  ClockScope use(clock(), bounded);
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(70000));
  struct Case {
    const char* what;
    Medium medium;
    std::size_t after_commands;
    bool at_end;
    HRESULT result;
  };
  const Case cases[] = {
      {"CD-R, during the flush", Medium::kCdR, 1, false, E_ABORT},
      {"CD-R, during the track close", Medium::kCdR, 2, false, E_ABORT},
      {"CD-R, during the session close", Medium::kCdR, 3, false, S_OK},
      {"CD-R, after the session close", Medium::kCdR, 3, true, S_OK},
      {"DVD+R, during the finalize", Medium::kDvdPlusR, 3, false, S_OK},
      {"DVD-R, during the flush", Medium::kDvdR, 1, false, S_OK},
      {"DVD+RW, during the flush", Medium::kDvdPlusRw, 1, false, E_ABORT},
      {"DVD+RW, during the session close", Medium::kDvdPlusRw, 2, false, S_OK},
      {"BD-R, during the flush", Medium::kBdR, 1, false, E_ABORT},
      {"BD-R, during the track close", Medium::kBdR, 2, false, E_ABORT},
      {"BD-R, during the finalize", Medium::kBdR, 3, false, S_OK},
      // The flush is a BD-RE's last closing command.
      {"BD-RE, during the flush", Medium::kBdRe, 1, false, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = c.medium;
    cfg.time_factor = 1;  // every closing command keeps the drive busy a while
    auto w = add_drive(cfg);
    obj()->put_AutoEject(VARIANT_FALSE);
    set_paths(src, nullptr);
    g_texts.clear();
    g_cancel = CancelPoint{w.get(), c.after_commands, c.at_end, false};
    g_cancel_target = obj();
    native()->set_progress_callback(cancel_while_closing);
    run(&IZKVIZIvidev::Write);
    native()->set_progress_callback(nullptr);
    EXPECT_TRUE(g_cancel.done);
    EXPECT_EQ(last_error(), c.result) << progress().description;
    const bool aborted = !g_texts.empty();
    EXPECT_EQ(aborted, FAILED(c.result));
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(progress().description, "Operation completed.");
      // Nothing closes the disc a second time.
      EXPECT_EQ(closing_commands(*w), std::max<std::size_t>(c.after_commands, 1))
          << "closing commands";
      EXPECT_NE(w->disc_state(), vdrive::DiscState::kBlank);
      EXPECT_FALSE(w->busy()) << "the job ended before the drive had closed the disc";
    }
  }
}

const char* g_cancel_on = nullptr;
void cancel_on_report(LONG, LONG, LONG, const char* text) {
  if (g_cancel_on != nullptr && std::string(text) == g_cancel_on) {
    g_cancel_on = nullptr;
    g_cancel_target->Cancel();
  }
}

// The source is read on a thread of its own ahead of the WRITE(10)s: a
// failure of the drive, of the source or a cancel, whichever side meets it,
// ends both, with that side's result and reason, and the disc is tidied.
enum class Midway { kNothing, kCancel, kTruncate };
Midway g_midway = Midway::kNothing;
std::string g_source;
void midway(LONG, LONG phase, LONG complete, const char*) {
  if (phase != ZKVIZIvidev_Progress_Writing || complete == 0 || g_midway == Midway::kNothing)
    return;
  // At the first WRITE(10)'s report: the reader is at most the queue's
  // 2 MiB ahead, far from the source's end.
  if (g_midway == Midway::kCancel) g_cancel_target->Cancel();
  if (g_midway == Midway::kTruncate) std::filesystem::resize_file(g_source, 0);
  g_midway = Midway::kNothing;
}

TEST_F(DiscJobs, AFailureOnEitherSideOfTheReadAheadEndsBoth) {
  TempDir dir;
  constexpr std::uint32_t kImageSectors = 4096;  // 8 MiB, 64 WRITE(10)s
  struct Case {
    const char* what;
    Midway midway;
    bool drive_fails;  // a WRITE(10) at sector 1024 meets a medium error
    HRESULT result;
    const char* reason;
    std::size_t writes;  // WRITE(10)s sent
  } const cases[] = {
      {"the drive fails a write", Midway::kNothing, true, E_FAIL,
       "write_dvd_blocks: command 2Ah ended with status 02h, sense 3/0C/00", 17},
      {"the source ends early", Midway::kTruncate, false, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
       "ended early", 0},
      {"a cancel", Midway::kCancel, false, E_ABORT, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_source = dir.write("src.img", pattern(kImageSectors * 2048));
    auto w = add_drive(Medium::kDvdPlusR);
    if (c.drive_fails) w->fail_command(0x2A, 0x03, 0x0C, 0x00, 1, 1024);
    set_paths(g_source, nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    w->clear_command_log();
    g_cancel_target = obj();
    g_midway = c.midway;
    native()->set_progress_callback(midway);
    run(&IZKVIZIvidev::Write);
    native()->set_progress_callback(nullptr);
    EXPECT_EQ(last_error(), c.result) << progress().description;
    if (c.reason != nullptr) {
      EXPECT_NE(native()->last_error_reason().find(c.reason), std::string::npos)
          << native()->last_error_reason();
    }
    std::size_t writes = 0;
    for (const auto& cmd : w->command_log()) writes += cmd.cdb[0] == 0x2A && cmd.sent;
    // The source's end is met before the reader has handed over 32 buffers.
    if (c.writes != 0) {
      EXPECT_EQ(writes, c.writes);
    } else {
      EXPECT_LT(writes, 32u);
    }
    // DVD+R's abort steps: flush, close track 1, close the session
    // unfinalized (after a cancel, sent again while the drive is busy).
    std::vector<std::pair<int, int>> steps = closing(*w);
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps,
              (std::vector<std::pair<int, int>>{
                  {kSynchronizeCache, 0}, {kCloseTrackSession, 1}, {kCloseTrackSession, 2}}));
  }
}

// The tray opened (the disc taken out) while the job records, closes or
// erases: the step that meets it ends the job with its code, after a cancel
// too, and the job reports and goes idle.
TEST_F(DiscJobs, ADiscTakenOutEndsTheJob) {
  TempDir dir;
  // Several WRITE(10)s of 64 sectors.
  const std::string src = dir.write("src.img", pattern(300000));
  constexpr HRESULT kNoDisc = HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE);
  struct Case {
    const char* what;
    Medium medium;
    HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*job)();
    std::uint8_t opens_at;  // the tray opens as this command arrives
    std::uint32_t nth;      // ... for the nth time
    const char* cancel_on;  // Cancel when this report comes (or never)
    HRESULT result;
  };
  const Case cases[] = {
      {"CD-R, at the track close", Medium::kCdR, &IZKVIZIvidev::Write, kCloseTrackSession, 1,
       nullptr, kNoDisc},
      {"CD-R, while writing", Medium::kCdR, &IZKVIZIvidev::Write, 0x2A, 2, nullptr, kNoDisc},
      {"CD-R, cancelled while closing", Medium::kCdR, &IZKVIZIvidev::Write, kCloseTrackSession, 2,
       "Closing disc.", E_ABORT},
      // The first READ DISC INFORMATION is the preparation's.
      {"DVD+RW, in the wait for the format", Medium::kDvdPlusRw, &IZKVIZIvidev::Write, 0x51, 2,
       nullptr, kNoDisc},
      {"CD-RW, while erasing", Medium::kCdRw, &IZKVIZIvidev::Erase, kTestUnitReady, 3, nullptr,
       kNoDisc},
      {"CD-RW, cancelled while erasing", Medium::kCdRw, &IZKVIZIvidev::Erase, kCloseTrackSession, 1,
       "Erasing disc.", E_ABORT},
      {"DVD+RW, erasing", Medium::kDvdPlusRw, &IZKVIZIvidev::Erase, 0x51, 1, nullptr, kNoDisc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = c.medium;
    cfg.time_factor = 1;  // closing and erasing keep the drive busy a while
    if (c.medium == Medium::kCdRw) cfg.state = vdrive::DiscState::kComplete;
    auto w = add_drive(cfg);
    obj()->put_AutoEject(VARIANT_FALSE);
    set_paths(src, nullptr);
    w->open_tray_at(c.opens_at, c.nth);
    g_cancel_target = obj();
    g_cancel_on = c.cancel_on;
    native()->set_progress_callback(cancel_on_report);
    run(c.job);
    native()->set_progress_callback(nullptr);
    g_cancel_on = nullptr;
    EXPECT_TRUE(w->tray_open());
    EXPECT_EQ(last_error(), c.result) << progress().description;
    char report[64];
    std::snprintf(report, sizeof report, "Error 0x%.8X occurred. Operation aborted.",
                  static_cast<unsigned>(c.result));
    EXPECT_EQ(progress().description, report);
  }
}

// The first job stops in its progress callback once it writes to the disc,
// holding the drive, until the test lets it go on.
ManualResetEvent g_first_holds;
ManualResetEvent g_first_may_go_on;
void hold_while_writing(LONG, LONG phase, LONG, const char*) {
  if (phase == ZKVIZIvidev_Progress_Writing && !g_first_holds.is_set()) {
    g_first_holds.set();
    g_first_may_go_on.wait(kInfinite);
  }
}

// Another client's object on a drive path of its own choosing, among the
// same devices.
class OtherObject {
 public:
  OtherObject(std::shared_ptr<const devices::DeviceSource> devices, Clock& clock) {
    EXPECT_EQ(CZKVIZIvidev::create(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&obj_),
                                   std::move(devices), clock),
              S_OK);
  }
  ~OtherObject() { obj_->Release(); }
  IZKVIZIvidev* operator->() { return obj_; }
  void select(const std::string& path) {
    ASSERT_EQ(obj_->RefreshDriveList(), S_OK);
    LONG count = 0;
    obj_->get_DriveCount(&count);
    for (LONG i = 0; i < count; ++i) {
      BSTR id = nullptr;
      obj_->GetDriveId(i, &id);
      const bool match = str(id) == path;
      SysFreeString(id);
      if (match) {
        ASSERT_EQ(obj_->put_CurrentDrive(i), S_OK);
        return;
      }
    }
    FAIL() << "no drive " << path;
  }
  LONG current() {
    LONG index = -1;
    obj_->get_CurrentDrive(&index);
    return index;
  }
  void wait_idle() {
    LONG s = -1;
    for (int i = 0; i < 60000; ++i) {
      obj_->get_State(&s);
      if (s == ZKVIZIvidev_State_Idle) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the job did not end";
  }

 private:
  IZKVIZIvidev* obj_ = nullptr;
};

// Lets the first job go on however the test ends.
struct GoOnAtExit {
  ~GoOnAtExit() { g_first_may_go_on.set(); }
};

// While a job records, the drive is its own: a second object's job on it
// (in this process, or in another through a writer of its own on the same
// disc file) is refused as busy before it sends a command, queries still
// answer, and the first recording ends complete.
TEST_F(DiscJobs, ASecondJobOnADriveThatRecordsIsRefusedBeforeItSends) {
  TempDir dir;
  const auto data = pattern(300 * 2048 + 100);
  const std::string src = dir.write("src.img", data);
  struct Case {
    const char* what;
    Medium medium;
    HRESULT (STDMETHODCALLTYPE IZKVIZIvidev::*second_job)();
    bool second_has_image_file;  // then no drive wait: the preparation refuses
    bool other_process;          // a writer of its own on the same disc file
    const char* second_report;
  };
  const Case cases[] = {
      {"DVD+RW, a second write", Medium::kDvdPlusRw, &IZKVIZIvidev::Write, false, false,
       "Aborted Operation."},
      {"CD-R, a second test write", Medium::kCdR, &IZKVIZIvidev::TestWrite, false, false,
       "Aborted Operation."},
      {"DVD+RW, an erase", Medium::kDvdPlusRw, &IZKVIZIvidev::Erase, false, false,
       "Aborted Operation."},
      {"DVD+RW, a write with an image file", Medium::kDvdPlusRw, &IZKVIZIvidev::Write, true, false,
       "Error 0x800700AA occurred. Operation aborted."},
      {"DVD+RW, a write from another process", Medium::kDvdPlusRw, &IZKVIZIvidev::Write, false,
       true, "Aborted Operation."},
      {"CD-R, a test write from another process", Medium::kCdR, &IZKVIZIvidev::TestWrite, false,
       true, "Aborted Operation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_first_holds.reset();
    g_first_may_go_on.reset();
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = c.medium;
    cfg.time_factor = 1000;
    cfg.disc_path = dir.file(std::string("disc-") + std::to_string(&c - cases) + ".bin");
    auto w = add_drive(cfg);
    std::shared_ptr<vdrive::VirtualWriter> theirs = w;
    if (c.other_process) theirs = writers().add(cfg);

    OtherObject other(shared_writers(), clock());
    other.select(theirs->device_path());
    ASSERT_EQ(other->put_InputPath(bstr(src.c_str()).get()), S_OK);
    if (c.second_has_image_file) {
      ASSERT_EQ(other->put_ISOOutputFile(bstr(dir.file("second.img").c_str()).get()), S_OK);
    }

    set_paths(src, nullptr);
    obj()->put_AutoEject(VARIANT_FALSE);
    native()->set_progress_callback(hold_while_writing);
    {
      GoOnAtExit go_on;
      ASSERT_EQ(obj()->Write(), S_OK);
      ASSERT_EQ(g_first_holds.wait(60000), WaitResult::kSignaled);
      w->clear_command_log();
      theirs->clear_command_log();

      ASSERT_EQ((other.operator->()->*c.second_job)(), S_OK);
      other.wait_idle();
      LONG error = 0;
      other->get_LastError(&error);
      EXPECT_EQ(error, kBusy);
      UniqueBstr report;
      other->GetProgress(nullptr, nullptr, nullptr, report.out());
      EXPECT_EQ(str(report.get()), c.second_report);
      EXPECT_TRUE(w->command_log().empty());
      EXPECT_TRUE(theirs->command_log().empty());
      // A query is no job: it still answers.
      LONG type = 0;
      EXPECT_EQ(other->get_DiscType(&type), S_OK);
      EXPECT_GT(type, 0);
    }
    wait_idle();
    native()->set_progress_callback(nullptr);
    EXPECT_EQ(last_error(), S_OK) << progress().description;
    EXPECT_FALSE(w->test_write_mode());
    EXPECT_NE(w->disc_state(), vdrive::DiscState::kBlank);
    std::vector<std::uint8_t> disc;
    ASSERT_TRUE(w->read_sectors(0, 300, disc));
    EXPECT_TRUE(std::equal(disc.begin(), disc.end(), data.begin()));
  }
  // The disc files close before their folder goes (Windows keeps open files).
  writers().remove_all();
}

// The tray of a recording is locked: another object's or program's eject
// and load are refused as busy, in words, and the tray stays shut; the lock
// goes on every way out of the job (complete with its own eject, cancelled,
// released), after which the other owner's eject opens the tray.
TEST_F(DiscJobs, TheTrayOfARecordingIsShutToOthersUntilTheJobEnds) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(300 * 2048));
  enum class End { kComplete, kCancel, kRelease };
  struct Case {
    const char* what;
    bool other_process;
    End end;
  } cases[] = {
      {"complete, ejected by the job", false, End::kComplete},
      {"complete, from another process", true, End::kComplete},
      {"cancelled", false, End::kCancel},
      {"released during the job, from another process", true, End::kRelease},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_first_holds.reset();
    g_first_may_go_on.reset();
    vdrive::VirtualWriterConfig cfg;
    cfg.medium = Medium::kCdR;
    cfg.time_factor = 1000;
    cfg.disc_path = dir.file(std::string("disc-") + std::to_string(&c - cases) + ".bin");
    auto w = add_drive(cfg);
    std::shared_ptr<vdrive::VirtualWriter> theirs = w;
    if (c.other_process) theirs = writers().add(cfg);
    OtherObject other(shared_writers(), clock());
    other.select(theirs->device_path());
    auto* other_native = static_cast<CZKVIZIvidev*>(other.operator->());

    set_paths(src, nullptr);
    // The tray a failed job leaves shut shows that the lock went with it.
    if (c.end != End::kComplete) obj()->put_AutoEject(VARIANT_FALSE);
    native()->set_progress_callback(hold_while_writing);
    IZKVIZIvidev* first = obj();
    {
      GoOnAtExit go_on;
      ASSERT_EQ(first->Write(), S_OK);
      ASSERT_EQ(g_first_holds.wait(60000), WaitResult::kSignaled);
      w->clear_command_log();
      theirs->clear_command_log();
      for (auto tray : {&IZKVIZIvidev::EjectDisc, &IZKVIZIvidev::LoadDisc}) {
        EXPECT_EQ((other.operator->()->*tray)(), kBusy);
        EXPECT_EQ(other_native->last_error_reason(),
                  "drive " + std::to_string(other.current()) +
                      " is in use by another job (of this or another program)");
      }
      EXPECT_EQ(other_native->check_drive_free(), kBusy);
      EXPECT_TRUE(w->command_log().empty());
      EXPECT_TRUE(theirs->command_log().empty());
      EXPECT_FALSE(theirs->tray_open());
      if (c.end == End::kCancel) {
        EXPECT_EQ(first->Cancel(), S_OK);
      }
      if (c.end == End::kRelease) {
        // The last Release waits for the job's abort steps.
        IZKVIZIvidev* released = take();
        std::thread releaser([released] { released->Release(); });
        g_first_may_go_on.set();
        releaser.join();
      }
    }
    if (c.end != End::kRelease) {
      wait_idle();
      native()->set_progress_callback(nullptr);
      EXPECT_EQ(last_error() == S_OK, c.end == End::kComplete) << progress().description;
    }
    EXPECT_EQ(other_native->check_drive_free(), S_OK);
    if (c.end == End::kComplete) {
      // AutoEject: the job's own eject, the lock let go first.
      EXPECT_TRUE(w->tray_open());
      EXPECT_EQ(w->disc_state(), vdrive::DiscState::kComplete);
    } else {
      EXPECT_FALSE(theirs->tray_open());
      EXPECT_EQ(other->EjectDisc(), S_OK);
      EXPECT_TRUE(theirs->tray_open());
    }
    if (c.end == End::kRelease) SetUp();  // the fixture's object for the next case
  }
  writers().remove_all();
}

// A cancel ends the waits of the abort steps once each command is taken, but
// the drive goes on closing the CD-R on its own: the job reports only when
// the drive is done, so that the disc can be ejected then.
TEST_F(DiscJobs, ACancelledRecordingEndsOnceTheDriveHasClosedTheDisc) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(300 * 2048));
  g_first_holds.reset();
  g_first_may_go_on.reset();
  vdrive::VirtualWriterConfig cfg;
  cfg.medium = Medium::kCdR;
  cfg.time_factor = 20;  // the closing takes a noticeable while
  cfg.disc_path = dir.file("disc.bin");
  auto w = add_drive(cfg);
  OtherObject other(shared_writers(), clock());
  other.select(w->device_path());
  set_paths(src, nullptr);
  obj()->put_AutoEject(VARIANT_FALSE);
  native()->set_progress_callback(hold_while_writing);
  {
    GoOnAtExit go_on;
    ASSERT_EQ(obj()->Write(), S_OK);
    ASSERT_EQ(g_first_holds.wait(60000), WaitResult::kSignaled);
    EXPECT_EQ(obj()->Cancel(), S_OK);
  }
  wait_idle();
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), E_ABORT) << progress().description;
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(other->EjectDisc(), S_OK);
  EXPECT_TRUE(w->tray_open());
  writers().remove_all();
}

}  // namespace
}  // namespace viz::test
