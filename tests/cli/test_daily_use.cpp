// vizburn as a daily tool, run as a user runs it: one answer per outcome,
// progress for programs, a look before the work, labels, checksums and
// several sources.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_shell.h"

namespace {

using viz::test::run_shell;
using viz::test::RunResult;

bool has(const RunResult& r, const std::string& text) {
  return r.output.find(text) != std::string::npos;
}

class DailyUse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vizburn-daily-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file of `bytes` varied bytes (made with its folders).
  std::string file(const std::string& name, std::size_t bytes = 5000) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream f(path(name), std::ios::binary);
    for (std::size_t i = 0; i < bytes; ++i) f.put(static_cast<char>(i * 7 + i / 251));
    return path(name);
  }
  // stdout and stderr together; `env` goes before the program.
  RunResult run(const std::string& args, const std::string& env = "") const {
    return run_shell(env + " " + std::string(VIZBURN_PATH) + " " + args + " 2>&1");
  }
  // The JSON object on stdout (stderr dropped).
  nlohmann::json json_of(const std::string& args, int* status = nullptr,
                         const std::string& env = "") const {
    const RunResult r =
        run_shell(env + " " + std::string(VIZBURN_PATH) + " " + args + " 2>/dev/null");
    if (status) *status = r.status;
    return nlohmann::json::parse(r.output);
  }
  static std::string drives(const std::string& config) {
    return "VIZBURN_VIRTUAL_DRIVES='" + config + "'";
  }
  std::filesystem::path dir_;
};

// --- One answer per outcome.

TEST_F(DailyUse, AMistypedCommandNamesTheNearestOne) {
  struct Case {
    const char* args;
    const char* words;
  };
  const Case cases[] = {
      {"wrte x", "unknown command 'wrte' (did you mean 'vizburn write'?)"},
      {"szie x", "unknown command 'szie' (did you mean 'vizburn size'?)"},
      {"version", "unknown command 'version' (did you mean 'vizburn --version'?)"},
      {"-v", "unknown command '-v'"},
      {"frobnicate", "unknown command 'frobnicate' (see 'vizburn --help')"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(has(r, c.words)) << c.args << ": " << r.output;
  }
  for (const char* flag : {"--version", "-V"}) {
    const RunResult r = run(flag);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.output, std::string(VIZBURN_VERSION_TEXT) + "\n") << flag;
  }
}

// A test write records nothing and makes no image file: without a drive it
// would do nothing and say it succeeded; with --iso the image would be
// silently dropped.
TEST_F(DailyUse, TestWriteNeedsADriveAndMakesNoImageFile) {
  const std::string src = path("src");
  file("src/a.bin");
  int status = 0;
  nlohmann::json j =
      json_of("write " + src + " --iso " + path("o.iso") + " --test --json", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(j["error"], "usage");
  EXPECT_EQ(j["message"], "--test needs --drive");
  const RunResult r =
      run("write " + src + " --drive 0 --iso " + path("o.iso") + " --test", drives("media=cd-r"));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "--test makes no image file: leave out --iso, or --test")) << r.output;
  EXPECT_FALSE(std::filesystem::exists(path("o.iso")));
}

// A source that is not there, or a folder that cannot be listed, is told
// the one way by every command that takes a SOURCE.
TEST_F(DailyUse, AMissingSourceIsOneAnswerInEveryCommand) {
  const std::string absent = path("absent");
  const std::string env = drives("media=dvd+r");
  for (const std::string command : {"write", "size", "verify"}) {
    const std::string args =
        command + " " + absent + (command == "write" ? " --iso " + path("o.iso") : "");
    const RunResult r = run(args, env);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.output, "vizburn " + command + ": " + absent + ": no such file or folder\n")
        << command;
    int status = 0;
    const nlohmann::json j = json_of(args + " --json", &status, env);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(j, nlohmann::json({{"command", command},
                                 {"succeeded", false},
                                 {"exit_status", 1},
                                 {"error", "no-source"},
                                 {"message", absent + ": no such file or folder"}}))
        << j.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(path("o.iso")));
}

// A source folder the user may not list names the folder and the reason
// (a root test process hands the run to another user).
TEST_F(DailyUse, AnUnlistableSourceFolderSaysWhichAndWhy) {
  const bool root = ::geteuid() == 0;
  const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  file("closed/a.bin");
  std::filesystem::permissions(
      path("closed"), root ? std::filesystem::perms::owner_all : std::filesystem::perms::none);
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  const RunResult r = run("size " + path("closed"), as_user);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(
      r, "vizburn size: " + path("closed") + ": the folder cannot be listed: Permission denied"))
      << r.output;
  std::filesystem::permissions(path("closed"), std::filesystem::perms::owner_all);
}

// The image file's folder that exists and takes no files is said so, not
// said missing.
TEST_F(DailyUse, AnImageFileInAFolderThatTakesNoFilesSaysSo) {
  file("src/a.bin");
  const RunResult r = run("write " + path("src") + " --iso /proc/x.iso");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "reason: the folder /proc cannot take files")) << r.output;
  EXPECT_FALSE(has(r, "does not exist")) << r.output;
}

// The VIDEO_TS folder itself is judged as it resolves; lower-case
// DVD-Video files in it are named with the name to give them, instead of
// the unread tables' warning.
TEST_F(DailyUse, DvdVideoMistakesAreJudgedOnTheResolvedFolder) {
  file("movie/VIDEO_TS/VIDEO_TS.IFO", 4096);
  std::filesystem::create_directory_symlink(path("movie/VIDEO_TS"), path("link"));
  const std::string itself = "is a VIDEO_TS folder itself";
  const std::string parent = "give the folder that holds it (" + path("movie") + ")";
  for (const std::string& args : {path("movie/VIDEO_TS"), path("movie/VIDEO_TS/."), path("link")}) {
    const RunResult r = run("size " + args);
    EXPECT_TRUE(has(r, args + " " + itself)) << r.output;
    EXPECT_TRUE(has(r, parent)) << r.output;
  }
  const RunResult dot =
      run_shell("cd " + path("movie/VIDEO_TS") + " && " + VIZBURN_PATH + " size . 2>&1");
  EXPECT_TRUE(has(dot, ". " + itself)) << dot.output;

  file("lower/VIDEO_TS/video_ts.ifo", 4096);
  file("lower/VIDEO_TS/vts_01_1.vob", 4096);
  file("lower/VIDEO_TS/notes.txt", 10);
  for (const std::string& command : {std::string("size "), "write --iso " + path("o.iso") + " "}) {
    const RunResult r = run(command + path("lower"));
    EXPECT_TRUE(has(r,
                    "VIDEO_TS/video_ts.ifo: DVD-Video file names are upper case; DVD players "
                    "do not find this file: rename it to VIDEO_TS.IFO"))
        << r.output;
    EXPECT_TRUE(has(r, "VIDEO_TS/vts_01_1.vob: DVD-Video file names are upper case")) << r.output;
    EXPECT_FALSE(has(r, "notes.txt")) << r.output;
    EXPECT_FALSE(has(r, "VIDEO_TS/VIDEO_TS.IFO could not be used")) << r.output;
  }
}

// Only a command that uses a drive reads the virtual drive list.
TEST_F(DailyUse, ABadVirtualDriveListStopsOnlyDriveCommands) {
  file("src/a.bin");
  const std::string env = drives("bad");
  EXPECT_EQ(run("size " + path("src"), env).status, 0);
  EXPECT_EQ(run("write " + path("src") + " --iso " + path("o.iso") + " -q", env).status, 0);
  EXPECT_TRUE(std::filesystem::exists(path("o.iso")));
  for (const std::string& args :
       {std::string("drives"), std::string("disc"), "write " + path("src") + " --drive 0"}) {
    const RunResult r = run(args, env);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(has(r, "\"bad\" is not key=value")) << r.output;
  }
}

// Speeds are said in kB/s, the SI unit, wherever vizburn shows them.
TEST_F(DailyUse, SpeedsAreInKilobytesPerSecond) {
  const RunResult r = run("speeds", drives("media=cd-r"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "40x (7056 kB/s)")) << r.output;
  EXPECT_FALSE(has(r, "KB/s")) << r.output;
  file("src/a.bin");
  const RunResult w = run("write " + path("src") + " --drive 0 --speed 41x --no-eject",
                          drives("media=cd-r,time-factor=0"));
  EXPECT_TRUE(has(w, "recording at 40x (7056 kB/s)")) << w.output;
}

// A cancelled recording says in JSON how far it came and what the disc was
// left as, in the words the text gives.
TEST_F(DailyUse, ACancelledJobReportsItsSectorsAndTheDisc) {
  file("src/a.bin", 6000000);
  // --json prints no progress: the disc file growing tells the recording on.
  const std::string disc = path("disc.bin");
  const std::string script =
      "export " + drives("media=dvd+rw,record-speed=1x,time-factor=1000,disc=" + disc) + "; " +
      VIZBURN_PATH + " write " + path("src") + " --drive 0 --json > " + path("out.json") +
      " 2>/dev/null & p=$!; i=0; until [ $(stat -c %s " + disc +
      " 2>/dev/null || echo 0) -gt 1000000 ] || [ $i -ge 1200 ]; do sleep 0.05; i=$((i+1)); "
      "done; kill -INT $p; wait $p; echo status=$?";
  const RunResult r = run_shell("sh -c '" + script + "' 2>&1");
  EXPECT_TRUE(has(r, "status=1")) << r.output;
  std::ifstream f(path("out.json"));
  const nlohmann::json j = nlohmann::json::parse(f);
  EXPECT_EQ(j["succeeded"], false);
  EXPECT_GT(j["sectors"].get<std::uint32_t>(), 0u) << j.dump();
  EXPECT_EQ(j["disc_left_as"], "the DVD+RW holds the data so far: it can be recorded again");
}

// Bash completion: the virtual drives after "virtual:", which bash hands
// over in pieces, and the named drive's speeds.
TEST_F(DailyUse, CompletionOffersVirtualDrivesAndTheDiscsSpeeds) {
  const std::string tool_dir = std::filesystem::path(VIZBURN_PATH).parent_path().string();
  const auto complete = [&](const std::string& words, int cword) {
    const std::string script = "source " + std::string(VIZ_CLI_DIR) +
                               "/vizburn.bash; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(cword) +
                               "; _vizburn; printf \"[%s]\\n\" \"${COMPREPLY[@]}\"";
    std::ofstream(path("complete.sh")) << script;
    return run_shell(drives("media=cd-r;media=dvd+r") + " PATH=" + tool_dir + ":$PATH bash " +
                     path("complete.sh") + " | LC_ALL=C sort");
  };
  // "--drive virtual:" with the cursor after the colon, and after "virtual:1".
  EXPECT_EQ(complete("vizburn write x --drive virtual : \"\"", 6).output, "[0]\n[1]\n");
  EXPECT_EQ(complete("vizburn write x --drive virtual :", 5).output, "[0]\n[1]\n");
  EXPECT_EQ(complete("vizburn write x --drive virtual : 1", 6).output, "[1]\n");
  // A DVD+R in drive 1 offers 16x, 8x and 4x (22160, 11080, 5540 kB/s).
  EXPECT_EQ(complete("vizburn write x --drive 1 --speed \"\"", 6).output,
            "[16x]\n[4x]\n[8x]\n[max]\n");
  EXPECT_EQ(complete("vizburn write x --drive virtual : 1 --speed \"\"", 8).output,
            "[16x]\n[4x]\n[8x]\n[max]\n");
  EXPECT_EQ(complete("vizburn write x --speed \"\"", 4).output, "[max]\n");
}

}  // namespace

namespace {

// --- Progress for programs, and a summary for people.

// Every line of --progress json is one object with the figures a front end
// shows; within a phase the percent never goes back, and the closing gives
// no data rate.
TEST_F(DailyUse, ProgressJsonIsOneObjectPerReport) {
  file("src/a.bin", 3000000);
  const RunResult r =
      run_shell(drives("media=dvd+r,record-speed=16x,time-factor=50") + " " + VIZBURN_PATH +
                " write " + path("src") + " --drive 0 --no-eject --progress json 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::vector<nlohmann::json> reports;
  while (std::getline(lines, line)) {
    ASSERT_NO_THROW(reports.push_back(nlohmann::json::parse(line))) << line;
  }
  ASSERT_GT(reports.size(), 3u) << r.output;
  std::string phase;
  double percent = 0;
  bool wrote = false;
  bool closed = false;
  for (const nlohmann::json& j : reports) {
    for (const char* key :
         {"state", "phase", "percent", "text", "bytes", "total_bytes", "rate", "seconds_left"}) {
      EXPECT_TRUE(j.contains(key)) << key << " " << j.dump();
    }
    if (j["phase"] == phase) {
      EXPECT_GE(j["percent"].get<double>(), percent) << j.dump();
    }
    phase = j["phase"];
    percent = j["percent"];
    if (phase == "writing" && j["rate"].is_number()) wrote = true;
    if (phase == "finalizing") {
      closed = true;
      EXPECT_TRUE(j["rate"].is_null()) << j.dump();
      EXPECT_EQ(j["text"], "Closing disc.");
    }
  }
  EXPECT_TRUE(wrote) << r.output;
  EXPECT_TRUE(closed) << r.output;
  EXPECT_EQ(reports.back()["phase"], "completed");
}

// The closing phase in lines: its own percent from 0, no MB/s; then one
// line that sums the recording up.
TEST_F(DailyUse, ClosingShowsNoDataRateAndARecordingIsSummedUp) {
  file("src/a.bin", 3000000);
  const RunResult r =
      run_shell(drives("media=dvd+r,record-speed=16x,time-factor=50") + " TERM=dumb " +
                VIZBURN_PATH + " write " + path("src") + " --drive 0 --no-eject 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  double last = -1;
  bool closing = false;
  while (std::getline(lines, line)) {
    if (line.find("Closing disc.") == std::string::npos) continue;
    EXPECT_EQ(line.find("MB/s"), std::string::npos) << line;
    const double percent = std::stod(line);
    if (!closing) {
      EXPECT_EQ(percent, 0.0) << line;
    }
    EXPECT_GE(percent, last) << line;
    last = percent;
    closing = true;
  }
  EXPECT_TRUE(closing) << r.output;
  EXPECT_TRUE(std::regex_search(
      r.output, std::regex("\nrecorded [0-9]+\\.[0-9] MB in [0-9]+:[0-9][0-9], [0-9]+\\.[0-9] MB/s "
                           "average \\([0-9]+\\.[0-9]x\\)\n")))
      << r.output;
}

}  // namespace

namespace {

// --- A look before the work.

// The ISO 9660 side of an image as isoinfo lists it: path -> (first
// sector, bytes), directories with a trailing '/'.
std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> isoinfo_listing(
    const std::string& image) {
  std::map<std::string, std::pair<std::uint32_t, std::uint64_t>> out;
  const RunResult r = run_shell("isoinfo -l -i '" + image + "' 2>/dev/null");
  std::istringstream lines(r.output);
  std::string line;
  std::string dir;
  const std::regex heading("^Directory listing of (/.*)$");
  const std::regex entry(
      "^(.)\\S+\\s+\\d+\\s+\\d+\\s+\\d+\\s+(\\d+) .*\\[\\s*(\\d+) \\d+\\]  (.*?) ?$");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, heading)) {
      dir = m[1];
    } else if (std::regex_match(line, m, entry) && m[4] != "." && m[4] != "..") {
      out[dir + m[4].str() + (m[1] == "d" ? "/" : "")] = {
          static_cast<std::uint32_t>(std::stoul(m[3])), std::stoull(m[2])};
    }
  }
  return out;
}

// The UDF side as pycdlib walks it: every path, directories with a '/'.
std::set<std::string> udf_paths(const std::string& image) {
  const RunResult r = run_shell(
      "/usr/bin/python3 -c \"import pycdlib,sys\n"
      "iso=pycdlib.PyCdlib(); iso.open(sys.argv[1])\n"
      "for root,dirs,files in iso.walk(udf_path='/'):\n"
      "  for d in dirs: print(root.rstrip('/')+'/'+d+'/')\n"
      "  for f in files: print(root.rstrip('/')+'/'+f)\" '" +
      image + "'");
  std::set<std::string> out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) out.insert(line);
  return out;
}

// What --dry-run and size --list tell is what the image then holds, as the
// independent readers see it; nothing is written, no drive touched.
TEST_F(DailyUse, DryRunTellsWhatTheImageHolds) {
  file("src/docs/Notes long name.txt", 20000);
  file("src/docs/a.txt", 10);
  file("src/VIDEO_TS/VIDEO_TS.IFO", 4096);
  file("src/empty/x/y.bin", 70000);
  const std::string disc = path("disc.bin");
  const std::string env = drives("media=dvd+r,disc=" + disc);
  int status = 0;
  const nlohmann::json dry =
      json_of("write " + path("src") + " --iso " + path("o.iso") + " --drive 0 --dry-run --json",
              &status, env);
  EXPECT_EQ(status, 0) << dry.dump(2);
  EXPECT_FALSE(std::filesystem::exists(path("o.iso")));
  EXPECT_FALSE(std::filesystem::exists(disc)) << "the drive is not touched";
  EXPECT_EQ(dry["dry_run"], true);
  const nlohmann::json listed = json_of("size " + path("src") + " --list --json");
  EXPECT_EQ(listed["entries"], dry["entries"]);
  EXPECT_EQ(listed["sectors"], dry["sectors"]);

  ASSERT_EQ(run("write " + path("src") + " --iso " + path("o.iso") + " -q").status, 0);
  const auto iso = isoinfo_listing(path("o.iso"));
  const std::set<std::string> udf = udf_paths(path("o.iso"));
  ASSERT_FALSE(iso.empty());
  std::size_t files = 0;
  for (const nlohmann::json& e : dry["entries"]) {
    const bool dir = e["directory"];
    const std::string iso_path = e["iso"].get<std::string>() + (dir ? "/" : "");
    const auto found = iso.find(iso_path);
    ASSERT_NE(found, iso.end()) << iso_path;
    EXPECT_EQ(found->second.first, e["sector"].get<std::uint32_t>()) << iso_path;
    EXPECT_EQ(found->second.second, e["bytes"].get<std::uint64_t>()) << iso_path;
    EXPECT_TRUE(udf.count(e["udf"].get<std::string>() + (dir ? "/" : ""))) << e.dump();
    files += dir ? 0 : 1;
  }
  EXPECT_EQ(dry["entries"].size(), iso.size());
  EXPECT_EQ(files, 4u);
  EXPECT_EQ(dry["sectors"].get<std::uint64_t>() * 2048, std::filesystem::file_size(path("o.iso")));

  // In words: a line per entry with both names, the DVD-Video file marked.
  const RunResult words = run("write " + path("src") + " --dry-run");
  EXPECT_EQ(words.status, 0) << words.output;
  EXPECT_TRUE(std::regex_search(
      words.output, std::regex("\\n +[0-9]+ +20000  /DOCS/NOTES_LO\\.TXT;1 +/docs/Notes "
                               "long name\\.txt\\n")))
      << words.output;
  EXPECT_TRUE(has(words, "/VIDEO_TS/VIDEO_TS.IFO;1")) << words.output;
  EXPECT_TRUE(has(words, "/VIDEO_TS/VIDEO_TS.IFO  (DVD-Video order)")) << words.output;
  EXPECT_TRUE(has(words, "4 files, 4 folders (1 DVD-Video file in player order)\n"))
      << words.output;
  EXPECT_TRUE(has(words, "dry run: nothing was written")) << words.output;
}

// size in human units, and the discs the image fits: the common ones, and
// with --drive the one in the drive.
TEST_F(DailyUse, SizeSaysWhichDiscsTheImageFits) {
  struct Case {
    std::uint64_t bytes;
    const char* words;
    bool cd, dvd, dl, bd;
  };
  const Case cases[] = {
      {1000, "fits on CD (700 MB), DVD (4.7 GB), DVD DL (8.5 GB), BD (25 GB)", true, true, true,
       true},
      {800000000, "fits on DVD (4.7 GB), DVD DL (8.5 GB), BD (25 GB); too large for CD (700 MB)",
       false, true, true, true},
      {5000000000, "fits on DVD DL (8.5 GB), BD (25 GB); too large for CD (700 MB), DVD (4.7 GB)",
       false, false, true, true},
      {30000000000, "too large for CD (700 MB), DVD (4.7 GB), DVD DL (8.5 GB), BD (25 GB)", false,
       false, false, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path("src"));
    file("src/big.bin", 0);
    std::filesystem::resize_file(path("src/big.bin"), c.bytes);
    const RunResult r = run("size " + path("src"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, std::string("\n") + c.words + "\n")) << r.output;
    const nlohmann::json j = json_of("size " + path("src") + " --json");
    EXPECT_EQ(j["fits"],
              nlohmann::json({{"CD", c.cd}, {"DVD", c.dvd}, {"DVD DL", c.dl}, {"BD", c.bd}}));
  }
  // Decimal units, as discs are sold.
  EXPECT_TRUE(std::regex_search(run("size " + path("src")).output,
                                std::regex("^[0-9]+ sectors, [0-9]+ bytes \\(30\\.00 GB\\)\n")));
  std::filesystem::resize_file(path("src/big.bin"), 800000000);
  const RunResult cd = run("size " + path("src") + " --drive 0", drives("media=cd-r"));
  EXPECT_TRUE(has(cd, "the image does not fit on the disc in drive 0")) << cd.output;
  const RunResult dvd = run("size " + path("src") + " --drive 0", drives("media=dvd+r"));
  EXPECT_TRUE(has(dvd, "fits on the DVD+R in drive 0 (2295104 sectors free)")) << dvd.output;
}

}  // namespace

namespace {

// --- The label.

// The ISO 9660 volume identifier as isoinfo reads it, and the UDF primary
// and logical volume identifiers as pycdlib reads them (their CS0 text).
struct Labels {
  std::string iso;
  std::string udf;
  std::string udf_logical;
};
Labels labels_of(const std::string& image) {
  Labels l;
  const RunResult iso = run_shell("isoinfo -d -i '" + image + "' 2>/dev/null");
  const std::size_t at = iso.output.find("Volume id: ");
  if (at != std::string::npos) {
    l.iso = iso.output.substr(at + 11, iso.output.find('\n', at) - at - 11);
  }
  const RunResult udf = run_shell(
      "/usr/bin/python3 -c \"import pycdlib,sys\n"
      "i=pycdlib.PyCdlib(); i.open(sys.argv[1])\n"
      "def text(b):\n"
      "  n=b[-1]; b=b[:n] if n else b.rstrip(b'\\\\0')\n"
      "  return b[1:].decode('latin-1') if b[0]==8 else b[1:].decode('utf-16-be')\n"
      "print(text(i.udf_main_descs.pvds[0].vol_ident))\n"
      "print(text(i.udf_main_descs.logical_volumes[0].logical_vol_ident))\" '" +
      image + "'");
  std::istringstream lines(udf.output);
  std::getline(lines, l.udf);
  std::getline(lines, l.udf_logical);
  return l;
}

// Without --volume the label is the folder's name: upper case d-characters
// on the ISO 9660 side, as it is on the UDF side; "CDROM" where no name can
// be made.
TEST_F(DailyUse, TheLabelComesFromTheFoldersName) {
  struct Case {
    std::string folder;  // made under the test's folder
    std::string source;  // as given; empty: the folder's path
    const char* iso;
    const char* udf;
  };
  const Case cases[] = {
      {"My Photos 2026", "", "MY_PHOTOS_2026", "My Photos 2026"},
      {"holiday", "holiday/.", "HOLIDAY", "holiday"},
      {"a-very-long-folder-name-for-a-label-x", "", "A_VERY_LONG_FOLDER_NAME_FOR_A_LA",
       "a-very-long-folder-name-for-a-"},
      {"\xC3\xA9t\xC3\xA9", "", "_T_", "\xC3\xA9t\xC3\xA9"},
      {"...", "", "CDROM", "..."},
  };
  for (const Case& c : cases) {
    file(c.folder + "/a.txt", 10);
    const std::string source = c.source.empty() ? path(c.folder) : path(c.source);
    ASSERT_EQ(run("write '" + source + "' --iso " + path("o.iso") + " -q").status, 0) << c.folder;
    const Labels l = labels_of(path("o.iso"));
    EXPECT_EQ(l.iso, c.iso) << c.folder;
    // Up to 30 characters in the 32-byte UDF fields.
    EXPECT_EQ(l.udf, c.udf) << c.folder;
    EXPECT_EQ(l.udf_logical, c.folder) << c.folder;
  }
  // From inside the folder, "." names it too.
  const RunResult dot = run_shell("cd '" + path("My Photos 2026") + "' && " + VIZBURN_PATH +
                                  " write . --iso " + path("dot.iso") + " -q 2>&1");
  EXPECT_EQ(dot.status, 0) << dot.output;
  EXPECT_EQ(labels_of(path("dot.iso")).iso, "MY_PHOTOS_2026");
}

// --volume is checked: what ISO 9660 cannot hold is mapped and said, UDF
// keeps it; an empty name and one whose recorded form passes 32 bytes are
// refused, the message saying which form.
TEST_F(DailyUse, TheVolumeOptionIsChecked) {
  file("src/a.txt", 10);
  const std::string write = "write " + path("src") + " --iso " + path("o.iso") + " --volume ";
  RunResult r = run(write + "'my disc: 2/3*?'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r,
                  "the volume name 'my disc: 2/3*?' is recorded as MY_DISC__2_3__ on the ISO "
                  "9660 side (upper case letters, digits and _ only); UDF records it as it is"))
      << r.output;
  const Labels l = labels_of(path("o.iso"));
  EXPECT_EQ(l.iso, "MY_DISC__2_3__");
  EXPECT_EQ(l.udf, "my disc: 2/3*?");

  ASSERT_EQ(run(write + "BACKUP_2026 -q").status, 0);
  EXPECT_EQ(labels_of(path("o.iso")).iso, "BACKUP_2026");
  EXPECT_EQ(labels_of(path("o.iso")).udf, "BACKUP_2026");

  r = run(write + "''");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "--volume takes a name; an empty one is no label")) << r.output;
  // 17 two-byte letters: 34 bytes as given, 17 in the ISO 9660 form.
  std::string wide;
  for (int i = 0; i < 17; ++i) wide += "\xC3\xA4";
  EXPECT_EQ(run(write + "'" + wide + "' -q").status, 0);
  r = run(write + std::string(33, 'V'));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "the volume name is 33 bytes in its ISO 9660 form")) << r.output;
}

// A folder recorded under its derived label verifies against itself: the
// verify composes it with the same label.
TEST_F(DailyUse, AFolderRecordedUnderItsLabelVerifies) {
  file("Holiday Pictures/a.bin", 300000);
  const std::string env = drives("media=dvd+rw,time-factor=0,disc=" + path("disc.bin"));
  ASSERT_EQ(run("write '" + path("Holiday Pictures") + "' --drive 0 --no-eject -q", env).status, 0);
  RunResult r = run("verify '" + path("Holiday Pictures") + "' --drive 0", env);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "verified")) << r.output;
  ASSERT_EQ(
      run("write '" + path("Holiday Pictures") + "' --drive 0 --no-eject -q --volume 'x y'", env)
          .status,
      0);
  r = run("verify '" + path("Holiday Pictures") + "' --drive 0 --volume 'x y'", env);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(has(r, "differ")) << r.output;
}

}  // namespace

namespace {

// --- Checksums.

// The first word of a command's output.
std::string first_word(const std::string& cmd) {
  const std::string out = run_shell(cmd).output;
  return out.substr(0, out.find_first_of(" \n"));
}

// The checksums of the image as it is written: said, beside the image file
// in the format sha256sum -c and md5sum -c read, and the same as the tools
// compute over what was written, to a file, a pipe or a disc.
TEST_F(DailyUse, ChecksumsOfTheImageAsItIsWritten) {
  file("src/a.bin", 3000000);
  file("src/sub/b.bin", 70001);
  const std::string image = path("out.iso");
  RunResult r =
      run("write " + path("src") + " --iso " + image + " --checksum sha256 --checksum md5");
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string sha = first_word("sha256sum " + image);
  const std::string md5 = first_word("md5sum " + image);
  EXPECT_TRUE(has(r, "sha256 of the image: " + sha + "\n")) << r.output;
  EXPECT_TRUE(has(r, "md5 of the image: " + md5 + "\n")) << r.output;
  RunResult check = run_shell("cd " + dir_.string() +
                              " && sha256sum -c out.iso.sha256 && md5sum -c out.iso.md5 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "out.iso: OK\nout.iso: OK\n");

  // An image file copied, and an image sent down a pipe.
  const nlohmann::json j =
      json_of("write " + image + " --iso " + path("copy.iso") + " --checksum sha256 --json");
  EXPECT_EQ(j["checksums"]["sha256"], sha) << j.dump();
  const RunResult piped =
      run_shell(std::string(VIZBURN_PATH) + " write " + path("src") +
                " --iso - --checksum sha256 2>" + path("words") + " | sha256sum");
  std::ifstream words(path("words"));
  const std::string said((std::istreambuf_iterator<char>(words)), {});
  EXPECT_NE(said.find("sha256 of the image: " + piped.output.substr(0, 64)), std::string::npos)
      << said;

  // A disc: the recorded sectors, read back by verify, give the same.
  const std::string disc = path("disc.bin");
  const std::string env = drives("media=dvd+rw,time-factor=0,disc=" + disc);
  r = run("write " + image + " --drive 0 --no-eject --checksum sha256", env);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "sha256 of the image: " + sha)) << r.output;
  const std::uint64_t sectors = std::filesystem::file_size(image) / 2048;
  EXPECT_EQ(first_word("head -c " + std::to_string(sectors * 2048) + " " + disc + " | sha256sum"),
            sha);
  r = run("verify " + image + " --drive 0", env);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "sha256 of the disc over the image's " + std::to_string(sectors) +
                         " sectors: " + sha + "\n"))
      << r.output;
  const nlohmann::json v =
      json_of("verify " + image + " --drive 0 --json --checksum md5", nullptr, env);
  EXPECT_EQ(v["checksums"]["md5"], md5) << v.dump();

  r = run("write " + path("src") + " --iso " + image + " --checksum sha1");
  EXPECT_EQ(r.status, 2) << r.output;
}

}  // namespace

namespace {

// --- Several sources and where they go.

// The paths of an image as three independent readers see them: isoinfo
// (ISO 9660 names), 7z (UDF names) and pycdlib (UDF names), files only.
std::set<std::string> lines_of(const std::string& cmd) {
  std::set<std::string> out;
  std::istringstream lines(run_shell(cmd).output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) out.insert(line);
  }
  return out;
}

class Grafts : public DailyUse {
 protected:
  void SetUp() override {
    DailyUse::SetUp();
    file("photos/p.jpg", 3000);
    file("photos/sub/s.txt", 10);
    file("docs/d.txt", 20);
    file("docs/x.tmp", 30);
    file("docs/cache/c.bin", 40);
    file("other/sub/o.txt", 50);
    file("note.txt", 60);
  }
  std::string image() const { return path("g.iso"); }
  std::set<std::string> iso_files() const {
    return lines_of("isoinfo -f -i " + image() + " | grep ';1$' | sed 's/;1$//'");
  }
  std::set<std::string> udf_7z() const {
    return lines_of("7z l -ba -tudf " + image() + " | awk '$3 != \"D....\" {print \"/\" $NF}'");
  }
  std::set<std::string> udf_pycdlib() const {
    return lines_of(
        "/usr/bin/python3 -c \"import pycdlib,sys\n"
        "i=pycdlib.PyCdlib(); i.open(sys.argv[1])\n"
        "for r,d,f in i.walk(udf_path='/'):\n"
        "  for x in f: print(r.rstrip('/')+'/'+x)\" " +
        image());
  }
};

// Folders' contents at the root or at a graft point, a file at the root
// and in a folder, folders that meet merged, excludes left out: as the
// readers see it, with the files' contents as they were.
TEST_F(Grafts, SourcesLandWhereTheyAreGrafted) {
  const std::string sources = path("photos") + " docs/2026=" + path("docs") + " " + path("other") +
                              " " + path("note.txt") + " a/=" + path("note.txt");
  const RunResult r =
      run("write " + sources + " --exclude '*.tmp' --exclude cache --iso " + image() + " -q");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "docs/x.tmp: matches an exclude pattern: left out")) << r.output;
  EXPECT_TRUE(has(r, "docs/cache: matches an exclude pattern: left out")) << r.output;
  EXPECT_TRUE(has(r, "\n2 entries left out\n")) << r.output;
  const std::set<std::string> udf = {"/p.jpg",    "/sub/s.txt",       "/sub/o.txt",
                                     "/note.txt", "/docs/2026/d.txt", "/a/note.txt"};
  EXPECT_EQ(udf_7z(), udf);
  EXPECT_EQ(udf_pycdlib(), udf);
  const std::set<std::string> iso = {"/P.JPG",    "/SUB/S.TXT",       "/SUB/O.TXT",
                                     "/NOTE.TXT", "/DOCS/2026/D.TXT", "/A/NOTE.TXT"};
  EXPECT_EQ(iso_files(), iso);
  const RunResult x = run_shell("cd " + dir_.string() + " && 7z x -tudf -oout " + image() +
                                " >/dev/null && cmp out/docs/2026/d.txt docs/d.txt && cmp "
                                "out/sub/o.txt other/sub/o.txt && cmp out/a/note.txt note.txt");
  EXPECT_EQ(x.status, 0) << x.output;
  // size composes the same tree.
  const nlohmann::json j = json_of("size " + sources + " --exclude '*.tmp' --exclude cache --json");
  EXPECT_EQ(j["sectors"].get<std::uint64_t>() * 2048, std::filesystem::file_size(image()));
  const nlohmann::json omissions = j["omissions"];
  ASSERT_EQ(omissions.size(), 2u) << j.dump();
  EXPECT_EQ(omissions[0]["kind"], "excluded");
  // Left out on purpose: no loss that --strict refuses.
  EXPECT_EQ(run("size " + sources + " --exclude '*.tmp' --exclude cache --strict").status, 0);
}

// A name that two sources give in one folder is refused in words, nothing
// written; two folders of one name merge.
TEST_F(Grafts, ANameGivenTwiceIsRefused) {
  file("more/p.jpg", 5);
  file("more/sub", 5);  // a file where photos has a folder
  struct Case {
    std::string sources;
    std::string words;
  };
  const Case cases[] = {
      {path("photos") + " " + path("more/p.jpg"),
       "/p.jpg is given twice: by " + path("photos/p.jpg") + " and by " + path("more/p.jpg")},
      {path("photos") + " x=" + path("docs") + " x/d.txt=" + path("docs/d.txt"),
       "/x/d.txt is given twice"},
      {path("photos") + " sub=" + path("more/sub"), "/sub is given twice"},
  };
  for (const Case& c : cases) {
    const RunResult r = run("write " + c.sources + " --iso " + image());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, c.words)) << r.output;
    EXPECT_FALSE(std::filesystem::exists(image())) << c.sources;
  }
}

// A VIDEO_TS grafted at the root gets the DVD-Video placement, as one that
// a folder brings does; one elsewhere does not.
TEST_F(Grafts, AVideoTsAtTheRootIsLaidOutForPlayers) {
  file("dvd/VIDEO_TS/VIDEO_TS.IFO", 4096);
  file("dvd/VIDEO_TS/VIDEO_TS.VOB", 8192);
  const nlohmann::json at_root = json_of("write " + path("photos") +
                                         " VIDEO_TS=" + path("dvd/VIDEO_TS") + " --dry-run --json");
  const nlohmann::json elsewhere = json_of(
      "write " + path("photos") + " extra/VIDEO_TS=" + path("dvd/VIDEO_TS") + " --dry-run --json");
  std::size_t dvd = 0;
  for (const nlohmann::json& e : at_root["entries"]) dvd += e["dvd_video"].get<bool>() ? 1 : 0;
  EXPECT_EQ(dvd, 2u) << at_root.dump(2);
  for (const nlohmann::json& e : elsewhere["entries"]) EXPECT_FALSE(e["dvd_video"].get<bool>());
}

}  // namespace
