// The virtual writer's disc file: sectors from LBA 0 in order, the state
// beside it, and a disc that outlives its writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "platform/devices.h"
#include "test_virtual_writer_support.h"
#include "vdrive/virtual_writer.h"

namespace viz::vdrive {
namespace {

using devices::DeviceHandle;

class DiscFileTest : public ::testing::Test {
 protected:
  DiscFileTest() {
    remove_all_virtual_writers();
    dir_ = std::filesystem::temp_directory_path() /
           ("vizburn-disc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    disc_ = (dir_ / "disc.bin").string();
  }
  ~DiscFileTest() override {
    remove_all_virtual_writers();
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<VirtualWriter> writer(Medium m, DeviceHandle& h) {
    VirtualWriterConfig c;
    c.medium = m;
    c.disc_path = disc_;
    auto w = add_virtual_writer(c);
    EXPECT_EQ(h.open(w->device_path(), false), 0u);
    return w;
  }

  std::vector<char> file_bytes() const {
    std::ifstream in(disc_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
  std::string disc_;
};

// Each process has writers of its own: two writers on one disc file stand
// for two processes, which meet at the lock a job holds on the file.
TEST_F(DiscFileTest, AJobsHoldReachesEveryWriterOfTheSameDiscFile) {
  VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusRw;
  c.disc_path = disc_;
  auto here = add_virtual_writer(c);
  auto there = add_virtual_writer(c);
  VirtualWriterConfig other = c;
  other.disc_path = (dir_ / "other.bin").string();
  auto elsewhere = add_virtual_writer(other);
  auto in_memory = add_virtual_writer(VirtualWriterConfig{});
  DeviceHandle job, rival, query, unrelated, memory;
  ASSERT_EQ(job.open(here->device_path(), true), 0u);
  EXPECT_EQ(rival.open(there->device_path(), true), ERROR_BUSY);
  EXPECT_EQ(query.open(there->device_path(), false), 0u);
  EXPECT_EQ(unrelated.open(elsewhere->device_path(), true), 0u);
  EXPECT_EQ(memory.open(in_memory->device_path(), true), 0u);
  job.close();
  EXPECT_EQ(rival.open(there->device_path(), true), 0u);
  EXPECT_EQ(job.open(here->device_path(), true), ERROR_BUSY);
}

TEST_F(DiscFileTest, MissingDiscFileIsCreatedBlank) {
  DeviceHandle h;
  writer(Medium::kDvdPlusR, h);
  EXPECT_TRUE(std::filesystem::exists(disc_));
  EXPECT_EQ(std::filesystem::file_size(disc_), 0u);
  EXPECT_TRUE(std::filesystem::exists(disc_ + ".state"));
  EXPECT_EQ(test::disc_information(h).data[2], 0x00);
}

TEST_F(DiscFileTest, RecordedSectorsLieInTheFileInOrderAndSurviveTheWriter) {
  {
    DeviceHandle h;
    writer(Medium::kDvdPlusR, h);
    ASSERT_TRUE(test::write10(h, 0, 16, 0x11).good());
    ASSERT_TRUE(test::write10(h, 16, 16, 0x22).good());
    ASSERT_TRUE(test::close_track_session(h, 0x01, 1).good());
  }
  std::vector<char> bytes = file_bytes();
  ASSERT_EQ(bytes.size(), 32u * 2048);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[16 * 2048 - 1], 0x11);
  EXPECT_EQ(bytes[16 * 2048], 0x22);

  remove_all_virtual_writers();
  DeviceHandle h;
  auto w = writer(Medium::kDvdPlusR, h);
  EXPECT_EQ(w->recorded_sectors(), 32u);
  EXPECT_EQ(test::disc_information(h).data[2], 0x05);  // session still open
  EXPECT_TRUE(test::write10(h, 0, 16).check(0x05, 0x21, 0x02));
  test::Outcome r = test::read10(h, 16, 1);
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data[0], 0x22);
}

TEST_F(DiscFileTest, AnImageFileWithoutStateIsARecordedDisc) {
  {
    std::ofstream out(disc_, std::ios::binary);
    std::vector<char> image(10 * 2048, 0x5A);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  DeviceHandle h;
  auto w = writer(Medium::kDvdRom, h);
  EXPECT_EQ(w->recorded_sectors(), 10u);
  EXPECT_EQ(test::disc_information(h).data[2], 0x0E);
  test::Outcome r = test::read10(h, 9, 1);
  ASSERT_TRUE(r.good());
  EXPECT_EQ(r.data[2047], 0x5A);
  EXPECT_TRUE(test::read10(h, 10, 1).check(0x05, 0x21, 0x00));
}

TEST_F(DiscFileTest, AnotherMediumStartsAFreshDisc) {
  {
    DeviceHandle h;
    writer(Medium::kCdR, h);
    ASSERT_TRUE(test::write10(h, 0, 16).good());
  }
  remove_all_virtual_writers();
  DeviceHandle h;
  auto w = writer(Medium::kDvdR, h);
  EXPECT_EQ(w->recorded_sectors(), 0u);
  EXPECT_EQ(test::disc_information(h).data[2], 0x00);
}

TEST_F(DiscFileTest, AnEjectedTrayStaysOpenForTheNextProcess) {
  {
    DeviceHandle h;
    writer(Medium::kCdR, h);
    ASSERT_TRUE(test::start_stop(h, 0x02).good());
  }
  remove_all_virtual_writers();
  {
    DeviceHandle h;
    auto w = writer(Medium::kCdR, h);
    EXPECT_TRUE(w->tray_open());
    EXPECT_TRUE(test::test_unit_ready(h).check(0x02, 0x3A, 0x02));
    ASSERT_TRUE(test::start_stop(h, 0x03).good());
  }
  remove_all_virtual_writers();
  DeviceHandle h;
  EXPECT_FALSE(writer(Medium::kCdR, h)->tray_open());
}

// Closing a reserved track pads it with zeros, as drives do. A whole DVD-R
// reserved and closed must not turn into 4.7 GB of zeros in memory or
// written to the disc file.
TEST_F(DiscFileTest, AWholeDiscReservationIsPaddedWithoutHoldingItsZeros) {
  const std::uint32_t capacity = medium_capacity(Medium::kDvdR);
  for (bool in_file : {false, true}) {
    SCOPED_TRACE(in_file ? "disc file" : "in memory");
    VirtualWriterConfig c;
    c.medium = Medium::kDvdR;
    if (in_file) c.disc_path = disc_;
    auto w = add_virtual_writer(c);
    DeviceHandle h;
    ASSERT_EQ(h.open(w->device_path(), false), 0u);
    ASSERT_TRUE(test::reserve_track(h, capacity).good());
    ASSERT_TRUE(test::write10(h, 0, 16, 0x33).good());
    ASSERT_TRUE(test::close_track_session(h, 0x01, 1).good());
    EXPECT_EQ(w->recorded_sectors(), capacity);
    std::vector<std::uint8_t> first, last;
    ASSERT_TRUE(w->read_sectors(0, 1, first));
    ASSERT_TRUE(w->read_sectors(capacity - 1, 1, last));
    EXPECT_EQ(first, std::vector<std::uint8_t>(2048, 0x33));
    EXPECT_EQ(last, std::vector<std::uint8_t>(2048, 0x00));
    if (in_file) {
      EXPECT_EQ(std::filesystem::file_size(disc_), std::uint64_t{capacity} * 2048);
    } else {
      EXPECT_EQ(w->held_bytes(), 16u * 2048);
    }
    h.close();
    remove_all_virtual_writers();
  }
}

// The file gets room ahead of the writes while recording; neither its size
// (what the disc reads as recorded) nor, once the writer is gone, its room
// on the storage goes beyond what was written.
TEST_F(DiscFileTest, ADiscFileKeepsNoRoomBeyondItsRecording) {
#ifndef __linux__
  GTEST_SKIP() << "room is given ahead of the writes on Linux only";
#else
  {
    DeviceHandle h;
    auto w = writer(Medium::kDvdR, h);
    ASSERT_TRUE(test::write10(h, 0, 16, 0x44).good());
    ASSERT_TRUE(test::write10(h, 16, 16, 0x55).good());
    // The read answers from the file once the drive's cache is in it.
    test::Outcome r = test::read10(h, 31, 1);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data[2047], 0x55);
    EXPECT_EQ(std::filesystem::file_size(disc_), 32u * 2048);
    h.close();
    remove_all_virtual_writers();
  }
  struct stat st {};
  ASSERT_EQ(::stat(disc_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32 * 2048);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
#endif
}

}  // namespace
}  // namespace viz::vdrive
