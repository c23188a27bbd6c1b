// Device enumeration, opening device paths, DeviceIoControl and GetVersionExA.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/devices.h"
#include "platform/version.h"
#include "test_virtual_writer_support.h"
#include "vdrive/virtual_writer.h"

namespace viz::devices {
namespace {

using namespace vdrive;

// Tests the device layer from the caller's side: listing optical drives, opening paths through a
// DeviceHandle, sending control codes and asking for the platform version. Tests on the fixture
// add virtual writers to a set and pass that set to both enumeration and open, so one object
// decides which virtual paths exist. Failures come back in two ways: open returns an error code,
// while DeviceIoControl returns false and leaves the code in last_error. The RealDrive tests use a
// plain DeviceSource instead, and skip when the machine has no drive or refuses access.
class DevicesTest : public ::testing::Test {
 protected:
  VirtualWriterSet writers_{system_clock()};
};

TEST_F(DevicesTest, VirtualWritersFollowTheMachinesDrivesInOrder) {
  VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusR;
  auto a = writers_.add(c);
  auto b = writers_.add(c);
  EXPECT_EQ(a->device_path(), "virtual:0");
  EXPECT_EQ(b->device_path(), "virtual:1");
  std::vector<std::string> paths;
  ASSERT_EQ(enumerate_cdrom_interfaces(writers_, paths), 0u);
  // Fatal, because the checks below index size() - 2, which would wrap round for a list shorter
  // than two.
  ASSERT_GE(paths.size(), 2u);
  // The machine's own drives fill every place before the last two. With three paths only index 0
  // is checked here; with two, none is.
  for (std::size_t i = 0; i + 2 < paths.size(); ++i) EXPECT_EQ(paths[i].rfind("/dev/sr", 0), 0u);
  EXPECT_EQ(paths[paths.size() - 2], "virtual:0");
  EXPECT_EQ(paths.back(), "virtual:1");
  EXPECT_EQ(writers_.find("virtual:1"), b);
  EXPECT_EQ(writers_.find("virtual:7"), nullptr);
}

// An exclusive handle holds the unit for one job: a second one is refused as
// busy, while shared handles (queries) open before and beside it.
TEST_F(DevicesTest, AnExclusiveOpenHoldsTheUnitForOneJob) {
  auto w = writers_.add(VirtualWriterConfig{});
  DeviceHandle shared1, shared2, exclusive, second;
  EXPECT_EQ(shared1.open(writers_, "virtual:9", false), ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle closed, so the same object can be used for the next attempt.
  EXPECT_FALSE(shared1.is_open());
  EXPECT_EQ(shared1.open(writers_, w->device_path(), false), 0u);
  EXPECT_EQ(exclusive.open(writers_, w->device_path(), true), 0u);
  EXPECT_EQ(second.open(writers_, w->device_path(), true), ERROR_BUSY);
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ(shared2.open(writers_, w->device_path(), false), 0u);
  // Closing the handle gives up the claim. The two handles then swap roles, which shows that the
  // claim belongs to whichever handle is open.
  exclusive.close();
  EXPECT_EQ(second.open(writers_, w->device_path(), true), 0u);
  EXPECT_EQ(exclusive.open(writers_, w->device_path(), true), ERROR_BUSY);
}

// A set's writers are its own: another set numbers its writers afresh and
// offers, opens and holds none of them, and neither reads the environment.
TEST_F(DevicesTest, EachSetOffersItsOwnWritersOnly) {
  ::setenv("VIZBURN_VIRTUAL_DRIVES", "media=cd-r;media=dvd+r", 1);
  // Built after the variable is set, so a set that read the environment would already hold writers
  // at the next check.
  VirtualWriterSet other(system_clock());
  auto ours = writers_.add(VirtualWriterConfig{});
  EXPECT_TRUE(other.writers().empty());
  EXPECT_EQ(other.find(ours->device_path()), nullptr);
  std::vector<std::string> paths;
  ASSERT_EQ(enumerate_cdrom_interfaces(other, paths), 0u);
  // The machine's real drives may still be listed for the empty set, so only the virtual prefix is
  // ruled out.
  for (const std::string& p : paths) EXPECT_NE(p.rfind(kVirtualPathPrefix, 0), 0u) << p;
  DeviceHandle job, elsewhere;
  ASSERT_EQ(job.open(writers_, ours->device_path(), true), 0u);
  EXPECT_TRUE(held_by_job(writers_, ours->device_path()));
  EXPECT_FALSE(held_by_job(other, ours->device_path()));
  EXPECT_EQ(elsewhere.open(other, ours->device_path(), false), ERROR_FILE_NOT_FOUND);
  auto theirs = other.add(VirtualWriterConfig{});
  // Both sets number from the start, so two different units share one path text. The exclusive
  // open below succeeds although a job holds that path in the first set: the claim is on the unit,
  // not on its name.
  EXPECT_EQ(theirs->device_path(), ours->device_path());
  EXPECT_EQ(elsewhere.open(other, theirs->device_path(), true), 0u);
  EXPECT_EQ(writers_.writers().size(), 1u);
  ::unsetenv("VIZBURN_VIRTUAL_DRIVES");
}

TEST_F(DevicesTest, MissingRealDeviceIsFileNotFound) {
  DeviceHandle h;
  EXPECT_EQ(h.open(writers_, "/dev/sr-does-not-exist", false), ERROR_FILE_NOT_FOUND);
}

TEST_F(DevicesTest, ControlCallsOnAClosedOrWrongHandleFail) {
  DeviceHandle h;
  std::uint8_t buffer[272] = {};
  // The zeroed header is malformed too, but a closed handle is reported first. The same request on
  // an open handle fails below with a different code.
  EXPECT_FALSE(h.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, buffer, 272, buffer, 272, nullptr));
  EXPECT_EQ(h.last_error(), ERROR_INVALID_HANDLE);
  auto w = writers_.add(VirtualWriterConfig{});
  ASSERT_EQ(h.open(writers_, w->device_path(), false), 0u);
  EXPECT_FALSE(h.DeviceIoControl(0x00070000, buffer, 272, buffer, 272, nullptr));
  EXPECT_EQ(h.last_error(), ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(h.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, buffer, 272, buffer, 272, nullptr));
  EXPECT_EQ(h.last_error(), ERROR_INVALID_PARAMETER);  // header length 0
}

TEST_F(DevicesTest, StorageQueryAnswersTheDeviceDescriptorWithTheProductString) {
  VirtualWriterConfig c;
  c.vendor = "ACME";
  c.product = "BURNER";
  c.revision = "1.5";
  auto w = writers_.add(c);
  DeviceHandle h;
  ASSERT_EQ(h.open(writers_, w->device_path(), false), 0u);
  std::uint8_t query[12] = {};
  // Filled with a non-zero pattern so that a field expected to be 0, such as the serial number
  // offset, passes only if it was really written.
  std::vector<std::uint8_t> out(2048, 0xCC);
  DWORD returned = 0;
  ASSERT_TRUE(h.DeviceIoControl(scsi::IOCTL_STORAGE_QUERY_PROPERTY, query, 12, out.data(), 2048,
                                &returned));
  EXPECT_EQ(get_le32(out.data() + kDescOffVersion), 40u);
  // A 40-byte header, then three strings with their terminators: vendor 8 + 1, product 16 + 1,
  // revision 4 + 1, 71 bytes in all. The product therefore starts at 40 + 9 = 49 and the revision
  // at 49 + 17 = 66.
  const std::uint32_t size = 40 + 9 + 17 + 5;
  EXPECT_EQ(get_le32(out.data() + kDescOffSize), size);
  EXPECT_EQ(returned, size);
  EXPECT_EQ(out[kDescOffDeviceType], 0x05);
  EXPECT_EQ(out[kDescOffRemovableMedia], 1);
  EXPECT_EQ(get_le32(out.data() + kDescOffVendorIdOffset), 40u);
  std::uint32_t product = get_le32(out.data() + kDescOffProductIdOffset);
  EXPECT_EQ(product, 49u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + product), "BURNER          ");
  std::uint32_t revision = get_le32(out.data() + kDescOffProductRevisionOffset);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + revision), "1.5 ");
  EXPECT_EQ(get_le32(out.data() + kDescOffSerialNumberOffset), 0u);

  put_le32(query, 1);  // not the device property
  EXPECT_FALSE(
      h.DeviceIoControl(scsi::IOCTL_STORAGE_QUERY_PROPERTY, query, 12, out.data(), 2048, nullptr));
  EXPECT_EQ(h.last_error(), ERROR_NOT_SUPPORTED);
}

TEST(DeviceDescriptor, StringsThatDoNotFitKeepAZeroOffset) {
  // The header and the vendor take 49 of the 50 bytes, so the 17-byte product cannot follow. Its
  // offset stays 0 while the size field still gives the full 71, which tells a caller how much
  // room a complete answer needs.
  std::vector<std::uint8_t> out(50, 0xCC);
  std::uint32_t n = build_device_descriptor("VENDOR  ", "PRODUCT         ", "1.00", out);
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(get_le32(out.data() + kDescOffSize), 40u + 9 + 17 + 5);
  EXPECT_EQ(get_le32(out.data() + kDescOffVendorIdOffset), 40u);
  EXPECT_EQ(get_le32(out.data() + kDescOffProductIdOffset), 0u);
  std::vector<std::uint8_t> tiny(4);
  EXPECT_EQ(build_device_descriptor("V", "P", "R", tiny), 0u);
}

TEST_F(DevicesTest, PassThroughWithSeparateInputAndOutputBuffers) {
  VirtualWriterConfig c;
  c.medium = Medium::kCdR;
  auto w = writers_.add(c);
  DeviceHandle h;
  ASSERT_EQ(h.open(writers_, w->device_path(), false), 0u);
  // The helper's own INQUIRY serves as the reference for the hand-built request below.
  test::Outcome probe = test::inquiry(h);
  ASSERT_TRUE(probe.good());
  std::vector<std::uint8_t> in(272, 0), out(272, 0);
  scsi::PassThroughHeader hdr;
  // The areas must not overlap: the header ends at 44, sense runs from 48 to 72, and data from 80
  // to 80 + 192 = 272, exactly the buffer's end. The CDB's allocation length 0xC0 is the same 192.
  hdr.length = 44;
  hdr.cdb_length = 6;
  hdr.sense_info_length = 24;
  hdr.data_in = scsi::SCSI_IOCTL_DATA_IN;
  hdr.data_transfer_length = 192;
  hdr.timeout_value = 3600;
  hdr.data_buffer_offset = 80;
  hdr.sense_info_offset = 48;
  hdr.cdb[0] = 0x12;
  hdr.cdb[4] = 0xC0;
  scsi::encode_header(hdr, in.data());
  ASSERT_TRUE(
      h.DeviceIoControl(scsi::IOCTL_SCSI_PASS_THROUGH, in.data(), 272, out.data(), 272, nullptr));
  EXPECT_EQ(out[80], 0x05);
  // The reply is looked for in the output buffer at data_buffer_offset, and compared over the 36
  // bytes of a standard INQUIRY answer.
  EXPECT_EQ(std::memcmp(out.data() + 80, probe.data.data(), 36), 0);
}

TEST(Version, PlaysAnNtPlatformOfMajorVersionAboveFour) {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  // 148 is the size of OSVERSIONINFOA: five 4-byte fields and a 128-byte string. Another size,
  // such as the 100 below, makes the call return 0, as does a null pointer.
  info.dwOSVersionInfoSize = 148;
  ASSERT_EQ(GetVersionExA(&info), 1);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GT(info.dwMajorVersion, 4u);
  info.dwOSVersionInfoSize = 100;
  EXPECT_EQ(GetVersionExA(&info), 0);
  EXPECT_EQ(GetVersionExA(nullptr), 0);
}

TEST(RealDrive, AnswersInquiryThroughSgIo) {
  const DeviceSource machine;
  std::vector<std::string> paths;
  enumerate_cdrom_interfaces(machine, paths);
  if (paths.empty()) GTEST_SKIP() << "no optical drive on this machine";
  DeviceHandle h;
  DWORD e = h.open(machine, paths[0], false);
  if (e == ERROR_ACCESS_DENIED) GTEST_SKIP() << "no access to " << paths[0];
  ASSERT_EQ(e, 0u);
  test::Outcome o = test::inquiry(h);
  ASSERT_TRUE(o.good());
  // The low five bits are the device type, 05h for CD and DVD drives; the upper three are a
  // qualifier and are masked off.
  EXPECT_EQ(o.data[0] & 0x1F, 0x05);
}

#ifdef __linux__
// A job's open claims the drive (O_EXCL): a second claim is busy, a query's
// open goes on beside it. (Windows drivers may offer no such lock: Wine's
// do not.)
TEST(RealDrive, AJobsOpenHoldsTheDriveAgainstAnother) {
  const DeviceSource machine;
  std::vector<std::string> paths;
  enumerate_cdrom_interfaces(machine, paths);
  if (paths.empty()) GTEST_SKIP() << "no optical drive on this machine";
  DeviceHandle job, rival, query;
  DWORD e = job.open(machine, paths[0], true);
  if (e == ERROR_ACCESS_DENIED) GTEST_SKIP() << "no access to " << paths[0];
  if (e == ERROR_BUSY) GTEST_SKIP() << paths[0] << " is mounted or held by another program";
  ASSERT_EQ(e, 0u);
  EXPECT_EQ(rival.open(machine, paths[0], true), ERROR_BUSY);
  EXPECT_EQ(query.open(machine, paths[0], false), 0u);
  // The query handle is still open here, so the rival's success shows that a shared open does not
  // stand in the way of a claim.
  job.close();
  EXPECT_EQ(rival.open(machine, paths[0], true), 0u);
}
#endif

}  // namespace
}  // namespace viz::devices
