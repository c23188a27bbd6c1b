// A drive layer over one virtual writer (tests/support/virtual_drive.h) of
// the fixture's own set, with a clock that moves only when the code under
// test sleeps, and the drive layer's link for the operations below the
// catalogue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drive/drive_control.h"
#include "drive/recording_session.h"
#include "drive_link.h"
#include "platform/devices.h"
#include "platform/threads.h"
#include "support/switching_clock.h"
#include "support/virtual_drive.h"
#include "vdrive/virtual_writer.h"

namespace viz::drive::testing {

using FakeHost = test::FakeDriveHost;

// Time advances by exactly what is slept, so waits are instant and their
// progress figures are exact.
class SteppedClock final : public Clock {
 public:
  std::uint32_t tick_count() override { return now.load(); }
  void sleep(std::uint32_t ms) override { now.fetch_add(ms); }
  std::atomic<std::uint32_t> now{1000};
};

// CDB bytes padded with zeros to `length`.
inline std::vector<std::uint8_t> cdb(std::size_t length, std::initializer_list<std::uint8_t> set) {
  std::vector<std::uint8_t> bytes(set);
  bytes.resize(length, 0);
  return bytes;
}

class DriveTest : public ::testing::Test, protected test::VirtualDriveFixture {
 protected:
  DriveTest() { time_.use(clock_); }
  ~DriveTest() override {
    session_.reset();
    drive_.reset();
  }

  // Adds the writer, lists the drives and selects it. The machine's own
  // drives come first in the list; the writer is found by its path.
  std::shared_ptr<vdrive::VirtualWriter> attach(const vdrive::VirtualWriterConfig& c) {
    session_.reset();
    add_writer(c);
    drive_ = std::make_unique<DriveControl>(host_, writers_, time_);
    EXPECT_EQ(drive_->refresh_drive_list(), S_OK);
    index_ = find_index(writer_->device_path());
    if (index_ >= 0) drive_->select_drive(index_);
    writer_->clear_command_log();
    return writer_;
  }

  std::int32_t find_index(const std::string& path) {
    const std::int32_t count = drive_->drive_count();
    for (std::int32_t i = 0; i < count; ++i) {
      if (drive_->drive_path(i) == path) return i;
    }
    return -1;
  }

  // The drive taken as a job takes it; session_ holds it until close_device.
  HRESULT take() {
    Result<std::unique_ptr<RecordingSession>> taken = RecordingSession::take(*drive_);
    session_ = std::move(taken.value);
    return taken.hr;
  }
  // A job's start on the disc: the drive taken, then the recording prepared
  // or the erase started.
  HRESULT init_dvd_write(std::uint32_t image_sectors, bool test_mode, bool reserve_cd_track) {
    if (HRESULT hr = take(); FAILED(hr)) return hr;
    return session_->prepare(image_sectors, test_mode, reserve_cd_track);
  }
  HRESULT init_dvd_erase() {
    if (HRESULT hr = take(); FAILED(hr)) return hr;
    return session_->start_erase();
  }
  // The end of the job's session, or the close of a device opened without one.
  void close_device() {
    if (session_) {
      session_.reset();
    } else {
      link().close_device();
    }
  }
  // The operations below the catalogue, on the drive of drive_.
  DriveLink& link() { return drive_link(*drive_); }

  SteppedClock clock_;
  // The time of the drive layer and the writers: clock_, unless a test
  // chooses another (test::ClockScope).
  test::SwitchingClock time_;
  vdrive::VirtualWriterSet writers_{time_};
  vdrive::VirtualWriterSet& writers() override { return writers_; }
  std::unique_ptr<DriveControl> drive_;
  std::unique_ptr<RecordingSession> session_;
  std::int32_t index_ = -1;
};

}  // namespace viz::drive::testing
