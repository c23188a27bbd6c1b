// Opening the drive, the readiness and busy probes and the two waits.
#include <thread>

#include "drive_fixture.h"

namespace viz::drive::testing {
namespace {

using vdrive::Medium;

// Exercises the lowest layer of DriveControl: opening and closing the device, single readiness and
// busy probes, and the loops that wait on them. The virtual writer is told to refuse, fail or
// answer with a prepared reply, and the tests compare the HRESULT, the logged commands and the
// progress given to the host. The probes and waits need a device opened beforehand, and the tests
// clear the log after opening when they count commands. A refusal by the drive and a failure to
// send are kept apart: the first gives E_FAIL or a plain "not ready", the second the mapped system
// error.
class TransportTest : public DriveTest {};

// GET EVENT STATUS NOTIFICATION reply: device busy class, busy, time units.
std::vector<std::uint8_t> busy_reply(std::uint8_t busy, std::uint16_t units) {
  // The first two bytes give the number of bytes after them, 6 of the 8. Class 6 is device busy,
  // and 0x40 is its bit in the mask of supported classes. The time is big-endian in units of 100
  // ms.
  return {0x00,
          0x06,
          0x06,
          0x40,
          0x01,
          busy,
          static_cast<std::uint8_t>(units >> 8),
          static_cast<std::uint8_t>(units)};
}

TEST_F(TransportTest, NoDriveSelectedOpensNothing) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(drive_->select_drive(-1), S_OK);
  writer_->clear_command_log();
  EXPECT_EQ(link().open_device(false), E_FAIL);
  EXPECT_FALSE(link().device_open());
  EXPECT_TRUE(writer_->command_log().empty());
}

TEST_F(TransportTest, OpenProbesWithInquiry) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  EXPECT_TRUE(link().device_open());
  auto log = writer_->command_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, cdb(6, {0x12, 0x00, 0x00, 0x00, 0xC0, 0x00}));
  EXPECT_EQ(log[0].data_in, 1);
  EXPECT_EQ(log[0].data_length, 192u);
  link().close_device();
  EXPECT_FALSE(link().device_open());
  link().close_device();  // closing a closed device does nothing
}

TEST_F(TransportTest, InquiryCheckConditionClosesTheDevice) {
  attach(config(Medium::kDvdPlusR));
  writer_->fail_command(0x12, 0x04, 0x44, 0x00);
  EXPECT_EQ(link().open_device(false), E_FAIL);
  EXPECT_FALSE(link().device_open());
}

TEST_F(TransportTest, SendFailureIsTheMappedSystemError) {
  attach(config(Medium::kDvdPlusR));
  writer_->fail_send(ERROR_IO_DEVICE, 1, 0x12);
  EXPECT_EQ(link().open_device(false), HRESULT_FROM_WIN32(ERROR_IO_DEVICE));
  EXPECT_FALSE(link().device_open());
}

TEST_F(TransportTest, VanishedUnitFailsToOpen) {
  attach(config(Medium::kDvdPlusR));
  writer_->set_present(false);
  EXPECT_EQ(link().open_device(false), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(link().device_open());
}

TEST_F(TransportTest, TestUnitReady) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  Result<bool> ready = link().get_drive_ready();
  EXPECT_EQ(ready.hr, S_OK);
  EXPECT_TRUE(ready.value);
  writer_->fail_not_ready(1);
  ready = link().get_drive_ready();
  EXPECT_EQ(ready.hr, S_OK);
  EXPECT_FALSE(ready.value);
  writer_->fail_send(ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(link().get_drive_ready().hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  auto log = commands(0x00);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, cdb(6, {}));
  EXPECT_EQ(log[0].data_length, 0u);
  link().close_device();
}

TEST_F(TransportTest, BusyProbeReadsStatusAndTime) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  writer_->set_reply(0x4A, busy_reply(0, 0x32), std::nullopt, 1);
  Result<DriveBusy> busy = link().get_drive_busy();
  EXPECT_EQ(busy.hr, S_OK);
  EXPECT_FALSE(busy.value.busy);
  EXPECT_EQ(busy.value.time_ms, 0u);
  writer_->set_reply(0x4A, busy_reply(1, 0x32), std::nullopt, 1);
  busy = link().get_drive_busy();
  EXPECT_EQ(busy.hr, S_OK);
  EXPECT_TRUE(busy.value.busy);
  EXPECT_EQ(busy.value.time_ms, 5000u);
  auto log = commands(0x4A);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, cdb(10, {0x4A, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0, 0x00}));
  writer_->fail_command(0x4A, 0x05, 0x20, 0x00);
  EXPECT_EQ(link().get_drive_busy().hr, E_FAIL);
  link().close_device();
}

TEST_F(TransportTest, IdleWaitReportsElapsedShareOfTheEstimate) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  // Busy for six probes with an estimate of 10000 ms, then ready.
  writer_->fail_not_ready(6, 0x00);
  writer_->set_reply(0x4A, busy_reply(1, 100));
  EXPECT_EQ(link().wait_drive_idle(true), S_OK);
  EXPECT_EQ(host_.progress(), (std::vector<std::int32_t>{0, 500, 1000, 1500, 2000, 2500, 10000}));
  link().close_device();
}

TEST_F(TransportTest, IdleWaitWithoutEstimateReportsOnlyTheEnd) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->fail_not_ready(4, 0x00);
  writer_->set_reply(0x4A, busy_reply(1, 0));
  EXPECT_EQ(link().wait_drive_idle(true), S_OK);
  EXPECT_EQ(host_.progress(), (std::vector<std::int32_t>{10000}));
  link().close_device();
}

TEST_F(TransportTest, IdleWaitEndsAtACancelRequest) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  host_.stop = StopLevel::kCancelRequested;
  EXPECT_EQ(link().wait_drive_idle(true), E_ABORT);
  EXPECT_TRUE(writer_->command_log().empty());
  EXPECT_TRUE(host_.progress().empty());
  link().close_device();
}

TEST_F(TransportTest, ReadyWaitPollsUntilTheDriveIsReady) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  writer_->fail_not_ready(25, 0x00);
  EXPECT_EQ(link().wait_drive_ready(), S_OK);
  EXPECT_EQ(commands(0x00).size(), 26u);
  link().close_device();
}

// An empty drive never gets ready: a cancel request ends the wait, as the
// owner's destruction does.
TEST_F(TransportTest, ReadyWaitEndsAtACancelOrWhenTheOwnerIsDestroyed) {
  for (StopLevel level : {StopLevel::kCancelRequested, StopLevel::kDestroying}) {
    SCOPED_TRACE(static_cast<int>(level));
    attach(config(Medium::kNone));
    ASSERT_EQ(link().open_device(false), S_OK);
    host_.stop = StopLevel::kRun;
    HRESULT result = S_OK;
    std::thread waiter([&] { result = link().wait_drive_ready(); });
    while (commands(0x00).size() < 3) std::this_thread::yield();
    host_.stop = level;
    waiter.join();
    EXPECT_EQ(result, E_ABORT);
    link().close_device();
    host_.stop = StopLevel::kRun;
    writers_.remove_all();
  }
}

TEST_F(TransportTest, ReadyWaitDuringDestructionSendsNothing) {
  attach(config(Medium::kDvdPlusR));
  ASSERT_EQ(link().open_device(false), S_OK);
  writer_->clear_command_log();
  host_.stop = StopLevel::kDestroying;
  EXPECT_EQ(link().wait_drive_ready(), E_ABORT);
  EXPECT_TRUE(writer_->command_log().empty());
  link().close_device();
}

TEST_F(TransportTest, CommandsCarryTheirOperationTags) {
  attach(config(Medium::kDvdPlusR));
  std::vector<std::string> tags;
  drive_->set_command_trace(
      [&](std::string_view tag, std::span<const std::uint8_t>) { tags.emplace_back(tag); });
  ASSERT_EQ(link().open_device(false), S_OK);
  link().get_drive_ready();
  link().close_device();
  EXPECT_EQ(tags, (std::vector<std::string>{"open_device", "get_drive_ready"}));
}

}  // namespace
}  // namespace viz::drive::testing
