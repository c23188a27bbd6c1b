// The reason that comes with a failure: kept beside LastError for a job,
// beside the result of a member call that failed on the caller's thread,
// naming what the failure is about, and reset when the next call starts.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "burner_fixture.h"
#include "job_runner.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

namespace viz::test {
namespace {

using Reasons = BurnerTest;

// A folder of `count` empty files whose names all shorten to one 8.3 name.
void make_clashing_names(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/longfilename_%05d.txt", i);
    std::ofstream(folder + name).put('\0');
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ReasonLog, TheFirstReasonWithTheResultsOwnCodeIsKept) {
  viz::burner::ReasonLog log;
  {
    const CheckTraceScope trace(log.sink());
    check_failed("the first check");
    check_failed("a check further up");
    fail_with(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "a missing file");
  }
  check_failed("after the scope");  // no sink: goes nowhere
  struct Case {
    HRESULT result;
    const char* reason;
  };
  const Case cases[] = {
      {E_FAIL, "the first check"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "a missing file"},
      {E_ABORT, ""},  // a reason of another failure explains no cancel
  };
  for (const Case& c : cases) EXPECT_EQ(log.reason_for(c.result), c.reason) << c.reason;
  log.clear();
  EXPECT_EQ(log.reason_for(E_FAIL), "");
}

TEST_F(Reasons, EachFailedJobNamesWhatItIsAbout) {
  TempDir dir;
  const std::string src = dir.path() + "/src";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/a.txt") << "data";
  const std::string big_src = dir.path() + "/big";
  std::filesystem::create_directories(big_src);
  std::ofstream(big_src + "/huge.bin").close();
  // Sparse, one sector past what an image of 2^32 - 1 sectors holds.
  ASSERT_EQ(::truncate((big_src + "/huge.bin").c_str(), (1LL << 43)), 0);
  // One byte more than 217 extents of 2^30 - 2048 bytes: the image holds it,
  // a UDF file entry's sector does not describe it.
  const std::string udf_src = dir.path() + "/udf";
  std::filesystem::create_directories(udf_src);
  std::ofstream(udf_src + "/wide.bin").close();
  ASSERT_EQ(::truncate((udf_src + "/wide.bin").c_str(), 217LL * 0x3FFFF800 + 1), 0);
  const std::string image = dir.write("image.img", pattern(3000));
  // One byte more than 2^32 sectors of 2048 bytes.
  const std::string huge = dir.write("huge.img", {});
  ASSERT_EQ(::truncate(huge.c_str(), (1LL << 43) + 1), 0);

  struct Case {
    std::string input;
    std::string output;
    HRESULT result;
    std::string reason;  // a part of it
  };
  const Case cases[] = {
      // The source is there: the code alone would read as though it were not.
      {src, dir.path() + "/nowhere/out.iso", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "the folder " + dir.path() + "/nowhere of the image file"},
      {big_src, dir.file("big.iso"), HRESULT_FROM_WIN32(534),
       big_src + "/huge.bin is 8796093022208 bytes: more than an image of 2^32 - 1 sectors"},
      {udf_src, dir.file("udf.iso"), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
       udf_src + "/wide.bin is 233001531393 bytes: one UDF file entry describes at most "
                 "233001531392 bytes"},
      {dir.path() + "/absent", dir.file("o.iso"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "the source " + dir.path() + "/absent does not exist"},
      {image, image, E_INVALIDARG, "is the source itself"},
      {huge, dir.file("huge.iso"), HRESULT_FROM_WIN32(534),
       "the image file " + huge + " has more than 2^31 - 1 sectors"},
      // System errors read as the Windows errors they mean.
      {src, dir.path(), HRESULT_FROM_WIN32(ERROR_DIRECTORY),
       "the image file " + dir.path() + " could not be created"},
      {src, image + "/out.iso", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
       "the path " + image + " of the image file is not a folder"},
      // A folder that is there and takes no new files says "no such file".
      {src, "/proc/out.iso", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "the folder /proc cannot take files"},
  };
  for (const Case& c : cases) {
    set_paths(c.input, c.output.c_str());
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    EXPECT_EQ(last_error(), c.result) << c.reason;
    EXPECT_TRUE(contains(native()->last_error_reason(), c.reason))
        << native()->last_error_reason() << " / " << c.reason;
  }
  // The next job starts without the last one's reason, and a success has none.
  set_paths(src, dir.file("good.iso").c_str());
  ASSERT_EQ(obj()->Write(), S_OK);
  EXPECT_EQ(native()->last_error_reason(), "");
  wait_idle();
  EXPECT_EQ(last_error(), S_OK);
  EXPECT_EQ(native()->last_error_reason(), "");
}

TEST_F(Reasons, ADriveWaitThatGivesUpSaysSoAndWhy) {
  AcceleratedClock fast(1000);
  ClockScope use(clock(), fast);
  // No image file and no drive: the job waits for a drive that never comes.
  set_paths("/nonexistent", "");
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), E_FAIL);
  EXPECT_EQ(native()->last_error_reason(),
            "the drive was not ready within 20 s (open_device: no drive at the selected index)");
}

TEST_F(Reasons, ImageSizeOfAFolderWhoseIsoNamesRunOutNamesTheFolder) {
  TempDir dir;
  const std::string folder = dir.path() + "/src/many";
  // 46,656 numbered names (three base-36 digits) and the plain one.
  make_clashing_names(folder, 46700);
  set_paths(dir.path() + "/src", nullptr);
  LONG sectors = -1;
  ASSERT_EQ(obj()->get_ImageSize(&sectors), S_OK);
  EXPECT_EQ(sectors, 0);
  const std::string reason = native()->last_error_reason();
  EXPECT_TRUE(contains(reason, "ISO 9660 names of the folder " + folder + " ran out")) << reason;
  // Sized again with room for every name, the reason goes.
  for (int i = 100; i < 46700; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/longfilename_%05d.txt", i);
    std::filesystem::remove(folder + name);
  }
  ASSERT_EQ(obj()->get_ImageSize(&sectors), S_OK);
  EXPECT_GT(sectors, 0);
  EXPECT_EQ(native()->last_error_reason(), "");
}

class MemberReasons : public BurnerDriveTest {
 protected:
  AcceleratedClock fast_{200};
  ClockScope fast_scope_{clock(), fast_};
};

TEST_F(MemberReasons, AMemberThatFailsOnTheCallersThreadKeepsItsReason) {
  add_drive(config(vdrive::Medium::kDvdPlusR, 1000));
  // A blank disc has no sector to read back.
  const auto sink = [](std::uint32_t, std::span<const std::uint8_t>) { return true; };
  const HRESULT hr = native()->read_disc(0, 1, sink);
  ASSERT_TRUE(FAILED(hr));
  EXPECT_NE(native()->last_error_reason(), "");
  // The next member call starts afresh.
  LONG type = 0;
  ASSERT_EQ(obj()->get_DiscType(&type), S_OK);
  EXPECT_EQ(native()->last_error_reason(), "");
}

// A refusal says why in the component's words, as the command-line tool
// and a COM client's error information both show it.
TEST_F(Reasons, ASettingOrAJobStartThatIsRefusedSaysWhy) {
  const UniqueBstr long_name(text::ansi_to_bstr(std::string(33, 'A')));
  EXPECT_EQ(obj()->put_VolumeName(long_name.get()), E_INVALIDARG);
  EXPECT_EQ(native()->last_error_reason(), "the volume name is 33 bytes; at most 32");
  EXPECT_EQ(obj()->put_CurrentDrive(42), DISP_E_BADINDEX);
  EXPECT_EQ(native()->last_error_reason(),
            "there is no drive 42: the drive list holds 0 (RefreshDriveList fills it)");
  // A query with a bad index leaves the last reason as it was.
  UniqueBstr name;
  EXPECT_EQ(obj()->GetDriveName(42, name.out()), DISP_E_BADINDEX);
  EXPECT_EQ(native()->last_error_reason(),
            "there is no drive 42: the drive list holds 0 (RefreshDriveList fills it)");

  // The job waits for a drive until it is cancelled.
  ASSERT_EQ(obj()->put_InputPath(bstr("/nonexistent").get()), S_OK);
  ASSERT_EQ(obj()->Write(), S_OK);
  const char* kBusyReason = "a job is running on this object: wait until State reads Idle";
  struct Refusal {
    const char* what;
    std::function<HRESULT()> call;
  };
  const Refusal refusals[] = {
      {"Write", [&] { return obj()->Write(); }},
      {"VolumeName", [&] { return obj()->put_VolumeName(bstr("V").get()); }},
      {"AutoEject", [&] { return obj()->put_AutoEject(VARIANT_FALSE); }},
      {"ResetToDefaults", [&] { return obj()->ResetToDefaults(); }},
      {"EjectDisc", [&] { return obj()->EjectDisc(); }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), kBusy);
    EXPECT_EQ(native()->last_error_reason(), kBusyReason);
  }
  ASSERT_EQ(obj()->Cancel(), S_OK);
  wait_idle();
}

}  // namespace
}  // namespace viz::test
