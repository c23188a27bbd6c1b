// The command layer: CDB lengths by opcode group and the bytes each builder
// sets, against the command tables of the recording, transport and media
// layers.
#include <gtest/gtest.h>

#include <vector>

#include "mmc/commands.h"

namespace viz::mmc {
namespace {

// Copies the CDB into a vector so that one EXPECT_EQ compares length and contents together: a
// builder with the right bytes but the wrong length fails too.
std::vector<std::uint8_t> bytes(const Cdb& c) {
  return {c.bytes().begin(), c.bytes().end()};
}

// The group is the top three bits of the opcode, so the cases sit on both sides of the group
// borders: 0x1F >> 5 is 0 and gives 6, 0x20 >> 5 is 1 and gives 10. A length of 0 marks the groups
// that have no fixed length, 0x60 to 0x7F and 0xC0 to 0xFF.
TEST(MmcCommands, CdbLengthFollowsTheOpcodeGroup) {
  struct Case {
    std::uint8_t opcode;
    std::uint8_t length;
  };
  const Case cases[] = {
      {0x00, 6},  {0x1F, 6},  {0x12, 6},  {0x20, 10}, {0x5F, 10}, {0x2A, 10},
      {0x5A, 10}, {0x60, 0},  {0x7F, 0},  {0x80, 16}, {0x9F, 16}, {0xA0, 12},
      {0xA1, 12}, {0xBB, 12}, {0xBD, 12}, {0xBF, 12}, {0xC0, 0},  {0xFF, 0},
  };
  // The opcode is cast to int for the message because a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(cdb_length(c.opcode), c.length) << std::hex << int(c.opcode);
}

TEST(MmcCommands, BuildersSetTheFieldsOfTheCommandTables) {
  using B = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    Cdb cdb;
    B expected;
  };
  // Multi-byte fields are big-endian. In WRITE(10) the address 992 is 0x3E0, so bytes 4 and 5 hold
  // 03 E0; in SET CD SPEED 7056 is 0x1B90, so bytes 4 and 5 hold 1B 90. The READ(10) row gives
  // every address and length byte its own value, so a swapped or shifted byte shows.
  const Case cases[] = {
      {"TEST UNIT READY", test_unit_ready(), B{0x00, 0, 0, 0, 0, 0}},
      {"INQUIRY", inquiry(0xC0), B{0x12, 0, 0, 0, 0xC0, 0}},
      {"START STOP UNIT eject", start_stop_unit(true, false), B{0x1B, 0x01, 0, 0, 0x02, 0}},
      {"START STOP UNIT load", start_stop_unit(true, true), B{0x1B, 0x01, 0, 0, 0x03, 0}},
      {"FORMAT UNIT", format_unit(1), B{0x04, 0x11, 0, 0, 0, 0}},
      {"READ FORMAT CAPACITIES", read_format_capacities(0xC0),
       B{0x23, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"WRITE(10)", write10(992, 16), B{0x2A, 0, 0, 0, 0x03, 0xE0, 0, 0, 0x10, 0}},
      {"READ(10)", read10(0x01020304, 0x0506), B{0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0}},
      {"SYNCHRONIZE CACHE(10)", synchronize_cache10(true), B{0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"GET CONFIGURATION", get_configuration(get_configuration_cdb::kRtOne, 0, 0xC0),
       B{0x46, 0x02, 0, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"GET EVENT STATUS NOTIFICATION",
       get_event_status_notification(get_event_status_notification_cdb::kClassDeviceBusyBit, 0xC0),
       B{0x4A, 0x01, 0, 0, 0x40, 0, 0, 0, 0xC0, 0}},
      {"READ DISC INFORMATION", read_disc_information(0xC0), B{0x51, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"READ TRACK INFORMATION", read_track_information(0, 0xC0),
       B{0x52, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"RESERVE TRACK", reserve_track(1008), B{0x53, 0, 0, 0, 0, 0, 0, 0x03, 0xF0, 0}},
      {"MODE SELECT(10)", mode_select10(0x3C), B{0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0}},
      {"MODE SENSE(10) page 05h", mode_sense10(mode_sense10_cdb::kPageWriteParameters, 0xC0),
       B{0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"MODE SENSE(10) page 2Ah", mode_sense10(mode_sense10_cdb::kPageCapabilities, 0xC0),
       B{0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 0xC0, 0}},
      {"CLOSE TRACK", close_track_session(close_track_session_cdb::kCloseTrack, 1),
       B{0x5B, 0x01, 0x01, 0, 0, 0x01, 0, 0, 0, 0}},
      {"CLOSE SESSION finalize",
       close_track_session(close_track_session_cdb::kCloseSessionFinalize, 0),
       B{0x5B, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"BLANK", blank(true, blank_cdb::kTypeMinimal), B{0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"SET CD SPEED", set_cd_speed(1, 0xFFFF, 7056),
       B{0xBB, 0x01, 0xFF, 0xFF, 0x1B, 0x90, 0, 0, 0, 0, 0, 0}},
      {"MECHANISM STATUS", mechanism_status(0xC0), B{0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(bytes(c.cdb), c.expected) << c.name;
}

TEST(MmcCommands, AllocationLengthIsFoundWhereEachCommandKeepsIt) {
  // Each command is built with 0x1234 and read back at the reported offset. The two bytes differ,
  // so an offset one too low or too high, or a swapped order, gives another number. The offsets
  // are those the table above implies: 3 for INQUIRY, 8 for MECHANISM STATUS and 7 for MODE
  // SENSE(10).
  EXPECT_EQ(get_be16(inquiry(0x1234).bytes().data() + allocation_length_offset(op::kInquiry)),
            0x1234);
  EXPECT_EQ(get_be16(mechanism_status(0x1234).bytes().data() +
                     allocation_length_offset(op::kMechanismStatus)),
            0x1234);
  EXPECT_EQ(get_be16(mode_sense10(0x2A, 0x1234).bytes().data() +
                     allocation_length_offset(op::kModeSense10)),
            0x1234);
  // Offset 0 holds the opcode and so can never be a real position, which lets it stand for a
  // command without an allocation length.
  EXPECT_EQ(allocation_length_offset(op::kWrite10), 0u);
}

}  // namespace
}  // namespace viz::mmc
