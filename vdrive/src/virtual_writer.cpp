// The virtual writer: the request path every command takes (faults, unit
// attention, busy and medium checks, the command table), the public members
// and the process-wide list of writers.
#include "vdrive/virtual_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/devices.h"
#include "platform/scsi.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// A field left unset in the fault matches freely: with neither opcode nor lba it meets all
// commands, apart from the INQUIRY case below. An lba narrows the fault to READ(10) and WRITE(10),
// so one paired with another opcode never matches.
bool fault_matches(const Fault& f, const std::uint8_t* cdb) {
  std::uint8_t opcode = cdb[0];
  if (f.opcode && *f.opcode != opcode) return false;
  // A unit that is not ready still tells who it is.
  if (!f.opcode && f.kind == Fault::Kind::kNotReady && opcode == mmc::op::kInquiry) return false;
  if (f.lba) {
    // READ(10) and WRITE(10) place their address fields alike.
    if (opcode != mmc::op::kRead10 && opcode != mmc::op::kWrite10) return false;
    std::uint32_t start = get_be32(cdb + mmc::write10_cdb::kLba);
    std::uint32_t count = get_be16(cdb + mmc::write10_cdb::kTransferLength);
    // The subtraction comes after the start test, so it cannot wrap. A fault at 100 meets a
    // transfer of 8 from 96 (100 - 96 = 4, below 8) but not one of 8 from 90 (10). A count of 0 is
    // taken as 1, so the start sector itself still matches.
    if (*f.lba < start || *f.lba - start >= std::max<std::uint32_t>(count, 1)) return false;
  }
  return true;
}

}  // namespace

// Copies the smallest of what the reply holds, what the CDB allows and what the host's buffer
// takes. The test for n > 0 matters because execute leaves data null when the request moves
// nothing. The count in transferred is what execute later reports as moved for a read.
void Command::reply(const std::uint8_t* bytes, std::size_t size, std::uint32_t allocation) {
  std::size_t n = std::min<std::size_t>({size, allocation, data_length});
  if (n > 0) std::memcpy(data, bytes, n);
  transferred = static_cast<std::uint32_t>(n);
}

VirtualWriterImpl::VirtualWriterImpl(const VirtualWriterConfig& c, Clock& time)
    : clock(time), config(c) {
  drive = &drive_model(c.model);
  if (c.profiles) {
    profiles = *c.profiles;
  } else {
    profiles.assign(drive->profiles.begin(), drive->profiles.end());
  }
  get_configuration = c.get_configuration.value_or(drive->get_configuration);
  read_caps = c.read_caps.value_or(drive->read_caps);
  write_caps = c.write_caps.value_or(drive->write_caps);
  present = !c.gone;
  faults = c.faults;
  // Set before the disc is opened; medium_changed, called through set_medium, sets it again.
  reset_write_page();
  set_medium(c.medium, c.disc_path, c.state, c.recorded, disc_error);
  // The tray's state comes from the disc's record unless the configuration gives one, so the disc
  // must be open by now.
  tray_open = c.tray_open.value_or(disc.record().tray_open);
  remember_tray();
  // set_medium has just raised these through medium_changed. A writer starts with the disc already
  // in it, so no change is announced to the first command.
  unit_attention_pending = false;
  media_event_pending = false;
  // Must follow set_medium, since medium_changed resets the limit. With the limit at the recorded
  // count, no room is left.
  if (c.full) capacity_limit = disc.record().recorded;
}

// Fills a whole page, so the caller must supply 52 bytes: two of header and the 0x32 (50) that
// page[1] announces.
void VirtualWriterImpl::default_write_page(std::uint8_t* page) {
  std::memset(page, 0, 52);
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0x01;            // track at once
  page[3] = 0x04;            // track mode 4
  page[4] = 0x08;            // mode 1, 2048 bytes
  put_be16(page + 14, 150);  // audio pause length
}

// Opens the disc, or leaves the drive empty when that fails; error and disc_error_text then tell
// why. The state of the former disc is dropped in both cases.
void VirtualWriterImpl::set_medium(Medium m, const std::string& disc_path,
                                   std::optional<DiscState> state,
                                   std::optional<std::uint32_t> recorded, DWORD& error) {
  error = disc.open(disc_path, m, state, recorded);
  disc_error_text.clear();
  if (error != 0) {
    // Composed before the disc object is opened again as empty, so the text speaks of the open
    // that failed. Without a text from the disc, the number stands in, as "error 5".
    disc_error_text =
        "the disc file \"" + disc_path + "\" cannot be opened (" +
        (disc.open_error().empty() ? "error " + std::to_string(error) : disc.open_error()) + ")";
    disc.open({}, Medium::kNone, std::nullopt, std::nullopt);
  }
  medium_changed();
}

// Drops what was tied to the former disc: the simulated record, the capacity limit, speeds and
// format time. The busy state is not touched, so change_medium ends that itself. The unit
// attention depends on the configuration, the media event does not.
void VirtualWriterImpl::medium_changed() {
  simulation.reset();
  capacity_limit.reset();
  write_speed = 0;
  rotation = 0;
  format_ms = 0;
  reset_write_page();
  if (config.unit_attention) unit_attention_pending = true;
  media_event_pending = true;
}

// Does not ask removal_blocked, so the tray opens even while removal is prevented. An operation,
// long write or format under way ends its busy state here, and a simulated write is forgotten.
void VirtualWriterImpl::open_tray() {
  if (tray_open) return;
  tray_open = true;
  simulation.reset();
  media_event_pending = true;
  if (busy_kind == BusyKind::kOperation || busy_kind == BusyKind::kLongWrite ||
      busy_kind == BusyKind::kFormatting)
    busy_kind = BusyKind::kNone;
  remember_tray();
}

void VirtualWriterImpl::remember_tray() {
  // The record is saved only when the tray's state differs from it, so a repeated call costs no
  // write.
  if (disc.record().tray_open == tray_open) return;
  disc.record().tray_open = tray_open;
  disc.save_record();
}

bool VirtualWriterImpl::medium_accessible() const {
  return disc.record().medium != Medium::kNone && !tray_open;
}

// The limit can lower the capacity but never raise it: 1000 sectors with a limit of 300 give 300,
// with a limit of 2000 still 1000.
std::uint32_t VirtualWriterImpl::capacity() const {
  std::uint32_t c = config.capacity.value_or(medium().capacity);
  if (capacity_limit) c = std::min(c, *capacity_limit);
  return c;
}

// Gives the record a write must change. In test mode that is a copy, made at the first call and
// kept, so that successive test writes build on each other while the disc's own record stays as it
// was. Leaving test mode discards the copy, and a reference to it must not be kept past that.
DiscRecord& VirtualWriterImpl::target_record() {
  if (!test_mode()) {
    simulation.reset();
    return disc.record();
  }
  if (!simulation) simulation = disc.record();
  return *simulation;
}

// A configured list is returned as it is, with or without a disc. Otherwise the list is the
// medium's own, or empty when the drive cannot take that medium; with no disc or an open tray, the
// entry for no medium is used.
std::vector<SpeedDescriptor> VirtualWriterImpl::speeds() const {
  std::vector<SpeedDescriptor> out;
  if (config.speeds) {
    for (std::uint16_t s : *config.speeds) out.push_back({0, s});
    return out;
  }
  const MediumModel& m = medium_accessible() ? medium() : medium_model(Medium::kNone);
  bool dvd_drive = (read_caps & 0x08) != 0;
  if (m.dvd && !dvd_drive) return out;
  if (m.bd && std::find(profiles.begin(), profiles.end(), m.profile) == profiles.end()) return out;
  out.assign(m.speeds.begin(), m.speeds.end());
  return out;
}

// Divides a real duration by the time factor, where a factor of 0 means no waiting at all. A wait
// that would round to nothing becomes 1 ms: at a factor of 100, 5000 ms give 50 and 30 ms give 1.
std::uint32_t VirtualWriterImpl::scaled(std::uint32_t ms) const {
  if (ms == 0 || config.time_factor == 0) return 0;
  return std::max<std::uint32_t>(1, ms / config.time_factor);
}

// Replaces a busy state already running. With a scaled length of 0 the state ends at the next
// update_timers.
void VirtualWriterImpl::start_busy(BusyKind kind, std::uint32_t ms) {
  busy_kind = kind;
  busy_start = clock.tick_count();
  busy_ms = scaled(ms);
}

// Nothing runs in the background: busy states and formats end when this is called, which execute
// and busy() do first. The unsigned differences hold across a wrap of the tick count: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
void VirtualWriterImpl::update_timers() {
  std::uint32_t now = clock.tick_count();
  if (busy_kind != BusyKind::kNone && now - busy_start >= busy_ms) busy_kind = BusyKind::kNone;
  DiscRecord& r = disc.record();
  // A format has its own clock, apart from the busy state, and its end is written to the disc's
  // record. As medium_changed sets format_ms to 0, a disc opened with a format in progress is
  // complete at the first call.
  if (r.format == FormatState::kInProgress && now - format_start >= format_ms) {
    r.format = FormatState::kComplete;
    disc.save_record();
  }
}

// Changes nothing, so a busy state whose time is over but which update_timers has not yet ended
// gives 0.
std::uint32_t VirtualWriterImpl::busy_remaining() const {
  if (busy_kind == BusyKind::kNone) return 0;
  std::uint32_t elapsed = clock.tick_count() - busy_start;
  return elapsed >= busy_ms ? 0 : busy_ms - elapsed;
}

namespace {

// Everything a command meets before its handler. Returns false when the
// command has been answered (or its send failed) already.
bool admit(VirtualWriterImpl& u, Command& c, const scsi::PassThroughHeader& h,
           const CommandRow*& row) {
  // The order of the checks decides which answer wins: the host's own refusals and the faults come
  // before the command table, and set replies before unit attention, busy and medium. A command
  // refused early leaves the later conditions pending.
  const std::uint8_t opcode = c.cdb[0];
  if (!u.present) {
    c.send_error = ERROR_DEVICE_NOT_CONNECTED;
    return false;
  }
  // The host adapter refuses a transfer beyond its limit before it sends.
  if (u.config.max_transfer != 0 && c.data_length > u.config.max_transfer) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Faults are tried in the order they were added. One still counting down lets the command go on
  // to the next fault, so several countdowns can advance on a single command.
  for (auto it = u.faults.begin(); it != u.faults.end(); ++it) {
    if (!fault_matches(*it, c.cdb)) continue;
    if (it->after > 0) {
      --it->after;
      continue;
    }
    // Copied because the erase below ends the original. A fault with a count of 0 is not erased
    // and keeps meeting commands.
    Fault f = *it;
    if (it->count > 0 && --it->count == 0) u.faults.erase(it);
    // The tray opens and the command carries on, to meet the open tray in the medium check if it
    // needs a disc. The break also leaves the loop, as the erase may have ended the iterator.
    if (f.kind == Fault::Kind::kOpenTray) {
      u.open_tray();
      break;
    }
    if (f.kind == Fault::Kind::kSendFailure) {
      c.send_error = f.win32_error;
    } else {
      c.check(f.sense_key, f.asc, f.ascq);
    }
    return false;
  }
  row = find_command(opcode);
  // A command the configuration switches off gets the same answer as an opcode missing from the
  // table.
  if (row == nullptr || (opcode == mmc::op::kGetConfiguration && !u.get_configuration) ||
      (opcode == mmc::op::kMechanismStatus && !u.config.mechanism_status)) {
    c.check(sense::kIllegalRequest, sense::code::kInvalidCommandOperationCode);
    return false;
  }
  // A CDB shorter than its opcode's group gives does not reach the unit (an
  // ATAPI host refuses it).
  if (h.cdb_length < mmc::cdb_length(opcode)) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // The host's direction must be the command's when data moves.
  if (c.data_length > 0 && h.data_in != scsi::SCSI_IOCTL_DATA_UNSPECIFIED &&
      ((row->direction == DataDirection::kIn && !c.data_in) ||
       (row->direction == DataDirection::kOut && c.data_in))) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // A set reply stands in for the handler even with no disc or a busy drive, and leaves a pending
  // unit attention for a later command.
  for (auto it = u.replies.begin(); it != u.replies.end(); ++it) {
    if (it->opcode != opcode) continue;
    // A page narrows a reply to MODE SENSE(10) for that page; with another opcode such a reply
    // never matches.
    if (it->page &&
        (opcode != mmc::op::kModeSense10 ||
         (c.cdb[mmc::mode_sense10_cdb::kPage] & mmc::mode_sense10_cdb::kPageCodeMask) != *it->page))
      continue;
    // Sent before the erase, which would end the bytes it copies from.
    c.reply(it->bytes, c.allocation());
    if (it->count > 0 && --it->count == 0) u.replies.erase(it);
    return false;
  }
  // Reported once and cleared by the report. The three commands let through neither report nor
  // clear it, so the next other command still meets it.
  if (u.unit_attention_pending && opcode != mmc::op::kInquiry &&
      opcode != mmc::op::kGetEventStatusNotification && opcode != mmc::op::kRequestSense) {
    u.unit_attention_pending = false;
    c.check(sense::kUnitAttention, sense::code::kMediumMayHaveChanged);
    return false;
  }
  // While a disc loads, only commands that need it are refused.
  if (u.busy_kind == BusyKind::kBecomingReady && row->needs_medium) {
    c.check(sense::kNotReady, sense::code::kBecomingReady);
    return false;
  }
  if (u.busy_kind == BusyKind::kFormatting && !row->while_busy) {
    // Format in progress, with how far it has come.
    c.check(sense::kNotReady, sense::code::kFormatInProgress);
    // The progress is a fraction of 65536: 250 ms of 1000 give 16384. The product needs 64 bits,
    // as 32 would overflow from 65536 ms on. The cap keeps a finished format at 0xFFFF, and a
    // length of 0 gives that without a division.
    const std::uint64_t elapsed = u.clock.tick_count() - u.busy_start;
    c.sense.progress = static_cast<std::uint16_t>(
        u.busy_ms == 0 ? 0xFFFF : std::min<std::uint64_t>(elapsed * 65536 / u.busy_ms, 0xFFFF));
    return false;
  }
  if ((u.busy_kind == BusyKind::kOperation || u.busy_kind == BusyKind::kLongWrite) &&
      !row->while_busy) {
    c.check(sense::kNotReady, u.busy_kind == BusyKind::kLongWrite
                                  ? sense::code::kLongWriteInProgress
                                  : sense::code::kOperationInProgress);
    return false;
  }
  // An open tray counts as no disc even when the record names one. Next, the disc's profile must
  // be among the drive's, which the configuration can override.
  if (row->needs_medium) {
    if (u.disc.record().medium == Medium::kNone) {
      c.check(sense::kNotReady, u.tray_open ? sense::code::kMediumNotPresentTrayOpen
                                            : sense::code::kMediumNotPresentTrayClosed);
      return false;
    }
    if (u.tray_open) {
      c.check(sense::kNotReady, sense::code::kMediumNotPresentTrayOpen);
      return false;
    }
    if (std::find(u.profiles.begin(), u.profiles.end(), u.medium().profile) == u.profiles.end()) {
      c.check(sense::kNotReady, sense::code::kIncompatibleMedium);
      return false;
    }
  }
  return true;
}

}  // namespace

// A returned error means the command was not carried out by the unit. A command the unit refused
// returns 0, and the refusal is in the status and sense written into the request.
DWORD VirtualWriterImpl::execute(std::span<std::uint8_t> request) {
  scsi::PassThroughHeader h;
  // Must pass before the pointers below are formed from the request's offsets and lengths.
  if (DWORD e = scsi::check_request(request, h)) return e;
  Command c;
  c.cdb = request.data() + scsi::kOffCdb;
  c.cdb_length = h.cdb_length;
  c.data = h.data_transfer_length > 0 ? request.data() + h.data_buffer_offset : nullptr;
  c.data_length = h.data_transfer_length;
  c.data_in = h.data_in == scsi::SCSI_IOCTL_DATA_IN;

  {
    std::lock_guard<std::mutex> guard(lock);
    // First under the lock, so that admit does not refuse a command for a busy state whose time is
    // over.
    update_timers();
    LoggedCommand entry;
    entry.cdb.assign(c.cdb, c.cdb + h.cdb_length);
    entry.data_in = h.data_in;
    entry.data_length = h.data_transfer_length;
    // The data of WRITE(10) is left out unless asked for, since it would make each entry as large
    // as the transfer.
    if (!c.data_in && c.data_length > 0 && (c.cdb[0] != mmc::op::kWrite10 || log_write_data))
      entry.data_out.assign(c.data, c.data + c.data_length);

    const CommandRow* row = nullptr;
    if (admit(*this, c, h, row)) row->handler(*this, c);

    entry.sent = c.send_error == 0;
    entry.status = c.status;
    entry.sense_key = c.sense.key;
    entry.asc = c.sense.asc;
    entry.ascq = c.sense.ascq;
    log.push_back(std::move(entry));
    // The oldest entry goes once the limit is passed, so the log keeps the latest commands.
    if (log.size() > kLogLimit) log.pop_front();
  }
  // Slept after the lock is released, so other threads can use the writer meanwhile. A failed send
  // waits too.
  if (c.delay_ms > 0) clock.sleep(c.delay_ms);
  if (c.send_error != 0) return c.send_error;

  namespace fixed = mmc::sense::fixed;
  std::uint8_t sense_bytes[fixed::kSize] = {};
  std::size_t sense_size = 0;
  if (c.status == scsi::kStatusCheckCondition) {
    sense_bytes[fixed::kResponseCode] = fixed::kCurrentErrors;
    sense_bytes[fixed::kKey] = c.sense.key;
    // Counts the bytes after this one: for 18 bytes with the field at byte 7, 18 - 8 = 10.
    sense_bytes[fixed::kAdditionalLength] = fixed::kSize - (fixed::kAdditionalLength + 1);
    sense_bytes[fixed::kAsc] = c.sense.asc;
    sense_bytes[fixed::kAscq] = c.sense.ascq;
    if (c.sense.progress) {
      // The progress bytes mean something only with this valid bit set.
      sense_bytes[fixed::kKeySpecific] = fixed::kSksv;
      put_be16(sense_bytes + fixed::kProgress, *c.sense.progress);
    }
    sense_size = sizeof sense_bytes;
  }
  // A read reports what reply copied. A write counts as moved whole when the status is good and
  // not at all otherwise.
  std::uint32_t moved = c.data_in ? c.transferred : (c.status == 0 ? c.data_length : 0);
  scsi::complete_request(request, h, c.status,
                         std::span<const std::uint8_t>(sense_bytes, sense_size), moved);
  return 0;
}

// --- Public members.

VirtualWriter::VirtualWriter(const VirtualWriterConfig& config, Clock& clock)
    : impl_(std::make_unique<VirtualWriterImpl>(config, clock)) {}
VirtualWriter::~VirtualWriter() = default;

void attach_device_path(VirtualWriter& writer, const std::string& path) {
  std::lock_guard<std::mutex> guard(writer.impl_->lock);
  writer.impl_->path = path;
}

std::string VirtualWriter::device_path() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->path;
}

DWORD VirtualWriter::execute(std::span<std::uint8_t> request) {
  return impl_->execute(request);
}

// The reported limit can differ from the one admit enforces. A configured report of 0 plays an
// adapter that does not tell its limit: the call fails and bytes is left alone.
DWORD VirtualWriter::max_transfer(std::uint32_t& bytes) const {
  const VirtualWriterConfig& c = impl_->config;
  const std::uint32_t reported =
      c.reported_transfer.value_or(c.max_transfer != 0 ? c.max_transfer : kNoTransferLimit);
  if (reported == 0) return ERROR_NOT_SUPPORTED;
  bytes = reported;
  return 0;
}

namespace {
// Gives exactly n characters, as INQUIRY's fixed fields have: "ABC" at 8 gets five spaces, and a
// longer text is cut.
std::string padded(const std::string& s, std::size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}
}  // namespace

std::string VirtualWriter::vendor() const {
  return padded(impl_->config.vendor, 8);
}
std::string VirtualWriter::product() const {
  return padded(impl_->config.product, 16);
}
std::string VirtualWriter::revision() const {
  return padded(impl_->config.revision, 4);
}

std::string VirtualWriter::configuration_error() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->disc_error_text;
}

bool VirtualWriter::present() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->present;
}

DWORD VirtualWriter::acquire_handle(bool exclusive) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (!impl_->present) return ERROR_FILE_NOT_FOUND;
  if (exclusive) {
    // One job at a time, as a real drive opened for a job is held: queries
    // still open beside it.
    if (impl_->open_exclusive) return ERROR_BUSY;
    // A disc file that cannot be opened holds no disc to guard; the job
    // meets that on its own.
    if (!impl_->disc.path().empty() && impl_->job_lock.acquire(impl_->disc.path()) == ERROR_BUSY)
      return ERROR_BUSY;
    // Set after the disc file's lock is won, so a refusal above leaves neither the flag nor the
    // count changed.
    impl_->open_exclusive = true;
  }
  ++impl_->open_handles;
  return 0;
}

// The caller must pass the same exclusive value it acquired with, or the job's lock stays held or
// is dropped too soon.
void VirtualWriter::release_handle(bool exclusive) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (impl_->open_handles > 0) --impl_->open_handles;
  // A prevention ends with the job's handle, or with the last handle, as a
  // drive's ends when its host lets go of it: no program that has gone can
  // leave the tray locked.
  if (exclusive || impl_->open_handles == 0) impl_->set_removal_prevented(false);
  if (exclusive) {
    impl_->open_exclusive = false;
    impl_->job_lock.release();
  }
}

bool VirtualWriter::held_by_job() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // The writer's own flag comes first, as it holds even for a disc without a file; the mark on the
  // file tells of jobs in other processes.
  if (impl_->open_exclusive) return true;
  return !impl_->disc.path().empty() && DiscFileLock::marked_held(impl_->disc.path());
}

bool VirtualWriterImpl::removal_blocked() const {
  if (removal_prevented) return true;
  // The mark is asked only while this writer does not hold the file's lock: while it does, no
  // other holder can exist. Takes no lock itself, so the caller must hold it.
  return !job_lock.held() && !disc.path().empty() && DiscFileLock::marked_prevented(disc.path());
}

void VirtualWriter::add_fault(const Fault& fault) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->faults.push_back(fault);
}

void VirtualWriter::fail_not_ready(std::uint32_t count, std::optional<std::uint8_t> opcode) {
  Fault f;
  f.kind = Fault::Kind::kNotReady;
  f.opcode = opcode;
  f.count = count;
  f.sense_key = sense::kNotReady;
  f.asc = sense::code::kBecomingReady.asc;
  f.ascq = sense::code::kBecomingReady.ascq;
  // A count of 0 adds nothing, because a stored 0 would mean a fault without end.
  if (count > 0) add_fault(f);
}

// Unlike in fail_not_ready, a count of 0 here gives a fault that lasts until clear_faults.
void VirtualWriter::fail_command(std::uint8_t opcode, std::uint8_t key, std::uint8_t asc,
                                 std::uint8_t ascq, std::uint32_t count,
                                 std::optional<std::uint32_t> lba) {
  Fault f;
  f.kind = Fault::Kind::kCheckCondition;
  f.opcode = opcode;
  f.lba = lba;
  f.count = count;
  f.sense_key = key;
  f.asc = asc;
  f.ascq = ascq;
  add_fault(f);
}

void VirtualWriter::fail_send(DWORD win32_error, std::uint32_t count,
                              std::optional<std::uint8_t> opcode) {
  Fault f;
  f.kind = Fault::Kind::kSendFailure;
  f.opcode = opcode;
  f.count = count;
  f.win32_error = win32_error;
  add_fault(f);
}

void VirtualWriter::open_tray_at(std::uint8_t opcode, std::uint32_t count) {
  Fault f;
  f.kind = Fault::Kind::kOpenTray;
  f.opcode = opcode;
  // The fault lets count - 1 such commands pass and opens the tray at the next: 3 gives an after
  // of 2, so the third opens it. Both 0 and 1 mean the very next one.
  f.after = count > 0 ? count - 1 : 0;
  add_fault(f);
}

void VirtualWriter::set_present(bool present) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->present = present;
}

// Lasts until clear_faults or a change of medium.
void VirtualWriter::fill_disc() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->capacity_limit = impl_->disc.record().recorded;
}

// Also brings back a drive set absent and lifts a full disc's limit. The tray, the disc and a busy
// state stay as they are.
void VirtualWriter::clear_faults() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->faults.clear();
  impl_->replies.clear();
  impl_->present = true;
  impl_->capacity_limit.reset();
}

void VirtualWriter::set_reply(std::uint8_t opcode, std::vector<std::uint8_t> reply,
                              std::optional<std::uint8_t> page, std::uint32_t count) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // Appended, so an earlier reply for the same command goes on winning until its count runs out;
  // one with a count of 0 stays until clear_faults.
  impl_->replies.push_back({opcode, page, std::move(reply), count});
}

std::vector<LoggedCommand> VirtualWriter::command_log() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return {impl_->log.begin(), impl_->log.end()};
}

void VirtualWriter::clear_command_log() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->log.clear();
}

void VirtualWriter::log_write_data(bool on) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->log_write_data = on;
}

void VirtualWriter::open_tray() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->open_tray();
}

void VirtualWriter::close_tray() {
  std::lock_guard<std::mutex> guard(impl_->lock);
  if (!impl_->tray_open) return;
  impl_->tray_open = false;
  impl_->media_event_pending = true;
  impl_->remember_tray();
  // An empty drive has nothing to load, so it is not made busy and raises no unit attention.
  if (impl_->disc.record().medium != Medium::kNone) {
    impl_->start_busy(BusyKind::kBecomingReady, kLoadMs);
    if (impl_->config.unit_attention) impl_->unit_attention_pending = true;
  }
}

bool VirtualWriter::tray_open() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->tray_open;
}

HRESULT VirtualWriter::change_medium(Medium medium, const std::string& disc_path,
                                     std::optional<DiscState> state,
                                     std::optional<std::uint32_t> recorded) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  DWORD error = 0;
  // The busy state belonged to the former disc, and medium_changed would leave it running.
  impl_->busy_kind = BusyKind::kNone;
  impl_->set_medium(medium, disc_path, state, recorded, error);
  return HRESULT_FROM_WIN32(error);
}

Medium VirtualWriter::medium() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->disc.record().medium;
}

DiscState VirtualWriter::disc_state() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->disc.record().state;
}

std::uint32_t VirtualWriter::recorded_sectors() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->disc.record().recorded;
}

bool VirtualWriter::read_sectors(std::uint32_t lba, std::uint32_t count,
                                 std::vector<std::uint8_t>& out) const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // Sized and zeroed before the read, so out has its full length even when the read fails.
  out.assign(static_cast<std::size_t>(count) * kSectorSize, 0);
  return impl_->disc.read(lba, count, out.data()) == 0;
}

std::size_t VirtualWriter::held_bytes() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->disc.memory_bytes();
}

bool VirtualWriter::busy() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  // Without this a caller that only polls would wait for ever, as a busy state ends only when the
  // timers are looked at. It may save the disc's record, although the method is const.
  impl_->update_timers();
  return impl_->busy_kind != BusyKind::kNone ||
         impl_->disc.record().format == FormatState::kInProgress;
}

bool VirtualWriter::test_write_mode() const {
  std::lock_guard<std::mutex> guard(impl_->lock);
  return impl_->test_mode();
}

// --- A set of writers.

VirtualWriterSet::VirtualWriterSet(Clock& clock) : clock_(clock) {}

std::shared_ptr<VirtualWriterSet> VirtualWriterSet::from_environment(Clock& clock) {
  auto set = std::make_shared<VirtualWriterSet>(clock);
  // The drives are not made here but at the first query, through ensure_environment_locked.
  set->environment_read_ = false;
  return set;
}

void VirtualWriterSet::add_locked(const VirtualWriterConfig& config) const {
  auto writer = std::make_shared<VirtualWriter>(config, clock_);
  // The number is the writer's place in the list, starting at 0. Writers leave the list only all
  // together, so two in it never share a path.
  attach_device_path(*writer, devices::kVirtualPathPrefix + std::to_string(writers_.size()));
  writers_.push_back(std::move(writer));
}

bool VirtualWriterSet::load_environment_locked(std::string& error) const {
  // Set before the outcome is known, so a failed read is not tried again at each query.
  environment_read_ = true;
  writers_.clear();
  const std::optional<std::string> text = text::environment_text("VIZBURN_VIRTUAL_DRIVES");
  std::vector<VirtualWriterConfig> configs;
  if (!parse_virtual_drives(text.value_or(""), configs, error)) return false;
  for (const VirtualWriterConfig& c : configs) {
    add_locked(c);
    // A disc that cannot be kept would leave the drive empty, and a job
    // waiting for a disc for ever.
    if (std::string problem = writers_.back()->configuration_error(); !problem.empty()) {
      // Composed before the list is cleared, since the drive's number comes from its size. One bad
      // disc removes all the drives, so a partly loaded set is never left behind.
      error =
          "VIZBURN_VIRTUAL_DRIVES drive " + std::to_string(writers_.size() - 1) + ": " + problem;
      writers_.clear();
      return false;
    }
  }
  return true;
}

void VirtualWriterSet::ensure_environment_locked() const {
  if (!environment_read_) load_environment_locked(environment_error_);
}

std::shared_ptr<VirtualWriter> VirtualWriterSet::add(const VirtualWriterConfig& config) {
  std::lock_guard<std::mutex> guard(lock_);
  // Without this the next query would read the environment, and that clears the list along with
  // the writer added here.
  environment_read_ = true;
  add_locked(config);
  return writers_.back();
}

std::shared_ptr<VirtualWriter> VirtualWriterSet::find(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  ensure_environment_locked();
  // device_path takes the writer's lock while the set's is held; code holding a writer's lock must
  // not call into the set.
  for (const auto& w : writers_)
    if (w->device_path() == path) return w;
  return nullptr;
}

std::vector<std::shared_ptr<VirtualWriter>> VirtualWriterSet::writers() const {
  std::lock_guard<std::mutex> guard(lock_);
  ensure_environment_locked();
  return writers_;
}

void VirtualWriterSet::remove_all() {
  std::lock_guard<std::mutex> guard(lock_);
  // Keeps the environment's drives from coming back at the next query. A writer a caller still
  // holds lives on, but can no longer be found.
  environment_read_ = true;
  writers_.clear();
}

// Reads anew even when the environment was read before, replacing the present writers, and keeps
// the outcome so that configuration_error agrees with it.
bool VirtualWriterSet::load_from_environment(std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  bool ok = load_environment_locked(error);
  environment_error_ = ok ? std::string() : error;
  return ok;
}

std::vector<std::shared_ptr<devices::VirtualDevice>> VirtualWriterSet::virtual_devices() const {
  std::vector<std::shared_ptr<devices::VirtualDevice>> out;
  // writers() returns a copy, so moving from its elements leaves the set's own list whole.
  for (auto& w : writers()) out.push_back(std::move(w));
  return out;
}

std::string VirtualWriterSet::configuration_error() const {
  std::lock_guard<std::mutex> guard(lock_);
  ensure_environment_locked();
  return environment_error_;
}

}  // namespace viz::vdrive
