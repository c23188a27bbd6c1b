// Inside a virtual writer: the media and drive models, the disc store, the
// unit's state and the command table.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/sector.h"
#include "disc_lock.h"
#include "mmc/commands.h"
#include "mmc/profiles.h"
#include "mmc/sense.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"
#include "write_behind.h"

namespace viz::vdrive {

// --- Media.
enum class Layout {
  kNone,
  kReadOnly,    // pressed disc
  kSequential,  // written at the next writable address only
  kRandom,      // overwritable anywhere (DVD+RW once formatted, DVD-RAM, DVD-RW RO)
};

struct SpeedDescriptor {
  std::uint8_t rotation;  // 0 CLV, 1 CAV
  std::uint16_t kbps;
};

struct MediumModel {
  Medium medium;
  const char* name;
  std::uint16_t profile;
  std::uint32_t capacity;
  Layout layout;
  bool erasable;    // disc information erasable bit
  bool test_write;  // the medium can be recorded in test-write mode
  bool dvd;
  std::span<const SpeedDescriptor> speeds;
  bool bd = false;
  // Blank, it must be formatted before it takes a write (DVD+RW, BD-RE).
  bool needs_format = false;
};

const MediumModel& medium_model(Medium m);

struct DriveModel {
  WriterModel model;
  const char* name;
  bool get_configuration;
  std::span<const std::uint16_t> profiles;  // descending, as drives list them
  std::uint8_t read_caps;
  std::uint8_t write_caps;
};

const DriveModel& drive_model(WriterModel m);
bool drive_model_from_name(std::string_view name, WriterModel& out);

// --- The disc: sectors in a file (or in memory) and its state beside them.
enum class FormatState { kNone, kInProgress, kComplete };

struct TrackRecord {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
  std::uint32_t session = 1;
};

// What is recorded on the disc besides its sectors.
struct DiscRecord {
  Medium medium = Medium::kNone;
  DiscState state = DiscState::kBlank;
  bool session_open = false;        // a track has been reserved or written, session not closed
  std::uint32_t sessions = 0;       // closed sessions
  std::vector<TrackRecord> tracks;  // closed tracks
  std::uint32_t track_start = 0;    // start of the open (or invisible) track
  std::uint32_t reserved = 0;       // size of the reserved open track, 0 if none
  FormatState format = FormatState::kNone;
  std::uint32_t recorded = 0;  // sectors from LBA 0 that hold data
  bool tray_open = false;      // kept with the disc so that an eject outlives the process
};

inline DiscRecord blank_record(Medium m) {
  DiscRecord r;
  r.medium = m;
  return r;
}

class DiscStore {
 public:
  DiscStore() = default;
  ~DiscStore();
  DiscStore(const DiscStore&) = delete;
  DiscStore& operator=(const DiscStore&) = delete;

  // Loads the disc at `path` ("" = in memory) or creates it blank (or in the
  // given state) when missing or recorded for another medium. 0 or a Windows
  // error; a state file that cannot be read refuses the disc (error 1392,
  // open_error() saying why).
  DWORD open(const std::string& path, Medium medium, std::optional<DiscState> state,
             std::optional<std::uint32_t> recorded);
  void close();

  // The disc file, "" for a disc in memory.
  const std::string& path() const { return path_; }
  DiscRecord& record() { return record_; }
  const DiscRecord& record() const { return record_; }
  // Writes the state file (atomically: a temporary file renamed over it).
  void save_record();

  // 0 or a Windows error. A disc file takes the data through its write
  // cache: a failure there is answered to a later write, flush or read.
  DWORD write(std::uint32_t lba, const std::uint8_t* data, std::uint32_t count);
  // Everything written is in the disc file: 0 or the error of a write that
  // failed.
  DWORD flush() const { return behind_ ? behind_->drain() : 0; }
  DWORD write_zeros(std::uint32_t lba, std::uint32_t count);
  // Unrecorded sectors read as zeros.
  DWORD read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) const;
  // Forgets every sector.
  DWORD erase();
  // Why the last open failed, in the system's words ("" when it did not).
  const std::string& open_error() const { return open_error_; }
  // Bytes the in-memory disc holds (zeros are not held).
  std::size_t memory_bytes() const { return chunks_.size() * kChunkBytes; }

 private:
  // The in-memory disc is sparse: blocks of sectors that hold data, so a
  // reservation padded with zeros costs nothing.
  static constexpr std::uint32_t kChunkSectors = 16;
  static constexpr std::size_t kChunkBytes = std::size_t{kChunkSectors} * kSectorSize;
  using Chunk = std::unique_ptr<std::uint8_t[]>;

  // Written data gets its room in the file this far ahead of the writes:
  // the file system then maps each write to room it has, which made
  // recording several times faster than finding room 32 KiB at a time.
  static constexpr std::uint64_t kReserveStepBytes = 64ull << 20;
  void reserve_room(std::uint64_t end);
  // Writes into the disc file now (the write cache's thread calls it).
  DWORD write_file(std::uint64_t offset, std::span<const WriteBehind::Piece> pieces);

  std::string path_;
  std::string open_error_;
  int fd_ = -1;
  // The end of the room given to the file (never beyond what it holds at
  // close), or 0 where the file system has no such room to give.
  std::uint64_t reserved_end_ = 0;
  bool can_reserve_ = true;
  std::map<std::uint32_t, Chunk> chunks_;  // by lba / kChunkSectors
  DiscRecord record_;
  // The write cache of a disc file; it alone touches the file and the room
  // while it holds writes, so every other use of them drains it first.
  std::unique_ptr<WriteBehind> behind_;
};

// Text form of the state file.
std::string encode_disc_record(const DiscRecord& r);
bool decode_disc_record(std::string_view text, DiscRecord& r);

// --- One command in flight.
struct Sense {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  // Sense-key specific progress indication (bytes 15-17, SKSV set), in
  // 65536ths of the work.
  std::optional<std::uint16_t> progress;
};

struct Command {
  const std::uint8_t* cdb = nullptr;
  std::uint8_t cdb_length = 0;
  std::uint8_t* data = nullptr;  // the request's data area
  std::uint32_t data_length = 0;
  bool data_in = false;
  // Outcome.
  std::uint8_t status = 0;
  Sense sense;
  std::uint32_t transferred = 0;
  std::uint32_t delay_ms = 0;  // real time the command takes, slept after it
  DWORD send_error = 0;        // the send fails instead

  void check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    status = 0x02;
    sense = {key, asc, ascq, std::nullopt};
  }
  void check(std::uint8_t key, const mmc::sense::AdditionalSense& code) {
    check(key, code.asc, code.ascq);
  }
  // The CDB's allocation length (0 for a command without one).
  std::uint32_t allocation() const {
    const std::size_t at = mmc::allocation_length_offset(cdb[0]);
    return at == 0 ? 0 : get_be16(cdb + at);
  }
  // Returns reply bytes, cut to the allocation length and the data area.
  void reply(const std::uint8_t* bytes, std::size_t size, std::uint32_t allocation);
  void reply(const std::vector<std::uint8_t>& bytes, std::uint32_t allocation) {
    reply(bytes.data(), bytes.size(), allocation);
  }
};

// Sense keys and codes used by the unit, and the profiles it reports.
namespace sense = mmc::sense;
namespace profile = mmc::profile;

// kFormatting: a BD-RE format, which the unit finishes before it takes
// anything else (NOT READY 04/04 with its progress).
enum class BusyKind { kNone, kOperation, kLongWrite, kBecomingReady, kFormatting };

class VirtualWriterImpl;
using CommandHandler = void (*)(VirtualWriterImpl& unit, Command& cmd);

enum class DataDirection { kNone, kIn, kOut };

// The CDB length of a row is its opcode's (mmc::cdb_length).
struct CommandRow {
  std::uint8_t opcode;
  DataDirection direction;
  bool needs_medium;  // NOT READY without an accessible medium
  bool while_busy;    // answered while an immediate command runs
  CommandHandler handler;
};

const CommandRow* find_command(std::uint8_t opcode);

struct ReplyOverride {
  std::uint8_t opcode;
  std::optional<std::uint8_t> page;
  std::vector<std::uint8_t> bytes;
  std::uint32_t count;
};

class VirtualWriterImpl {
 public:
  VirtualWriterImpl(const VirtualWriterConfig& config, Clock& clock);

  DWORD execute(std::span<std::uint8_t> request);

  // The time of the busy periods and the record speed.
  Clock& clock;
  // --- State used by the handlers; all under `lock`.
  mutable std::mutex lock;
  VirtualWriterConfig config;
  const DriveModel* drive = nullptr;
  std::vector<std::uint16_t> profiles;
  bool get_configuration = true;
  std::uint8_t read_caps = 0;
  std::uint8_t write_caps = 0;
  std::string path;
  bool present = true;
  int open_handles = 0;
  // A handle holds the unit for a job; `job_lock` tells other processes so
  // through the disc file.
  bool open_exclusive = false;
  DiscFileLock job_lock;
  // PREVENT ALLOW MEDIUM REMOVAL: an eject is refused (05/53/02) until it
  // is allowed again or the handles that could allow it are closed. A job's
  // prevention is marked on the disc file for the writers of other processes.
  bool removal_prevented = false;
  void set_removal_prevented(bool prevented) {
    removal_prevented = prevented;
    job_lock.set_prevented(prevented);
  }
  // An eject would meet a prevention: this unit's, or a job's of another
  // process on the same disc.
  bool removal_blocked() const;

  DiscStore disc;
  DWORD disc_error = 0;         // why the configured disc could not be opened
  std::string disc_error_text;  // the same in words, naming the file
  bool tray_open = false;
  bool unit_attention_pending = false;
  bool media_event_pending = false;

  // Busy period of an immediate command or a load.
  BusyKind busy_kind = BusyKind::kNone;
  std::uint32_t busy_start = 0;
  std::uint32_t busy_ms = 0;
  // Background format of a DVD+RW.
  std::uint32_t format_start = 0;
  std::uint32_t format_ms = 0;

  // Write parameters page (page 05h), bytes 0-51.
  std::uint8_t write_page[52] = {};
  // Test-write simulation: what the disc would be, the real one untouched.
  std::optional<DiscRecord> simulation;
  // Selected write speed (kB/s) and rotation control.
  std::uint16_t write_speed = 0;
  std::uint8_t rotation = 0;
  // The part of a millisecond of recording time the last WRITE left over,
  // in bytes: carried, so that a fast pace is not lost to whole milliseconds.
  std::uint64_t pace_carry = 0;
  std::optional<std::uint32_t> capacity_limit;  // a full disc

  std::vector<Fault> faults;
  std::vector<ReplyOverride> replies;
  std::deque<LoggedCommand> log;
  bool log_write_data = false;

  // --- Helpers for the handlers.
  const MediumModel& medium() const { return medium_model(disc.record().medium); }
  bool medium_accessible() const;
  std::uint32_t capacity() const;
  bool test_mode() const { return (write_page[2] & 0x10) != 0; }
  // The record writes go to: the simulation in test-write mode.
  DiscRecord& target_record();
  std::vector<SpeedDescriptor> speeds() const;
  void start_busy(BusyKind kind, std::uint32_t ms);
  void update_timers();  // ends a busy period or a format whose time is up
  std::uint32_t busy_remaining() const;
  std::uint32_t scaled(std::uint32_t ms) const;
  void medium_changed();
  void remember_tray();
  // The tray opens: what the unit was doing with the disc stops.
  void open_tray();
  void reset_write_page() { default_write_page(write_page); }
  static void default_write_page(std::uint8_t* page);
  void set_medium(Medium m, const std::string& disc_path, std::optional<DiscState> state,
                  std::optional<std::uint32_t> recorded, DWORD& error);
};

// Handlers, by subject.
void handle_inquiry(VirtualWriterImpl& u, Command& c);
void handle_test_unit_ready(VirtualWriterImpl& u, Command& c);
void handle_get_configuration(VirtualWriterImpl& u, Command& c);
void handle_mode_sense(VirtualWriterImpl& u, Command& c);
void handle_mode_select(VirtualWriterImpl& u, Command& c);
void handle_read_disc_information(VirtualWriterImpl& u, Command& c);
void handle_read_track_information(VirtualWriterImpl& u, Command& c);
void handle_read_format_capacities(VirtualWriterImpl& u, Command& c);
void handle_read_capacity(VirtualWriterImpl& u, Command& c);
void handle_mechanism_status(VirtualWriterImpl& u, Command& c);
void handle_get_event_status(VirtualWriterImpl& u, Command& c);
void handle_start_stop_unit(VirtualWriterImpl& u, Command& c);
void handle_set_cd_speed(VirtualWriterImpl& u, Command& c);
void handle_reserve_track(VirtualWriterImpl& u, Command& c);
void handle_write10(VirtualWriterImpl& u, Command& c);
void handle_read10(VirtualWriterImpl& u, Command& c);
void handle_synchronize_cache(VirtualWriterImpl& u, Command& c);
void handle_close_track_session(VirtualWriterImpl& u, Command& c);
void handle_format_unit(VirtualWriterImpl& u, Command& c);
void handle_blank(VirtualWriterImpl& u, Command& c);
void handle_prevent_allow(VirtualWriterImpl& u, Command& c);

// Busy periods of the emulated unit, in milliseconds of the writer's clock.
constexpr std::uint32_t kLoadMs = 1500;
constexpr std::uint32_t kSyncCacheMs = 1500;
constexpr std::uint32_t kCloseTrackMs = 2000;
constexpr std::uint32_t kCloseSessionMs = 8000;
constexpr std::uint32_t kFinalizeMs = 20000;
constexpr std::uint32_t kMinimalBlankMs = 20000;
constexpr std::uint32_t kFullBlankMs = 240000;
constexpr std::uint32_t kBackgroundFormatMs = 60000;
constexpr std::uint32_t kFormatAfterCloseMs = 5000;
constexpr std::uint32_t kBdFormatMs = 30000;
constexpr std::size_t kLogLimit = 65536;

}  // namespace viz::vdrive
