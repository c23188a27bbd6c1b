// A job's hold on a drive of the system, as other processes see it: asked
// through held_by_job without taking anything, from the open of the job's
// handle to its close. A plain file stands in for the drive's device node.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/devices.h"

namespace viz::devices {
namespace {

class SystemDriveHold : public ::testing::Test {
 protected:
  SystemDriveHold() {
    path_ = (std::filesystem::temp_directory_path() /
             ("vizburn-hold-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
                .string();
    std::ofstream(path_, std::ios::binary) << "drive";
  }
  ~SystemDriveHold() override { std::filesystem::remove(path_); }
  const DeviceSource machine_;
  std::string path_;
};

TEST_F(SystemDriveHold, AJobsHandleReadsAsHeldUntilItCloses) {
  EXPECT_FALSE(held_by_job(machine_, path_));
  DeviceHandle query;
  ASSERT_EQ(query.open(machine_, path_, false), 0u);
  EXPECT_FALSE(held_by_job(machine_, path_));
  DeviceHandle job;
  ASSERT_EQ(job.open(machine_, path_, true), 0u);
  EXPECT_TRUE(held_by_job(machine_, path_));
  // Asking took nothing: the hold is still the job's.
  EXPECT_TRUE(held_by_job(machine_, path_));
#ifdef _WIN32
  // The claim is a named object of the path: another job is refused, and
  // the path in other letters names the same drive.
  DeviceHandle rival;
  EXPECT_EQ(rival.open(machine_, path_, true), ERROR_BUSY);
  std::string upper = path_;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_TRUE(held_by_job(machine_, upper));
#endif
  job.close();
  EXPECT_FALSE(held_by_job(machine_, path_));
#ifdef _WIN32
  EXPECT_EQ(rival.open(machine_, path_, true), 0u);
  EXPECT_TRUE(held_by_job(machine_, path_));
  rival.close();
#endif
}

}  // namespace
}  // namespace viz::devices
