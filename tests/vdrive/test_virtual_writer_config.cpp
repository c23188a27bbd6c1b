// VIZBURN_VIRTUAL_DRIVES: drives separated by ';', key=value pairs by ','.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/devices.h"
#include "support/temp_folder.h"
#include "vdrive/virtual_writer.h"

namespace viz::vdrive {
namespace {

// Checks how the text that describes virtual drives becomes VirtualWriterConfig records, and how a
// VirtualWriterSet turns those records into writers. The first tests call the parser directly with
// good, empty and malformed text. The later ones put the text in the process environment, then
// load it explicitly or let the set load it at its first question. A refused text must leave no
// drives behind and an error that points at the bad part. The environment is shared by the whole
// process, so each test that sets the variable unsets it before it ends.
TEST(VirtualDrivesConfig, ReadsEveryKey) {
  std::vector<VirtualWriterConfig> d;
  std::string error;
  ASSERT_TRUE(parse_virtual_drives(
      "media=dvd+r,disc=disc.bin ; media=cd-rw,state=complete,recorded=300,model=cd-writer,"
      "vendor=ACME,product=CD9,revision=2.1,get-configuration=1,profiles=0a/09,read-caps=03,"
      "write-caps=0x01,mechanism=caddy,eject=0,tray=open,speeds=7056/5644,capacity=1000,"
      "record-speed=4x,time-factor=10,unit-attention=1,fault=not-ready:3,fault=send-fail:1117:2,"
      "fault=check:2a:03:0c:00,fault=full,fault=gone,fault=open-tray:5b:2;"
      "media=cd-r,max-transfer=64k,report-transfer=131072;report-transfer=none",
      d, error))
      << error;
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].medium, Medium::kDvdPlusR);
  // Drive 0 names neither transfer key: the limit stays 0 and the reported size stays unset. Unset
  // differs from the 0 that report-transfer=none gives drive 3.
  EXPECT_EQ(d[0].max_transfer, 0u);
  EXPECT_EQ(d[0].reported_transfer, std::nullopt);
  // The k suffix multiplies by 1024, so 64k is 65536. The reported size is kept apart from the
  // limit and may be larger, here 131072.
  EXPECT_EQ(d[2].max_transfer, 65536u);
  EXPECT_EQ(d[2].reported_transfer, 131072u);
  EXPECT_EQ(d[3].reported_transfer, 0u);
  // The text has a space before the first semicolon, which must not end up in the path.
  EXPECT_EQ(d[0].disc_path, "disc.bin");
  const VirtualWriterConfig& c = d[1];
  EXPECT_EQ(c.medium, Medium::kCdRw);
  EXPECT_EQ(c.state, DiscState::kComplete);
  EXPECT_EQ(c.recorded, 300u);
  EXPECT_EQ(c.model, WriterModel::kCdWriter);
  EXPECT_EQ(c.vendor, "ACME");
  EXPECT_EQ(c.product, "CD9");
  EXPECT_EQ(c.revision, "2.1");
  EXPECT_EQ(c.get_configuration, true);
  // Profiles are read as hexadecimal without a prefix and keep their order, while the speeds below
  // are decimal.
  EXPECT_EQ(c.profiles, (std::vector<std::uint16_t>{0x000A, 0x0009}));
  EXPECT_EQ(c.read_caps, 0x03);
  EXPECT_EQ(c.write_caps, 0x01);
  EXPECT_EQ(c.mechanism, 0);
  EXPECT_FALSE(c.can_eject);
  EXPECT_EQ(c.tray_open, true);
  EXPECT_EQ(c.speeds, (std::vector<std::uint16_t>{7056, 5644}));
  EXPECT_EQ(c.capacity, 1000u);
  EXPECT_EQ(c.record_factor, 4u);
  EXPECT_EQ(c.time_factor, 10u);
  EXPECT_TRUE(c.unit_attention);
  // The text has six fault entries but only four land in this list: full and gone set flags of
  // their own, checked at the end.
  ASSERT_EQ(c.faults.size(), 4u);
  EXPECT_EQ(c.faults[0].kind, Fault::Kind::kNotReady);
  EXPECT_EQ(c.faults[0].count, 3u);
  EXPECT_EQ(c.faults[1].kind, Fault::Kind::kSendFailure);
  // The error number is decimal, 1117, and the count follows it. The opcode and sense bytes of a
  // check fault are hexadecimal, so 2a gives 0x2A.
  EXPECT_EQ(c.faults[1].win32_error, 1117u);
  EXPECT_EQ(c.faults[1].count, 2u);
  EXPECT_EQ(c.faults[2].opcode, 0x2A);
  EXPECT_EQ(c.faults[2].sense_key, 0x03);
  EXPECT_EQ(c.faults[2].asc, 0x0C);
  EXPECT_EQ(c.faults[3].kind, Fault::Kind::kOpenTray);
  EXPECT_EQ(c.faults[3].opcode, 0x5B);
  // The text counts from one and the field from zero: open-tray:5b:2 gives 1. That is why a 0 in
  // that place is refused among the bad cases.
  EXPECT_EQ(c.faults[3].after, 1u);
  EXPECT_TRUE(c.full);
  EXPECT_TRUE(c.gone);
}

TEST(VirtualDrivesConfig, EveryMediumNameIsKnown) {
  const std::pair<const char*, std::uint16_t> kMedia[] = {
      {"none", 0x0000},    {"cd-rom", 0x0008}, {"cd-r", 0x0009},   {"cd-rw", 0x000A},
      {"dvd-rom", 0x0010}, {"dvd-r", 0x0011},  {"dvd-rw", 0x0014}, {"dvd-rw-ro", 0x0013},
      {"dvd-ram", 0x0012}, {"dvd+rw", 0x001A}, {"dvd+r", 0x001B},  {"dvd+r-dl", 0x002B},
      {"bd-rom", 0x0040},  {"bd-r", 0x0041},   {"bd-re", 0x0043},
  };
  for (const auto& [name, profile] : kMedia) {
    Medium m;
    // The medium has no initial value, so a failed lookup must end the test before it is read.
    ASSERT_TRUE(medium_from_name(name, m)) << name;
    EXPECT_EQ(medium_profile(m), profile) << name;
    EXPECT_EQ(medium_name(m), name);
  }
}

TEST(VirtualDrivesConfig, EmptyTextAndEmptyDrivesGiveNoDrives) {
  std::vector<VirtualWriterConfig> d;
  std::string error;
  EXPECT_TRUE(parse_virtual_drives("", d, error));
  EXPECT_TRUE(d.empty());
  // Segments that hold only spaces are skipped, not taken as drives with default settings.
  EXPECT_TRUE(parse_virtual_drives(" ; ;", d, error));
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(parse_virtual_drives("media=cd-r;", d, error));
  EXPECT_EQ(d.size(), 1u);
}

// A text the parser must refuse, and a fragment its error must contain.
struct BadCase {
  const char* text;
  const char* message_part;
};

// Drives are numbered from 0 in messages, so a fault in the second one reads "drive 1". The value
// 4194304k is 4194304 * 1024 = 4294967296, one more than 32 bits can hold.
constexpr BadCase kBadCases[] = {
    {"media=floppy", "bad value \"floppy\" for media"},
    {"colour=blue", "unknown key \"colour\""},
    {"media", "is not key=value"},
    {"media=cd-r;state=full", "drive 1: bad value"},
    {"recorded=-1", "recorded"},
    {"vendor=MUCH TOO LONG", "vendor"},
    {"speeds=7056/x", "speeds"},
    {"fault=sometimes", "fault"},
    {"fault=not-ready", "fault"},
    {"fault=open-tray:5b:0", "fault"},
    {"fault=open-tray", "fault"},
    {"time-factor=-1", "time-factor"},
    {"record-speed=0x", "record-speed"},
    {"max-transfer=0", "max-transfer"},
    {"max-transfer=4194304k", "max-transfer"},
    {"report-transfer=some", "report-transfer"},
    {"disc=", "disc"},
};

TEST(VirtualDrivesConfig, MalformedTextIsRefusedWithItsPlace) {
  for (const BadCase& b : kBadCases) {
    // Starts with one element, so that the empty check below proves a refusal clears what the
    // caller passed in.
    std::vector<VirtualWriterConfig> d(1);
    std::string error;
    EXPECT_FALSE(parse_virtual_drives(b.text, d, error)) << b.text;
    EXPECT_NE(error.find(b.message_part), std::string::npos) << b.text << ": " << error;
    EXPECT_TRUE(d.empty());
  }
}

// A disc file that cannot be opened or created would show an empty drive
// that a job waits on for ever: the configuration is refused in words.
TEST(VirtualDrivesConfig, ADiscFileThatCannotBeOpenedIsRefused) {
  VirtualWriterSet writers(system_clock());
  const test::TempFolder folder;
  const std::string& dir = folder.path();
  const struct {
    std::string disc;
    const char* words;
  } cases[] = {
      {dir + "/missing/disc.bin", "No such file or directory"},
      {dir, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    // Drive 0 is valid and only drive 1 has the bad path. The set must still end up empty: one
    // refused drive refuses them all.
    const std::string text = "media=cd-r;media=dvd+r,disc=" + c.disc;
    ::setenv("VIZBURN_VIRTUAL_DRIVES", text.c_str(), 1);
    std::string error;
    EXPECT_FALSE(writers.load_from_environment(error));
    EXPECT_EQ(error, "VIZBURN_VIRTUAL_DRIVES drive 1: the disc file \"" + c.disc +
                         "\" cannot be opened (" + c.words + ")");
    EXPECT_TRUE(writers.writers().empty());
    EXPECT_EQ(writers.configuration_error(), error);
  }
  ::unsetenv("VIZBURN_VIRTUAL_DRIVES");
  writers.remove_all();
}

// The tool's and the COM server's set reads the variable when its drives are
// first asked for, not when it is made: a command that lists no drive makes
// no disc file. A malformed variable gives no writers, and says why.
TEST(VirtualDrivesConfig, TheEnvironmentsSetReadsTheVariableAtTheFirstQuestion) {
  const test::TempFolder folder;
  const std::string disc = folder.path() + "/disc.bin";
  ::setenv("VIZBURN_VIRTUAL_DRIVES", ("media=dvd+r,disc=" + disc).c_str(), 1);
  const std::shared_ptr<VirtualWriterSet> set = VirtualWriterSet::from_environment(system_clock());
  EXPECT_FALSE(std::filesystem::exists(disc));
  std::vector<std::string> paths;
  // Listing the drives is the first question, so this call reads the variable and creates the disc
  // file.
  ASSERT_EQ(devices::enumerate_cdrom_interfaces(*set, paths), 0u);
  ASSERT_FALSE(paths.empty());
  // Looks at the end of the list, since drives of the machine itself may stand before the virtual
  // ones.
  EXPECT_EQ(paths.back(), "virtual:0");
  EXPECT_TRUE(std::filesystem::exists(disc));
  EXPECT_EQ(set->find("virtual:0")->medium(), Medium::kDvdPlusR);
  EXPECT_EQ(set->configuration_error(), "");
  // Read once: a later change of the variable changes nothing.
  ::setenv("VIZBURN_VIRTUAL_DRIVES", "media=cd-r;media=cd-r", 1);
  // Still one writer, although the variable now lists two drives.
  EXPECT_EQ(set->writers().size(), 1u);

  ::setenv("VIZBURN_VIRTUAL_DRIVES", "media=cd-r,bogus=1", 1);
  const std::shared_ptr<VirtualWriterSet> malformed =
      VirtualWriterSet::from_environment(system_clock());
  // This is the first question put to the new set, so asking for the error must itself read the
  // variable.
  EXPECT_NE(malformed->configuration_error().find("bogus"), std::string::npos);
  EXPECT_TRUE(malformed->writers().empty());
  ::unsetenv("VIZBURN_VIRTUAL_DRIVES");
  set->remove_all();
}

TEST(VirtualDrivesConfig, EnvironmentVariableConfiguresTheWriters) {
  VirtualWriterSet writers(system_clock());
  ::setenv("VIZBURN_VIRTUAL_DRIVES", "media=dvd+r;media=cd-r,model=cd-writer", 1);
  std::string error;
  ASSERT_TRUE(writers.load_from_environment(error)) << error;
  std::vector<std::string> paths;
  EXPECT_EQ(devices::enumerate_cdrom_interfaces(writers, paths), 0u);
  // Must stop the test here if the list is short, as size() - 2 would wrap around below.
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[paths.size() - 2], "virtual:0");
  EXPECT_EQ(paths.back(), "virtual:1");
  EXPECT_EQ(writers.find("virtual:1")->medium(), Medium::kCdR);

  ::setenv("VIZBURN_VIRTUAL_DRIVES", "media=cd-r,bogus=1", 1);
  // An explicit load reads the variable again, unlike the set above. Its failure also drops the
  // two writers of the earlier load.
  EXPECT_FALSE(writers.load_from_environment(error));
  EXPECT_NE(error.find("bogus"), std::string::npos);
  EXPECT_TRUE(writers.writers().empty());
  ::unsetenv("VIZBURN_VIRTUAL_DRIVES");
  writers.remove_all();
}

}  // namespace
}  // namespace viz::vdrive
