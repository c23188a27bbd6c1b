// What the drive answered: every command's outcome for tracing, the last
// command that failed, and both in words from constant tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace viz::drive {

// Sense key, ASC and ASCQ read from fixed (70h/71h) or descriptor (72h/73h)
// format sense data; all zero when the drive returned none.
struct SenseCodes {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
SenseCodes parse_sense(std::span<const std::uint8_t> sense);

// One command after it was sent.
struct CommandOutcome {
  std::string_view tag;
  std::span<const std::uint8_t> cdb;
  // S_OK when the command reached the drive; else the send's system error.
  HRESULT send_result = S_OK;
  std::uint8_t status = 0;
  SenseCodes sense;
};

// Called after every command with its outcome (tracing; never from two
// threads at once).
using CommandResultTrace = std::function<void(const CommandOutcome&)>;

// The last command that did not reach the drive or came back with a status
// other than GOOD.
struct FailedCommand {
  std::string tag;
  std::uint8_t opcode = 0;
  HRESULT send_result = S_OK;
  std::uint8_t status = 0;
  SenseCodes sense;
};

// A drive that reads discs but writes none, seen by RefreshDriveList.
struct ReaderDrive {
  std::string name;
  std::string device_path;
};

// "MODE SELECT(10)"; "command 0xNN" for an opcode the table does not name.
std::string command_name(std::uint8_t opcode);
// "ILLEGAL REQUEST"; "sense key N" outside the table.
std::string sense_key_name(std::uint8_t key);
// "PARAMETER VALUE INVALID"; empty when the table does not name the pair.
std::string_view additional_sense_name(std::uint8_t asc, std::uint8_t ascq);
// "ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"
std::string sense_words(const SenseCodes& sense);
// "MODE SELECT(10) failed: ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"
std::string describe_failure(const FailedCommand& failure);

// Product identification as shown to people: trailing blanks dropped.
std::string display_name(std::string_view name);

}  // namespace viz::drive
