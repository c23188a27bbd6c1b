// Virtual writers: in-process MMC devices that stand in for CD/DVD writer
// drives. Each answers the MMC-5 / SPC-3 commands a writer is sent, keeps its
// disc in a file (user data sectors from LBA 0 in order, state in
// "<disc>.state" beside it) and can be told to misbehave.
//
// They are configured outside the component, in a set that is the devices
// the component is given (VirtualWriterSet, a devices::DeviceSource): the
// tool and the COM server make one from the environment variable
// VIZBURN_VIRTUAL_DRIVES, read on the first enumeration
// (VirtualWriterSet::from_environment); tests make their own and add writers
// to it directly. A writer's device path is "virtual:N", N counting from 0
// in the order writers were added to its set.
//
// VIZBURN_VIRTUAL_DRIVES: drives separated by ';', each a list of key=value
// separated by ','. Keys (docs/virtual-drives.md has the full description):
//   media=none|cd-rom|cd-r|cd-rw|dvd-rom|dvd-r|dvd-rw|dvd-rw-ro|dvd-ram|
//         dvd+rw|dvd+r|dvd+r-dl|bd-rom|bd-r|bd-re     (default none)
//   disc=<file>          the disc; created blank when missing (default: kept
//                        in memory only)
//   state=blank|appendable|complete, recorded=<sectors>   a new disc's state
//   model=dvd-writer|cd-writer|dvd-reader|cd-reader|bd-writer
//                                                 (default dvd-writer)
//   vendor=, product=, revision=   INQUIRY strings (8, 16, 4 characters)
//   get-configuration=0|1     whether the drive knows GET CONFIGURATION
//   mechanism-status=0|1      whether the drive knows MECHANISM STATUS
//   profiles=<hex>/<hex>/...  the Profile List, overriding the model's
//   read-caps=<hex>, write-caps=<hex>   page 2Ah bytes 2 and 3
//   mechanism=tray|caddy|popup, eject=0|1
//   tray=open|closed
//   speeds=<kB/s>/<kB/s>/...  write speed descriptors, overriding the medium's
//   capacity=<sectors>        overriding the medium's capacity
//   record-speed=<kB/s>|<n>x  real time a WRITE(10) takes (default: none)
//   time-factor=<n>           busy periods run n times faster (default 1)
//   unit-attention=0|1        report 06/28/00 after a medium change (default 0)
//   max-transfer=<bytes>|<n>k  the host adapter's limit: a request that carries
//                        more data fails to send (default: none)
//   report-transfer=<bytes>|<n>k|none  the limit the host adapter reports
//                        (default: max-transfer's; none: it reports none)
//   fault=not-ready:<n> | send-fail:<error> | gone | full | open-tray:<op>[:<n>]
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/devices.h"
#include "platform/threads.h"

namespace viz::vdrive {

enum class Medium {
  kNone,
  kCdRom,
  kCdR,
  kCdRw,
  kDvdRom,
  kDvdR,
  kDvdRw,    // sequential recording, profile 0014h
  kDvdRwRo,  // restricted overwrite, profile 0013h
  kDvdRam,
  kDvdPlusRw,
  kDvdPlusR,
  kDvdPlusRDl,
  kBdRom,
  kBdR,  // sequential recording, profile 0041h
  kBdRe,
};

enum class DiscState { kBlank, kAppendable, kComplete };

enum class WriterModel { kDvdWriter, kCdWriter, kDvdReader, kCdReader, kBdWriter };

// The configuration text of a medium ("dvd+r") and its MMC profile (001Bh).
std::string_view medium_name(Medium m);
bool medium_from_name(std::string_view name, Medium& out);
std::uint16_t medium_profile(Medium m);
// The medium's capacity in 2048-byte sectors (0 for none).
std::uint32_t medium_capacity(Medium m);

// A fault the writer applies to the commands it receives. Faults are checked
// in the order they were added; the first that matches applies.
struct Fault {
  enum class Kind {
    kNotReady,        // CHECK CONDITION, NOT READY (sense below, default 02/04/01)
    kCheckCondition,  // CHECK CONDITION with the sense below
    kSendFailure,     // the send fails with `win32_error`; nothing reaches the unit
    kOpenTray,        // the tray opens as the command arrives (the disc is taken
                      // away), and the command meets the open tray
  };
  Kind kind = Kind::kCheckCondition;
  std::optional<std::uint8_t> opcode;  // only this command (any when empty)
  std::optional<std::uint32_t> lba;    // only a READ/WRITE(10) whose range holds it
  std::uint32_t count = 1;             // commands it applies to; 0 = every one
  std::uint32_t after = 0;             // matching commands that pass before it applies
  std::uint8_t sense_key = 0x05;
  std::uint8_t asc = 0x24;
  std::uint8_t ascq = 0x00;
  DWORD win32_error = 1117;  // ERROR_IO_DEVICE
};

// What a host adapter with no limit of its own reports.
constexpr std::uint32_t kNoTransferLimit = 0xFFFFFFFFu;

struct VirtualWriterConfig {
  Medium medium = Medium::kNone;
  std::string disc_path;                  // empty: the disc lives in memory only
  std::optional<DiscState> state;         // for a newly created disc
  std::optional<std::uint32_t> recorded;  // sectors recorded on a new disc
  WriterModel model = WriterModel::kDvdWriter;
  std::string vendor = "VIZBURN";
  std::string product = "VIRTUAL WRITER";
  std::string revision = "1.00";
  std::optional<bool> get_configuration;  // default: the model's
  bool mechanism_status = true;           // false: refused as an unknown command (05/20/00)
  std::optional<std::vector<std::uint16_t>> profiles;  // default: the model's
  std::optional<std::uint8_t> read_caps;               // page 2Ah byte 2
  std::optional<std::uint8_t> write_caps;              // page 2Ah byte 3
  std::uint8_t mechanism = 1;  // page 2Ah byte 6 bits 7-5: 0 caddy/slot, 1 tray, 2 pop-up
  bool can_eject = true;
  // Open or closed at start; unset: as the disc's state file last saw it
  // (closed for a new disc).
  std::optional<bool> tray_open;
  std::optional<std::vector<std::uint16_t>> speeds;  // kB/s; default: the medium's
  std::optional<std::uint32_t> capacity;
  std::uint32_t record_speed = 0;   // kB/s, 0 = writes take no time
  std::uint32_t record_factor = 0;  // n for "<n>x" (1x of the medium), when given so
  std::uint32_t time_factor = 1;
  bool unit_attention = false;
  // The host adapter's limit on the data one request carries, in bytes: a
  // larger request fails to send with ERROR_INVALID_PARAMETER before the
  // unit sees it. 0: none.
  std::uint32_t max_transfer = 0;
  // What the adapter reports of its limit (IOCTL_SCSI_GET_CAPABILITIES):
  // unset, the limit itself (kNoTransferLimit when there is none); 0, it
  // reports nothing (the query fails).
  std::optional<std::uint32_t> reported_transfer;
  std::vector<Fault> faults;
  bool gone = false;  // the unit has vanished
  bool full = false;  // no free blocks behind what is recorded
};

// Parses VIZBURN_VIRTUAL_DRIVES. Empty text gives no drives. On an error
// (unknown key, bad value) returns false with a message naming the drive
// and the key, and `out` holds nothing.
bool parse_virtual_drives(std::string_view text, std::vector<VirtualWriterConfig>& out,
                          std::string& error);

// One command as the writer received it.
struct LoggedCommand {
  std::vector<std::uint8_t> cdb;       // CdbLength bytes
  std::uint8_t data_in = 0;            // the DataIn byte of the request
  std::uint32_t data_length = 0;       // DataTransferLength as sent
  std::vector<std::uint8_t> data_out;  // the bytes sent to the unit (WRITE(10)
                                       // data only when log_write_data is on)
  bool sent = true;                    // false when the send failed
  std::uint8_t status = 0;             // SCSI status answered
  std::uint8_t sense_key = 0, asc = 0, ascq = 0;
};

class VirtualWriterImpl;
class VirtualWriter;
// Names the writer once it joins a set.
void attach_device_path(VirtualWriter& writer, const std::string& path);

// A virtual writer. All members are safe to call from any thread, also while
// a component sends commands to it.
class VirtualWriter : public devices::VirtualDevice {
 public:
  // Busy periods and the record speed take the time of `clock`, which
  // outlives the writer.
  VirtualWriter(const VirtualWriterConfig& config, Clock& clock);
  ~VirtualWriter() override;
  VirtualWriter(const VirtualWriter&) = delete;
  VirtualWriter& operator=(const VirtualWriter&) = delete;

  // Set when the writer joins a set ("virtual:N").
  std::string device_path() const override;

  // Carries out one pass-through request (the layout of platform/scsi.h).
  // Returns 0, or the Windows error of a failed send.
  DWORD execute(std::span<std::uint8_t> request) override;
  // The host adapter's limit as configured to be reported
  // (max-transfer, report-transfer).
  DWORD max_transfer(std::uint32_t& bytes) const override;
  // The INQUIRY identification strings, space padded to 8, 16 and 4.
  std::string vendor() const override;
  std::string product() const override;
  std::string revision() const override;
  // False while the unit has vanished.
  bool present() const override;
  // Why the disc file of the configuration (or of the last change_medium)
  // could not be opened or created, "" when it was. The drive is then empty.
  std::string configuration_error() const;
  // Open handles (DeviceHandle): 0, 2 when gone, or 170 (busy) for an
  // exclusive open while another holds the unit for a job: a handle of this
  // writer, or of a writer of any process on the same disc file (a lock on
  // the file). Shared handles open beside it.
  DWORD acquire_handle(bool exclusive) override;
  void release_handle(bool exclusive) override;
  // True while a handle of this writer, or a writer of any process on the
  // same disc file, holds the unit for a job.
  bool held_by_job() const override;

  // --- Faults.
  void add_fault(const Fault& fault);
  // NOT READY (02/04/01) for the next `count` commands (INQUIRY excepted).
  void fail_not_ready(std::uint32_t count, std::optional<std::uint8_t> opcode = std::nullopt);
  // CHECK CONDITION with the sense for `count` commands of `opcode` (or
  // READ/WRITE(10) covering `lba`), 0 = every one.
  void fail_command(std::uint8_t opcode, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                    std::uint32_t count = 1, std::optional<std::uint32_t> lba = std::nullopt);
  void fail_send(DWORD win32_error, std::uint32_t count = 1,
                 std::optional<std::uint8_t> opcode = std::nullopt);
  // The tray opens when the `count`th command of `opcode` from now arrives
  // (as a user opens it in the middle of a job); that command meets the
  // open tray.
  void open_tray_at(std::uint8_t opcode, std::uint32_t count = 1);
  // The unit vanishes: opening fails with ERROR_FILE_NOT_FOUND, sends on open
  // handles fail with ERROR_DEVICE_NOT_CONNECTED (1167). `true` brings it back.
  void set_present(bool present);
  // The disc is full: no free blocks remain behind what is recorded.
  void fill_disc();
  void clear_faults();
  // Answers `opcode` (for MODE SENSE: of page `page`) with these reply bytes
  // and GOOD, cut to the allocation length, for `count` commands (0 = every
  // one). For replies no healthy unit gives, such as an overlong profile list.
  void set_reply(std::uint8_t opcode, std::vector<std::uint8_t> reply,
                 std::optional<std::uint8_t> page = std::nullopt, std::uint32_t count = 0);

  // --- The command log.
  std::vector<LoggedCommand> command_log() const;
  void clear_command_log();
  void log_write_data(bool on);

  // --- The tray and the medium, as a user would handle them.
  void open_tray();
  void close_tray();
  bool tray_open() const;
  // Puts another disc in (Medium::kNone takes it out). An empty path keeps the
  // disc in memory. The disc is blank unless the file already holds one.
  HRESULT change_medium(Medium medium, const std::string& disc_path = {},
                        std::optional<DiscState> state = std::nullopt,
                        std::optional<std::uint32_t> recorded = std::nullopt);
  Medium medium() const;
  DiscState disc_state() const;
  // Sectors recorded (for rewritable random-access media: the highest written
  // sector + 1).
  std::uint32_t recorded_sectors() const;
  // Reads recorded sectors back (tests compare them with an image).
  bool read_sectors(std::uint32_t lba, std::uint32_t count, std::vector<std::uint8_t>& out) const;
  // Bytes an in-memory disc holds: only blocks with data, never the zeros
  // that pad a reservation (0 for a disc kept in a file).
  std::size_t held_bytes() const;
  // True while an immediate command, a load or a format keeps the unit busy.
  bool busy() const;
  bool test_write_mode() const;

 private:
  friend void attach_device_path(VirtualWriter& writer, const std::string& path);
  std::unique_ptr<VirtualWriterImpl> impl_;
};

// A set of virtual writers (it stands in for the machine's devices), offered
// after the machine's drives. Its writers take the time of the set's clock.
// Guarded by a mutex.
class VirtualWriterSet : public devices::DeviceSource {
 public:
  // An empty set; `clock` outlives it.
  explicit VirtualWriterSet(Clock& clock);
  // The tool's and the COM server's devices: the machine's drives and the
  // writers of VIZBURN_VIRTUAL_DRIVES, read the first time the writers are
  // asked (a command that uses no drive creates no disc file).
  VIZ_API static std::shared_ptr<VirtualWriterSet> from_environment(Clock& clock);

  // Adds a writer; returns it (its path is "virtual:N").
  std::shared_ptr<VirtualWriter> add(const VirtualWriterConfig& config);
  // The writer at a device path, or null.
  std::shared_ptr<VirtualWriter> find(const std::string& path) const;
  // All writers, in order.
  std::vector<std::shared_ptr<VirtualWriter>> writers() const;
  // Removes every writer; the environment variable is not read again.
  void remove_all();
  // Replaces the writers with those of VIZBURN_VIRTUAL_DRIVES. False with the
  // error when the text is malformed or a drive's disc file cannot be opened
  // (no writers are configured then).
  bool load_from_environment(std::string& error);

  std::vector<std::shared_ptr<devices::VirtualDevice>> virtual_devices() const override;
  // The error of the first, implicit read of the variable ("" if none).
  std::string configuration_error() const override;

 private:
  void add_locked(const VirtualWriterConfig& config) const;
  bool load_environment_locked(std::string& error) const;
  void ensure_environment_locked() const;

  Clock& clock_;
  mutable std::mutex lock_;
  // Filled on the first question when the set is the environment's.
  mutable std::vector<std::shared_ptr<VirtualWriter>> writers_;
  mutable bool environment_read_ = true;
  mutable std::string environment_error_;
};

}  // namespace viz::vdrive
