// The sense and opcode tables and the send path's record of what the drive
// answered.
#include "drive/command_log.h"

#include <cstdio>

#include "mmc/sense.h"
#include "state.h"

namespace viz::drive {
namespace {

// SPC-3 sense keys 0h-Fh.
constexpr const char* kSenseKeyNames[16] = {
    "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
    "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "sense key 0xC",  "VOLUME OVERFLOW", "MISCOMPARE",     "sense key 0xF",
};

}  // namespace

// Takes sense key, ASC and ASCQ from either sense layout, fixed or descriptor, which keep them at
// different offsets; the response code in the first byte tells which. Empty sense, an unknown
// response code or sense too short for its layout leaves the codes as constructed.
SenseCodes parse_sense(std::span<const std::uint8_t> sense) {
  SenseCodes codes;
  if (sense.empty()) return codes;
  namespace fixed = mmc::sense::fixed;
  namespace descriptor = mmc::sense::descriptor;
  // The mask drops the top bit, which fixed-format sense uses as a validity flag, so that 0xF0 is
  // recognised as 0x70.
  const std::uint8_t response = sense[fixed::kResponseCode] & mmc::sense::kResponseCodeMask;
  // ASCQ lies furthest in of the three fields, so this one size check covers the reads of all
  // three.
  if ((response == fixed::kCurrentErrors || response == fixed::kDeferredErrors) &&
      sense.size() > fixed::kAscq) {
    codes.key = sense[fixed::kKey] & mmc::sense::kKeyMask;
    codes.asc = sense[fixed::kAsc];
    codes.ascq = sense[fixed::kAscq];
  } else if ((response == descriptor::kCurrentErrors || response == descriptor::kDeferredErrors) &&
             sense.size() > descriptor::kAscq) {
    codes.key = sense[descriptor::kKey] & mmc::sense::kKeyMask;
    codes.asc = sense[descriptor::kAsc];
    codes.ascq = sense[descriptor::kAscq];
  }
  return codes;
}

// An opcode the table lacks still gets a usable name: 0xFF becomes "command 0xFF".
std::string command_name(std::uint8_t opcode) {
  if (const char* name = mmc::command_name(opcode)) return name;
  char text[24];
  std::snprintf(text, sizeof text, "command 0x%02X", opcode);
  return text;
}

// The mask keeps the index inside the 16 names whatever the caller passes.
std::string sense_key_name(std::uint8_t key) {
  return kSenseKeyNames[key & 0x0F];
}

std::string_view additional_sense_name(std::uint8_t asc, std::uint8_t ascq) {
  const char* words = mmc::sense::additional_sense_words(asc, ascq);
  return words != nullptr ? std::string_view(words) : std::string_view();
}

// Key name, then the additional words when the table has them, then the numbers as key/ASC/ASCQ in
// hex. Key 2 with 04/01 starts with "NOT READY" and ends with " (2/04/01)"; an unknown pair is
// still identified by its numbers.
std::string sense_words(const SenseCodes& sense) {
  std::string words = sense_key_name(sense.key);
  const std::string_view additional = additional_sense_name(sense.asc, sense.ascq);
  if (!additional.empty()) {
    words += ", ";
    words += additional;
  }
  char codes[24];
  std::snprintf(codes, sizeof codes, " (%X/%02X/%02X)", sense.key, sense.asc, sense.ascq);
  return words + codes;
}

std::string describe_failure(const FailedCommand& failure) {
  std::string text = command_name(failure.opcode) + " failed: ";
  char detail[64];
  // Asked first, because a command that was not sent has no status or sense from the drive to
  // describe.
  if (FAILED(failure.send_result)) {
    std::snprintf(detail, sizeof detail, "it did not reach the drive (0x%08X)",
                  static_cast<unsigned>(failure.send_result));
    return text + detail;
  }
  if (failure.status == kStatusCheckCondition) return text + sense_words(failure.sense);
  std::snprintf(detail, sizeof detail, "SCSI status 0x%02X", failure.status);
  return text + detail;
}

// Cuts trailing spaces only; a name of nothing but spaces becomes empty.
std::string display_name(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(name.substr(0, end + 1));
}

// Records what became of one command: the failure record is updated under its lock, then the
// result trace is called for successes, failures and repeats alike.
void note_command(DriveState& s, const char* tag, Request& request, HRESULT send_result,
                  bool repeated) {
  const std::span<const std::uint8_t> cdb(request.cdb_bytes(), request.cdb_length());
  CommandOutcome outcome;
  outcome.tag = tag;
  outcome.cdb = cdb;
  outcome.send_result = send_result;
  if (SUCCEEDED(send_result)) {
    outcome.status = request.status();
    std::uint8_t sense[kReqSenseBytes];
    for (std::size_t i = 0; i < kReqSenseBytes; ++i) sense[i] = request.sense(i);
    if (outcome.status == kStatusCheckCondition) outcome.sense = parse_sense(sense);
  }
  // A failing repeat is traced but leaves the record alone. Otherwise the newest failure replaces
  // the one before, until hold_failed_command freezes it.
  if (!repeated && (FAILED(send_result) || outcome.status != kStatusGood)) {
    std::lock_guard<std::mutex> g(s.failure_lock);
    if (!s.failure_held) {
      s.failure.tag = tag;
      s.failure.opcode = cdb.empty() ? 0 : cdb[0];
      s.failure.send_result = send_result;
      s.failure.status = outcome.status;
      s.failure.sense = outcome.sense;
      s.has_failure = true;
    }
  }
  // Called after failure_lock is let go, so a trace may itself ask for last_failed_command without
  // deadlocking.
  if (s.result_trace) s.result_trace(outcome);
}

void DriveControl::set_command_result_trace(CommandResultTrace trace) {
  s_->result_trace = std::move(trace);
}

std::optional<FailedCommand> DriveControl::last_failed_command() const {
  std::lock_guard<std::mutex> g(s_->failure_lock);
  if (!s_->has_failure) return std::nullopt;
  return s_->failure;
}

// Ends the hold as well, or the next failure could not be recorded.
void DriveLink::clear_failed_command() {
  std::lock_guard<std::mutex> g(s_->failure_lock);
  s_->has_failure = false;
  s_->failure_held = false;
}

void DriveControl::clear_failed_command() {
  link_->clear_failed_command();
}

void DriveControl::hold_failed_command() {
  std::lock_guard<std::mutex> g(s_->failure_lock);
  // With nothing recorded there is nothing to hold, and the next failure is still taken.
  s_->failure_held = s_->has_failure;
}

std::vector<ReaderDrive> DriveControl::reader_drives() const {
  std::lock_guard<std::mutex> lists(s_->lists_lock);
  return s_->readers;
}

}  // namespace viz::drive
