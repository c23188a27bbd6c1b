// The virtual writer's answers, as MMC-5 lays them out, per medium.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/devices.h"
#include "platform/threads.h"
#include "test_virtual_writer_support.h"
#include "vdrive/virtual_writer.h"

namespace viz::vdrive {
namespace {

using devices::DeviceHandle;

using test::Outcome;

// Time that moves only when a test says so.
class ManualClock : public Clock {
 public:
  std::uint32_t tick_count() override { return now.load(); }
  // Sleeping just moves the time on, so a writer that paces itself by sleeping costs no real time,
  // and a test can read how long it slept from the difference in now.
  void sleep(std::uint32_t ms) override { now += ms; }
  void advance(std::uint32_t ms) { now += ms; }
  // Atomic because the threaded test advances it on one thread while the writer uses the clock on
  // another. Tests compare differences, so the starting value carries no meaning for them.
  std::atomic<std::uint32_t> now{5000};
};

// Holds one set of writers on the manual clock and one open handle. Most tests call attach, send
// commands through handle_, and advance clock_ to let a busy period run out.
class VirtualWriterTest : public ::testing::Test {
 protected:
  ~VirtualWriterTest() override { writers_.remove_all(); }

  // Adds a writer from configuration text and opens it.
  std::shared_ptr<VirtualWriter> attach(std::string_view text) {
    std::vector<VirtualWriterConfig> configs;
    std::string error;
    EXPECT_TRUE(parse_virtual_drives(text, configs, error)) << error;
    EXPECT_EQ(configs.size(), 1u);
    // at() throws if the text gave no configuration, which ends the test rather than reading past
    // an empty vector.
    auto w = writers_.add(configs.at(0));
    // Opened shared, so a test can open further handles beside it. Tests that attach twice do not
    // close handle_ in between, so open has to cope with a handle that is already in use.
    EXPECT_EQ(handle_.open(writers_, w->device_path(), false), 0u);
    return w;
  }

  // Declared before the set that is built on it, so it is destroyed after the set.
  ManualClock clock_;
  VirtualWriterSet writers_{clock_};
  DeviceHandle handle_;
};

TEST_F(VirtualWriterTest, InquiryIdentifiesARemovableCdDvdDevice) {
  attach("media=none,vendor=ACME,product=BURNER 9000");
  Outcome o = test::inquiry(handle_);
  ASSERT_TRUE(o.good());
  EXPECT_EQ(o.data[0], 0x05);
  EXPECT_EQ(o.data[1], 0x80);
  // The additional length counts the bytes after byte 4: 36 - 5 = 31. The names below are padded
  // with spaces to their fixed widths of 8 and 16.
  EXPECT_EQ(o.data[4], 31);
  EXPECT_EQ(std::string(o.data.begin() + 8, o.data.begin() + 16), "ACME    ");
  EXPECT_EQ(std::string(o.data.begin() + 16, o.data.begin() + 32), "BURNER 9000     ");
  EXPECT_EQ(o.transferred, 36u);
}

// One row per disc: the configuration text, then the values expected from three different
// commands.
struct MediumCase {
  const char* config;
  std::uint16_t profile;
  // Bits 0-1 are the disc status, bits 2-3 the state of the last session, and bit 4 marks an
  // erasable disc. So 0x1E is erasable (0x10), with a complete last session (3 << 2) and a
  // complete disc (2).
  std::uint8_t disc_status;   // disc information byte 2
  std::uint32_t free_blocks;  // track information of LBA 0, bytes 16-19
  std::uint32_t track_size;   // bytes 24-27
};

// Where data was recorded sequentially, the track at LBA 0 is the recorded one: recorded=1000
// gives a size of 1000 and nothing free. The appendable DVD+RW and BD-RE rows keep one track over
// the whole capacity, so recorded=100 leaves 2295104 - 100 = 2295004 blocks free.
constexpr MediumCase kMediumCases[] = {
    {"media=cd-r", 0x0009, 0x00, 359849, 359849},
    {"media=cd-r,state=appendable,recorded=1000", 0x0009, 0x0D, 0, 1000},
    {"media=cd-r,state=complete,recorded=1000", 0x0009, 0x0E, 0, 1000},
    {"media=cd-rw", 0x000A, 0x10, 359849, 359849},
    {"media=cd-rw,state=complete,recorded=500", 0x000A, 0x1E, 0, 500},
    {"media=cd-rom,recorded=700,state=complete", 0x0008, 0x0E, 0, 700},
    {"media=dvd-rom,recorded=700,state=complete", 0x0010, 0x0E, 0, 700},
    {"media=dvd-r", 0x0011, 0x00, 2295104, 2295104},
    {"media=dvd-r,state=complete,recorded=4000", 0x0011, 0x0E, 0, 4000},
    {"media=dvd-rw", 0x0014, 0x10, 2295104, 2295104},
    {"media=dvd-rw-ro", 0x0013, 0x1F, 2295104, 2295104},
    {"media=dvd-ram", 0x0012, 0x1F, 2236704, 2236704},
    {"media=dvd+rw", 0x001A, 0x10, 2295104, 2295104},
    {"media=dvd+rw,state=appendable,recorded=100", 0x001A, 0x1F, 2295004, 2295104},
    {"media=dvd+r", 0x001B, 0x00, 2295104, 2295104},
    {"media=dvd+r-dl", 0x002B, 0x00, 4173824, 4173824},
    {"media=bd-rom,model=bd-writer,recorded=700,state=complete", 0x0040, 0x0E, 0, 700},
    {"media=bd-r,model=bd-writer", 0x0041, 0x00, 12219392, 12219392},
    {"media=bd-r,model=bd-writer,capacity=24438784", 0x0041, 0x00, 24438784, 24438784},
    {"media=bd-r,model=bd-writer,state=complete,recorded=4000", 0x0041, 0x0E, 0, 4000},
    {"media=bd-re,model=bd-writer", 0x0043, 0x10, 12219392, 12219392},
    {"media=bd-re,model=bd-writer,state=appendable,recorded=100", 0x0043, 0x1F, 12219292, 12219392},
};

TEST_F(VirtualWriterTest, EachMediumReportsItsProfileDiscStatusAndFreeBlocks) {
  for (const MediumCase& m : kMediumCases) {
    SCOPED_TRACE(m.config);
    // Each row needs a fresh writer, since a set keeps what was added to it until it is removed.
    writers_.remove_all();
    attach(m.config);
    Outcome cfg = test::get_configuration(handle_);
    ASSERT_TRUE(cfg.good());
    EXPECT_EQ(cfg.be16(6), m.profile);
    Outcome di = test::disc_information(handle_);
    ASSERT_TRUE(di.good());
    // The length field leaves out its own two bytes, so 0x0020 stands for a 34-byte answer.
    EXPECT_EQ(di.be16(0), 0x0020);
    EXPECT_EQ(di.data[2], m.disc_status);
    Outcome ti = test::track_information(handle_, 0);
    ASSERT_TRUE(ti.good());
    EXPECT_EQ(ti.be32(8), 0u);
    EXPECT_EQ(ti.be32(16), m.free_blocks);
    EXPECT_EQ(ti.be32(24), m.track_size);
  }
}

TEST_F(VirtualWriterTest, BlankTrackIsBlankWithAValidNextWritableAddress) {
  attach("media=dvd-r");
  Outcome ti = test::track_information(handle_, 0);
  ASSERT_TRUE(ti.good());
  EXPECT_NE(ti.data[6] & 0x40, 0);  // blank
  EXPECT_NE(ti.data[7] & 0x01, 0);  // NWA_V
  EXPECT_EQ(ti.be32(12), 0u);
}

TEST_F(VirtualWriterTest, NoDiscAndOpenTrayAreMediumNotPresent) {
  attach("media=none");
  // The arguments of check are sense key, additional code and qualifier. The qualifier tells the
  // two cases of this test apart: 01h with the tray closed, 02h with it open.
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x3A, 0x01));
  // GET CONFIGURATION still answers without a disc; profile 0 says that none is current.
  EXPECT_EQ(test::get_configuration(handle_).be16(6), 0x0000);
  EXPECT_TRUE(test::disc_information(handle_).check(0x02, 0x3A, 0x01));
  Outcome mech = test::mechanism_status(handle_);
  ASSERT_TRUE(mech.good());
  EXPECT_EQ(mech.data[1] & 0x10, 0);

  writers_.remove_all();
  attach("media=dvd+r,tray=open");
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x3A, 0x02));
  EXPECT_EQ(test::get_configuration(handle_).be16(6), 0x0000);
  EXPECT_NE(test::mechanism_status(handle_).data[1] & 0x10, 0);
}

// The prevention of an in-memory disc's unit: kept while any handle that
// could allow it is open, ended with the last.
TEST_F(VirtualWriterTest, PreventedRemovalRefusesTheEjectUntilAllowedOrLetGo) {
  auto w = attach("media=dvd+r");
  DeviceHandle other;
  ASSERT_EQ(other.open(writers_, w->device_path(), false), 0u);
  ASSERT_TRUE(test::prevent_allow(handle_, 0x01).good());
  // The prevention was set through handle_ but refuses the eject from another handle too, so it
  // belongs to the unit.
  EXPECT_TRUE(test::start_stop(other, 0x02).check(0x05, 0x53, 0x02));
  EXPECT_FALSE(w->tray_open());
  other.close();
  EXPECT_TRUE(test::start_stop(handle_, 0x02).check(0x05, 0x53, 0x02));
  // This closes the last open handle, which ends the prevention without an explicit allow. The
  // eject through the fresh handle then works.
  handle_.close();
  ASSERT_EQ(handle_.open(writers_, w->device_path(), false), 0u);
  EXPECT_TRUE(test::start_stop(handle_, 0x02).good());
  EXPECT_TRUE(w->tray_open());
}

TEST_F(VirtualWriterTest, ModeSelectRefusesAModeDataLength) {
  attach("media=cd-r");
  // Keeping the length in the parameter header gets 05/26/00, invalid field in parameter list. The
  // same page without it is accepted, so the page itself is not the cause.
  EXPECT_TRUE(
      test::select_write_page(handle_, 0x41, 0x24, /*keep_length=*/true).check(0x05, 0x26, 0x00));
  EXPECT_TRUE(test::select_write_page(handle_, 0x41, 0x24).good());
}

TEST_F(VirtualWriterTest, MechanismStatusCanBeAnUnknownCommand) {
  attach("media=dvd+r,mechanism-status=0");
  EXPECT_TRUE(test::mechanism_status(handle_).check(0x05, 0x20, 0x00));
  // Only the one opcode is unknown; the unit goes on answering others.
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
}

// An ATAPI host refuses a CDB shorter than its opcode's group: the command
// never reaches the unit, as a SATA drive behind the kernel's ATA layer.
TEST_F(VirtualWriterTest, ACdbShorterThanItsOpcodeGroupIsNotSent) {
  attach("media=dvd+r");
  struct Case {
    std::initializer_list<std::uint8_t> cdb;
    std::uint8_t length;
  };
  // The group is the opcode's top three bits: 0xBD >> 5 = 5 calls for 12 bytes, and 0x51 >> 5 = 2
  // for 10. Each length here falls short of that.
  const Case cases[] = {
      {{0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}, 10},  // MECHANISM STATUS, group 5
      {{0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 6},      // SET CD SPEED, group 5
      {{0x51, 0, 0, 0, 0, 0}, 6},                  // READ DISC INFORMATION, group 2
  };
  for (const Case& c : cases) {
    Outcome o = test::send(handle_, c.cdb, c.length, test::Dir::kIn, 0);
    // Not sent means a host error code and no sense data, unlike a command that the unit itself
    // rejects.
    EXPECT_FALSE(o.sent) << std::hex << int(*c.cdb.begin());
    EXPECT_EQ(o.error, ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(test::mechanism_status(handle_).good());
}

TEST_F(VirtualWriterTest, ProfileListFeatureListsProfilesWithTheCurrentOneMarked) {
  attach("media=dvd-rw,profiles=1a/10/09/14/13/0a");
  Outcome o = test::get_configuration(handle_);
  ASSERT_TRUE(o.good());
  EXPECT_EQ(o.be16(8), 0x0000);        // Profile List feature
  EXPECT_EQ(o.data[10] & 0x03, 0x03);  // persistent, current
  // Six profiles of 4 bytes each. Fatal, because the loop below relies on that many descriptors.
  ASSERT_EQ(o.data[11], 24);
  const std::uint16_t expected[] = {0x001A, 0x0010, 0x0009, 0x0014, 0x0013, 0x000A};
  // Descriptors start at byte 12, after the 8-byte header and the feature's own 4 bytes. They keep
  // the order of the configuration text, and the current bit is set for the DVD-RW profile alone.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(o.be16(12 + 4 * i), expected[i]);
    EXPECT_EQ(o.data[12 + 4 * i + 2] & 0x01, expected[i] == 0x0014 ? 1 : 0);
  }
  // RT = 10b answers the named feature only.
  EXPECT_EQ(o.be32(0), 4u + 4 + 24);
}

TEST_F(VirtualWriterTest, OverlongProfileListIsCutAtTheAllocationLength) {
  std::string list = "media=cd-r,profiles=";
  for (int i = 0; i < 60; ++i) list += (i ? "/" : "") + std::string("9");
  attach(list);
  Outcome o = test::get_configuration(handle_);
  ASSERT_TRUE(o.good());
  // The whole answer would be 8 + 4 + 240 = 252 bytes, but 192 arrive. A reader must bound its
  // walk by the bytes transferred, not by the length the feature claims.
  EXPECT_EQ(o.data[11], 240);  // claims 60 descriptors
  EXPECT_EQ(o.transferred, 192u);
}

TEST_F(VirtualWriterTest, DriveWithoutGetConfigurationRejectsTheOpcode) {
  attach("media=cd-r,model=cd-writer");
  EXPECT_TRUE(test::get_configuration(handle_).check(0x05, 0x20, 0x00));
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
}

TEST_F(VirtualWriterTest, CapabilitiesPageReportsReadWriteBitsMechanismAndSpeeds) {
  attach("media=dvd+r");
  Outcome o = test::mode_sense(handle_, 0x2A);
  ASSERT_TRUE(o.good());
  // Without block descriptors the page starts right at byte 8, on which the offsets below depend.
  EXPECT_EQ(o.be16(6), 0);  // no block descriptors
  EXPECT_EQ(o.data[8] & 0x3F, 0x2A);
  EXPECT_EQ(o.data[10], 0x3B);         // CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM read
  EXPECT_EQ(o.data[11], 0x37);         // CD-R, CD-RW, test write, DVD-R, DVD-RAM write
  EXPECT_EQ(o.data[14] & 0xE0, 0x20);  // tray
  EXPECT_NE(o.data[14] & 0x08, 0);     // eject
  // Byte 38 is byte 30 of the page, the number of speed descriptors. They follow from byte 40, 4
  // bytes each, with the speed in the last two: 22160, 11080 and 5540 are 16, 8 and 4 times 1385.
  ASSERT_EQ(o.be16(38), 3);
  EXPECT_EQ(o.be16(40 + 2), 22160);
  EXPECT_EQ(o.be16(44 + 2), 11080);
  EXPECT_EQ(o.be16(48 + 2), 5540);
  // 6 remaining header bytes, 32 of page up to the descriptors, and 3 x 4 of descriptors.
  EXPECT_EQ(o.be16(0), 6u + 32 + 12);

  writers_.remove_all();
  attach("media=cd-r");
  o = test::mode_sense(handle_, 0x2A);
  ASSERT_GE(o.be16(38), 2);
  EXPECT_EQ(o.be16(40 + 2), 7056);

  writers_.remove_all();
  attach("media=dvd-rom,model=dvd-reader");
  o = test::mode_sense(handle_, 0x2A);
  // The mask covers the CD-R, CD-RW, DVD-R and DVD-RAM write bits; the test-write bit is left out
  // of the check.
  EXPECT_EQ(o.data[11] & 0x33, 0);
}

TEST_F(VirtualWriterTest, ManySpeedDescriptorsAreCutAtTheAllocationLength) {
  std::string text = "media=cd-r,speeds=";
  // Every speed differs, from 7056 down to 7007, so the list holds 50 separate entries.
  for (int i = 0; i < 50; ++i) text += (i ? "/" : "") + std::to_string(7056 - i);
  attach(text);
  Outcome o = test::mode_sense(handle_, 0x2A);
  ASSERT_TRUE(o.good());
  // The count stays at 50 although a full answer would take 8 + 32 + 200 = 240 bytes and 192
  // arrive, so the last entries it announces are missing.
  EXPECT_EQ(o.be16(38), 50);
  EXPECT_EQ(o.transferred, 192u);
}

TEST_F(VirtualWriterTest, WriteParametersPageIs52BytesAfterTheHeader) {
  attach("media=cd-r");
  Outcome o = test::mode_sense(handle_, 0x05);
  ASSERT_TRUE(o.good());
  EXPECT_EQ(o.be16(0), 6 + 52);
  EXPECT_EQ(o.data[8] & 0x3F, 0x05);
  // The page length 0x32 is 50; with the page's own two leading bytes that makes the 52 counted
  // above.
  EXPECT_EQ(o.data[9], 0x32);
}

TEST_F(VirtualWriterTest, FormatCapacitiesOfDvdPlusRwListTheFullFormat) {
  attach("media=dvd+rw");
  Outcome o = test::format_capacities(handle_);
  ASSERT_TRUE(o.good());
  // Two 8-byte descriptors: the current capacity at byte 4 and one possible format at byte 12.
  ASSERT_EQ(o.data[3], 16);
  EXPECT_EQ(o.be32(4), 2295104u);
  EXPECT_EQ(o.data[8] & 0x03, 0x01);  // unformatted
  EXPECT_EQ(o.be32(12), 2295104u);
  // The format type sits in the upper six bits, so 26h appears as 0x26 << 2 = 0x98.
  EXPECT_EQ(o.data[16] & 0xFC, 0x98);  // format type 26h
  ASSERT_TRUE(test::format_dvd_plus_rw(handle_).good());
  // Formatting changes the current descriptor from type 01b, unformatted, to 10b, formatted.
  EXPECT_EQ(test::format_capacities(handle_).data[8] & 0x03, 0x02);
}

TEST_F(VirtualWriterTest, SequentialMediaTakeWritesOnlyAtTheNextWritableAddress) {
  auto w = attach("media=dvd+r");
  // A blank disc expects LBA 0, so a write at 16 gets 05/21/02, invalid address for write. Writing
  // 0 again after it is recorded fails in the same way.
  EXPECT_TRUE(test::write10(handle_, 16, 16).check(0x05, 0x21, 0x02));
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());
  EXPECT_TRUE(test::write10(handle_, 16, 16).good());
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x21, 0x02));
  EXPECT_EQ(w->recorded_sectors(), 32u);
  Outcome di = test::disc_information(handle_);
  EXPECT_EQ(di.data[2], 0x05);  // incomplete session, incomplete disc
  Outcome ti = test::track_information(handle_, 0);
  EXPECT_EQ(ti.be32(12), 32u);
  EXPECT_EQ(ti.be32(16), 2295104u - 32);
}

TEST_F(VirtualWriterTest, WritesPastTheEndAreOutOfRange) {
  attach("media=cd-r,capacity=40");
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());
  EXPECT_TRUE(test::write10(handle_, 16, 16).good());
  // LBA 32 is the next writable address, but 32 + 16 = 48 passes the capacity of 40. The refusal
  // is therefore out of range (21/00), not a wrong address (21/02).
  EXPECT_TRUE(test::write10(handle_, 32, 16).check(0x05, 0x21, 0x00));
}

TEST_F(VirtualWriterTest, ReservedTrackHoldsItsSizeAndIsPaddedWhenClosed) {
  auto w = attach("media=dvd-r");
  ASSERT_TRUE(test::reserve_track(handle_, 1008).good());
  Outcome ti = test::track_information(handle_, 0);
  EXPECT_NE(ti.data[6] & 0x80, 0);  // reserved track
  EXPECT_EQ(ti.be32(24), 1008u);
  // 62 writes of 16 sectors reach LBA 992, and the short write after them takes the track to 1000
  // of its 1008.
  for (std::uint32_t lba = 0; lba < 992; lba += 16)
    ASSERT_TRUE(test::write10(handle_, lba, 16).good());
  EXPECT_TRUE(test::write10(handle_, 992, 8).good());
  // The address is the next writable one, but 1000 + 16 passes the reserved 1008, though the disc
  // itself has plenty of room.
  EXPECT_TRUE(test::write10(handle_, 1000, 16).check(0x05, 0x21, 0x00));
  // A second reservation while the first track is open is a command sequence error.
  EXPECT_TRUE(test::reserve_track(handle_, 16).check(0x05, 0x2C, 0x00));
  ASSERT_TRUE(test::close_track_session(handle_, 0x01, 1).good());
  clock_.advance(60000);
  // Closing the track filled the 8 sectors that were not written.
  EXPECT_EQ(w->recorded_sectors(), 1008u);
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  clock_.advance(60000);
  // A disc-at-once DVD-R session (or one without multi-session) ends the disc.
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x0E);
}

TEST_F(VirtualWriterTest, DiscAtOnceDvdRClosesWhenTheReservedTrackIsFlushed) {
  auto w = attach("media=dvd-r");
  // 0x42 is the buffer underrun bit 0x40 plus write type 2. In this mode a track must be reserved
  // before the first write, as the next line shows.
  ASSERT_TRUE(test::select_write_page(handle_, 0x42).good());          // BUFE, session at once
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x2C, 0x00));  // nothing reserved
  ASSERT_TRUE(test::reserve_track(handle_, 1008).good());
  for (std::uint32_t lba = 0; lba < 992; lba += 16)
    ASSERT_TRUE(test::write10(handle_, lba, 16).good());
  // A flush with 992 of 1008 sectors written does not close the disc, so flushing early in a job
  // does no harm.
  ASSERT_TRUE(test::synchronize_cache(handle_).good());
  clock_.advance(1500);
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x05);  // 992 of 1008: still open
  // This brings the track to 1000, inside its last 16-sector block. The flush that follows closes
  // the disc, and the recorded size comes out as the full 1008.
  ASSERT_TRUE(test::write10(handle_, 992, 8).good());
  ASSERT_TRUE(test::synchronize_cache(handle_).good());
  // The estimate is in units of 100 ms, so 200 means 20 s, which is what the clock is advanced by.
  EXPECT_EQ(test::event_status_busy(handle_).be16(6), 200);
  clock_.advance(20000);
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x0E);
  EXPECT_EQ(w->recorded_sectors(), 1008u);
  EXPECT_EQ(w->disc_state(), DiscState::kComplete);
}

TEST_F(VirtualWriterTest, DvdPlusRSessionCloseLeavesItAppendableAndFinalizeCompletes) {
  attach("media=dvd+r");
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  ASSERT_TRUE(test::close_track_session(handle_, 0x01, 1).good());
  clock_.advance(60000);
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  clock_.advance(60000);
  // 0x0D is an appendable disc (1) whose last session is complete (3 << 2), so the write at LBA 16
  // carries on where the first one stopped.
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x0D);
  EXPECT_TRUE(test::write10(handle_, 16, 16).good());
  ASSERT_TRUE(test::close_track_session(handle_, 0x05).good());
  clock_.advance(60000);
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x0E);
  // LBA 32 would have been next in sequence; after finalizing, no address is writable any more.
  EXPECT_TRUE(test::write10(handle_, 32, 16).check(0x05, 0x21, 0x02));
}

TEST_F(VirtualWriterTest, CloseFunctionFiveIsOnlyForDvdPlusR) {
  attach("media=dvd-r");
  // 05/24/00 is an invalid field in the CDB: the opcode is known, but this close function is not
  // valid for the medium.
  EXPECT_TRUE(test::close_track_session(handle_, 0x05).check(0x05, 0x24, 0x00));
}

// BD-R: a plain session close leaves it appendable, close function 110b
// finalizes it; DVD+R's 101b is not for it.
TEST_F(VirtualWriterTest, BdRIsFinalizedByCloseFunctionSix) {
  attach("media=bd-r,model=bd-writer");
  EXPECT_TRUE(test::close_track_session(handle_, 0x05).check(0x05, 0x24, 0x00));
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  clock_.advance(60000);
  EXPECT_EQ(test::disc_information(handle_).data[2] & 0x03, 0x01);  // appendable
  // The address goes on from the first session, since closing that session did not finish the
  // disc.
  ASSERT_TRUE(test::write10(handle_, 16, 16).good());
  ASSERT_TRUE(test::close_track_session(handle_, 0x06).good());
  clock_.advance(60000);
  EXPECT_EQ(test::disc_information(handle_).data[2] & 0x03, 0x02);  // complete
  EXPECT_TRUE(test::write10(handle_, 32, 16).check(0x05, 0x21, 0x02));
}

// A blank BD-RE lists its formats (the current descriptor unformatted, 30h
// with spare areas, 31h the whole disc without), refuses writes until it is
// formatted, and formats in the foreground: NOT READY 04/04 until done.
TEST_F(VirtualWriterTest, BdReNeedsItsFormatAndFormatsInTheForeground) {
  attach("media=bd-re,model=bd-writer");
  Outcome o = test::format_capacities(handle_);
  ASSERT_TRUE(o.good());
  // Three 8-byte descriptors, at bytes 4, 12 and 20; the format type of each of the last two sits
  // in its fifth byte, shifted left by two.
  ASSERT_EQ(o.data[3], 24);
  EXPECT_EQ(o.be32(4), 12219392u);
  EXPECT_EQ(o.data[8] & 0x03, 0x01);  // unformatted
  EXPECT_EQ(o.data[16] & 0xFC, 0x30 << 2);
  EXPECT_EQ(o.be32(20), 12219392u);
  EXPECT_EQ(o.data[24] & 0xFC, 0x31 << 2);
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x30, 0x05));
  // DVD+RW's format type 26h is not a BD-RE's.
  EXPECT_TRUE(test::format_dvd_plus_rw(handle_).check(0x05, 0x26, 0x00));
  // FOV and IMMED, all 12,219,392 blocks, format type 31h.
  ASSERT_TRUE(test::send(handle_, {0x04, 0x11, 0, 0, 0, 0}, 6, test::Dir::kOut, 12,
                         {0x00, 0x82, 0x00, 0x08, 0x00, 0xBA, 0x74, 0x00, 0xC4, 0x00, 0x00, 0x00})
                  .good());
  // Unlike DVD+RW, the unit is not ready while it formats, so the write below fails too until the
  // clock has moved on.
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x04));
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x02, 0x04, 0x04));
  clock_.advance(30000);
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
  EXPECT_EQ(test::format_capacities(handle_).data[8] & 0x03, 0x02);  // formatted
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x1F);
  // LBA 4096 is written before LBA 0, so a formatted BD-RE has no next writable address to keep
  // to.
  EXPECT_TRUE(test::write10(handle_, 4096, 16).good());  // anywhere
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());
}

TEST_F(VirtualWriterTest, PressedDiscsRefuseWrites) {
  attach("media=cd-rom");
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x30, 0x05));
}

struct TestWriteCase {
  // Follows "media=" in the configuration text, so it may carry more settings after a comma, as
  // the BD rows do with their model.
  const char* medium;
  bool accepted;
};

constexpr TestWriteCase kTestWriteCases[] = {
    {"cd-r", true},
    {"cd-rw", true},
    {"dvd-r", true},
    {"dvd-rw", true},
    {"dvd+r", false},
    {"dvd+r-dl", false},
    {"dvd+rw", false},
    {"dvd-ram", false},
    {"bd-r,model=bd-writer", false},
    {"bd-re,model=bd-writer", false},
};

TEST_F(VirtualWriterTest, TestWriteExistsOnlyOnCdRAndDvdRMedia) {
  for (const TestWriteCase& t : kTestWriteCases) {
    SCOPED_TRACE(t.medium);
    writers_.remove_all();
    attach(std::string("media=") + t.medium);
    // 0x51 is the underrun bit 0x40, the test-write bit 0x10 and write type 1. A medium without
    // test writing refuses it here, when the mode is set, before any data could be recorded for
    // real.
    Outcome o = test::select_write_page(handle_, 0x51);
    if (t.accepted) {
      EXPECT_TRUE(o.good());
    } else {
      EXPECT_TRUE(o.check(0x05, 0x26, 0x00));
    }
  }
}

TEST_F(VirtualWriterTest, TestWriteRecordsNothingAndLeavesTheDiscBlank) {
  auto w = attach("media=dvd-r");
  ASSERT_TRUE(test::select_write_page(handle_, 0x52).good());  // test write, BUFE, SAO
  EXPECT_TRUE(w->test_write_mode());
  ASSERT_TRUE(test::reserve_track(handle_, 32).good());
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  // This fills the 32 reserved sectors, so the flush below has a finished track and ends the
  // simulated session.
  ASSERT_TRUE(test::write10(handle_, 16, 16).good());
  // The simulated track still enforces its addresses.
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x21, 0x02));
  ASSERT_TRUE(test::synchronize_cache(handle_).good());
  clock_.advance(60000);
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(w->recorded_sectors(), 0u);
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x00);
  // The simulated session has ended: a new one starts from LBA 0.
  ASSERT_TRUE(test::reserve_track(handle_, 16).good());
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());
  // The write before it succeeded, yet reading the block is out of range, because the simulated
  // data was not kept.
  EXPECT_TRUE(test::read10(handle_, 0, 1).check(0x05, 0x21, 0x00));
}

TEST_F(VirtualWriterTest, DvdPlusRwNeedsItsFormatAndThenFormatsInTheBackground) {
  attach("media=dvd+rw");
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x05, 0x30, 0x05));
  ASSERT_TRUE(test::format_dvd_plus_rw(handle_).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).good());  // background: the unit stays ready
  Outcome di = test::disc_information(handle_);
  EXPECT_EQ(di.data[2], 0x1F);
  EXPECT_EQ(di.data[7] & 0x03, 0x02);                    // in progress
  // Writing need not wait for the background format, and may start at any address.
  EXPECT_TRUE(test::write10(handle_, 4096, 16).good());  // anywhere
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());
  // Closing the session is what brings the background format to its end; the status then goes from
  // 2 to 3.
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  clock_.advance(60000);
  EXPECT_EQ(test::disc_information(handle_).data[7] & 0x03, 0x03);  // completed
}

TEST_F(VirtualWriterTest, ImmediateCommandsLeaveTheUnitBusyWithAnEstimate) {
  attach("media=dvd+r");
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  // The command returns at once and leaves the unit busy. Success here means that the flush has
  // started, so a caller must poll before it goes on.
  ASSERT_TRUE(test::synchronize_cache(handle_).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x08));
  // A command that arrives during the busy period is refused, not queued, and has to be sent
  // again.
  EXPECT_TRUE(test::close_track_session(handle_, 0x01, 1).check(0x02, 0x04, 0x08));
  clock_.advance(1500);
  EXPECT_TRUE(test::test_unit_ready(handle_).good());

  ASSERT_TRUE(test::close_track_session(handle_, 0x05).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x07));
  Outcome busy = test::event_status_busy(handle_);
  ASSERT_TRUE(busy.good());
  // Event class 6 is device busy. Byte 5 tells whether the unit is busy and bytes 6-7 how long it
  // still expects to be.
  EXPECT_EQ(busy.data[2] & 0x07, 6);
  EXPECT_EQ(busy.data[5], 1);
  EXPECT_EQ(busy.be16(6), 200);  // 20 s in 100 ms units
  clock_.advance(5000);
  // The estimate counts down with the clock: 20 s less 5 s leaves 15 s, or 150 units. The 15 s
  // advanced below end it exactly.
  EXPECT_EQ(test::event_status_busy(handle_).be16(6), 150);
  clock_.advance(15000);
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
  busy = test::event_status_busy(handle_);
  EXPECT_EQ(busy.data[5], 0);
  EXPECT_EQ(busy.be16(6), 0);
}

TEST_F(VirtualWriterTest, RecordSpeedAndTimeFactorSetTheUnitsPace) {
  attach("media=dvd+r,record-speed=4x,time-factor=10");
  const std::uint32_t before = clock_.now.load();
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  // At 4 x 1385 = 5540 kB/s, bytes divided by kB/s give milliseconds: 32768 / 5540 is 5 after
  // truncation.
  EXPECT_EQ(clock_.now.load() - before, 32768u / (4 * 1385));  // slept while recording
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  EXPECT_EQ(test::event_status_busy(handle_).be16(6), 8);  // 8 s / 10
}

// A pace faster than one WRITE per millisecond keeps its rate: the part of
// a millisecond each WRITE leaves is carried to the next.
TEST_F(VirtualWriterTest, AFastRecordSpeedHoldsOverManyWrites) {
  // Without an "x" the speed is taken in kB/s. One write lasts 32768 / 40000 = 0.82 ms and would
  // round down to nothing by itself; a hundred together come to 81 ms.
  attach("media=dvd+r,record-speed=40000");
  const std::uint32_t before = clock_.now.load();
  for (std::uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(test::write10(handle_, i * 16, 16).good());
  EXPECT_EQ(clock_.now.load() - before, 100u * 32768u / 40000u);
}

TEST_F(VirtualWriterTest, TimeFactorZeroEndsBusyPeriodsAtOnce) {
  attach("media=dvd-r,time-factor=0");
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  ASSERT_TRUE(test::synchronize_cache(handle_).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
  ASSERT_TRUE(test::close_track_session(handle_, 0x02).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
  // The commands above still succeed in order, but the clock never has to move between them.
  EXPECT_EQ(test::event_status_busy(handle_).data[5], 0);
}

TEST_F(VirtualWriterTest, MinimalBlankEmptiesARewritableDisc) {
  auto w = attach("media=cd-rw,state=complete,recorded=300");
  ASSERT_TRUE(test::blank_minimal(handle_).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x07));
  EXPECT_EQ(test::event_status_busy(handle_).be16(6), 200);
  clock_.advance(20000);
  // 0x10 is the erasable bit with a blank status, the same as a new CD-RW.
  EXPECT_EQ(test::disc_information(handle_).data[2], 0x10);
  EXPECT_EQ(w->recorded_sectors(), 0u);

  writers_.remove_all();
  attach("media=cd-r,state=complete,recorded=300");
  // A CD-R cannot be blanked, and the refusal names the medium (30h), not the command.
  EXPECT_TRUE(test::blank_minimal(handle_).check(0x05, 0x30, 0x00));
}

TEST_F(VirtualWriterTest, EjectOpensTheTrayAndLoadMakesTheUnitBecomeReady) {
  auto w = attach("media=dvd-r");
  // The operation 0x02 ejects and 0x03 loads. After loading, the unit reports that it is becoming
  // ready (04/01) until the clock has advanced, so a caller has to poll here as well.
  ASSERT_TRUE(test::start_stop(handle_, 0x02).good());
  EXPECT_TRUE(w->tray_open());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x3A, 0x02));
  ASSERT_TRUE(test::start_stop(handle_, 0x03).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x01));
  clock_.advance(1500);
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
}

TEST_F(VirtualWriterTest, SetCdSpeedRoundsDownToASpeedTheMediumTakes) {
  attach("media=dvd+r");
  // 10000 lies between 5540 and 11080, so the lower one is taken; 0xFFFF is above every speed and
  // gives the highest.
  ASSERT_TRUE(test::set_cd_speed(handle_, 10000).good());
  // Offset 28 of the capabilities page is the current write speed; the page itself starts at byte
  // 8.
  EXPECT_EQ(test::mode_sense(handle_, 0x2A).be16(8 + 28), 5540);
  ASSERT_TRUE(test::set_cd_speed(handle_, 0xFFFF).good());
  EXPECT_EQ(test::mode_sense(handle_, 0x2A).be16(8 + 28), 22160);
}

TEST_F(VirtualWriterTest, FaultsApplyToTheCommandsTheyName) {
  auto w = attach("media=dvd+r");
  w->fail_not_ready(2);
  // INQUIRY is exempt and does not use up the fault: the next two commands both fail, and the
  // third goes through.
  EXPECT_TRUE(test::inquiry(handle_).good());  // still tells who it is
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x01));
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x02, 0x04, 0x01));
  EXPECT_TRUE(test::write10(handle_, 0, 16).good());

  // The fault waits for the write that covers block 40: sectors 16 to 31 pass, while 32 to 47 get
  // the medium error.
  w->fail_command(0x2A, 0x03, 0x0C, 0x00, 1, 40);
  EXPECT_TRUE(test::write10(handle_, 16, 16).good());
  EXPECT_TRUE(test::write10(handle_, 32, 16).check(0x03, 0x0C, 0x00));

  // This fails the transport, not the command, so there is a host error code and no sense data. It
  // applies once to opcode 0, and the next send works.
  w->fail_send(ERROR_IO_DEVICE, 1, 0x00);
  Outcome o = test::test_unit_ready(handle_);
  EXPECT_FALSE(o.sent);
  EXPECT_EQ(o.error, ERROR_IO_DEVICE);
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
}

// The tray opened in the middle of a job: the nth command of the opcode
// meets the open tray, and what the unit was busy with stops.
TEST_F(VirtualWriterTest, TheTrayOpensAtTheCommandNamed) {
  // In the fault text, 0 is the opcode and 2 the occurrence: the first TEST UNIT READY still finds
  // the blanking in progress, and the second meets the open tray.
  auto w = attach("media=cd-rw,state=complete,recorded=300,fault=open-tray:0:2");
  ASSERT_TRUE(test::blank_minimal(handle_).good());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x04, 0x07));
  EXPECT_FALSE(w->tray_open());
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x3A, 0x02));
  EXPECT_TRUE(w->tray_open());
  EXPECT_FALSE(w->busy());
  EXPECT_TRUE(test::close_track_session(handle_, 2, 0).check(0x02, 0x3A, 0x02));

  w->close_tray();
  // Lets the loading after the closed tray finish, so that the write below meets the newly set
  // fault and not a unit still becoming ready.
  clock_.advance(1500);
  w->open_tray_at(0x2A);
  EXPECT_TRUE(test::write10(handle_, 0, 16).check(0x02, 0x3A, 0x02));
  EXPECT_TRUE(w->tray_open());
}

TEST_F(VirtualWriterTest, FullDiscHasNoFreeBlocks) {
  auto w = attach("media=cd-r");
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  w->fill_disc();
  EXPECT_EQ(test::track_information(handle_, 0).be32(16), 0u);
  // LBA 16 follows the recorded data, but a full disc has no room there, hence out of range.
  EXPECT_TRUE(test::write10(handle_, 16, 16).check(0x05, 0x21, 0x00));
}

TEST_F(VirtualWriterTest, VanishedUnitFailsSendsAndOpens) {
  auto w = attach("media=dvd+r");
  w->set_present(false);
  Outcome o = test::test_unit_ready(handle_);
  // A handle opened earlier stays open when the unit vanishes, but what it sends fails. New opens
  // do not find the path at all.
  EXPECT_FALSE(o.sent);
  EXPECT_EQ(o.error, ERROR_DEVICE_NOT_CONNECTED);
  DeviceHandle other;
  EXPECT_EQ(other.open(writers_, w->device_path(), false), ERROR_FILE_NOT_FOUND);
  std::vector<std::string> paths;
  devices::enumerate_cdrom_interfaces(writers_, paths);
  // The path is counted instead of expecting an empty list, since the machine may have drives of
  // its own.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), w->device_path()), 0);
}

TEST_F(VirtualWriterTest, InjectedReplyIsAnsweredInsteadOfTheUnitsOwn) {
  auto w = attach("media=dvd+rw");
  std::vector<std::uint8_t> reply = {0, 0, 0, 8, 0x00, 0x23, 0x05, 0x40, 0x02, 0x00, 0x08, 0x00};
  // The final argument limits the reply to one use, so the second request below gets the unit's
  // own 16-byte list again.
  w->set_reply(0x23, reply, std::nullopt, 1);
  Outcome o = test::format_capacities(handle_);
  ASSERT_TRUE(o.good());
  EXPECT_EQ(o.transferred, reply.size());
  EXPECT_EQ(o.data[3], 8);
  EXPECT_EQ(test::format_capacities(handle_).data[3], 16);  // its own again
}

TEST_F(VirtualWriterTest, CommandLogHoldsEachCdbAndTheDataSent) {
  auto w = attach("media=cd-r");
  // Drops whatever was logged before, so that the entries can be checked by position.
  w->clear_command_log();
  ASSERT_TRUE(test::select_write_page(handle_, 0x41, 0x24).good());
  ASSERT_TRUE(test::write10(handle_, 0, 16).good());
  std::vector<LoggedCommand> log = w->command_log();
  // Two helper calls make three commands: setting the write page first reads it with MODE SENSE
  // (0x5A), then sends it back with MODE SELECT (0x55).
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].cdb, (std::vector<std::uint8_t>{0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 0xC0, 0}));
  EXPECT_EQ(log[0].data_in, 1);
  EXPECT_EQ(log[1].cdb[0], 0x55);
  // 8 bytes of header and the 52-byte page, so the page's bytes 2 and 3 are at 10 and 11.
  EXPECT_EQ(log[1].data_out.size(), 60u);
  EXPECT_EQ(log[1].data_out[8 + 2], 0x41);
  EXPECT_EQ(log[1].data_out[8 + 3], 0x24);
  EXPECT_EQ(log[2].cdb[0], 0x2A);
  EXPECT_EQ(log[2].data_length, 32768u);
  // For a WRITE the log keeps the length, 16 x 2048 = 32768, but not the data itself.
  EXPECT_TRUE(log[2].data_out.empty());
}

TEST_F(VirtualWriterTest, UnitAttentionAfterAMediumChangeWhenConfigured) {
  auto w = attach("media=none,unit-attention=1");
  ASSERT_TRUE(SUCCEEDED(w->change_medium(Medium::kCdR)));
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x06, 0x28, 0x00));
  // The unit attention is reported once; the command that receives it also clears it, so a caller
  // can simply repeat its request.
  EXPECT_TRUE(test::test_unit_ready(handle_).good());
}

TEST_F(VirtualWriterTest, MediumTheModelCannotReadIsIncompatible) {
  attach("media=dvd-r,model=cd-writer");
  EXPECT_TRUE(test::test_unit_ready(handle_).check(0x02, 0x30, 0x00));
}

TEST_F(VirtualWriterTest, HostDirectionMustMatchTheCommand) {
  attach("media=cd-r");
  // READ DISC INFORMATION returns data, so asking for an outward transfer is refused by the host
  // side. The unknown opcode below does reach the unit, which answers with sense data.
  Outcome o = test::send(handle_, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}, 10, test::Dir::kOut, 192);
  EXPECT_FALSE(o.sent);
  EXPECT_EQ(o.error, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(
      test::send(handle_, {0xFF, 0, 0, 0, 0, 0}, 6, test::Dir::kIn, 0).check(0x05, 0x20, 0x00));
}

TEST_F(VirtualWriterTest, UserAndHostMayTouchTheUnitAtOnce) {
  auto w = attach("media=dvd+r");
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread host([&] {
    DeviceHandle h;
    ASSERT_EQ(h.open(writers_, w->device_path(), false), 0u);
    std::uint32_t lba = 0;
    while (!stop.load()) {
      test::test_unit_ready(h);
      test::event_status_busy(h);
      // The address moves on only after a successful write. A write refused because the tray was
      // open is tried again at the same LBA, which keeps the sequence unbroken.
      if (test::write10(h, lba, 16).good()) lba += 16;
      ++rounds;
    }
  });
  // Runs at least 200 times, and longer if the host thread has not yet done 50 rounds, so the two
  // threads really overlap.
  for (int i = 0; i < 200 || rounds.load() < 50; ++i) {
    w->open_tray();
    w->close_tray();
    // More than the 1500 ms other tests allow for loading, so the host thread gets chances to find
    // the unit ready.
    clock_.advance(2000);
    (void)w->command_log();
    (void)w->busy();
  }
  stop = true;
  // The thread must have ended before the log and the sector count are read as final values.
  host.join();
  std::vector<LoggedCommand> log = w->command_log();
  EXPECT_FALSE(log.empty());
  // Each write is 16 sectors, so any other remainder would mean that an interrupted write was
  // partly recorded.
  EXPECT_EQ(w->recorded_sectors() % 16, 0u);
}

}  // namespace
}  // namespace viz::vdrive
