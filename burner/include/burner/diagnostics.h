// The component's native diagnostics, beside the dispatch interface: what
// the drive answered to each command, the last command that failed, the
// drives that read but cannot write, and the checksums kept while a disc was
// recorded (so the disc can be read back and compared).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace viz::burner {

// One command after it was sent to the drive.
struct TracedCommand {
  std::string_view tag;               // the operation that sent it
  std::span<const std::uint8_t> cdb;  // as sent
  HRESULT send_result = S_OK;         // S_OK when it reached the drive
  std::uint8_t status = 0;            // SCSI status
  std::uint8_t sense_key = 0;         // with CHECK CONDITION
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
// Called on the thread that sends (a job's worker, or the caller of a member).
using CommandTraceSink = std::function<void(const TracedCommand&)>;

// The last command that did not reach the drive or ended with a status other
// than GOOD: during the last job (its tidying-up steps do not replace it), or
// since then in a member call.
struct CommandFailure {
  std::string tag;
  std::uint8_t opcode = 0;
  HRESULT send_result = S_OK;
  std::uint8_t status = 0;
  std::uint8_t sense_key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  // "MODE SELECT(10) failed: ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"
  std::string words;
};

// A drive that reads discs but writes none; not in the drive list.
struct ReaderDriveInfo {
  std::string name;         // trailing blanks dropped
  std::string device_path;  // "/dev/sr0", "virtual:1"
};

// The checksum of one write buffer as it went to the disc: `sectors`
// sectors from `lba` on.
struct BufferChecksum {
  std::uint32_t lba = 0;
  std::uint32_t sectors = 0;
  std::uint64_t checksum = 0;
};

// The checksum that BufferChecksum holds, over any run of bytes (64 bits,
// eight lanes of 64-bit words; not a published hash, only compared with
// itself).
VIZ_API std::uint64_t buffer_checksum(std::span<const std::uint8_t> bytes);

// Words for a command's opcode ("MODE SELECT(10)") and for sense codes
// ("ILLEGAL REQUEST, PARAMETER VALUE INVALID (5/26/02)"), from the drive
// layer's tables.
VIZ_API std::string command_words(std::uint8_t opcode);
VIZ_API std::string sense_words(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// What tells one composition of a folder from another: the image's date (in
// seconds since 1970, UTC) and the 16-character volume set identifiers of
// its two UDF volume descriptor sequences.
struct ImageIdentity {
  std::int64_t time = 0;
  std::string main_volume_set;
  std::string reserve_volume_set;
};

// One entry of a composed image, as the last size query laid it out: its
// path on the ISO 9660 side (the recorded identifiers, version included) and
// on the UDF side, its size and its first sector.
struct ImageListEntry {
  std::string iso_path;
  std::string udf_path;
  std::string source_path;
  bool directory = false;
  std::uint64_t size = 0;  // a directory's: its ISO 9660 records, whole sectors
  std::uint32_t first_sector = 0;
  bool dvd_video = false;  // in the root's VIDEO_TS, placed in DVD-Video order
};

// One source of an image of several: a folder whose contents go into the
// image folder `target` ("" the root), or a file that goes into it.
struct SourceGraft {
  std::string target;
  std::string source;
};

// Sees the image's bytes as they are handed to its targets (whole sectors,
// in order), on the job's thread.
using OutputObserver = std::function<void(std::span<const std::uint8_t> bytes)>;

// Receives runs of sectors read back from a disc; false stops the reading.
using SectorSink = std::function<bool(std::uint32_t lba, std::span<const std::uint8_t> data)>;

}  // namespace viz::burner
