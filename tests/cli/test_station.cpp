// vizburn write with several drives: one image on every disc, a fault that
// ends one drive alone, the exit status by how many drives succeeded, the
// per-drive progress and final report, and --drive all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_shell.h"

namespace {

using viz::test::run_shell;
using viz::test::RunResult;

// Runs the built tool against several virtual writers at once and judges it by exit status,
// printed words, JSON report and the bytes left in the disc files. Each test gets its own folder
// with a small source tree; drives() turns a list of media into an environment assignment, run()
// puts that in front of the command line, and the result is then searched or parsed. The drive's
// position in the list ties everything together: it is the number given to --drive, the N in
// virtual:N and the N in discN.bin, which expect_disc_holds() reads back.
class StationCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("vizburn-station-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // A folder to compose: a file of varied bytes and a small one.
    file("src/a.bin", 900000);
    file("src/docs/b.txt", 3000);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string file(const std::string& name, std::size_t bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream f(path(name), std::ios::binary);
    // The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes. Byte 0 is
    // 0, while byte 2048 is 14336 + 8, which is 8 in the low byte, so neighbouring sectors differ
    // and a misplaced one shows.
    for (std::size_t i = 0; i < bytes; ++i) f.put(static_cast<char>(i * 7 + i / 251));
    return path(name);
  }
  std::string drives(const std::vector<std::string>& configs) const {
    std::string all;
    for (std::size_t i = 0; i < configs.size(); ++i) {
      if (i > 0) all += ";";
      all += configs[i];
      // A drive without a disc gets no disc file but still uses up its number: for dvd+r, none,
      // dvd-r the files are disc0.bin and disc2.bin.
      if (configs[i].find("media=none") == std::string::npos) {
        all += ",time-factor=0,disc=" + path("disc" + std::to_string(i) + ".bin");
      }
    }
    // The quotes are needed because an unquoted ';' between two drives would end the shell
    // command.
    return "VIZBURN_VIRTUAL_DRIVES='" + all + "'";
  }
  // By default messages and report arrive mixed, which suits searching for words. Tests that parse
  // the report pass a redirect that drops stderr, or the JSON would not parse.
  RunResult run(const std::string& env, const std::string& args,
                const std::string& redirect = "2>&1") const {
    return run_shell(env + " " + std::string(VIZBURN_PATH) + " " + args + " " + redirect);
  }
  static std::vector<char> bytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  // The disc file starts with the image.
  void expect_disc_holds(int drive, const std::string& image) const {
    const std::vector<char> want = bytes(image);
    std::vector<char> disc = bytes(path("disc" + std::to_string(drive) + ".bin"));
    // A disc file may be longer than the image, so only its first part is compared. The size check
    // comes first because resize would pad a short disc with zeros.
    ASSERT_GE(disc.size(), want.size()) << "disc " << drive;
    disc.resize(want.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte vectors, as EXPECT_EQ
    // would.
    EXPECT_TRUE(disc == want) << "disc " << drive << " differs from the image";
  }

  std::filesystem::path dir_;
};

TEST_F(StationCli, EveryDiscHoldsTheImageFileWrittenInTheSamePass) {
  const std::string env = drives({"media=dvd+r,record-speed=16x", "media=dvd-r,record-speed=4x",
                                  "media=cd-r,record-speed=24x"});
  // Drives are named both by index and by device path here. The --iso file comes from the same
  // run, so it can serve as the reference for all three discs.
  const RunResult r = run(env,
                          "write " + path("src") + " --drive 0 --drive 1 --drive virtual:2 --iso " +
                              path("out.iso") + " --verify --json",
                          "2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  const nlohmann::json j = nlohmann::json::parse(r.output);
  ASSERT_EQ(j["drives"].size(), 3u);
  for (const auto& d : j["drives"]) {
    EXPECT_EQ(d["result"], "succeeded") << d.dump();
    EXPECT_EQ(d["verify"]["same"], true) << d.dump();
  }
  EXPECT_EQ(j["drives"][0]["disc"], "DVD+R");
  EXPECT_EQ(j["drives"][2]["disc"], "CD-R");
  for (int i = 0; i < 3; ++i) expect_disc_holds(i, path("out.iso"));
}

TEST_F(StationCli, TheTableAndTheLinesNameEveryDrive) {
  const std::string env = drives({"media=dvd+r", "media=dvd+rw"});
  const RunResult r = run(env, "write " + path("src") + " --drive 0 --drive 1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("drive            disc      result"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("average"), std::string::npos);
  for (const char* d : {"virtual:0", "virtual:1"}) {
    EXPECT_NE(r.output.find(std::string(d) + ": 100% succeeded"), std::string::npos) << r.output;
  }
}

TEST_F(StationCli, ProgressJsonIsOneObjectPerDriveReport) {
  const std::string env = drives({"media=dvd+r", "media=dvd-r"});
  // The order of the redirects matters: stderr goes to the captured output first, then stdout,
  // with the final report, is discarded. Only progress lines are left to read.
  const RunResult r =
      run(env, "write " + path("src") + " --drive 0 --drive 1 --progress json --json",
          "2>&1 >/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::map<std::string, std::string> last;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '{') continue;
    const nlohmann::json j = nlohmann::json::parse(line);
    ASSERT_TRUE(j.contains("drive")) << line;
    EXPECT_TRUE(j.contains("percent") && j.contains("state") && j.contains("written_bytes"));
    // Later reports overwrite earlier ones, so the map ends up with the final state of each drive.
    // A drive that never reported reads as an empty string and fails below.
    last[j["drive"]] = j["state"];
  }
  EXPECT_EQ(last["virtual:0"], "succeeded");
  EXPECT_EQ(last["virtual:1"], "succeeded");
}

struct StatusCase {
  const char* name;
  std::vector<std::string> drives;
  int status;
  std::vector<std::string> results;  // per drive, in the JSON report
};

TEST_F(StationCli, TheExitStatusSaysHowManyDrivesSucceeded) {
  const StatusCase kCases[] = {
      {"every drive", {"media=dvd+r", "media=dvd-r"}, 0, {"succeeded", "succeeded"}},
      {"a WRITE medium error on one",
       {"media=dvd+r", "media=dvd-r,fault=check:2a:3:c:0:0"},
       1,
       {"succeeded", "failed"}},
      {"the tray opened on one",
       {"media=dvd+r,fault=open-tray:2a:5", "media=dvd+r"},
       1,
       {"failed", "succeeded"}},
  };
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share these file names; a recording left by one case must not be taken for the
    // work of the next.
    std::filesystem::remove(path("disc0.bin"));
    std::filesystem::remove(path("disc1.bin"));
    const RunResult r =
        run(drives(c.drives),
            "write " + path("src") + " --drive 0 --drive 1 --iso " + path("out.iso") + " --json",
            "2>/dev/null");
    ASSERT_EQ(r.status, c.status) << r.output;
    const nlohmann::json j = nlohmann::json::parse(r.output);
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(j["drives"][i]["result"], c.results[i]) << j["drives"][i].dump();
      // A drive that succeeded must hold the whole image even when the other one failed during the
      // same run.
      if (c.results[i] == "succeeded") {
        expect_disc_holds(static_cast<int>(i), path("out.iso"));
      } else {
        EXPECT_FALSE(j["drives"][i]["failed_command"].is_null());
      }
    }
  }
}

// An empty drive, a disc too small: refused before any drive starts, and
// the other disc is not touched.
TEST_F(StationCli, ARefusalStartsNoDrive) {
  const std::vector<std::string> kSpoiled[] = {{"media=none"}, {"media=dvd+r,capacity=64"}};
  for (const auto& spoiled : kSpoiled) {
    SCOPED_TRACE(spoiled.front());
    std::filesystem::remove(path("disc0.bin"));
    // The spoiled drive comes second, so the refusal has to name drive 1. Status 2 sets it apart
    // from the 1 of a job that started and lost a drive.
    const RunResult r = run(drives({"media=dvd+r", spoiled.front()}),
                            "write " + path("src") + " --drive 0 --drive 1");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("drive 1"), std::string::npos) << r.output;
    // The healthy drive's disc is as blank as it was: nothing recorded.
    EXPECT_EQ(std::filesystem::file_size(path("disc0.bin")), 0u);
  }
}

TEST_F(StationCli, DriveAllTakesEveryWriterWhoseBlankDiscTheImageFits) {
  // Only drives 0 and 2 qualify: 1 is empty, 4 is already complete, and 3 has 64 sectors, 131072
  // bytes, against a source file of 900000. The report lists just the chosen drives, so its entry
  // 1 is virtual:2.
  const std::string env = drives({"media=dvd+r", "media=none", "media=dvd-r",
                                  "media=dvd+r,capacity=64", "media=dvd-r,state=complete"});
  const RunResult r = run(env, "write " + path("src") + " --drive all --json", "2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.output;
  const nlohmann::json j = nlohmann::json::parse(r.output);
  ASSERT_EQ(j["drives"].size(), 2u) << j.dump();
  EXPECT_EQ(j["drives"][0]["drive"], "virtual:0");
  EXPECT_EQ(j["drives"][1]["drive"], "virtual:2");
}

TEST_F(StationCli, OptionsThatTakeOneDriveSaySo) {
  const std::string env = drives({"media=dvd+r", "media=dvd+r"});
  // Each option is added to a two-drive command that is otherwise valid, so the refusal comes from
  // the option. --buffer 0 is the odd one out: its value is refused, not its use with two drives.
  const std::pair<const char*, const char*> kCases[] = {
      {"--speed 4x", "one drive"}, {"--checksum sha256", "one drive"},
      {"--strict", "one drive"},   {"--iso -", "one drive"},
      {"--trace", "one drive"},    {"--buffer 0", "--buffer takes"},
  };
  for (const auto& [extra, words] : kCases) {
    SCOPED_TRACE(extra);
    const RunResult r = run(env, "write " + path("src") + " --drive 0 --drive 1 " + extra);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(words), std::string::npos) << r.output;
  }
}

}  // namespace
