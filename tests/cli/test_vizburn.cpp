// The vizburn tool as a user runs it: exit status, final report and the
// explanation of a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices.h"
#include "support/run_shell.h"
#include "vdrive/virtual_writer.h"

namespace {

using viz::test::run_shell;
using viz::test::RunResult;

RunResult run_env(const std::string& env, const std::string& args) {
  return run_shell(env + std::string(VIZBURN_PATH) + " " + args + " 2>&1");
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
  // A source folder of `bytes` bytes of varied data.
  std::string source(std::size_t bytes = 100000) {
    std::filesystem::create_directories(path("src"));
    std::ofstream f(path("src/a.bin"), std::ios::binary);
    for (std::size_t i = 0; i < bytes; ++i) f.put(static_cast<char>(i * 7 + i / 251));
    return path("src");
  }
  // The environment that configures virtual writers (';'-separated).
  std::string drives(const std::string& config) const {
    return "VIZBURN_VIRTUAL_DRIVES='" + config + "' ";
  }
  std::string read_file(const char* name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  // Runs vizburn with its stdout piped into `reader`; returns its stderr and
  // keeps its exit status for status().
  std::string piped(const std::string& args, const std::string& reader) const {
    run_shell("(" + std::string(VIZBURN_PATH) + " " + args + " 2>" + path("words") +
              "; echo $? > " + path("status") + ") | " + reader);
    return read_file("words");
  }
  int status() const { return std::stoi(read_file("status")); }
  std::filesystem::path dir_;
};

bool has(const RunResult& r, const std::string& text) {
  return r.output.find(text) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The JSON object a command printed (stdout only).
nlohmann::json json_of(const std::string& env, const std::string& args, int* status = nullptr) {
  const RunResult r = run_shell(env + std::string(VIZBURN_PATH) + " " + args + " 2>/dev/null");
  if (status) *status = r.status;
  return nlohmann::json::parse(r.output);
}

// An image file of `sectors` sectors that is a disc image: "CD001" at byte
// 1 of sector 16 (ECMA-119 8.1), the rest varied bytes.
void write_image_file(const std::string& path, std::size_t sectors) {
  std::string bytes(sectors * 2048, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4093);
  bytes.replace(16 * 2048, 6,
                std::string("\x01"
                            "CD001",
                            6));
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(Vizburn, CopiesAnImageAndReportsCompletion) {
  {
    std::ofstream f(path("in.img"), std::ios::binary);
    f << std::string(5000, 'x');
  }
  // Not a disc image: copied only when forced.
  const RunResult r = run("write " + path("in.img") + " --iso " + path("out.img") + " --force");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Operation completed."), std::string::npos) << r.output;
  EXPECT_EQ(std::filesystem::file_size(path("out.img")), 6144u);
}

// A SOURCE file is a disc image when sector 16 starts an ISO 9660 volume
// descriptor ("CD001" at byte 1) or sector 256 holds a UDF anchor (tag
// identifier 2), and its size is whole sectors; anything else is refused in
// words, with nothing written, unless --force.
TEST_F(Vizburn, ASourceFileThatIsNoDiscImageIsRefusedUnlessForced) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t mark_at;  // where the mark goes; 0: none
    std::string mark;
    bool image;
  };
  const Case cases[] = {
      {"song.mp3", 5000, 0, "", false},
      {"zeros.bin", 300 * 2048, 0, "", false},
      {"iso.iso", 300 * 2048, 16 * 2048 + 1, "CD001", true},
      {"udf.img", 300 * 2048, 256 * 2048, std::string("\x02\x00", 2), true},
      {"short.iso", 300 * 2048 + 100, 16 * 2048 + 1, "CD001", false},
      {"cd002.iso", 300 * 2048, 16 * 2048 + 1, "CD002", false},
  };
  for (const Case& c : cases) {
    {
      std::string bytes(c.size, '\0');
      if (c.mark_at) bytes.replace(c.mark_at, c.mark.size(), c.mark);
      std::ofstream(path(c.name), std::ios::binary) << bytes;
    }
    std::filesystem::remove(path("out.iso"));
    const RunResult r = run("write " + path(c.name) + " --iso " + path("out.iso") + " --quiet");
    if (c.image) {
      EXPECT_EQ(r.status, 0) << c.name << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.name << r.output;
    EXPECT_TRUE(has(r, path(c.name) + " is not a disc image: ")) << r.output;
    EXPECT_TRUE(has(r, c.size % 2048 ? "not a whole number of 2048-byte sectors"
                                     : "neither an ISO 9660 volume descriptor at sector 16"))
        << r.output;
    EXPECT_TRUE(has(r, "--force")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.iso"))) << c.name;
    EXPECT_EQ(
        run("write " + path(c.name) + " --iso " + path("out.iso") + " --quiet --force").status, 0)
        << c.name;
  }
}

// The two DVD-Video folder mistakes are said, with what to do instead; the
// image is still written as asked.
TEST_F(Vizburn, DvdVideoFolderMistakesAreSaid) {
  std::filesystem::create_directories(path("movie/VIDEO_TS"));
  { std::ofstream(path("movie/VIDEO_TS/VIDEO_TS.IFO")) << "x"; }
  RunResult r = run("write " + path("movie/VIDEO_TS") + " --iso " + path("a.iso"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "is a VIDEO_TS folder itself")) << r.output;
  EXPECT_TRUE(has(r, "give the folder that holds it (" + path("movie") + ") instead")) << r.output;

  std::filesystem::create_directories(path("lower/video_ts"));
  { std::ofstream(path("lower/video_ts/video_ts.ifo")) << "x"; }
  r = run("write " + path("lower") + " --iso " + path("b.iso"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "warning: video_ts: DVD-Video names are upper case")) << r.output;
  EXPECT_TRUE(has(r, "rename it to VIDEO_TS")) << r.output;

  r = run("write " + path("movie") + " --iso " + path("c.iso"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(has(r, "VIDEO_TS folder itself") || has(r, "upper case")) << r.output;
}

// --iso - sends the image to standard output and every word to stderr: what
// a reader of the pipe gets is the image that --iso FILE writes, byte for
// byte (an image file is copied unchanged; a folder's image has its own
// dates, so it is compared by size and by its volume descriptor).
TEST_F(Vizburn, ImageToStandardOutputIsTheImageAlone) {
  const std::string src = source();
  RunResult r = run("write " + src + " --iso " + path("file.iso") + " --quiet");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string file = read_file("file.iso");
  struct Case {
    std::string source;
    std::string flags;
  } cases[] = {{path("file.iso"), ""}, {path("file.iso"), " --json"}, {src, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + c.flags);
    const std::string words =
        piped("write " + c.source + " --iso -" + c.flags, "cat > " + path("piped.iso"));
    EXPECT_EQ(status(), 0) << words;
    const std::string piped = read_file("piped.iso");
    if (c.source == src) {
      ASSERT_EQ(piped.size(), file.size()) << words;
      EXPECT_EQ(piped.substr(16 * 2048, 6), std::string("\x01"
                                                        "CD001",
                                                        6));
    } else {
      EXPECT_TRUE(piped == file) << piped.size() << " bytes against " << file.size();
    }
    if (c.flags.empty()) {
      EXPECT_TRUE(has({0, words}, "Operation completed.")) << words;
      EXPECT_TRUE(has({0, words}, "(" + std::to_string(file.size()) + " bytes)")) << words;
    } else {
      EXPECT_EQ(nlohmann::json::parse(words)["sectors"], file.size() / 2048) << words;
    }
  }
}

// Standard output that cannot take an image as it should is refused before
// the job: a terminal, and a file opened for appending (the image would
// replace it).
TEST_F(Vizburn, ImageToStandardOutputRefusesATerminalAndAnAppendedFile) {
  {
    std::ofstream f(path("in.img"), std::ios::binary);
    f << std::string(5000, 'x');
  }
  { std::ofstream(path("log")) << "kept\n"; }
  RunResult r = run_shell(std::string(VIZBURN_PATH) + " write " + path("in.img") +
                          " --iso - 2>&1 >>" + path("log"));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "standard output appends to a file")) << r.output;
  EXPECT_EQ(read_file("log"), "kept\n");
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  r = run_shell("script -q -e -c '" + std::string(VIZBURN_PATH) + " write " + path("in.img") +
                " --iso -' /dev/null 2>&1");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "which is a terminal here")) << r.output;
}

// A reader that stops early fails the job in words, and vizburn ends as a
// failure of its own, not by the pipe's signal.
TEST_F(Vizburn, ImageToStandardOutputWhoseReaderLeaves) {
  const std::string src = source(2000000);
  const std::string words = piped("write " + src + " --iso -", "head -c 100 > /dev/null");
  EXPECT_EQ(status(), 1) << words;
  EXPECT_TRUE(has({0, words}, "Error 0x8007006D occurred. Operation aborted.")) << words;
  EXPECT_TRUE(has({0, words}, "the image sent to standard output is incomplete")) << words;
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

// Links are followed; one that leads out of the source folder is named with
// where it leads (its files come in; --strict lets it pass). With
// --no-follow-links every link, inside or out, is left out and named.
TEST_F(Vizburn, LinksOutOfTheSourceAreSaidAndNoFollowLinksLeavesThemOut) {
  std::filesystem::create_directories(path("private"));
  { std::ofstream(path("private/secret.txt")) << "secret"; }
  std::filesystem::create_directories(path("src/docs"));
  { std::ofstream(path("src/docs/a.txt")) << "a"; }
  std::filesystem::create_directory_symlink(path("private"), path("src/outside"));
  std::filesystem::create_symlink(path("src/docs/a.txt"), path("src/inside.txt"));
  const std::string src = path("src");
  const std::string target = std::filesystem::canonical(path("private")).string();

  RunResult r = run("write " + src + " --iso " + path("a.iso") + " --quiet --strict");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "warning: outside: a link that leads out of the source folder, to " + target +
                         ": its files are in the image"))
      << r.output;
  EXPECT_FALSE(has(r, "inside.txt")) << r.output;
  EXPECT_FALSE(has(r, "left out")) << r.output;
  EXPECT_NE(read_file("a.iso").find("secret"), std::string::npos) << "followed";

  r = run("write " + src + " --iso " + path("b.iso") + " --quiet --no-follow-links");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "warning: outside: a symbolic link (links are not followed): left out"))
      << r.output;
  EXPECT_TRUE(has(r, "warning: inside.txt: a symbolic link")) << r.output;
  EXPECT_TRUE(has(r, "\n2 entries left out\n")) << r.output;
  EXPECT_EQ(read_file("b.iso").find("secret"), std::string::npos) << "not followed";

  EXPECT_EQ(run("size " + src + " --no-follow-links --strict").status, 1);
  r = run("size " + src + " --no-follow-links");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "2 entries left out")) << r.output;
}

// A VIDEO_TS folder whose files cannot all lie where its information files
// place them is laid out as before, with a warning that names the first
// file that moved and by how much. The sample's files are whole sectors:
// 100 bytes more in VTS_01_1.VOB take one more sector, so the backup after
// it moves by 1; a stray VTS_02_5.VOB (after a gap in the title files) of
// 3 sectors moves VTS_02_0.BUP by 3; a missing VTS_01_0.BUP (9 sectors, as
// its IFO) brings the next title set's IFO 9 sectors forward.
TEST_F(Vizburn, DvdVideoFilesThatMoveAreNamedWithTheDistance) {
  const std::string sample = std::string(VIZ_CLI_DIR) + "/../samples/dvd-video";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"clean", [](const std::string&) {}, {}},
      {"longer",
       [](const std::string& vts) {
         std::ofstream(vts + "/VTS_01_1.VOB", std::ios::binary | std::ios::app)
             << std::string(100, '\0');
       },
       {"VIDEO_TS/VTS_01_0.BUP: lies 1 sector after where the information files place it"}},
      {"stray",
       [](const std::string& vts) {
         std::ofstream(vts + "/VTS_02_5.VOB", std::ios::binary) << std::string(3 * 2048, '\0');
       },
       {"VIDEO_TS/VTS_02_0.BUP: lies 3 sectors after"}},
      {"no-backup",
       [](const std::string& vts) { std::filesystem::remove(vts + "/VTS_01_0.BUP"); },
       {"VIDEO_TS/VTS_01_0.BUP: missing, though the information files place it",
        "VIDEO_TS/VTS_02_0.IFO: lies 9 sectors before"}},
      // A whole sector more than the room: the layout stays, as above.
      {"sector-longer",
       [](const std::string& vts) {
         std::filesystem::resize_file(vts + "/VTS_01_1.VOB",
                                      std::filesystem::file_size(vts + "/VTS_01_1.VOB") + 2048);
       },
       {"VIDEO_TS/VTS_01_0.BUP: lies 1 sector after"}},
      {"information-file-longer",
       [](const std::string& vts) {
         std::filesystem::resize_file(vts + "/VTS_01_0.IFO",
                                      std::filesystem::file_size(vts + "/VTS_01_0.IFO") + 2048);
       },
       {"VIDEO_TS/VTS_01_0.VOB: lies 1 sector after"}},
  };
  for (const Case& c : cases) {
    const std::string src = path(c.name);
    std::filesystem::copy(sample, src, std::filesystem::copy_options::recursive);
    c.spoil(src + "/VIDEO_TS");
    const RunResult r = run("write " + src + " --iso " + path("out.iso") + " --quiet");
    EXPECT_EQ(r.status, 0) << c.name << r.output;
    for (const std::string& line : c.said) EXPECT_TRUE(has(r, "warning: " + line)) << r.output;
    EXPECT_EQ(c.said.empty(), !has(r, "information files place")) << c.name << r.output;
    EXPECT_FALSE(has(r, "could not be used")) << c.name << r.output;
    // Only the first file that moved is named: the rest follow it.
    EXPECT_EQ(count_of(r.output, "information files place"), c.said.size()) << c.name << r.output;
    if (!c.said.empty()) {
      EXPECT_TRUE(has(r, "DVD players that seek")) << r.output;
      EXPECT_EQ(run("size " + src + " --strict").status, 1) << c.name;
    }
  }
}

// The bash completion keeps a name with spaces whole and offers for --drive
// the writers' indexes and device paths (virtual:N among them).
TEST_F(Vizburn, BashCompletionKeepsNamesWholeAndOffersDrives) {
  std::filesystem::create_directories(path("c"));
  { std::ofstream(path("c/my movie.iso")) << "x"; }
  { std::ofstream(path("c/my other.iso")) << "x"; }
  const std::string tool_dir = std::filesystem::path(VIZBURN_PATH).parent_path().string();
  const auto complete = [&](const std::string& words, int cword) {
    const std::string script = "source " + std::string(VIZ_CLI_DIR) + "/vizburn.bash; cd " +
                               path("c") + "; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(cword) +
                               "; _vizburn; printf \"[%s]\\n\" \"${COMPREPLY[@]}\"";
    std::ofstream(path("complete.sh")) << script;
    // The candidates in sorted order: bash sorts them for display.
    return run_shell(drives("media=cd-r;media=dvd+r") + "PATH=" + tool_dir + ":$PATH bash " +
                     path("complete.sh") + " | LC_ALL=C sort");
  };
  RunResult r = complete("vizburn write my", 2);
  EXPECT_EQ(r.output, "[my movie.iso]\n[my other.iso]\n");
  r = complete("vizburn write x --iso \"my m\"", 4);
  EXPECT_EQ(r.output, "[my movie.iso]\n");
  r = complete("vizburn write x --drive \"\"", 4);
  for (const char* drive : {"[0]", "[1]", "[virtual:0]", "[virtual:1]"}) {
    EXPECT_TRUE(has(r, drive)) << r.output;
  }
  r = complete("vizburn write x --drive v", 4);
  EXPECT_EQ(r.output, "[virtual:0]\n[virtual:1]\n");
  r = complete("vizburn size --no", 2);
  EXPECT_EQ(r.output, "[--no-follow-links]\n");
}

// A subfolder the user may not list is one more omission: the image is made
// without it, and --strict refuses it. Run as a user whom permission bits
// stop (a root test process hands the run to another user).
TEST_F(Vizburn, SubfolderThatCannotBeListedIsLeftOutNotAFailure) {
  const bool root = ::geteuid() == 0;
  const std::string as_user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  std::filesystem::create_directories(path("src/closed/inner"));
  { std::ofstream(path("src/a.txt")) << "a"; }
  { std::ofstream(path("src/closed/inner/b.txt")) << "b"; }
  std::filesystem::create_directories(path("out"));
  std::filesystem::permissions(path("out"), std::filesystem::perms::all);
  // Another user's private folder as root, a shut one otherwise.
  std::filesystem::permissions(
      path("src/closed"), root ? std::filesystem::perms::owner_all : std::filesystem::perms::none);
  const std::string src = path("src");
  const std::string warning = "warning: closed: cannot be listed (no access): left out";

  RunResult r = run_env(as_user, "write " + src + " --iso " + path("out/o.iso") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, warning)) << r.output;
  EXPECT_TRUE(has(r, "\n1 entry left out\n")) << r.output;
  EXPECT_TRUE(std::filesystem::exists(path("out/o.iso")));

  r = run_env(as_user, "size " + src);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, warning)) << r.output;
  EXPECT_EQ(run_env(as_user, "size " + src + " --strict").status, 1);

  r = run_env(as_user, "write " + src + " --iso " + path("out/strict.iso") + " --strict");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, warning)) << r.output;
  EXPECT_FALSE(std::filesystem::exists(path("out/strict.iso"))) << "nothing written";
  std::filesystem::permissions(path("src/closed"), std::filesystem::perms::owner_all);
}

TEST_F(Vizburn, FailedJobExplainsTheCode) {
  const RunResult r = run("write " + source() + " --iso " + path("missing/out.img"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error 0x80070002 occurred. Operation aborted."), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("not found"), std::string::npos) << r.output;
}

TEST_F(Vizburn, AFailureSaysWhyAfterItsCode) {
  std::filesystem::create_directories(path("src"));
  std::ofstream(path("src/a.txt")) << "hello";
  std::ofstream(path("note.txt")) << "beside the source";
  // 46,700 names that all shorten to LONGFILE.TXT: more than the 46,656
  // numbered names one folder has.
  std::filesystem::create_directories(path("clash/many"));
  char name[64];
  for (int i = 0; i < 46700; ++i) {
    std::snprintf(name, sizeof name, "clash/many/longfilename_%05d.txt", i);
    std::ofstream(path(name)).close();
  }
  struct Case {
    std::string args;
    std::string code_line;  // a part of it
    std::string reason;
  };
  const Case cases[] = {
      {"size " + path("clash"), "the image size could not be computed",
       "the ISO 9660 names of the folder " + path("clash/many") + " ran out"},
      {"write " + path("src") + " --iso " + path("nowhere/out.iso"), "(0x80070002)",
       "the folder " + path("nowhere") + " of the image file " + path("nowhere/out.iso") +
           " does not exist"},
      // ENOTDIR, as the Windows error it means.
      {"write " + path("src") + " --iso " + path("note.txt/out.iso"),
       "the path was not found (0x80070003)",
       "the path " + path("note.txt") + " of the image file is not a folder"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.output;
    const std::size_t code_at = r.output.find(c.code_line);
    const std::size_t reason_at = r.output.find("vizburn: reason: " + c.reason);
    ASSERT_NE(code_at, std::string::npos) << r.output;
    ASSERT_NE(reason_at, std::string::npos) << r.output;
    EXPECT_LT(code_at, reason_at) << r.output;
    int status = 0;
    const nlohmann::json j = json_of("", c.args + " --json", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(j["reason"].get<std::string>().rfind(c.reason, 0), 0u) << j.dump();
  }
}

TEST_F(Vizburn, UsageErrorsExitWithTwo) {
  for (const char* args : {"", "frobnicate", "write", "write a --iso c --nonsense", "write a",
                           "write a --iso", "write a --iso b --drive x", "size"}) {
    EXPECT_EQ(run(args).status, 2) << args;
  }
  EXPECT_EQ(run("write x --iso /tmp").status, 2);  // a folder is no image file name
  const RunResult too_long = run("write x --iso y --volume " + std::string(33, 'V'));
  EXPECT_EQ(too_long.status, 2);
  // The component's words for the limit, with the form the CLI counts.
  EXPECT_NE(too_long.output.find("the volume name is 33 bytes"), std::string::npos)
      << too_long.output;
  EXPECT_NE(too_long.output.find("; at most 32"), std::string::npos) << too_long.output;
}

// That the size a folder is given is the written image's size is checked on
// every integration tree.
TEST_F(Vizburn, SizeOfAFolderAndAQuietWriteOfItSucceed) {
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

TEST_F(Vizburn, RefusesInWordsBeforeAnyDiscJob) {
  struct Case {
    const char* drive;
    const char* args;
    const char* words;
  } cases[] = {
      {"media=dvd-rom", "write SRC --drive 0", "drive 0 holds a DVD-ROM, which cannot be written"},
      {"media=dvd+r", "write SRC --drive 0 --test", "a DVD+R cannot be test-written"},
      {"media=cd-r", "erase", "drive 0 holds a CD-R, which cannot be erased"},
      {"media=cd-r,state=complete", "write SRC --drive 0",
       "drive 0 holds a CD-R that is closed or full, which cannot be written"},
      // Neither blanked nor formatted: the hint names what works for it.
      {"media=dvd-ram", "erase",
       "drive 0 holds a DVD-RAM, which is recorded over in place and needs no erasing ('vizburn "
       "write' records over it)"},
      {"media=cd-r,capacity=1000", "write IMG --drive 0 --no-reserve-track",
       "the image does not fit on the disc in drive 0: the image needs 1952 sectors; the disc "
       "has 1000 free"},
      {"media=dvd+rw,capacity=1000", "write IMG --drive 0",
       "the image does not fit on the disc in drive 0: the image needs 1952 sectors; the disc "
       "has 1000 free"},
  };
  const std::string src = source();
  // A disc image (a volume descriptor at sector 16), or it would be refused
  // as no image before its size is looked at.
  write_image_file(path("big.img"), 1952);
  for (const Case& c : cases) {
    std::string args = c.args;
    if (auto at = args.find("SRC"); at != std::string::npos) args.replace(at, 3, src);
    if (auto at = args.find("IMG"); at != std::string::npos) args.replace(at, 3, path("big.img"));
    const std::string env = drives(std::string(c.drive) + ",disc=" + path("d.bin"));
    const RunResult r = run_env(env, args + " --trace");
    EXPECT_EQ(r.status, 1) << c.args << r.output;
    EXPECT_TRUE(has(r, c.words)) << r.output;
    // Refused before the job: nothing that records, blanks or closes was sent.
    for (const char* op :
         {"WRITE(10)", "BLANK", "RESERVE TRACK", "CLOSE TRACK", "MODE SELECT", "FORMAT UNIT"}) {
      EXPECT_FALSE(has(r, op)) << c.args << " sent " << op;
    }
    std::filesystem::remove(path("d.bin"));
    std::filesystem::remove(path("d.bin.state"));
  }
}

// Discs recorded over in place read as complete, yet are writeable with
// their formatted capacity, and take the commands their hints name.
TEST_F(Vizburn, OverwritableDiscsAreWrittenAndErasedAsTheyAllow) {
  struct Case {
    const char* medium;
    const char* capacity;
    bool erases;
  } cases[] = {
      {"dvd-ram", "2236704 sectors free", false},
      {"dvd-rw-ro", "2295104 sectors free", true},
      {"dvd+rw", "2295104 sectors free", true},
  };
  const std::string src = source();
  for (const Case& c : cases) {
    const std::string env =
        drives(std::string("media=") + c.medium + ",time-factor=1000,disc=" + path("d.bin"));
    RunResult r = run_env(env, "disc");
    EXPECT_TRUE(has(r, "writeable:      yes")) << c.medium << r.output;
    EXPECT_TRUE(has(r, c.capacity)) << c.medium << r.output;
    r = run_env(env, "write " + src + " --drive 0 --no-eject --quiet");
    EXPECT_EQ(r.status, 0) << c.medium << r.output;
    r = run_env(env, "disc");
    EXPECT_TRUE(has(r, "writeable:      yes")) << c.medium << r.output;
    EXPECT_TRUE(has(r, c.erases ? "erasable:       yes" : "erasable:       no"))
        << c.medium << r.output;
    r = run_env(env, "erase --no-eject --quiet");
    EXPECT_EQ(r.status, c.erases ? 0 : 1) << c.medium << r.output;
    EXPECT_FALSE(has(r, "INCOMPATIBLE MEDIUM")) << c.medium << r.output;
    std::filesystem::remove(path("d.bin"));
    std::filesystem::remove(path("d.bin.state"));
  }
}

TEST_F(Vizburn, AFailedDriveCommandIsToldInTheDrivesWords) {
  struct Case {
    const char* faults;
    const char* words;
  } cases[] = {
      {"fault=check:55:5:26:02",
       "MODE SELECT(10) failed: ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"},
      // The command that failed the recording, not the abort step that
      // failed after it.
      {"fault=check:2a:3:0c:00,fault=check:5b:5:2c:00",
       "WRITE(10) failed: MEDIUM ERROR, WRITE ERROR (3/0C/00)"},
  };
  for (const Case& c : cases) {
    const std::string env = drives("media=cd-r,time-factor=1000," + std::string(c.faults));
    const RunResult r = run_env(env, "write " + source() + " --drive 0 --no-eject --trace");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, std::string("the drive said: ") + c.words)) << r.output;
  }
  const std::string env = drives("media=cd-r,time-factor=1000,fault=check:55:5:26:02");
  const RunResult r = run_env(env, "write " + source() + " --drive 0 --no-eject --trace");
  // The trace shows the command with its CDB and the drive's answer.
  EXPECT_TRUE(has(r, "MODE SELECT(10)                55 10")) << r.output;
  EXPECT_TRUE(has(r, "-> CHECK CONDITION, ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"));
  EXPECT_TRUE(has(r, "-> GOOD"));
}

TEST_F(Vizburn, AnUnknownCapacitySaysWhatTheDriveSaid) {
  const RunResult r = run_env(drives("media=cd-r,fault=check:51:3:11:00"), "disc");
  EXPECT_TRUE(has(r,
                  "capacity:       unknown (READ DISC INFORMATION failed: MEDIUM ERROR, "
                  "UNRECOVERED READ ERROR (3/11/00))"))
      << r.output;
}

// A speed the disc offers is set as it is; one it does not offer gives the
// fastest offered speed below it, or the slowest when all are faster, and
// says which. 7056, 5645 and 4234 kB/s are 40x, 32x and 24x of CD (1x is 75
// sectors of 2352 bytes a second, 176.4 kB/s); SET CD SPEED carries the kB/s
// in bytes 4-5.
TEST_F(Vizburn, SpeedIsChosenByFactorOrValueOrTheNearestOfferedBelow) {
  const std::string env =
      drives("media=cd-r,disc=" + path("d.bin") + ",speeds=7056/5645/4234,time-factor=1000");
  const std::string src = source();
  struct Case {
    const char* speed;
    const char* cdb;     // SET CD SPEED as sent
    const char* notice;  // what is said, or "" when the speed is offered
  };
  const Case cases[] = {
      {"32x", "BB 00 FF FF 16 0D", ""},
      {"5645", "BB 00 FF FF 16 0D", ""},
      {"max", "BB 00 FF FF FF FF", ""},
      {"48x", "BB 00 FF FF 1B 90", "recording at 40x (7056 kB/s), the fastest it offers below"},
      {"35x", "BB 00 FF FF 16 0D", "recording at 32x (5645 kB/s), the fastest it offers below"},
      {"10X", "BB 00 FF FF 10 8A", "recording at 24x (4234 kB/s), the slowest it offers"},
      {"5000", "BB 00 FF FF 10 8A", "recording at 24x (4234 kB/s), the fastest it offers below"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path("d.bin"));
    std::filesystem::remove(path("d.bin.state"));
    const RunResult r =
        run_env(env, "write " + src + " --drive 0 --no-eject --trace --speed " + c.speed);
    EXPECT_EQ(r.status, 0) << c.speed << r.output;
    EXPECT_TRUE(has(r, c.cdb)) << c.speed << r.output;
    if (*c.notice) {
      EXPECT_TRUE(
          has(r, std::string("offers no write speed ") + c.speed + " for this disc: " + c.notice))
          << r.output;
    } else {
      EXPECT_FALSE(has(r, "offers no write speed")) << r.output;
    }
  }
  // Not a speed: a usage error, before any drive is touched.
  for (const char* bad : {"abc", "-1", "''", "0", "0x", "12y", "x"}) {
    const RunResult r = run_env(env, "write " + src + " --drive 0 --speed " + bad);
    EXPECT_EQ(r.status, 2) << bad << r.output;
    EXPECT_TRUE(has(r, "--speed takes a factor")) << bad << r.output;
  }
}

TEST_F(Vizburn, NoReserveTrackLeavesTheTrackUnreserved) {
  const std::string src = source();
  for (bool reserve : {true, false}) {
    const std::string env = drives("media=cd-r,time-factor=1000");
    const RunResult r = run_env(env, "write " + src + " --drive 0 --no-eject --trace" +
                                         (reserve ? "" : " --no-reserve-track"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(has(r, "RESERVE TRACK"), reserve) << r.output;
  }
}

TEST_F(Vizburn, OneWordingForAMissingDrive) {
  const std::string env = drives("media=cd-rw;model=dvd-reader,media=dvd-rom");
  for (const char* args : {"disc --drive 7", "speeds -d 7", "erase --drive 7", "eject --drive 7",
                           "write /dev/null --drive 7", "verify x --drive 7"}) {
    const RunResult r = run_env(env, std::string(args) + " 2>&1 </dev/null");
    if (std::string(args).rfind("verify", 0) == 0) continue;  // x does not exist
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(has(r,
                    "there is no drive 7 (writer drives are 0 to 0; 1 drive reads discs but "
                    "cannot write; see 'vizburn drives --all')"))
        << args << ": " << r.output;
  }
  const RunResult by_path = run_env(env, "disc --drive virtual:5");
  EXPECT_EQ(by_path.status, 1);
  EXPECT_TRUE(has(by_path, "there is no writer drive virtual:5")) << by_path.output;
  // A Windows device path is a path here too, missing like any other.
  const RunResult windows_path = run_env(env, "disc --drive '\\\\.\\D:'");
  EXPECT_EQ(windows_path.status, 1) << windows_path.output;
  EXPECT_TRUE(has(windows_path, "there is no writer drive \\\\.\\D:")) << windows_path.output;
  EXPECT_EQ(run_env(env, "disc --drive sr0").status, 2);
}

// A virtual drive whose disc file cannot be made would be an empty drive
// that 'write' waits on for ever: the configuration is refused in words.
TEST_F(Vizburn, AVirtualDiscFileThatCannotBeOpenedIsSaid) {
  const std::string missing = path("nowhere") + "/disc.bin";
  for (const std::string& disc : {missing, path("")}) {
    const RunResult r =
        run_env(drives("media=cd-r,disc=" + disc), "write " + source() + " --drive 0 </dev/null");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has(r, "vizburn: VIZBURN_VIRTUAL_DRIVES drive 0: the disc file \"" + disc +
                           "\" cannot be opened ("))
        << r.output;
  }
}

TEST_F(Vizburn, DrivesAllListsReadOnlyDrivesAndNamesAreTrimmed) {
  const RunResult none = run_env(drives("model=dvd-reader,media=dvd-rom,product=READER"), "drives");
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(has(none, "No writer drives found (1 drive reads discs but cannot write"))
      << none.output;
  const std::string env = drives("media=cd-rw,product=BURNER;model=cd-reader,product=READER");
  const RunResult all = run_env(env, "drives --all");
  EXPECT_TRUE(has(all, "Drive 0: BURNER\n")) << all.output;  // no padding blanks
  EXPECT_TRUE(has(all, "Read-only drive: READER\n  device:     virtual:1")) << all.output;
  const nlohmann::json j = json_of(env, "drives --all --json");
  ASSERT_EQ(j["drives"].size(), 2u);
  EXPECT_EQ(j["drives"][0]["name"], "BURNER");
  EXPECT_EQ(j["drives"][0]["index"], 0);
  EXPECT_EQ(j["drives"][0]["device"], "virtual:0");
  EXPECT_TRUE(j["drives"][0]["writer"].get<bool>());
  EXPECT_FALSE(j["drives"][1]["writer"].get<bool>());
  EXPECT_TRUE(j["drives"][1]["index"].is_null());
  EXPECT_EQ(j["read_only_drives"], 1);
  EXPECT_EQ(json_of(env, "drives --json")["drives"].size(), 1u);
}

TEST_F(Vizburn, VerifyAfterRecordingAndAgainstASource) {
  const std::string env = drives("media=cd-r,disc=" + path("d.bin") + ",time-factor=1000");
  const std::string src = source(300000);
  const RunResult w = run_env(
      env, "write " + src + " --drive virtual:0 --iso " + path("o.iso") + " --verify --no-eject");
  ASSERT_EQ(w.status, 0) << w.output;
  const std::uint64_t sectors = std::filesystem::file_size(path("o.iso")) / 2048;
  EXPECT_TRUE(has(w, "verified " + std::to_string(sectors) + " sectors")) << w.output;
  EXPECT_TRUE(has(run_env(env, "verify " + path("o.iso") + " --drive 0"),
                  "verified " + std::to_string(sectors) + " sectors"));
  // Composed again a second later, the folder's image still matches: it
  // takes the recorded image's date and identifiers.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const RunResult folder = run_env(env, "verify " + src + " --drive 0");
  EXPECT_EQ(folder.status, 0) << folder.output;

  // One byte of sector 40 changes on the disc.
  {
    std::fstream disc(path("d.bin"), std::ios::binary | std::ios::in | std::ios::out);
    disc.seekp(40 * 2048 + 100);
    disc.put('\x5A' ^ read_file("d.bin")[40 * 2048 + 100]);
  }
  for (const std::string& against : {path("o.iso"), src}) {
    const RunResult v = run_env(env, "verify " + against + " --drive 0");
    EXPECT_EQ(v.status, 1) << v.output;
    EXPECT_TRUE(has(v, "differs from the source at sector 40 (40 sectors before it matched)"))
        << v.output;
  }
  int status = 0;
  const nlohmann::json j = json_of(env, "verify " + path("o.iso") + " --drive 0 --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(j["verify"]["outcome"], "differs");
  EXPECT_EQ(j["verify"]["first_difference"], 40);
}

// A folder whose image differs from the disc is compared file by file:
// other dates alone (a touched file; a copy of the folder, whose every entry
// and root take new dates: the sample's 10 files, its VIDEO_TS folder and
// the root) verify the data and exit 0; a changed file, or one added, is
// named and exits 1.
TEST_F(Vizburn, VerifyAgainstAFolderComparesFileByFile) {
  const std::string env = drives("media=dvd+r,time-factor=1000,disc=" + path("d.bin"));
  const std::string src = path("src");
  std::filesystem::copy(std::string(VIZ_CLI_DIR) + "/../samples/dvd-video", src,
                        std::filesystem::copy_options::recursive);
  ASSERT_EQ(run_env(env, "write " + src + " --drive 0 --no-eject --quiet").status, 0);
  RunResult r = run_env(env, "verify " + src);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "verified ") && has(r, " sectors")) << r.output;

  const auto old_time =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(src + "/VIDEO_TS/VTS_01_0.BUP", old_time);
  r = run_env(env, "verify " + src);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "file data verified; 1 entry has another date than the recording"))
      << r.output;

  const std::string copy = path("copy");
  ASSERT_EQ(run_shell("sleep 1; cp -r " + src + " " + copy).status, 0);
  r = run_env(env, "verify " + copy);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "file data verified; 12 entries have other dates than the recording"))
      << r.output;

  {
    std::fstream f(copy + "/VIDEO_TS/VTS_01_1.VOB",
                   std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(5000);
    f.put('X');
  }
  { std::ofstream(copy + "/extra.txt") << "new"; }
  r = run_env(env, "verify " + copy);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "1 file differs from the source in its data: VIDEO_TS/VTS_01_1.VOB"))
      << r.output;
  EXPECT_TRUE(has(r, "in the source, not on the disc: EXTRA.TXT")) << r.output;
  int status = -1;
  const nlohmann::json j = json_of(env, "verify " + copy + " --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(j["files"]["outcome"], "differs") << j.dump();
  EXPECT_EQ(j["files"]["differing"], nlohmann::json::array({"VIDEO_TS/VTS_01_1.VOB"}));
}

TEST_F(Vizburn, AReadBackThatFailsIsAFailedVerify) {
  // Only the verify reads: the recording itself succeeds.
  const std::string env = drives("media=dvd+r,time-factor=1000,fault=check:28:3:11:00:0");
  int status = 0;
  const nlohmann::json j =
      json_of(env, "write " + source() + " --drive 0 --verify --no-eject --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(j["result"], 0);
  EXPECT_FALSE(j["succeeded"].get<bool>());
  EXPECT_EQ(j["verify"]["outcome"], "failed");
  const RunResult r = run_env(env, "write " + source() + " --drive 0 --verify --no-eject");
  EXPECT_TRUE(has(r, "Operation completed.")) << r.output;
  EXPECT_TRUE(has(r, "verify: the disc could not be read back")) << r.output;
  EXPECT_TRUE(has(r, "the drive said: READ(10) failed: MEDIUM ERROR, UNRECOVERED READ ERROR"))
      << r.output;
}

// A disc whose structures cannot be read is a failure to read, in the
// drive's words, not a difference: the first read of sector 16 fails.
TEST_F(Vizburn, AFolderVerifyThatCannotReadTheDiscSaysSo) {
  const std::string disc = "media=dvd+r,time-factor=1000,disc=" + path("d.bin");
  const std::string src = source();
  ASSERT_EQ(run_env(drives(disc), "write " + src + " --drive 0 --no-eject --quiet").status, 0);
  const std::string env = drives(disc + ",fault=check:28:3:11:00");
  const RunResult r = run_env(env, "verify " + src);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "verify: the disc could not be read back")) << r.output;
  EXPECT_TRUE(has(r, "the drive said: READ(10) failed: MEDIUM ERROR, UNRECOVERED READ ERROR"))
      << r.output;
  EXPECT_FALSE(has(r, "the difference lies in the image's structures")) << r.output;
  EXPECT_FALSE(has(r, "differs")) << r.output;
  int status = 0;
  const nlohmann::json j = json_of(env, "verify " + src + " --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(j["verify"]["outcome"], "failed") << j.dump();
}

// A drive that is becoming ready is waited for and listed; one that cannot
// be asked is listed all the same, and the listing says why.
TEST_F(Vizburn, DrivesThatAreNotReadyOrCannotBeAskedAreListed) {
  const RunResult ready = run_env(drives("media=dvd+r,fault=not-ready:5"), "drives");
  EXPECT_EQ(ready.status, 0);
  EXPECT_TRUE(has(ready, "Drive 0: VIRTUAL WRITER\n")) << ready.output;
  EXPECT_TRUE(has(ready, "DVD+R")) << ready.output;
  EXPECT_FALSE(has(ready, "did not answer")) << ready.output;

  const std::string failing = drives("media=dvd+r,fault=send-fail:1117:3");
  const RunResult r = run_env(failing, "drives");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(has(r, "Drive 0: VIRTUAL WRITER\n")) << r.output;
  EXPECT_TRUE(has(r,
                  "drive 0 (VIRTUAL WRITER) did not answer MODE SENSE: the command did not "
                  "reach it (0x8007045D)"))
      << r.output;
  const nlohmann::json j = json_of(failing, "drives --json");
  EXPECT_EQ(j["drives"][0]["problem"],
            "did not answer MODE SENSE: the command did not reach it (0x8007045D)");
  // The drive answers by the time a job opens it.
  const RunResult disc = run_env(failing, "disc --drive 0");
  EXPECT_FALSE(has(disc, "there is no drive 0")) << disc.output;
  EXPECT_TRUE(has(disc, "DVD+R")) << disc.output;
}

// Unit attention before a step (a reset, a disc change, changed
// parameters) is no failure of the job.
TEST_F(Vizburn, JobsReadOnThroughUnitAttention) {
  struct Case {
    const char* faults;
    const char* args;
  };
  const Case cases[] = {
      {"media=cd-r,fault=check:46:6:29:00,fault=check:55:6:2a:01,fault=check:2a:6:28:00,"
       "fault=check:5b:6:29:00",
       "write SRC --drive 0 --no-eject"},
      {"media=dvd+rw,fault=check:04:6:28:00,fault=check:35:6:29:00", "write SRC --drive 0"},
      {"media=cd-rw,state=complete,fault=check:a1:6:28:00", "erase --drive 0 --no-eject"},
  };
  const std::string src = source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    std::string args = c.args;
    if (const std::size_t at = args.find("SRC"); at != std::string::npos) args.replace(at, 3, src);
    const RunResult r =
        run_env(drives(std::string(c.faults) + ",time-factor=1000"), args + " --quiet");
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

TEST_F(Vizburn, JsonOfTheJobsAndQueries) {
  const std::string env = drives("media=cd-rw,disc=" + path("d.bin") + ",time-factor=1000");
  const std::string src = source();
  int status = -1;
  nlohmann::json w =
      json_of(env, "write " + src + " --drive 0 --no-eject --verify --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w["command"], "write");
  EXPECT_EQ(w["result"], 0);
  EXPECT_EQ(w["result_hex"], "0x00000000");
  EXPECT_TRUE(w["succeeded"].get<bool>());
  EXPECT_EQ(w["message"], "Operation completed.");
  EXPECT_GT(w["sectors"].get<int>(), 0);
  EXPECT_TRUE(w["seconds"].is_number());
  EXPECT_EQ(w["verify"]["outcome"], "verified");
  EXPECT_EQ(w["verify"]["sectors"], w["sectors"]);
  EXPECT_TRUE(w["failed_command"].is_null());

  const nlohmann::json size = json_of("", "size " + src + " --json");
  EXPECT_EQ(size["bytes"].get<std::uint64_t>(), size["sectors"].get<std::uint64_t>() * 2048);

  const nlohmann::json disc = json_of(env, "disc --json");
  EXPECT_EQ(disc["disc_type"], "CD-RW");
  EXPECT_EQ(disc["disc_type_code"], 3);
  EXPECT_TRUE(disc["erasable"].get<bool>());
  const nlohmann::json speeds = json_of(env, "speeds --json");
  EXPECT_EQ(speeds["speeds"][0]["index"], -1);
  EXPECT_EQ(speeds["speeds"][0]["name"], "MAX");
  EXPECT_GT(speeds["speeds"].size(), 1u);

  const nlohmann::json e = json_of(env, "erase --no-eject --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(e["command"], "erase");
  EXPECT_EQ(e["verify"]["outcome"], "not-run");

  const std::string failing =
      drives("media=cd-r,disc=" + path("f.bin") + ",time-factor=1000,fault=check:55:5:26:02");
  const nlohmann::json f =
      json_of(failing, "write " + src + " --drive 0 --no-eject --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(f["succeeded"].get<bool>());
  EXPECT_EQ(f["result_hex"], "0x80004005");
  EXPECT_EQ(f["failed_command"],
            "MODE SELECT(10) failed: ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)");
}

// With --json every outcome is one JSON object on stdout, a failure before
// the command's own object included.
TEST_F(Vizburn, JsonOfFailuresIsOneObjectToo) {
  const std::string env = drives("media=cd-r,disc=" + path("d.bin"));
  struct Case {
    std::string args;
    int status;
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"write " + source() + " --json", 2, "write", "usage"},
      {"write " + source() + " --drive 0 --speed abc --json", 2, "write", "usage"},
      {"write " + source() + " --json --frobnicate", 2, "write", "usage"},
      {"disc --drive x1 --json", 2, "disc", "usage"},
      {"disc --drive 7 --json", 1, "disc", "no-drive"},
      {"write " + source() + " --drive virtual:9 --json", 1, "write", "no-drive"},
      {"erase --drive 3 --json", 1, "erase", "no-drive"},
      {"size " + path("missing") + " --json", 1, "size", "no-source"},
      {"verify " + path("missing") + " --json", 1, "verify", "no-source"},
  };
  for (const Case& c : cases) {
    int status = -1;
    const nlohmann::json j = json_of(env, c.args, &status);
    EXPECT_EQ(status, c.status) << c.args;
    EXPECT_EQ(j["command"], c.command) << c.args << j.dump();
    EXPECT_EQ(j["succeeded"], false) << c.args;
    EXPECT_EQ(j["exit_status"], c.status) << c.args;
    EXPECT_EQ(j["error"], c.error) << c.args << j.dump();
    EXPECT_FALSE(j["message"].get<std::string>().empty()) << c.args;
  }
}

// A pipe as the source has no size and no end to wait for: it is refused
// in words before anything is opened for writing, and a rewritable disc is
// left unformatted (before, it was formatted and a 0-byte image "completed").
// Looking at a pipe nobody writes holds nothing up.
TEST_F(Vizburn, APipeAsTheSourceIsRefusedBeforeAnythingIsWritten) {
  write_image_file(path("x.img"), 64);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  const std::string vizburn = "timeout 60 " + std::string(VIZBURN_PATH);
  struct Case {
    std::string command;
    std::string source;  // as the reason names it
  } cases[] = {
      {"cat " + path("x.img") + " | " + vizburn + " write /dev/stdin --iso " + path("out.iso"),
       "/dev/stdin"},
      {vizburn + " write " + path("fifo") + " --iso " + path("out.iso"), path("fifo")},
      {drives("media=dvd+rw") + vizburn + " write " + path("fifo") + " --drive 0 --trace",
       path("fifo")},
      {drives("media=bd-re,model=bd-writer") + vizburn + " write " + path("fifo") +
           " --drive 0 --trace",
       path("fifo")},
      {vizburn + " size " + path("fifo"), path("fifo")},
  };
  for (const Case& c : cases) {
    const RunResult r = run_shell(c.command + " 2>&1");
    EXPECT_EQ(r.status, 1) << c.command << "\n" << r.output;
    EXPECT_TRUE(has(r, "reason: the source " + c.source +
                           " is a pipe, neither a file nor a folder: an image is composed of a "
                           "folder or copied from an image file"))
        << r.output;
    EXPECT_FALSE(has(r, "Operation completed.")) << r.output;
    EXPECT_FALSE(has(r, "FORMAT UNIT")) << r.output;
    EXPECT_FALSE(has(r, "WRITE(10)")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.iso"))) << c.command;
  }
}

// What is no file (a pipe) or lies on a file system the kernel makes up (a
// link to /proc/self) is left out of a folder's image and said, in --json
// too; --strict refuses it.
TEST_F(Vizburn, WhatIsNoFileIsLeftOutAndSaidInJsonToo) {
  std::filesystem::create_directories(path("src/sub"));
  { std::ofstream(path("src/a.txt")) << "a"; }
  ASSERT_EQ(::mkfifo(path("src/sub/fifo").c_str(), 0644), 0);
  std::filesystem::create_directory_symlink("/proc/self", path("src/self"));
  const std::string src = path("src");
  RunResult r = run("write " + src + " --iso " + path("out.iso") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "warning: sub/fifo: a named pipe (FIFO), not a file: left out")) << r.output;
  EXPECT_TRUE(has(r,
                  "warning: self: on the proc file system, which the kernel makes up as it "
                  "is read: left out"))
      << r.output;
  EXPECT_TRUE(has(r, "\n2 entries left out\n")) << r.output;

  int status = -1;
  nlohmann::json j = json_of("", "write " + src + " --iso " + path("j.iso") + " --json", &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(j["omissions"].size(), 2u) << j.dump();
  std::set<std::pair<std::string, std::string>> kinds;
  for (const auto& o : j["omissions"]) {
    kinds.insert({o["kind"].get<std::string>(), o["path"].get<std::string>()});
    EXPECT_EQ(o["left_out"], true) << o.dump();
  }
  EXPECT_EQ(kinds, (std::set<std::pair<std::string, std::string>>{{"pipe", "sub/fifo"},
                                                                  {"pseudo-file-system", "self"}}));

  r = run("write " + src + " --iso " + path("strict.iso") + " --strict");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(std::filesystem::exists(path("strict.iso"))) << "nothing written";
}

// size --strict --json carries the failure and the omissions; speeds --json
// gives the factor beside the kB/s (7056 and 5645 kB/s are 40x and 32x of
// CD, 1x being 176.4 kB/s; MAX has none).
TEST_F(Vizburn, JsonOfSizeOmissionsAndSpeedFactors) {
  std::filesystem::create_directories(path("src"));
  { std::ofstream(path("src/a.txt")) << "a"; }
  std::filesystem::create_symlink(path("nowhere"), path("src/broken"));
  int status = -1;
  nlohmann::json j = json_of("", "size " + path("src") + " --strict --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(j["succeeded"], false) << j.dump();
  EXPECT_EQ(j["error"], "strict") << j.dump();
  ASSERT_EQ(j["omissions"].size(), 1u) << j.dump();
  EXPECT_EQ(j["omissions"][0]["kind"], "unreadable");
  EXPECT_EQ(j["omissions"][0]["path"], "broken");
  EXPECT_EQ(j["omissions"][0]["left_out"], true);
  j = json_of("", "size " + path("src") + " --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(j["succeeded"], true) << j.dump();
  EXPECT_EQ(j["omissions"].size(), 1u) << j.dump();

  j = json_of(drives("media=cd-r,speeds=7056/5645"), "speeds --json", &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(j["speeds"].size(), 3u) << j.dump();
  EXPECT_TRUE(j["speeds"][0]["factor"].is_null()) << j.dump();
  EXPECT_EQ(j["speeds"][1]["factor"], 40) << j.dump();
  EXPECT_EQ(j["speeds"][1]["kbps"], 7056) << j.dump();
  EXPECT_EQ(j["speeds"][2]["factor"], 32) << j.dump();
  EXPECT_EQ(j["speeds"][2]["kbps"], 5645) << j.dump();
}

TEST_F(Vizburn, AFailedJobRemovesOnlyTheImageFileItMade) {
  const std::string src = source();
  const std::string failing = drives("media=cd-r,time-factor=1000,fault=check:55:5:26:02");
  // What a failed job leaves of the image file it wrote to. A file of the
  // user's that the job truncated holds nothing of its own any more: what the
  // job left there goes too.
  struct Case {
    const char* file;
    const char* contents_before;  // null: the job makes the file
    const char* flags;
    bool kept;
  };
  const Case cases[] = {
      {"n.iso", nullptr, "", false},
      {"k.iso", nullptr, "--keep-partial ", true},
      {"old.iso", "old contents", "", false},
  };
  for (const Case& c : cases) {
    if (c.contents_before != nullptr) {
      std::ofstream f(path(c.file));
      f << c.contents_before;
    }
    const RunResult r =
        run_env(failing, "write " + src + " --drive 0 " + c.flags + "--iso " + path(c.file));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(std::filesystem::exists(path(c.file)), c.kept) << c.file;
    const std::string says =
        c.kept ? "kept the partial image file " : "removed the partial image file ";
    EXPECT_TRUE(has(r, says + path(c.file))) << r.output;
  }

  // A file the job never opened stays as it was, the source itself included.
  {
    std::ofstream f(path("mine.iso"));
    f << "precious";
  }
  const RunResult untouched = run("write " + path("missing") + " --iso " + path("mine.iso"));
  EXPECT_EQ(untouched.status, 1);
  EXPECT_EQ(read_file("mine.iso"), "precious");
  EXPECT_FALSE(has(untouched, "removed"));
  const RunResult onto_itself = run("write " + path("mine.iso") + " --iso " + path("mine.iso"));
  EXPECT_EQ(onto_itself.status, 1);
  EXPECT_EQ(read_file("mine.iso"), "precious");
}

TEST_F(Vizburn, LineModeShowsEveryPhase) {
  const std::string env = drives("media=cd-r,time-factor=1000");
  const RunResult r = run_env(env, "write " + source(20000) + " --drive 0 --no-eject");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "Initializing write engine.")) << r.output;
  EXPECT_TRUE(has(r, "Writing data to disc.")) << r.output;
  EXPECT_TRUE(has(r, "Closing disc.")) << r.output;
}

// Plain lines carry the rate and the time left, and come at least every 5
// percent (and a little, as reports come in whole steps) for an image file
// too, however fast it is copied.
TEST_F(Vizburn, PlainLinesComeEveryFivePercentWithRateAndTimeLeft) {
  write_image_file(path("in.iso"), 10000);
  const RunResult r = run("write " + path("in.iso") + " --iso " + path("out.iso"));
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<double> shown;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Writing data to ISO file.") == std::string::npos) continue;
    shown.push_back(std::stod(line));
    if (shown.back() > 0) {
      EXPECT_NE(line.find(" MB/s"), std::string::npos) << line;
      if (shown.back() < 100) {
        EXPECT_NE(line.find(" left)"), std::string::npos) << line;
      }
    }
  }
  ASSERT_FALSE(shown.empty()) << r.output;
  EXPECT_EQ(shown.back(), 100.0) << r.output;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_LE(shown[i] - shown[i - 1], 6.0) << r.output;
  }
}

// The bar follows a width change while it runs: drawn at 60 columns, then
// at 30 once the terminal narrows (a recording at 1x takes some seconds).
TEST_F(Vizburn, TheBarFollowsAWidthChange) {
  const std::string cmd = "stty cols 60; " +
                          drives("media=dvd+rw,record-speed=1x,time-factor=1000") + "TERM=xterm " +
                          std::string(VIZBURN_PATH) + " write " + source(3000000) +
                          " --drive 0 --no-eject & sleep 0.7; stty cols 30; wait";
  std::ofstream(path("narrow.sh")) << cmd;
  const RunResult r = run_shell("script -qec 'sh " + path("narrow.sh") + "' /dev/null 2>&1");
  std::vector<std::size_t> widths;
  for (std::size_t at = 0; (at = r.output.find("\033[K[", at)) != std::string::npos;) {
    at += 3;
    const std::size_t end = r.output.find_first_of("\r\n", at);
    widths.push_back((end == std::string::npos ? r.output.size() : end) - at);
  }
  ASSERT_GE(widths.size(), 2u) << r.output;
  for (std::size_t w : widths) EXPECT_LE(w, 59u) << r.output;
  EXPECT_GT(widths.front(), 29u) << r.output;
  EXPECT_LE(widths.back(), 29u) << r.output;
}

// A folder written to a disc shows the rate and the time left too, from
// the size its scan gave.
TEST_F(Vizburn, AFolderToADiscShowsRateAndTimeLeft) {
  const RunResult r = run_env(drives("media=dvd+rw,record-speed=8x"),
                              "write " + source(3000000) + " --drive 0 --no-eject");
  ASSERT_EQ(r.status, 0) << r.output;
  bool rate = false;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Writing data to disc.  (") != std::string::npos &&
        line.find(" MB/s, ") != std::string::npos && line.find(" left)") != std::string::npos) {
      rate = true;
    }
  }
  EXPECT_TRUE(rate) << r.output;
}

// On a terminal the bar fits its width (the terminal here is 40 columns),
// and TERM=dumb gets the plain lines instead.
TEST_F(Vizburn, TheBarFitsTheTerminalAndDumbTerminalsGetLines) {
  write_image_file(path("in.iso"), 4000);
  const auto on_terminal = [&](const std::string& term) {
    const std::string cmd = "stty cols 40; TERM=" + term + " " + std::string(VIZBURN_PATH) +
                            " write " + path("in.iso") + " --iso " + path("out.iso");
    return run_shell("script -qec '" + cmd + "' /dev/null 2>&1");
  };
  RunResult r = on_terminal("xterm");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(has(r, "\r\033[K[")) << r.output;
  std::size_t at = 0;
  while ((at = r.output.find("\033[K", at)) != std::string::npos) {
    at += 3;
    const std::size_t end = r.output.find_first_of("\r\n", at);
    EXPECT_LE((end == std::string::npos ? r.output.size() : end) - at, 39u)
        << r.output.substr(at, end - at);
  }
  r = on_terminal("dumb");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(has(r, "\033[K")) << r.output;
  EXPECT_TRUE(has(r, "%  Writing data to ISO file.")) << r.output;
}

// Runs `vizburn ARGS` in the background with the virtual writers `config`,
// sends SIGINT at each of `delays` (seconds after the start) and reports the
// output and the exit status ("status=N").
RunResult interrupted(const std::string& config, const std::string& args, const char* delays) {
  const std::string script = "export VIZBURN_VIRTUAL_DRIVES=\"" + config + "\"; " +
                             std::string(VIZBURN_PATH) + " " + args + " 2>&1 & p=$!; for d in " +
                             delays + "; do sleep $d; kill -INT $p; done; wait $p; echo status=$?";
  return run_shell("sh -c '" + script + "' 2>&1");
}

TEST_F(Vizburn, CtrlCEndsTheDriveWait) {
  const RunResult r = interrupted("media=none", "write " + source() + " --drive 0", "1");
  EXPECT_TRUE(
      has(r, "drive 0 has no disc: insert a blank or rewritable disc (waiting; Ctrl-C stops)"))
      << r.output;
  EXPECT_TRUE(has(r, "the operation was cancelled (0x80004004)")) << r.output;
  EXPECT_TRUE(has(r, "status=1")) << r.output;
}

// A Ctrl-C during the recording says what the abort steps left the disc as,
// by its kind; one during a test write or before recording says the disc is
// as it was.
TEST_F(Vizburn, CtrlCSaysWhatTheDiscIsLeftAs) {
  struct Case {
    const char* config;
    const char* args;
    const char* words;
  };
  const Case cases[] = {
      {"media=dvd-r,record-speed=1x,time-factor=1000", "",
       "cancelled: the DVD-R was closed with the data so far: it cannot be recorded again"},
      {"media=cd-rw,record-speed=1x,time-factor=1000", "",
       "cancelled: the CD-RW was closed with the data so far: 'vizburn erase' blanks it"},
      {"media=dvd+rw,record-speed=1x,time-factor=1000", "",
       "cancelled: the DVD+RW holds the data so far: it can be recorded again"},
      {"media=cd-r,record-speed=1x,time-factor=1000", " --test",
       "cancelled: a test write leaves the CD-R as it was"},
  };
  const std::string src = source(6000000);
  for (const Case& c : cases) {
    const RunResult r = interrupted(c.config, "write " + src + " --drive 0" + c.args, "1");
    EXPECT_TRUE(has(r, "status=1")) << c.config << r.output;
    EXPECT_TRUE(has(r, c.words)) << c.config << r.output;
  }
}

// A second Ctrl-C with --json still ends with one JSON object.
TEST_F(Vizburn, SecondInterruptWithJsonIsAnObject) {
  const RunResult r =
      interrupted("media=cd-r,record-speed=1x", "write " + source() + " --drive 0 --json", "1 0.3");
  EXPECT_TRUE(has(r, "status=130")) << r.output;
  const std::size_t open = r.output.find("{\n");
  const std::size_t close = r.output.find("\n}", open);
  ASSERT_NE(open, std::string::npos) << r.output;
  ASSERT_NE(close, std::string::npos) << r.output;
  const nlohmann::json j = nlohmann::json::parse(r.output.substr(open, close + 2 - open));
  EXPECT_EQ(j["command"], "write");
  EXPECT_EQ(j["exit_status"], 130);
  EXPECT_EQ(j["error"], "interrupted");
  EXPECT_EQ(j["succeeded"], false);
}

// A wait for a disc is one line, not one every 2 s: it stands still. It
// says what it waits for.
TEST_F(Vizburn, AWaitForADiscIsOneLine) {
  const RunResult r = interrupted("media=none", "write " + source() + " --drive 0", "4.5");
  EXPECT_TRUE(has(r, "status=1")) << r.output;
  EXPECT_FALSE(has(r, "%  Initializing write engine.")) << r.output;
  std::size_t lines = 0;
  for (std::size_t at = 0;
       (at = r.output.find("%  waiting for a disc in drive 0 (insert one, or press Ctrl-C)", at)) !=
       std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << r.output;
}

TEST_F(Vizburn, SecondInterruptReleasesTheObjectAndExits130) {
  // A recording at 1x: the first Ctrl-C starts its abort steps, the second
  // does not wait for them.
  const RunResult r =
      interrupted("media=cd-r,record-speed=1x", "write " + source() + " --drive 0", "1 0.3");
  EXPECT_TRUE(has(r, "cancelling, waiting for the job to end")) << r.output;
  // Released at once, the component's abort steps end at once too: the
  // disc is not closed, and the words say so.
  EXPECT_TRUE(has(r,
                  "interrupted again: releasing the component at once, without closing the disc; "
                  "the CD-R keeps what was recorded so far, not closed"))
      << r.output;
  EXPECT_TRUE(has(r, "status=130")) << r.output;
}

// Two programs on one virtual disc file: while the first records, the
// second's job is refused in words, and the first is then cancelled.
TEST_F(Vizburn, ASecondProgramsJobOnADriveThatRecordsIsRefused) {
  const std::string config = "media=dvd+rw,record-speed=300,disc=" + path("disc.bin");
  const std::string first_log = path("first.log");
  const std::string script =
      "export VIZBURN_VIRTUAL_DRIVES=\"" + config + "\"; " + std::string(VIZBURN_PATH) + " write " +
      source(2000000) + " --drive 0 --no-eject > " + first_log +
      " 2>&1 & p=$!; i=0; until grep -q \"Writing data to disc.\" " + first_log +
      " || [ $i -ge 1200 ]; do sleep 0.05; i=$((i+1)); done; " + std::string(VIZBURN_PATH) +
      " write " + source(2000000) + " --drive 0 --no-eject 2>&1; echo second=$?; kill -INT $p; " +
      "wait $p; echo first=$?";
  const RunResult r = run_shell("sh -c '" + script + "' 2>&1");
  EXPECT_TRUE(has(r,
                  "drive 0 is in use by another job (of this or another program) "
                  "(0x800700AA)"))
      << r.output;
  EXPECT_TRUE(has(r, "second=1")) << r.output;
  EXPECT_TRUE(has(r, "first=1")) << r.output << read_file("first.log");  // cancelled
}

// A drive that another program's job holds is called busy, whatever its
// disc, before anything of the disc is asked: here the test is that other
// program, holding the virtual disc file as a job of its own would.
TEST_F(Vizburn, ADriveThatAnotherJobHoldsIsCalledBusyBeforeItsDisc) {
  const std::string src = source();
  for (const char* disc : {"media=cd-r,state=complete", "media=dvd+r", "media=cd-r,tray=open"}) {
    SCOPED_TRACE(disc);
    std::vector<viz::vdrive::VirtualWriterConfig> parsed;
    std::string error;
    ASSERT_TRUE(viz::vdrive::parse_virtual_drives(std::string(disc) + ",disc=" + path("d.bin"),
                                                  parsed, error))
        << error;
    viz::vdrive::VirtualWriterSet ours(viz::system_clock());
    auto holder = ours.add(parsed.at(0));
    viz::devices::DeviceHandle job;
    ASSERT_EQ(job.open(ours, holder->device_path(), true), 0u);
    const std::string env = drives(std::string(disc) + ",time-factor=1000,disc=" + path("d.bin"));
    for (const std::string& args :
         {"write " + src + " --drive 0", "write " + src + " --drive 0 --test",
          "write " + src + " --drive 0 --iso " + path("o.iso"), std::string("erase")}) {
      const RunResult r = run_env(env, args + " --trace");
      EXPECT_EQ(r.status, 1) << args << r.output;
      EXPECT_TRUE(has(r, "vizburn " + args.substr(0, args.find(' ')) +
                             ": drive 0 is in use by another job (of this or another program) "
                             "(0x800700AA)"))
          << args << r.output;
      for (const char* op : {"READ DISC INFORMATION", "START STOP UNIT", "WRITE(10)"}) {
        EXPECT_FALSE(has(r, op)) << args << " sent " << op;
      }
    }
    RunResult r = run_env(env, "eject");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r, "0x800700AA")) << r.output;
    EXPECT_TRUE(has(r, "drive 0 is in use by another job (of this or another program)"))
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(path("o.iso")));
    job.close();
    ours.remove_all();
    std::filesystem::remove(path("d.bin"));
    std::filesystem::remove(path("d.bin.state"));
  }
}

// A disc whose recording did not end (its session left open, as a killed
// job leaves it) is described as that, not as closed or full.
TEST_F(Vizburn, ADiscWithAnUnfinishedRecordingIsCalledSo) {
  const std::string src = source();
  std::ofstream(path("d.bin"), std::ios::binary) << std::string(16 * 2048, 'x');
  std::ofstream(path("d.bin.state"), std::ios::binary)
      << "medium=cd-r\nstate=appendable\nsession-open=1\nsessions=0\ntrack-start=0\n"
         "reserved=0\nformat=none\nrecorded=16\ntray=closed\n";
  const RunResult r =
      run_env(drives("media=cd-r,disc=" + path("d.bin")), "write " + src + " --drive 0");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r,
                  "drive 0 holds a CD-R with an unfinished recording (an open session, left by a "
                  "recording that did not end), which cannot be written"))
      << r.output;
  EXPECT_FALSE(has(r, "closed or full")) << r.output;
}

// A recording's eject leaves the tray open; the next disc job closes it
// first, as 'vizburn load' does, and says so.
TEST_F(Vizburn, ADiscJobClosesAnOpenTrayFirst) {
  const std::string src = source();
  const std::string env = drives("media=cd-rw,tray=open,time-factor=1000,disc=" + path("d.bin"));
  RunResult r = run_env(env, "write " + src + " --drive 0 --no-eject");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "vizburn: drive 0: closed the open tray")) << r.output;
  EXPECT_TRUE(has(r, "Operation completed.")) << r.output;
  r = run_env(drives("media=cd-rw,tray=open,time-factor=1000,disc=" + path("d.bin")),
              "erase --no-eject");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "vizburn: drive 0: closed the open tray")) << r.output;
}

}  // namespace
