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
#include "support/temp_folder.h"
#include "test_virtual_writer_support.h"
#include "vdrive/virtual_writer.h"

namespace viz::vdrive {
namespace {

using devices::DeviceHandle;

class DiscFileTest : public ::testing::Test {
 protected:
  DiscFileTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("vizburn-disc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    disc_ = (dir_ / "disc.bin").string();
  }
  ~DiscFileTest() override {
    writers_.remove_all();
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<VirtualWriter> writer(Medium m, DeviceHandle& h) {
    VirtualWriterConfig c;
    c.medium = m;
    c.disc_path = disc_;
    auto w = writers_.add(c);
    EXPECT_EQ(h.open(writers_, w->device_path(), false), 0u);
    return w;
  }

  std::vector<char> file_bytes() const {
    std::ifstream in(disc_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  VirtualWriterSet writers_{system_clock()};
  std::filesystem::path dir_;
  std::string disc_;
};

// Each process has writers of its own: two writers on one disc file stand
// for two processes, which meet at the lock a job holds on the file.
TEST_F(DiscFileTest, AJobsHoldReachesEveryWriterOfTheSameDiscFile) {
  VirtualWriterConfig c;
  c.medium = Medium::kDvdPlusRw;
  c.disc_path = disc_;
  auto here = writers_.add(c);
  auto there = writers_.add(c);
  VirtualWriterConfig other = c;
  other.disc_path = (dir_ / "other.bin").string();
  auto elsewhere = writers_.add(other);
  auto in_memory = writers_.add(VirtualWriterConfig{});
  DeviceHandle job, rival, query, unrelated, memory;
  ASSERT_EQ(job.open(writers_, here->device_path(), true), 0u);
  EXPECT_EQ(rival.open(writers_, there->device_path(), true), ERROR_BUSY);
  EXPECT_EQ(query.open(writers_, there->device_path(), false), 0u);
  EXPECT_EQ(unrelated.open(writers_, elsewhere->device_path(), true), 0u);
  EXPECT_EQ(memory.open(writers_, in_memory->device_path(), true), 0u);
  job.close();
  EXPECT_EQ(rival.open(writers_, there->device_path(), true), 0u);
  EXPECT_EQ(job.open(writers_, here->device_path(), true), ERROR_BUSY);
}

// A job's hold and its prevention of medium removal are seen by the writers
// of other processes on the disc file, asked without taking anything: the
// question never keeps a job from starting. An eject under a prevention
// fails with MEDIUM REMOVAL PREVENTED (5/53/02), wherever it is sent.
TEST_F(DiscFileTest, AJobsHoldAndTrayLockReachEveryWriterOfTheSameDiscFile) {
  VirtualWriterConfig c;
  c.medium = Medium::kCdR;
  c.disc_path = disc_;
  auto here = writers_.add(c);
  auto there = writers_.add(c);
  DeviceHandle job, query, rival;
  EXPECT_FALSE(devices::held_by_job(writers_, there->device_path()));
  ASSERT_EQ(job.open(writers_, here->device_path(), true), 0u);
  EXPECT_TRUE(devices::held_by_job(writers_, here->device_path()));
  EXPECT_TRUE(devices::held_by_job(writers_, there->device_path()));
  ASSERT_EQ(query.open(writers_, there->device_path(), false), 0u);
  // Held, not yet prevented: the tray still opens.
  ASSERT_TRUE(test::start_stop(query, 0x02).good());
  ASSERT_TRUE(test::start_stop(query, 0x03).good());

  ASSERT_TRUE(test::prevent_allow(job, 0x01).good());
  EXPECT_TRUE(test::start_stop(query, 0x02).check(5, 0x53, 0x02));
  EXPECT_TRUE(test::start_stop(job, 0x02).check(5, 0x53, 0x02));
  EXPECT_FALSE(there->tray_open());
  EXPECT_FALSE(here->tray_open());
  // Loading is no removal.
  EXPECT_TRUE(test::start_stop(query, 0x03).good());
  // Asking leaves the hold where it is, and a rival's job is still refused.
  EXPECT_EQ(rival.open(writers_, there->device_path(), true), ERROR_BUSY);

  ASSERT_TRUE(test::prevent_allow(job, 0x00).good());
  EXPECT_TRUE(test::start_stop(query, 0x02).good());
  EXPECT_TRUE(test::start_stop(query, 0x03).good());
  ASSERT_TRUE(test::prevent_allow(job, 0x01).good());
  // The prevention ends with the job's handle, as a drive's ends when the
  // program that locked it has gone.
  job.close();
  EXPECT_FALSE(devices::held_by_job(writers_, there->device_path()));
  EXPECT_FALSE(devices::held_by_job(writers_, here->device_path()));
  EXPECT_TRUE(test::start_stop(query, 0x02).good());
  EXPECT_TRUE(there->tray_open());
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

  writers_.remove_all();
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
  writers_.remove_all();
  DeviceHandle h;
  auto w = writer(Medium::kDvdR, h);
  EXPECT_EQ(w->recorded_sectors(), 0u);
  EXPECT_EQ(test::disc_information(h).data[2], 0x00);
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The state file is the same bytes on every system: one that a Windows
// build wrote reads as the same disc on Linux, and the other way round.
TEST_F(DiscFileTest, TheStateFileEndsItsLinesWithLineFeedsAloneAndCrLfStillReads) {
  {
    DeviceHandle h;
    writer(Medium::kDvdPlusR, h);
    ASSERT_TRUE(test::write10(h, 0, 16, 0x33).good());
  }
  const std::string state = test::read_text(disc_ + ".state");
  ASSERT_NE(state.find("medium="), std::string::npos);
  EXPECT_EQ(state.find('\r'), std::string::npos);

  // As a text-mode writer on Windows left it.
  std::string crlf;
  for (char c : state) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  writers_.remove_all();
  write_all(disc_ + ".state", crlf);
  DeviceHandle h;
  auto w = writer(Medium::kDvdPlusR, h);
  EXPECT_EQ(w->configuration_error(), "");
  EXPECT_EQ(w->recorded_sectors(), 16u);
  EXPECT_EQ(file_bytes().size(), 16u * 2048);
}

// A state that cannot be read says nothing of the disc: the disc is refused,
// with the reason, and its file keeps every byte.
TEST_F(DiscFileTest, AStateFileThatCannotBeReadRefusesTheDiscAndKeepsIt) {
  const std::string unreadable[] = {
      "medium=dvd+r\nstate=somewhere\n",
      "medium=dvd+r\nrecorded=12x\n",
      "no state at all",
      std::string("medium=dvd+r\n\0\1\2", 16),
  };
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text);
    writers_.remove_all();
    std::filesystem::remove(disc_);
    std::filesystem::remove(disc_ + ".state");
    {
      DeviceHandle h;
      writer(Medium::kDvdPlusR, h);
      ASSERT_TRUE(test::write10(h, 0, 16, 0x44).good());
    }
    writers_.remove_all();
    write_all(disc_ + ".state", text);
    VirtualWriterConfig c;
    c.medium = Medium::kDvdPlusR;
    c.disc_path = disc_;
    auto w = writers_.add(c);
    const std::string why = w->configuration_error();
    EXPECT_NE(why.find("state file " + disc_ + ".state cannot be read"), std::string::npos) << why;
    EXPECT_NE(w->medium(), Medium::kDvdPlusR);
    EXPECT_EQ(file_bytes().size(), 16u * 2048);
    EXPECT_EQ(test::read_text(disc_ + ".state"), text);
  }
}

TEST_F(DiscFileTest, AnEjectedTrayStaysOpenForTheNextProcess) {
  {
    DeviceHandle h;
    writer(Medium::kCdR, h);
    ASSERT_TRUE(test::start_stop(h, 0x02).good());
  }
  writers_.remove_all();
  {
    DeviceHandle h;
    auto w = writer(Medium::kCdR, h);
    EXPECT_TRUE(w->tray_open());
    EXPECT_TRUE(test::test_unit_ready(h).check(0x02, 0x3A, 0x02));
    ASSERT_TRUE(test::start_stop(h, 0x03).good());
  }
  writers_.remove_all();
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
    auto w = writers_.add(c);
    DeviceHandle h;
    ASSERT_EQ(h.open(writers_, w->device_path(), false), 0u);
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
    writers_.remove_all();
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
    writers_.remove_all();
  }
  struct stat st {};
  ASSERT_EQ(::stat(disc_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32 * 2048);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
#endif
}

}  // namespace
}  // namespace viz::vdrive
