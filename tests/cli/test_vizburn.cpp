// The vizburn tool as a user runs it: exit status, final report and the
// explanation of a failure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct RunResult {
  int status;
  std::string output;  // stdout and stderr together
};

RunResult run_env(const std::string& env, const std::string& args) {
  const std::string cmd = env + std::string(VIZBURN_PATH) + " " + args + " 2>&1";
  RunResult r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

RunResult run(const std::string& args) {
  return run_env("", args);
}

class Vizburn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vizburn-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(Vizburn, CopiesAnImageAndReportsCompletion) {
  {
    std::ofstream f(path("in.img"), std::ios::binary);
    f << std::string(5000, 'x');
  }
  const RunResult r = run("write " + path("in.img") + " --iso " + path("out.img"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Operation completed."), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(path("out.img")), 6144u);
}

// What the image leaves out is said, one line each and a count; --strict
// makes it a failure before anything is written.
TEST_F(Vizburn, OmissionsAreWarnedAndStrictRefusesThem) {
  std::filesystem::create_directories(path("src/sub"));
  { std::ofstream(path("src/a.txt")) << "a"; }
  std::filesystem::create_symlink(path("nowhere"), path("src/broken"));
  std::filesystem::create_directory_symlink(path("src"), path("src/sub/loop"));
  const std::string src = path("src");

  RunResult r = run("write " + src + " --iso " + path("out.iso") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: broken: cannot be examined"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("warning: sub/loop: a link back"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n2 entries left out\n"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(path("out.iso")));

  r = run("size " + src);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("2 entries left out"), std::string::npos) << r.output;
  EXPECT_EQ(run("size " + src + " --strict").status, 1);

  r = run("write " + src + " --iso " + path("strict.iso") + " --strict");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("2 entries left out"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(path("strict.iso"))) << "nothing written";

  std::filesystem::remove(path("src/broken"));
  std::filesystem::remove(path("src/sub/loop"));
  r = run("write " + src + " --iso " + path("clean.iso") + " --strict --quiet");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("left out"), std::string::npos) << r.output;
}

TEST_F(Vizburn, FailedJobExplainsTheCode) {
  const RunResult r = run("write " + path("missing.img") + " --iso " + path("out.img"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error 0x80070002 occurred. Operation aborted."), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("not found"), std::string::npos) << r.output;
}

TEST_F(Vizburn, UsageErrorsExitWithTwo) {
  for (const char* args : {"", "frobnicate", "write", "write a b --iso c", "write a",
                           "write a --iso", "write a --iso b --drive x", "size"}) {
    EXPECT_EQ(run(args).status, 2) << args;
  }
  EXPECT_EQ(run("write x --iso /tmp").status, 2);  // a folder is no image file name
  const RunResult too_long = run("write x --iso y --volume " + std::string(33, 'V'));
  EXPECT_EQ(too_long.status, 2);
  EXPECT_NE(too_long.output.find("32 bytes"), std::string::npos);
}

TEST_F(Vizburn, SizeOfAFolderMatchesTheImageWritten) {
  std::filesystem::create_directories(path("src"));
  {
    std::ofstream f(path("src/a.txt"));
    f << "hello";
  }
  const RunResult size = run("size " + path("src"));
  ASSERT_EQ(size.status, 0) << size.output;
  const RunResult write = run("write " + path("src") + " --iso " + path("o.iso") + " --quiet");
  ASSERT_EQ(write.status, 0) << write.output;
  EXPECT_EQ(write.output, "");  // quiet on success
  const auto bytes = std::filesystem::file_size(path("o.iso"));
  EXPECT_NE(size.output.find(std::to_string(bytes) + " bytes"), std::string::npos) << size.output;
}

TEST_F(Vizburn, RecordsOnAVirtualDiscAndErasesIt) {
  std::filesystem::create_directories(path("src"));
  {
    std::ofstream f(path("src/a.bin"), std::ios::binary);
    f << std::string(100000, 'q');
  }
  const std::string drives =
      "VIZBURN_VIRTUAL_DRIVES='media=cd-rw,disc=" + path("disc.bin") + ",time-factor=1000' ";
  const RunResult write = run_env(
      drives, "write " + path("src") + " --drive 0 --iso " + path("o.iso") + " --no-eject --quiet");
  ASSERT_EQ(write.status, 0) << write.output;
  const auto image = std::filesystem::file_size(path("o.iso"));
  std::ifstream a(path("o.iso"), std::ios::binary);
  std::ifstream b(path("disc.bin"), std::ios::binary);
  std::string ia((std::istreambuf_iterator<char>(a)), {});
  std::string ib((std::istreambuf_iterator<char>(b)), {});
  ASSERT_GE(ib.size(), image);
  EXPECT_EQ(ib.substr(0, image), ia);  // the disc holds the image from sector 0

  const RunResult erase = run_env(drives, "erase --no-eject --quiet");
  EXPECT_EQ(erase.status, 0) << erase.output;
  const RunResult disc = run_env(drives, "disc");
  EXPECT_NE(disc.output.find("359849"), std::string::npos) << disc.output;  // blank again
  EXPECT_EQ(run_env(drives, "erase --drive 7").status, 1);
}

}  // namespace
