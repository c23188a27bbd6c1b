// Shared helpers for the component tests: an object over virtual writers
// and a clock of the fixture's own, BSTR helpers, the temporary folder, a
// wait for the job, and the object over a virtual writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "burner/burner_object.h"
#include "drive/drive_control.h"
#include "platform/text.h"
#include "support/drive_host.h"
#include "support/switching_clock.h"
#include "support/temp_folder.h"
#include "support/virtual_drive.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {

// Supplies what the component tests share: string conversion, files in a folder that lives as long
// as its TempDir, and a fixture that owns one object made by the class factory. SetUp stores that
// object and TearDown releases it, unless the test has already given it up through release or
// take. The state, progress and path helpers call through the stored pointer, so they need it to
// be set.
inline UniqueBstr bstr(const char* s) {
  return UniqueBstr(text::ansi_to_bstr(s));
}

inline std::string str(BSTR b) {
  return text::bstr_to_ansi(b);
}

// The host of a part driven on its own, outside any job.
using NoJobHost = FakeDriveHost;

using TempDir = TempFolder;

inline std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> v(n);
  // Gives 1, 8, 15 and so on, wrapping at 256: index 36 holds 253 and index 37 holds 4. The
  // sequence repeats only after 256 bytes, so data shifted by less than that shows up in a
  // comparison.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + 1);
  return v;
}

// Checks that the WRITE(10)s a writer received cover sectors 0 to `on_disc`
// in order, `per_write` sectors each but the last, with only the first larger
// one refused by the host adapter when `refuses_first`; gives every other
// command's CDB.
inline std::vector<std::vector<std::uint8_t>> expect_writes_in_order(const vdrive::VirtualWriter& w,
                                                                     std::uint32_t per_write,
                                                                     bool refuses_first,
                                                                     std::uint32_t on_disc) {
  std::vector<std::vector<std::uint8_t>> others;
  std::uint32_t next = 0;
  bool refused = false;
  for (const vdrive::LoggedCommand& cmd : w.command_log()) {
    if (cmd.cdb[0] != 0x2A) {
      others.push_back(cmd.cdb);
      continue;
    }
    const std::uint32_t lba = get_be32(cmd.cdb.data() + 2);
    const std::uint32_t n = get_be16(cmd.cdb.data() + 7);
    if (!cmd.sent) {
      // Only the first, larger one, refused by the adapter.
      EXPECT_TRUE(refuses_first && !refused && lba == 0 && n == 64);
      refused = true;
      continue;
    }
    EXPECT_EQ(lba, next);
    EXPECT_EQ(n, std::min(per_write, on_disc - next));
    next += n;
  }
  EXPECT_EQ(next, on_disc);
  EXPECT_EQ(refused, refuses_first);
  return others;
}

class BurnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CZKVIZIvidev::create(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&obj_),
                                   writers_, clock_),
              S_OK);
  }
  void TearDown() override {
    if (obj_) obj_->Release();
  }

  IZKVIZIvidev* obj() { return obj_; }
  // The object's virtual writers, listed after the machine's drives.
  vdrive::VirtualWriterSet& writers() { return *writers_; }
  const std::shared_ptr<vdrive::VirtualWriterSet>& shared_writers() { return writers_; }
  // The time of the object and its writers: real unless a test chooses
  // another clock (ClockScope).
  SwitchingClock& clock() { return clock_; }
  CZKVIZIvidev* native() { return static_cast<CZKVIZIvidev*>(obj_); }
  void release() {
    obj_->Release();
    obj_ = nullptr;
  }
  // Hands the fixture's reference to the test, which releases it itself.
  IZKVIZIvidev* take() {
    IZKVIZIvidev* o = obj_;
    obj_ = nullptr;
    return o;
  }

  LONG state() {
    LONG s = -1;
    obj_->get_State(&s);
    return s;
  }
  // Waits (real time, bounded) until the job has ended.
  void wait_idle() {
    // Sleeps up to 60000 times for 1 ms, so the limit is at least a minute. The assertion
    // afterwards ends only this helper; the calling test runs on.
    for (int i = 0; i < 60000 && state() != ZKVIZIvidev_State_Idle; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state(), ZKVIZIvidev_State_Idle);
  }
  struct Progress {
    LONG state, phase, complete;
    std::string description;
  };
  Progress progress() {
    Progress p{};
    UniqueBstr d;
    EXPECT_EQ(obj_->GetProgress(&p.state, &p.phase, &p.complete, d.out()), S_OK);
    p.description = str(d.get());
    return p;
  }
  LONG last_error() {
    // Starts at 1 so that a getter which writes nothing is not mistaken for a result of 0.
    LONG e = 1;
    obj_->get_LastError(&e);
    return e;
  }
  void set_paths(const std::string& input, const char* output) {
    ASSERT_EQ(obj_->put_InputPath(bstr(input.c_str()).get()), S_OK);
    // A null output passes a null BSTR, which differs from an empty string. The temporary BSTRs
    // live until their call has returned.
    ASSERT_EQ(obj_->put_ISOOutputFile(output ? bstr(output).get() : nullptr), S_OK);
  }

 private:
  SwitchingClock clock_;
  std::shared_ptr<vdrive::VirtualWriterSet> writers_ =
      std::make_shared<vdrive::VirtualWriterSet>(clock_);
  IZKVIZIvidev* obj_ = nullptr;
};

// The object over virtual writers (tests/support/virtual_drive.h), those of
// the object's set.
class BurnerDriveTest : public BurnerTest, protected VirtualDriveFixture {
 protected:
  vdrive::VirtualWriterSet& writers() override { return BurnerTest::writers(); }
  // The writer alone, listed and selected (the virtual writers come after
  // the machine's own drives).
  std::shared_ptr<vdrive::VirtualWriter> add_drive(vdrive::VirtualWriterConfig c) {
    fit_model(c);
    auto w = replace_writers(c);
    EXPECT_EQ(obj()->RefreshDriveList(), S_OK);
    LONG count = 0;
    obj()->get_DriveCount(&count);
    EXPECT_GE(count, 1);
    EXPECT_EQ(obj()->put_CurrentDrive(count - 1), S_OK);
    return w;
  }
};

}  // namespace viz::test
