// The device source through which in-process devices join the enumeration
// and are opened like drives.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/devices.h"
#include "platform/scsi.h"

namespace viz::devices {
namespace {

class FakeDevice : public VirtualDevice {
 public:
  explicit FakeDevice(std::string path) : path_(std::move(path)) {}
  std::string device_path() const override { return path_; }
  bool present() const override { return present_; }
  DWORD acquire_handle(bool) override {
    ++handles;
    return 0;
  }
  void release_handle(bool) override { --handles; }
  DWORD execute(std::span<std::uint8_t> request) override {
    ++requests;
    request[scsi::kOffScsiStatus] = 0x02;  // marks that the request got here
    return 0;
  }
  DWORD max_transfer(std::uint32_t& bytes) const override {
    if (max_transfer_ == 0) return VirtualDevice::max_transfer(bytes);
    bytes = max_transfer_;
    return 0;
  }
  std::string vendor() const override { return "FAKE    "; }
  std::string product() const override { return "REGISTERED UNIT "; }
  std::string revision() const override { return "0001"; }

  bool present_ = true;
  std::uint32_t max_transfer_ = 0;  // 0: the device reports no limit
  std::atomic<int> handles{0};
  std::atomic<int> requests{0};

 private:
  std::string path_;
};

// The devices of a test: one present, one that has vanished.
class FakeSource : public DeviceSource {
 public:
  std::vector<std::shared_ptr<VirtualDevice>> virtual_devices() const override {
    return {shown, hidden};
  }
  std::shared_ptr<FakeDevice> shown = std::make_shared<FakeDevice>("virtual:0");
  std::shared_ptr<FakeDevice> hidden = std::make_shared<FakeDevice>("virtual:1");
};

class VirtualDevicesTest : public ::testing::Test {
 protected:
  VirtualDevicesTest() { source_.hidden->present_ = false; }
  FakeSource source_;
  // The machine's drives alone.
  const DeviceSource machine_;
};

TEST_F(VirtualDevicesTest, OnlyPresentDevicesAreEnumeratedAfterTheMachinesDrives) {
  std::vector<std::string> paths;
  ASSERT_EQ(enumerate_cdrom_interfaces(source_, paths), 0u);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), "virtual:0");
  for (const auto& p : paths) EXPECT_NE(p, "virtual:1");

  ASSERT_EQ(enumerate_cdrom_interfaces(machine_, paths), 0u);
  for (const auto& p : paths) EXPECT_NE(p.rfind(kVirtualPathPrefix, 0), 0u);
}

TEST_F(VirtualDevicesTest, AnOpenHandleCarriesRequestsToTheDeviceAndReleasesIt) {
  {
    DeviceHandle h;
    ASSERT_EQ(h.open(source_, "virtual:0", false), 0u);
    EXPECT_EQ(source_.shown->handles, 1);
    std::uint8_t request[scsi::kDataOffset] = {};
    request[scsi::kOffLength] = scsi::kHeaderBytes;
    request[scsi::kOffCdbLength] = 6;
    request[scsi::kOffSenseInfoLength] = scsi::kSenseBytes;
    request[scsi::kOffDataIn] = scsi::SCSI_IOCTL_DATA_IN;
    request[scsi::kOffSenseInfoOffset] = scsi::kSenseOffset;
    request[scsi::kOffDataBufferOffset] = scsi::kDataOffset;
    EXPECT_TRUE(h.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, request, sizeof request, request,
                                  sizeof request, nullptr));
    EXPECT_EQ(source_.shown->requests, 1);
    EXPECT_EQ(request[scsi::kOffScsiStatus], 0x02);
  }
  EXPECT_EQ(source_.shown->handles, 0);
}

// IOCTL_SCSI_GET_CAPABILITIES: IO_SCSI_CAPABILITIES with the largest
// transfer the device's host adapter reports, and the pages a buffer of that
// size spans when it does not start on a page.
TEST_F(VirtualDevicesTest, TheHostAdaptersLimitIsAnsweredAsTheSystemAnswersIt) {
  DeviceHandle h;
  ASSERT_EQ(h.open(source_, "virtual:0", false), 0u);
  std::uint8_t caps[scsi::kCapabilitiesBytes + 8] = {};
  DWORD returned = 0;
  // A device that reports nothing: the call fails, as on a system that cannot tell.
  EXPECT_FALSE(h.DeviceIoControl(scsi::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, caps, sizeof caps,
                                 &returned));
  EXPECT_EQ(h.last_error(), ERROR_NOT_SUPPORTED);
  source_.shown->max_transfer_ = 131072;
  ASSERT_TRUE(h.DeviceIoControl(scsi::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, caps, sizeof caps,
                                &returned));
  EXPECT_EQ(returned, scsi::kCapabilitiesBytes);
  EXPECT_EQ(get_le32(caps + scsi::kCapOffLength), scsi::kCapabilitiesBytes);
  EXPECT_EQ(get_le32(caps + scsi::kCapOffMaximumTransferLength), 131072u);
  EXPECT_EQ(get_le32(caps + scsi::kCapOffMaximumPhysicalPages), 33u);
  // An output smaller than the structure.
  EXPECT_FALSE(h.DeviceIoControl(scsi::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, caps,
                                 scsi::kCapabilitiesBytes - 1, &returned));
  EXPECT_EQ(h.last_error(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(scsi::IOCTL_SCSI_GET_CAPABILITIES, 0x00041010u);
}

// A device is opened only through the source that offers it.
TEST_F(VirtualDevicesTest, UnknownPathsAndOtherSourcesDevicesDoNotOpen) {
  DeviceHandle h;
  EXPECT_EQ(h.open(source_, "virtual:7", false), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(h.open(machine_, "virtual:0", false), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(held_by_job(machine_, "virtual:0"));
  EXPECT_FALSE(h.is_open());
}

}  // namespace
}  // namespace viz::devices
