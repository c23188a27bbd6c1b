// A unit attention that tells of a past event (a disc change, a reset,
// changed parameters) is no failure: the command is sent again, for the
// queries and for every step of a job alike.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "base/check.h"
#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::DiscState;
using vdrive::Medium;

struct Attention {
  const char* what;
  std::uint8_t asc;
  std::uint8_t ascq;
};
constexpr Attention kAttentions[] = {
    {"medium may have changed", 0x28, 0x00},
    {"power on or reset", 0x29, 0x00},
    {"mode parameters changed", 0x2A, 0x01},
};

class UnitAttentionTest : public DriveTest {
 protected:
  static vdrive::VirtualWriterConfig quick(Medium medium, std::optional<DiscState> state = {}) {
    vdrive::VirtualWriterConfig c = config(medium);
    c.state = state;
    c.time_factor = 0;  // busy periods end at once
    return c;
  }
  // The opcodes the writer received, each once, in order of first use.
  std::vector<std::uint8_t> distinct_opcodes() const {
    std::vector<std::uint8_t> out;
    for (std::uint8_t op : opcodes()) {
      if (std::find(out.begin(), out.end(), op) == out.end()) out.push_back(op);
    }
    return out;
  }
  std::size_t attentions_answered() const {
    std::size_t n = 0;
    for (const vdrive::LoggedCommand& c : writer_->command_log()) n += c.sense_key == 0x06;
    return n;
  }
};

// What a query gives, as text to compare.
using Query = std::function<std::string(DriveControl&)>;

std::string yes_no(bool v) {
  return v ? "yes" : "no";
}

TEST_F(UnitAttentionTest, EveryQueryEndsAsWithoutOne) {
  struct Case {
    const char* what;
    Medium medium;
    std::optional<DiscState> state;
    Query query;
  };
  const Case cases[] = {
      {"DiscType",
       Medium::kDvdPlusR,
       {},
       [](DriveControl& d) { return std::to_string(d.disc_type()); }},
      {"DiscCapacity of a DVD+R",
       Medium::kDvdPlusR,
       {},
       [](DriveControl& d) {
         Result<std::uint32_t> r = d.disc_capacity();
         return std::to_string(r.hr) + "/" + std::to_string(r.value);
       }},
      {"DiscCapacity of a DVD+RW",
       Medium::kDvdPlusRw,
       {},
       [](DriveControl& d) {
         Result<std::uint32_t> r = d.disc_capacity();
         return std::to_string(r.hr) + "/" + std::to_string(r.value);
       }},
      {"Writeable", Medium::kDvdR, {}, [](DriveControl& d) { return yes_no(d.writeable()); }},
      {"TestWriteable",
       Medium::kDvdR,
       {},
       [](DriveControl& d) { return yes_no(d.test_writeable()); }},
      {"Eraseable", Medium::kCdRw, DiscState::kComplete,
       [](DriveControl& d) { return yes_no(d.eraseable()); }},
      {"Ejectable", Medium::kDvdR, {}, [](DriveControl& d) { return yes_no(d.ejectable()); }},
      {"Loadable", Medium::kDvdR, {}, [](DriveControl& d) { return yes_no(d.loadable()); }},
      {"RefreshSpeedList",
       Medium::kDvdPlusR,
       {},
       [](DriveControl& d) {
         HRESULT hr = d.refresh_speed_list();
         return std::to_string(hr) + "/" + std::to_string(d.speed_count());
       }},
      {"RefreshDriveList",
       Medium::kDvdPlusR,
       {},
       [](DriveControl& d) {
         HRESULT hr = d.refresh_drive_list();
         std::string text = std::to_string(hr) + "/" + std::to_string(d.drive_count());
         for (std::int32_t i = 0; i < d.drive_count(); ++i) {
           for (std::int32_t t : d.drive_disc_types(i).value_or(std::vector<std::int32_t>{}))
             text += "," + std::to_string(t);
         }
         return text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(quick(c.medium, c.state));
    const std::string expected = c.query(*drive_);
    const std::vector<std::uint8_t> sent = distinct_opcodes();
    ASSERT_FALSE(sent.empty());
    for (std::uint8_t op : sent) {
      for (const Attention& a : kAttentions) {
        SCOPED_TRACE(std::string(a.what) + " at opcode " + std::to_string(op));
        writer_->clear_command_log();
        writer_->fail_command(op, 0x06, a.asc, a.ascq);
        EXPECT_EQ(c.query(*drive_), expected);
        EXPECT_EQ(attentions_answered(), 1u);
        writer_->clear_faults();
      }
    }
    writers_.remove_all();
  }
}

TEST_F(UnitAttentionTest, EveryStepOfARecordingAndAnEraseEndsAsWithoutOne) {
  enum class Job { kRecord, kErase };
  struct Case {
    const char* what;
    Medium medium;
    std::optional<DiscState> state;
    Job job;
  };
  const Case cases[] = {
      {"CD-R", Medium::kCdR, {}, Job::kRecord},
      {"DVD-R", Medium::kDvdR, {}, Job::kRecord},
      {"DVD+R", Medium::kDvdPlusR, {}, Job::kRecord},
      {"DVD+RW", Medium::kDvdPlusRw, {}, Job::kRecord},
      {"blank BD-RE", Medium::kBdRe, {}, Job::kRecord},
      {"erase of a CD-RW", Medium::kCdRw, DiscState::kComplete, Job::kErase},
      {"erase of a DVD+RW", Medium::kDvdPlusRw, DiscState::kComplete, Job::kErase},
  };
  const auto run = [this](Job job) {
    HRESULT hr = S_OK;
    if (job == Job::kRecord) {
      hr = init_dvd_write(64, false, true);
      for (std::uint32_t lba = 0; SUCCEEDED(hr) && lba < 64; lba += kWriteBufferSectors) {
        std::memset(drive_->write_data(), static_cast<int>(lba), kWriteDataBytes);
        hr = session_->write(lba, kWriteBufferSectors);
      }
      if (SUCCEEDED(hr)) hr = session_->close();
    } else {
      hr = init_dvd_erase();
      if (SUCCEEDED(hr)) hr = link().wait_drive_idle(true);
      if (SUCCEEDED(hr)) hr = session_->finish_erase();
    }
    close_device();
    return hr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach(quick(c.medium, c.state));
    ASSERT_EQ(run(c.job), S_OK);
    const DiscState after = writer_->disc_state();
    const std::uint32_t recorded = writer_->recorded_sectors();
    const std::vector<std::uint8_t> sent = distinct_opcodes();
    writers_.remove_all();
    for (std::uint8_t op : sent) {
      for (const Attention& a : kAttentions) {
        SCOPED_TRACE(std::string(a.what) + " at opcode " + std::to_string(op));
        attach(quick(c.medium, c.state));
        writer_->fail_command(op, 0x06, a.asc, a.ascq);
        std::vector<std::string> reasons;
        {
          CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
          EXPECT_EQ(run(c.job), S_OK);
        }
        EXPECT_TRUE(reasons.empty()) << reasons.front();
        EXPECT_EQ(writer_->disc_state(), after);
        EXPECT_EQ(writer_->recorded_sectors(), recorded);
        EXPECT_EQ(attentions_answered(), 1u);
        // A condition that was repeated over is not the last failed command.
        const std::optional<FailedCommand> failure = drive_->last_failed_command();
        EXPECT_FALSE(failure && failure->sense.key == 0x06);
        writers_.remove_all();
      }
    }
  }
}

// Each condition is reported once: a drive that goes on answering unit
// attention has another cause, and so does a condition outside the three.
TEST_F(UnitAttentionTest, RepeatsAreBounded) {
  attach(quick(Medium::kDvdPlusR));
  writer_->fail_command(0x51, 0x06, 0x28, 0x00, 0);
  std::vector<std::string> reasons;
  {
    CheckTraceScope scope([&](std::string_view r) { reasons.emplace_back(r); });
    EXPECT_EQ(drive_->disc_capacity().hr, E_FAIL);
  }
  EXPECT_EQ(commands(0x51).size(), 4u);
  ASSERT_FALSE(reasons.empty());
  EXPECT_NE(reasons.front().find("sense 6/28/00"), std::string::npos) << reasons.front();

  writer_->clear_faults();
  writer_->clear_command_log();
  // OPERATOR MEDIUM REMOVAL REQUEST: the user pressed the button; the
  // command is not repeated over it.
  writer_->fail_command(0x51, 0x06, 0x5A, 0x01);
  EXPECT_EQ(drive_->disc_capacity().hr, E_FAIL);
  EXPECT_EQ(commands(0x51).size(), 1u);
}

// The writer raises 6/28/00 after a tray close and a load when told to, as
// drives do, and the queries and jobs read on.
TEST_F(UnitAttentionTest, TheWriterRaisesItAfterATrayCloseAndALoad) {
  vdrive::VirtualWriterConfig cfg = quick(Medium::kDvdPlusR);
  cfg.unit_attention = true;
  attach(cfg);
  writer_->open_tray();
  writer_->close_tray();
  writer_->clear_command_log();
  EXPECT_EQ(drive_->disc_capacity().hr, S_OK);
  EXPECT_EQ(attentions_answered(), 1u);

  ASSERT_EQ(drive_->eject_tray(), S_OK);
  ASSERT_EQ(drive_->load_tray(), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(init_dvd_write(64, false, false), S_OK);
  EXPECT_EQ(attentions_answered(), 1u);
  close_device();
}

}  // namespace
}  // namespace viz::drive::testing
