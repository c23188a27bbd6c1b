// Sense data read in both formats, and the words of the constant tables.
#include <gtest/gtest.h>

#include <array>

#include "drive/command_log.h"

namespace viz::drive {
namespace {

// Checks how raw sense bytes turn into a key, ASC and ASCQ, and how failed commands and drive
// names are put into words. Fixed format (0x70) holds the three codes at bytes 2, 12 and 13,
// descriptor format (0x72) at bytes 1, 2 and 3, so the response code in byte 0 has to choose the
// offsets. No drive is needed: the tests hand their input straight to the functions.
TEST(CommandLog, SenseIsReadInFixedAndDescriptorFormat) {
  std::array<std::uint8_t, 18> fixed{};
  fixed[0] = 0x70;
  fixed[2] = 0x05;
  fixed[7] = 0x0A;
  fixed[12] = 0x26;
  fixed[13] = 0x02;
  const SenseCodes f = parse_sense(fixed);
  EXPECT_EQ(f.key, 0x05);
  EXPECT_EQ(f.asc, 0x26);
  EXPECT_EQ(f.ascq, 0x02);

  const std::array<std::uint8_t, 8> descriptor = {0x72, 0x02, 0x3A, 0x01, 0, 0, 0, 0};
  const SenseCodes d = parse_sense(descriptor);
  EXPECT_EQ(d.key, 0x02);
  EXPECT_EQ(d.asc, 0x3A);
  EXPECT_EQ(d.ascq, 0x01);

  const std::array<std::uint8_t, 18> none{};  // no response code: nothing read
  EXPECT_EQ(parse_sense(none).key, 0);
  EXPECT_EQ(parse_sense({}).asc, 0);
}

TEST(CommandLog, FailuresInWords) {
  FailedCommand sensed;
  sensed.opcode = 0x55;
  sensed.status = 0x02;
  sensed.sense = {0x05, 0x26, 0x02};
  EXPECT_EQ(describe_failure(sensed),
            "MODE SELECT(10) failed: ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)");
  // A pair the table does not name keeps its numbers.
  EXPECT_EQ(sense_words({0x03, 0x57, 0x00}), "MEDIUM ERROR (3/57/00)");
  EXPECT_EQ(command_name(0xFE), "command 0xFE");

  // With no sense codes set, the text falls back to the SCSI status; a failing send_result is
  // reported in its place.
  FailedCommand busy;
  busy.opcode = 0x2A;
  busy.status = 0x08;
  EXPECT_EQ(describe_failure(busy), "WRITE(10) failed: SCSI status 0x08");
  FailedCommand unsent;
  unsent.opcode = 0x00;
  unsent.send_result = static_cast<HRESULT>(0x8007001F);
  EXPECT_EQ(describe_failure(unsent),
            "TEST UNIT READY failed: it did not reach the drive (0x8007001F)");
  EXPECT_EQ(display_name("DVD-WRITER      "), "DVD-WRITER");
  EXPECT_EQ(display_name("    "), "");
}

}  // namespace
}  // namespace viz::drive
