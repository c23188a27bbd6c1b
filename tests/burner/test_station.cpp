// The duplicating station against several virtual writers: every disc the
// image, a fault that ends one drive alone, cancels at each phase, the
// source read once, and the refusals made before any drive starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "burner/station.h"
#include "burner_fixture.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {
namespace {

using burner::Station;
using burner::StationDriveState;
using burner::StationReport;
using vdrive::Medium;

constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kReserveTrack = 0x53;
constexpr std::uint8_t kSynchronizeCache = 0x35;
constexpr std::uint8_t kFormatUnit = 0x04;

struct DriveSpec {
  Medium medium;
  std::uint32_t record_factor;  // "<n>x"
};

class StationTest : public ::testing::Test {
 protected:
  void TearDown() override { set_->remove_all(); }

  std::shared_ptr<vdrive::VirtualWriter> add(Medium m, std::uint32_t factor = 0) {
    vdrive::VirtualWriterConfig c;
    c.medium = m;
    c.record_factor = factor;
    c.time_factor = 1000;
    auto w = set_->add(c);
    writers_.push_back(w);
    return w;
  }
  burner::StationSettings settings_for(const std::string& source) const {
    burner::StationSettings s;
    s.source.input_path = source;
    s.source.auto_eject = false;
    for (const auto& w : writers_) s.drives.push_back({-1, w->device_path()});
    return s;
  }
  // The disc holds the image, then zeros to its recorded end.
  static void expect_disc_is(const vdrive::VirtualWriter& w,
                             const std::vector<std::uint8_t>& image) {
    const auto sectors = static_cast<std::uint32_t>((image.size() + 2047) / 2048);
    ASSERT_GE(w.recorded_sectors(), sectors) << w.device_path();
    std::vector<std::uint8_t> disc;
    ASSERT_TRUE(w.read_sectors(0, sectors, disc)) << w.device_path();
    std::vector<std::uint8_t> want = image;
    want.resize(std::size_t{sectors} * 2048, 0);
    EXPECT_TRUE(disc == want) << w.device_path() << " differs from the image";
  }
  static std::size_t count_of(const vdrive::VirtualWriter& w, std::uint8_t opcode) {
    const auto log = w.command_log();
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const auto& c) { return c.cdb[0] == opcode; }));
  }

  std::vector<std::shared_ptr<vdrive::VirtualWriter>> writers_;
  AcceleratedClock fast_{200};
  // The station's devices: the machine's drives and the test's writers.
  std::shared_ptr<vdrive::VirtualWriterSet> set_ =
      std::make_shared<vdrive::VirtualWriterSet>(fast_);
};

#ifdef __linux__
// Bytes the process has read through the system so far.
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}
#endif

TEST_F(StationTest, EveryDiscHoldsTheImageAndTheSourceIsReadOnce) {
  TempDir dir;
  const auto data = pattern(3 * 1024 * 1024 + 1000);
  const std::string src = dir.write("src.img", data);
  // Different media at different speeds: each takes the ring at its pace.
  add(Medium::kDvdPlusR, 16);
  add(Medium::kDvdR, 8);
  add(Medium::kCdR, 24);
  add(Medium::kDvdPlusRw, 4);
  burner::StationSettings s = settings_for(src);
  s.source.iso_output_file = dir.file("copy.img");
  s.buffer_bytes = burner::kMinStationBufferBytes;
  s.verify = true;
  Station station(s, set_, fast_);
#ifdef __linux__
  const std::uint64_t before = bytes_read_by_process();
#endif
  ASSERT_EQ(station.run(), S_OK);
#ifdef __linux__
  // Once, with room for the odd status file, not once per drive.
  EXPECT_LT(bytes_read_by_process() - before, data.size() + data.size() / 2);
#endif
  const StationReport r = station.report();
  EXPECT_TRUE(r.source.done);
  EXPECT_EQ(r.source.result, S_OK);
  for (std::size_t i = 0; i < writers_.size(); ++i) {
    SCOPED_TRACE(writers_[i]->device_path());
    EXPECT_EQ(r.drives[i].state, StationDriveState::kSucceeded) << r.drives[i].reason;
    EXPECT_EQ(r.drives[i].written_sectors, (data.size() + 2047) / 2048);
    ASSERT_TRUE(r.drives[i].verify_result.has_value());
    EXPECT_EQ(*r.drives[i].verify_result, S_OK);
    EXPECT_EQ(r.drives[i].path, writers_[i]->device_path());
    expect_disc_is(*writers_[i], data);
  }
  EXPECT_TRUE(read_all(dir.file("copy.img")) == [&] {
    auto v = data;
    v.resize((data.size() + 2047) / 2048 * 2048, 0);
    return v;
  }());
}

TEST_F(StationTest, AComposedFolderReachesEveryDiscAsTheImageFile) {
  TempDir dir;
  dir.write("src/a.bin", pattern(700000));
  dir.write("src/sub/b.bin", pattern(5000));
  add(Medium::kDvdPlusR, 16);
  add(Medium::kDvdR, 4);
  burner::StationSettings s = settings_for(dir.file("src"));
  s.source.iso_output_file = dir.file("out.iso");
  s.source.volume_name = "STATION";
  Station station(s, set_, fast_);
  ASSERT_EQ(station.run(), S_OK);
  const auto image = read_all(dir.file("out.iso"));
  ASSERT_GT(image.size(), 700000u);
  for (const auto& w : writers_) expect_disc_is(*w, image);
}

// A test write goes through every drive's motions and leaves every disc
// blank; no image file is made.
TEST_F(StationTest, ATestWriteLeavesEveryDiscBlank) {
  TempDir dir;
  const std::string src = dir.write("src.img", pattern(1024 * 1024));
  add(Medium::kDvdR, 8);
  add(Medium::kCdRw, 16);
  burner::StationSettings s = settings_for(src);
  s.test = true;
  s.source.iso_output_file = dir.file("copy.img");
  Station station(s, set_, fast_);
  ASSERT_EQ(station.run(), S_OK);
  for (std::size_t i = 0; i < writers_.size(); ++i) {
    EXPECT_EQ(station.report().drives[i].state, StationDriveState::kSucceeded);
    EXPECT_GT(count_of(*writers_[i], kWrite10), 0u);
    EXPECT_EQ(writers_[i]->disc_state(), vdrive::DiscState::kBlank);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy.img")));
}

// A slow drive holds the producer back: it is never more than the ring
// ahead of the slowest drive still recording.
TEST_F(StationTest, TheProducerStaysWithinTheRingOfTheSlowestDrive) {
  TempDir dir;
  const auto data = pattern(6 * 1024 * 1024);
  const std::string src = dir.write("src.img", data);
  add(Medium::kDvdPlusR, 0);
  add(Medium::kDvdPlusR, 2);
  burner::StationSettings s = settings_for(src);
  s.buffer_bytes = burner::kMinStationBufferBytes;
  const std::uint32_t ring = static_cast<std::uint32_t>(s.buffer_bytes / 2048);
  Station station(s, set_, fast_);
  std::atomic<std::uint32_t> worst{0};
  station.set_callback([&](const StationReport& r) {
    std::uint32_t slowest = r.source.produced_sectors;
    for (const auto& d : r.drives) {
      if (d.state == StationDriveState::kWriting) slowest = std::min(slowest, d.written_sectors);
    }
    worst = std::max(worst.load(), r.source.produced_sectors - slowest);
  });
  ASSERT_EQ(station.run(), S_OK);
  // A report can lag the drive's last WRITE(10), of up to 64 sectors.
  EXPECT_LE(worst.load(), ring + 64);
  EXPECT_GT(worst.load(), 0u);
  for (const auto& w : writers_) expect_disc_is(*w, data);
}

// A disc that no longer holds the image after its recording is found by
// its own read-back alone: one byte of drive 1's disc file changes as its
// read-back starts.
TEST_F(StationTest, TheReadBackFindsTheDiscThatDiffersAndNoOther) {
  TempDir dir;
  const auto data = pattern(1024 * 1024 + 5000);
  const std::string src = dir.write("src.img", data);
  const Medium kMedia[] = {Medium::kDvdPlusR, Medium::kDvdR, Medium::kDvdPlusRw};
  for (std::size_t i = 0; i < std::size(kMedia); ++i) {
    vdrive::VirtualWriterConfig c;
    c.medium = kMedia[i];
    c.time_factor = 1000;
    c.disc_path = dir.file("disc" + std::to_string(i) + ".bin");
    writers_.push_back(set_->add(c));
  }
  burner::StationSettings s = settings_for(src);
  s.verify = true;
  Station station(s, set_, fast_);
  constexpr std::uint32_t kSpoiled = 40;
  std::atomic<bool> spoiled{false};
  station.set_callback([&](const StationReport& r) {
    if (r.drives[1].state != StationDriveState::kVerifying || spoiled.exchange(true)) return;
    std::fstream disc(dir.file("disc1.bin"), std::ios::binary | std::ios::in | std::ios::out);
    disc.seekp(std::streamoff{kSpoiled} * 2048 + 100);
    disc.put(static_cast<char>(data[kSpoiled * 2048 + 100] ^ 0x5A));
  });
  // Some drives succeeded, as when a recording fails on one.
  EXPECT_EQ(station.run(), S_FALSE);
  ASSERT_TRUE(spoiled.load());
  const StationReport r = station.report();
  EXPECT_EQ(r.drives[1].state, StationDriveState::kFailed);
  ASSERT_TRUE(r.drives[1].verify_result.has_value());
  EXPECT_TRUE(FAILED(*r.drives[1].verify_result));
  EXPECT_EQ(r.drives[1].result, *r.drives[1].verify_result);
  EXPECT_EQ(r.drives[1].verify_mismatches, 1u);
  // The 16-sector run that holds the changed sector.
  EXPECT_EQ(r.drives[1].first_mismatch, 32);
  EXPECT_NE(r.drives[1].reason.find("the disc differs from the image in 1 runs of 16 sectors, "
                                    "the first at sector 32"),
            std::string::npos)
      << r.drives[1].reason;
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(writers_[i]->device_path());
    EXPECT_EQ(r.drives[i].state, StationDriveState::kSucceeded) << r.drives[i].reason;
    ASSERT_TRUE(r.drives[i].verify_result.has_value());
    EXPECT_EQ(*r.drives[i].verify_result, S_OK);
    EXPECT_EQ(r.drives[i].verify_mismatches, 0u);
    EXPECT_EQ(r.drives[i].first_mismatch, -1);
  }
}

// Each drive sends WRITE(10)s as large as its host adapter takes, as a
// single recording does: 64 sectors with no limit, 16 under a 32 KiB one,
// and 16 from the first larger one that an adapter refuses though it told
// of 128 KiB. Every disc holds the image whatever its writes.
TEST_F(StationTest, EachDriveWritesAsLargeAsItsAdapterTakes) {
  struct Adapter {
    const char* what;
    std::uint32_t limit;
    std::optional<std::uint32_t> reported;
    std::uint32_t per_write;
    bool refuses_first;
  } const kAdapters[] = {
      {"no limit", 0, std::nullopt, 64, false},
      {"32 KiB, as told", 32768, std::nullopt, 16, false},
      {"32 KiB, told 128 KiB", 32768, 131072u, 16, true},
  };
  TempDir dir;
  // 515 sectors: no whole number of 16 or 64.
  const auto data = pattern(1024 * 1024 + 5000);
  const std::string src = dir.write("src.img", data);
  const auto image_sectors = static_cast<std::uint32_t>((data.size() + 2047) / 2048);
  for (const Medium m : {Medium::kDvdPlusR, Medium::kDvdR, Medium::kDvdPlusRw, Medium::kCdR}) {
    SCOPED_TRACE(vdrive::medium_name(m));
    writers_.clear();
    set_->remove_all();
    for (const Adapter& a : kAdapters) {
      vdrive::VirtualWriterConfig c;
      c.medium = m;
      c.time_factor = 1000;
      c.max_transfer = a.limit;
      c.reported_transfer = a.reported;
      writers_.push_back(set_->add(c));
    }
    burner::StationSettings s = settings_for(src);
    s.buffer_bytes = burner::kMinStationBufferBytes;
    s.verify = true;
    Station station(s, set_, fast_);
    ASSERT_EQ(station.run(), S_OK);
    // Sequential DVD-R takes the image's sectors alone; the other discs
    // whole 16-sector buffers, the zeros behind the image's end included.
    const std::uint32_t on_disc =
        m == Medium::kDvdR ? image_sectors : (image_sectors + 15) / 16 * 16;
    for (std::size_t i = 0; i < std::size(kAdapters); ++i) {
      const Adapter& a = kAdapters[i];
      SCOPED_TRACE(a.what);
      EXPECT_EQ(*station.report().drives[i].verify_result, S_OK);
      expect_disc_is(*writers_[i], data);
      expect_writes_in_order(*writers_[i], a.per_write, a.refuses_first, on_disc);
    }
  }
}

struct FaultCase {
  const char* name;
  void (*inject)(vdrive::VirtualWriter&);
};

const FaultCase kFaults[] = {
    {"write medium error",
     [](vdrive::VirtualWriter& w) { w.fail_command(kWrite10, 0x03, 0x0C, 0x00, 0, 200); }},
    // The 2 MiB image takes 16 WRITE(10)s of 64 sectors: the tray opens at the fifth.
    {"tray opened", [](vdrive::VirtualWriter& w) { w.open_tray_at(kWrite10, 5); }},
};

TEST_F(StationTest, AFaultOnOneDriveEndsThatDriveAlone) {
  for (const FaultCase& f : kFaults) {
    SCOPED_TRACE(f.name);
    writers_.clear();
    set_->remove_all();
    TempDir dir;
    const auto data = pattern(2 * 1024 * 1024);
    const std::string src = dir.write("src.img", data);
    add(Medium::kDvdPlusR, 16);
    auto faulty = add(Medium::kDvdR, 8);
    add(Medium::kDvdPlusR, 4);
    f.inject(*faulty);
    Station station(settings_for(src), set_, fast_);
    EXPECT_EQ(station.run(), S_FALSE);
    const StationReport r = station.report();
    EXPECT_EQ(r.drives[1].state, StationDriveState::kFailed);
    EXPECT_TRUE(r.drives[1].started);
    EXPECT_TRUE(FAILED(r.drives[1].result));
    EXPECT_FALSE(r.drives[1].failed_command.empty());
    // Its abort steps ran: the cache flushed after the failed WRITE.
    const auto log = faulty->command_log();
    const auto failed = std::find_if(log.begin(), log.end(), [](const auto& c) {
      return c.cdb[0] == kWrite10 && (c.status != 0 || !c.sent);
    });
    ASSERT_NE(failed, log.end());
    EXPECT_TRUE(std::any_of(failed, log.end(),
                            [](const auto& c) { return c.cdb[0] == kSynchronizeCache; }));
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      EXPECT_EQ(r.drives[i].state, StationDriveState::kSucceeded) << r.drives[i].reason;
      expect_disc_is(*writers_[i], data);
    }
  }
}

enum class Phase { kBeforeRun, kPreparing, kWriting, kClosing };

TEST_F(StationTest, ACancelEndsEveryDriveAtEachPhase) {
  const std::pair<Phase, const char*> kPhases[] = {{Phase::kBeforeRun, "before the run"},
                                                   {Phase::kPreparing, "preparing"},
                                                   {Phase::kWriting, "writing"},
                                                   {Phase::kClosing, "closing"}};
  for (const auto& [phase, name] : kPhases) {
    SCOPED_TRACE(name);
    writers_.clear();
    set_->remove_all();
    TempDir dir;
    const auto data = pattern(4 * 1024 * 1024);
    const std::string src = dir.write("src.img", data);
    add(Medium::kDvdPlusR, 8);
    add(Medium::kDvdR, 8);
    Station station(settings_for(src), set_, fast_);
    std::atomic<bool> cancelled{false};
    station.set_callback([&, phase = phase](const StationReport& r) {
      for (const auto& d : r.drives) {
        const bool now = (phase == Phase::kPreparing && d.state == StationDriveState::kPreparing) ||
                         (phase == Phase::kWriting && d.written_sectors > 64) ||
                         (phase == Phase::kClosing && d.state == StationDriveState::kClosing);
        if (now && !cancelled.exchange(true)) station.cancel();
      }
    });
    if (phase == Phase::kBeforeRun) station.cancel();
    const HRESULT hr = station.run();
    const StationReport r = station.report();
    EXPECT_TRUE(r.source.done || phase == Phase::kBeforeRun);
    bool any_cancelled = false;
    for (std::size_t i = 0; i < r.drives.size(); ++i) {
      const auto& d = r.drives[i];
      // Every drive has ended; one whose closing the drive had accepted
      // has a complete disc.
      EXPECT_TRUE(d.state == StationDriveState::kCancelled ||
                  d.state == StationDriveState::kSucceeded ||
                  d.state == StationDriveState::kWaiting)
          << burner::station_state_name(d.state);
      any_cancelled = any_cancelled || d.state == StationDriveState::kCancelled;
      if (phase == Phase::kBeforeRun) {
        EXPECT_EQ(count_of(*writers_[i], kModeSelect10) + count_of(*writers_[i], kWrite10), 0u);
      }
      if (phase == Phase::kWriting && d.state == StationDriveState::kCancelled) {
        // Aborted with its steps: the cache flushed after the last WRITE.
        EXPECT_GT(count_of(*writers_[i], kSynchronizeCache), 0u);
      }
      if (d.state == StationDriveState::kSucceeded) expect_disc_is(*writers_[i], data);
    }
    if (phase != Phase::kClosing) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_TRUE(any_cancelled || phase == Phase::kBeforeRun);
    }
  }
}

struct RefusalCase {
  const char* name;
  // Makes the second drive one that must be refused.
  void (*spoil)(StationTest&, burner::StationSettings&, std::shared_ptr<vdrive::VirtualWriter>&);
};

class StationRefusals : public StationTest {
 public:
  using StationTest::add;
  std::vector<std::shared_ptr<vdrive::VirtualWriter>>& writers() { return writers_; }
};

TEST_F(StationRefusals, AreAllMadeBeforeAnyDriveStarts) {
  const RefusalCase kCases[] = {
      {"no disc",
       [](StationTest&, burner::StationSettings&, std::shared_ptr<vdrive::VirtualWriter>& w) {
         w->change_medium(Medium::kNone);
       }},
      {"a recorded disc",
       [](StationTest&, burner::StationSettings&, std::shared_ptr<vdrive::VirtualWriter>& w) {
         w->change_medium(Medium::kDvdR, {}, vdrive::DiscState::kComplete, 1024);
       }},
      {"a pressed disc",
       [](StationTest&, burner::StationSettings&, std::shared_ptr<vdrive::VirtualWriter>& w) {
         w->change_medium(Medium::kDvdRom);
       }},
      {"too little room", [](StationTest&, burner::StationSettings&,
                             std::shared_ptr<vdrive::VirtualWriter>& w) { w->fill_disc(); }},
      {"a test write on a DVD+R", [](StationTest&, burner::StationSettings& s,
                                     std::shared_ptr<vdrive::VirtualWriter>&) { s.test = true; }},
      {"a drive another job holds",
       [](StationTest&, burner::StationSettings&, std::shared_ptr<vdrive::VirtualWriter>& w) {
         EXPECT_EQ(w->acquire_handle(true), 0u);
       }},
      {"the same drive twice",
       [](StationTest&, burner::StationSettings& s, std::shared_ptr<vdrive::VirtualWriter>&) {
         s.drives[1] = s.drives[0];
       }},
      {"no such drive",
       [](StationTest&, burner::StationSettings& s, std::shared_ptr<vdrive::VirtualWriter>&) {
         s.drives[1] = {99, ""};
       }},
  };
  for (const RefusalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    writers().clear();
    set_->remove_all();
    TempDir dir;
    const std::string src = dir.write("src.img", pattern(1024 * 1024));
    add(Medium::kDvdR, 0);
    auto second = add(Medium::kDvdPlusR, 0);
    burner::StationSettings s = settings_for(src);
    s.source.iso_output_file = dir.file("copy.img");
    c.spoil(*this, s, second);
    // The first drive (a DVD-R, which can test-write) is fine: it is not
    // started either.
    Station station(s, set_, fast_);
    const HRESULT hr = station.run();
    EXPECT_TRUE(FAILED(hr));
    const StationReport r = station.report();
    EXPECT_EQ(r.drives[1].state, StationDriveState::kRefused);
    EXPECT_FALSE(r.drives[1].reason.empty());
    for (const auto& d : r.drives) EXPECT_FALSE(d.started);
    for (const auto& w : writers()) {
      EXPECT_EQ(count_of(*w, kModeSelect10) + count_of(*w, kWrite10) + count_of(*w, kReserveTrack) +
                    count_of(*w, kFormatUnit),
                0u);
    }
    // Nothing was made either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.img")));
    if (std::string(c.name) == "a drive another job holds") second->release_handle(true);
  }
}

}  // namespace
}  // namespace viz::test
