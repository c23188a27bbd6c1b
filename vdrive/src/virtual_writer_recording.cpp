// The virtual writer's commands that move the tray, set the speed and record:
// START STOP UNIT, SET CD SPEED, RESERVE TRACK, WRITE(10), READ(10),
// SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, FORMAT UNIT and BLANK.
#include <algorithm>

#include "platform/threads.h"
#include "virtual_writer_impl.h"

namespace viz::vdrive {
namespace {

// 1x in whole kB/s, used to turn the configured record factor into a pace. BD is rounded up here,
// so a factor of 4 gives 17984 and not the 17980 of the speed list.
constexpr std::uint32_t kCdOneX = 176;
constexpr std::uint32_t kDvdOneX = 1385;
constexpr std::uint32_t kBdOneX = 4496;

// This helper and the three below return nothing, so a handler can report the error and leave in
// one statement.
void invalid_field(Command& c) {
  c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInCdb);
}
void invalid_address(Command& c) {
  c.check(sense::kIllegalRequest, sense::code::kInvalidAddressForWrite);
}
void out_of_range(Command& c) {
  c.check(sense::kIllegalRequest, sense::code::kLbaOutOfRange);
}
void cannot_write(Command& c) {
  c.check(sense::kIllegalRequest, sense::code::kCannotWriteIncompatibleFormat);
}

// Closes the open track of a sequential disc, padding a reservation with
// zeros as drives do. False when nothing was open.
bool close_open_track(VirtualWriterImpl& u, DiscRecord& r, bool simulated, Command& c) {
  // The open track runs from track_start up to recorded. A reservation counts as open even before
  // its first sector is written.
  if (r.reserved == 0 && r.recorded == r.track_start) return false;
  if (r.reserved != 0) {
    std::uint32_t end = r.track_start + r.reserved;
    if (r.recorded < end) {
      // With track_start 0, 1000 sectors reserved and 900 written, this writes 100 zero sectors
      // from 900. A simulated close only moves recorded.
      if (!simulated && u.disc.write_zeros(r.recorded, end - r.recorded) != 0) {
        c.check(sense::kMediumError, sense::code::kWriteError);
        // True although the track was not closed: there was one open, and the error is in
        // c.status. Callers must check the status before they build on the result.
        return true;
      }
      r.recorded = end;
    }
  }
  // sessions counts closed sessions, so a track closed now belongs to the next one: with one
  // session closed it gets number 2.
  r.tracks.push_back({r.track_start, r.recorded - r.track_start, r.sessions + 1});
  // The next track begins where this one ended, which leaves the record with nothing open. The
  // session itself stays open until a caller counts it in sessions.
  r.track_start = r.recorded;
  r.reserved = 0;
  r.session_open = true;
  return true;
}

constexpr std::uint32_t kEccBlockSectors = 16;

// DVD-R and DVD-RW sequential recording in the disc-at-once write type.
bool disc_at_once(const VirtualWriterImpl& u) {
  // The write type is the low four bits of byte 2 of the write parameters page. The same value on
  // a CD or a DVD+R does not count here.
  const Medium m = u.disc.record().medium;
  return (m == Medium::kDvdR || m == Medium::kDvdRw) && (u.write_page[2] & 0x0F) == 2;
}

}  // namespace

void handle_start_stop_unit(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::start_stop_unit_cdb;
  const std::uint8_t b4 = c.cdb[kFlags];
  // Without LoEj the command leaves the tray alone and succeeds, whatever the Start bit says.
  if ((b4 & kLoEjBit) == 0) return;  // spindle only
  if ((b4 & kStartBit) == 0) {
    if (!u.config.can_eject) return invalid_field(c);
    // Ejecting an open tray succeeds, even while removal is prevented, because this test comes
    // first.
    if (u.tray_open) return;
    if (u.removal_blocked()) {
      return c.check(sense::kIllegalRequest, sense::code::kMediumRemovalPrevented);
    }
    u.tray_open = true;
    // A test write belongs to the disc that was in the drive, so its state ends with the eject.
    u.simulation.reset();
    u.media_event_pending = true;
    u.remember_tray();
    return;
  }
  if (!u.tray_open) return;
  if (u.config.mechanism != 1) return invalid_field(c);  // only a tray pulls itself in
  u.tray_open = false;
  u.media_event_pending = true;
  u.remember_tray();
  // An empty tray closes without a loading time and without a unit attention.
  if (u.disc.record().medium != Medium::kNone) {
    u.start_busy(BusyKind::kBecomingReady, kLoadMs);
    if (u.config.unit_attention) u.unit_attention_pending = true;
  }
}

void handle_prevent_allow(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::prevent_allow_medium_removal_cdb;
  u.set_removal_prevented((c.cdb[kPrevent] & kPreventMask) != 0);
}

// Stores the rate the drive settles on, not the one asked for. With the DVD-R rates, a request of
// 12000 gives 11080, 3000 is below them all and gives the lowest, 5540, and FFFFh gives 22160.
void handle_set_cd_speed(VirtualWriterImpl& u, Command& c) {
  const std::uint16_t requested = get_be16(c.cdb + mmc::set_cd_speed_cdb::kWriteSpeed);
  std::vector<SpeedDescriptor> list = u.speeds();
  u.rotation =
      c.cdb[mmc::set_cd_speed_cdb::kRotationControl] & mmc::set_cd_speed_cdb::kRotationMask;
  if (list.empty()) {
    // Without a list there is nothing to round to: the request is kept as it is, except that FFFFh
    // is stored as 0.
    u.write_speed = requested == 0xFFFF ? 0 : requested;
    return;
  }
  // Drives round a speed they cannot do down to one they can.
  std::uint16_t best = 0, lowest = 0xFFFF;
  for (const SpeedDescriptor& s : list) {
    lowest = std::min(lowest, s.kbps);
    if (s.kbps <= requested) best = std::max(best, s.kbps);
  }
  u.write_speed = best != 0 ? best : lowest;
}

void handle_reserve_track(VirtualWriterImpl& u, Command& c) {
  if ((c.cdb[mmc::reserve_track_cdb::kFlags] & 0x01) != 0) return invalid_field(c);  // ARSV
  const std::uint32_t size = get_be32(c.cdb + mmc::reserve_track_cdb::kReservationSize);
  const MediumModel& m = u.medium();
  if (m.layout == Layout::kReadOnly) return cannot_write(c);
  // Overwritable media have nothing to reserve; drives accept the command.
  if (m.layout == Layout::kRandom) return;
  const bool simulated = u.test_mode();
  DiscRecord& r = u.target_record();
  if (r.state == DiscState::kComplete) return invalid_address(c);
  // A track can be reserved only while nothing is open. After a first write or an earlier
  // reservation, the open track has to be closed first.
  if (r.reserved != 0 || r.recorded != r.track_start)
    return c.check(sense::kIllegalRequest, sense::code::kCommandSequenceError);
  const std::uint32_t cap = u.capacity();
  // The order matters: cap - track_start is unsigned and would wrap if the start lay past the
  // capacity. With 104 sectors left, a size of 200 is refused. Zero is refused because reserved ==
  // 0 means no reservation.
  if (size == 0 || r.track_start > cap || size > cap - r.track_start) return invalid_field(c);
  r.reserved = size;
  r.session_open = true;
  if (!simulated) u.disc.save_record();
}

void handle_write10(VirtualWriterImpl& u, Command& c) {
  const std::uint32_t lba = get_be32(c.cdb + mmc::write10_cdb::kLba);
  const std::uint32_t count = get_be16(c.cdb + mmc::write10_cdb::kTransferLength);
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kSectorSize;
  // A buffer too short for the CDB's count fails the send itself with a Windows error; no sense
  // data is set.
  if (c.data_length < bytes) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return;
  }
  // A zero length write succeeds before the medium is looked at, so it passes on a read-only disc
  // too.
  if (count == 0) return;
  const MediumModel& m = u.medium();
  if (m.layout == Layout::kReadOnly) return cannot_write(c);
  const bool simulated = u.test_mode();
  DiscRecord& r = u.target_record();
  // 64 bits, so that an address near FFFFFFFFh plus the count cannot wrap to a small number and
  // pass the limit checks.
  const std::uint64_t end = static_cast<std::uint64_t>(lba) + count;
  if (m.layout == Layout::kRandom) {
    if (r.format == FormatState::kNone) return cannot_write(c);
    if (end > u.capacity()) return out_of_range(c);
  } else {
    if (r.state == DiscState::kComplete) return invalid_address(c);
    // Disc-at-once recording needs its track reserved first.
    if (disc_at_once(u) && r.reserved == 0)
      return c.check(sense::kIllegalRequest, sense::code::kCommandSequenceError);
    // Sequential media take data only at the next free sector; a gap or a rewrite is refused.
    if (lba != r.recorded) return invalid_address(c);
    // A reservation is the limit, not the disc: with track_start 0, 1000 reserved and 990 written,
    // a write of 16 ends at 1006 and is out of range.
    const std::uint64_t limit =
        r.reserved != 0 ? std::uint64_t{r.track_start} + r.reserved : u.capacity();
    if (end > limit) return out_of_range(c);
  }
  // The record changes only after the write was accepted, so a failed one leaves the next writable
  // address where it was.
  if (!simulated && u.disc.write(lba, c.data, count) != 0)
    return c.check(sense::kMediumError, sense::code::kWriteError);
  // Must be read before the two lines below set session_open or leave the blank state; otherwise
  // no write would count as the first. After a reservation it is false, as the record was saved
  // then.
  const bool first = !r.session_open && r.state == DiscState::kBlank;
  // Rewriting low sectors of a random access disc must not lower the mark.
  r.recorded = std::max(r.recorded, static_cast<std::uint32_t>(end));
  if (m.layout == Layout::kSequential) r.session_open = true;
  if (m.layout == Layout::kRandom && r.state == DiscState::kBlank) r.state = DiscState::kAppendable;
  // Later writes do not save the record; SYNCHRONIZE CACHE and the close commands do.
  if (first && !simulated) u.disc.save_record();
  c.transferred = static_cast<std::uint32_t>(bytes);

  // A fixed record speed wins over a factor. With both 0 the write is not delayed.
  std::uint32_t kbps = u.config.record_speed;
  if (kbps == 0 && u.config.record_factor != 0)
    kbps = u.config.record_factor * (m.bd ? kBdOneX : m.dvd ? kDvdOneX : kCdOneX);
  if (kbps != 0) {
    // kB/s are bytes per millisecond.
    const std::uint64_t due = bytes + u.pace_carry;
    // The remainder is carried, so that short writes keep the exact average pace. At 1385 kB/s,
    // 32768 bytes take 23 ms and leave 913 bytes; the next 32768 make 33681, which take 24 ms and
    // leave 441.
    c.delay_ms = static_cast<std::uint32_t>(due / kbps);
    u.pace_carry = due % kbps;
  }
}

void handle_read10(VirtualWriterImpl& u, Command& c) {
  const std::uint32_t lba = get_be32(c.cdb + mmc::read10_cdb::kLba);
  const std::uint32_t count = get_be16(c.cdb + mmc::read10_cdb::kTransferLength);
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * kSectorSize;
  if (c.data_length < bytes) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return;
  }
  if (count == 0) return;
  // A random access disc can be read up to its capacity, written or not; other discs only up to
  // what is recorded. This uses the disc's own record, not target_record().
  const std::uint64_t readable =
      u.medium().layout == Layout::kRandom ? u.capacity() : u.disc.record().recorded;
  if (static_cast<std::uint64_t>(lba) + count > readable) return out_of_range(c);
  if (u.disc.read(lba, count, c.data) != 0)
    return c.check(sense::kMediumError, sense::code::kUnrecoveredReadError);
  c.transferred = static_cast<std::uint32_t>(bytes);
}

void handle_synchronize_cache(VirtualWriterImpl& u, Command& c) {
  const bool immediate =
      (c.cdb[mmc::synchronize_cache10_cdb::kFlags] & mmc::synchronize_cache10_cdb::kImmedBit) != 0;
  // The write cache empties first; a write it failed is this command's.
  if (u.disc.flush() != 0) return c.check(sense::kMediumError, sense::code::kWriteError);
  std::uint32_t busy_ms = kSyncCacheMs;
  if (disc_at_once(u)) {
    // Disc-at-once: once the reserved track is written up to its last ECC
    // block, flushing the cache pads that block and closes the disc.
    const bool simulated = u.test_mode();
    DiscRecord& r = u.target_record();
    const std::uint32_t written = r.recorded - r.track_start;
    // Rounds up to whole ECC blocks: 100 sectors written give 7 blocks, 112 sectors, so a track
    // reserved with 112 is finished now. After only 90 sectors the result is 96 and the track
    // stays open.
    const std::uint32_t blocks = (written + kEccBlockSectors - 1) / kEccBlockSectors;
    if (r.reserved != 0 && written > 0 && blocks * kEccBlockSectors == r.reserved) {
      if (!close_open_track(u, r, simulated, c)) return;
      // close_open_track also returns true when its padding failed; the disc must not be marked
      // complete then.
      if (c.status != 0) return;
      // Counted only after the track was closed, since that step numbers the track sessions + 1.
      r.sessions += 1;
      r.session_open = false;
      r.state = DiscState::kComplete;
      busy_ms = kFinalizeMs;
      if (simulated) u.simulation.reset();
    }
  }
  u.disc.save_record();
  if (immediate) u.start_busy(BusyKind::kLongWrite, busy_ms);
}

void handle_close_track_session(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::close_track_session_cdb;
  const bool immediate = (c.cdb[kImmed] & kImmedBit) != 0;
  const std::uint8_t function = c.cdb[kFunction] & kFunctionMask;
  const MediumModel& m = u.medium();
  const Medium medium = u.disc.record().medium;
  const bool plus_r = medium == Medium::kDvdPlusR || medium == Medium::kDvdPlusRDl;
  const bool bd_r = medium == Medium::kBdR;
  // 1 closes the track and 2 the session on any writable disc. The finalizing functions are
  // accepted only for DVD+R and BD-R, each with its own code.
  if (function != 1 && function != 2 && !(function == kCloseSessionFinalize && plus_r) &&
      !(function == kFinalizeDisc && bd_r))
    return invalid_field(c);
  if (m.layout == Layout::kReadOnly) return cannot_write(c);
  // Cached data is written first, so that an earlier failed write is reported here and the record
  // never shows its track as closed.
  if (u.disc.flush() != 0) return c.check(sense::kMediumError, sense::code::kWriteError);
  if (m.layout == Layout::kRandom) {
    // Closing a DVD+RW lets its background format finish soon.
    DiscRecord& r = u.disc.record();
    if (medium == Medium::kDvdPlusRw && r.format == FormatState::kInProgress) {
      // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
      std::uint32_t elapsed = u.clock.tick_count() - u.format_start;
      std::uint32_t soon = u.scaled(kFormatAfterCloseMs);
      // Shortens the format, never lengthens it. With format_ms 60000, 10000 elapsed and soon
      // 5000, the 50000 left become 5000, so format_ms is 15000. The min stops the subtraction
      // from wrapping once the time has run out.
      if (u.format_ms - std::min(elapsed, u.format_ms) > soon) u.format_ms = elapsed + soon;
    }
    if (immediate) u.start_busy(BusyKind::kOperation, kCloseTrackMs);
    return;
  }
  const bool simulated = u.test_mode();
  DiscRecord& r = u.target_record();
  if (r.state == DiscState::kComplete) return invalid_address(c);
  std::uint32_t busy_ms = 0;
  if (function == 1) {
    // Closing when no track is open succeeds, changes nothing and gives no busy time.
    if (close_open_track(u, r, simulated, c)) busy_ms = kCloseTrackMs;
  } else {
    bool closed = close_open_track(u, r, simulated, c);
    if (c.status != 0) return;
    // Tracks closed earlier leave session_open set, so their session can still be closed. With
    // neither, no empty session is counted.
    if (closed || r.session_open) {
      // The top two bits of byte 3: C0h gives 3 and leaves a CD appendable, 00h gives 0 and
      // completes it. DVD+R and BD-R ignore this field and go by the close function.
      const std::uint8_t multisession = u.write_page[3] >> 6;
      const std::uint8_t write_type = u.write_page[2] & 0x0F;
      bool finalize;
      if (plus_r) {
        finalize = function == kCloseSessionFinalize;
      } else if (bd_r) {
        finalize = function == kFinalizeDisc;
      } else if (m.dvd) {
        finalize = write_type == 2 || multisession == 0;  // a disc-at-once session ends the disc
      } else {
        finalize = multisession == 0;
      }
      r.sessions += 1;
      r.session_open = false;
      r.state = finalize ? DiscState::kComplete : DiscState::kAppendable;
      busy_ms = finalize ? kFinalizeMs : kCloseSessionMs;
    }
  }
  // Reached with an error when padding failed while closing a track; the record is not saved then.
  if (c.status != 0) return;
  if (simulated) {
    // The simulated session is over; the disc was never touched.
    if (function != 1) u.simulation.reset();
  } else {
    u.disc.save_record();
  }
  if (immediate && busy_ms != 0) u.start_busy(BusyKind::kOperation, busy_ms);
}

// A BD-RE format: the disc is gone at once; with IMMED the unit answers and
// stays NOT READY (04/04, with its progress) until it has done.
void format_bd_re(VirtualWriterImpl& u, Command& c, bool immediate) {
  // Erasing comes first: if it fails, the record still describes the old disc.
  if (u.disc.erase() != 0) return c.check(sense::kMediumError, sense::code::kWriteError);
  DiscRecord& r = u.disc.record();
  r = blank_record(Medium::kBdRe);
  r.format = FormatState::kComplete;
  u.simulation.reset();
  if (immediate) {
    r.format = FormatState::kInProgress;
    u.start_busy(BusyKind::kFormatting, kBdFormatMs);
    // The format takes over the busy period's start and length, so both describe the same span of
    // time.
    u.format_start = u.busy_start;
    u.format_ms = u.busy_ms;
  }
  u.disc.save_record();
}

void handle_format_unit(VirtualWriterImpl& u, Command& c) {
  using namespace mmc::format_unit_cdb;
  namespace list = mmc::format_unit_list;
  if ((c.cdb[kFlags] & kFmtDataBit) == 0 || (c.cdb[kFlags] & kFormatCodeMask) != 1)
    return invalid_field(c);
  if (c.data_length < list::kBytes) {
    c.send_error = ERROR_INVALID_PARAMETER;
    return;
  }
  const std::uint8_t* d = c.data;
  const std::uint32_t blocks = get_be32(d + list::kBlocks);
  // The type is in the upper six bits; the shift drops the two below: 98h gives 26h.
  const std::uint8_t type = d[list::kFormatType] >> 2;
  const Medium medium = u.disc.record().medium;
  // Exactly one 8-byte descriptor is accepted. The block count is only checked, with FFFFFFFFh
  // always allowed; any accepted value formats the whole disc.
  if (get_be16(d + list::kDescriptorLength) != 8 || (blocks != 0xFFFFFFFF && blocks > u.capacity()))
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
  if (medium == Medium::kBdRe) {
    if (type != list::kTypeFull && type != list::kTypeBdReSpare && type != list::kTypeBdReNoSpare)
      return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
    return format_bd_re(u, c, (d[list::kOptions] & list::kImmedBit) != 0);
  }
  if (medium != Medium::kDvdPlusRw || type != list::kTypePlusRwFull)
    return c.check(sense::kIllegalRequest, sense::code::kInvalidFieldInParameterList);
  // A full format of a DVD+RW: the drive answers at once, stays ready and
  // formats in the background; what the disc held is gone.
  if (u.disc.erase() != 0) return c.check(sense::kMediumError, sense::code::kWriteError);
  DiscRecord& r = u.disc.record();
  r = blank_record(Medium::kDvdPlusRw);
  r.format = FormatState::kInProgress;
  // The format is tracked by its own start and length, not by start_busy. Writes are accepted
  // meanwhile, since handle_write10 refuses only FormatState::kNone.
  u.format_start = u.clock.tick_count();
  u.format_ms = u.scaled(kBackgroundFormatMs);
  u.simulation.reset();
  u.disc.save_record();
}

void handle_blank(VirtualWriterImpl& u, Command& c) {
  const bool immediate = (c.cdb[mmc::blank_cdb::kFlags] & mmc::blank_cdb::kImmedBit) != 0;
  const std::uint8_t type = c.cdb[mmc::blank_cdb::kFlags] & mmc::blank_cdb::kTypeMask;
  // 0 is a full blank and 1 a minimal one.
  if (type > 1) return invalid_field(c);
  const Medium medium = u.disc.record().medium;
  if (medium != Medium::kCdRw && medium != Medium::kDvdRw && medium != Medium::kDvdRwRo)
    return c.check(sense::kIllegalRequest, sense::code::kIncompatibleMedium);
  // Both types erase the whole disc; the type only chooses how long the unit is busy afterwards.
  if (u.disc.erase() != 0) return c.check(sense::kMediumError, sense::code::kWriteError);
  // Blanking a restricted overwrite DVD-RW returns it to sequential recording.
  u.disc.record() = blank_record(medium == Medium::kDvdRwRo ? Medium::kDvdRw : medium);
  u.simulation.reset();
  u.disc.save_record();
  if (immediate) u.start_busy(BusyKind::kOperation, type == 0 ? kFullBlankMs : kMinimalBlankMs);
}

}  // namespace viz::vdrive
