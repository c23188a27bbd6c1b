// Preparing a disc for recording, writing it buffer by buffer, closing it,
// formatting and blanking.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/check.h"
#include "drive/disc_types.h"
#include "media_rules.h"
#include "state.h"

namespace viz::drive {

static_assert(kWriteDataOffset == kReqData);

namespace {

// FORMAT UNIT format code 001b, with the parameter list below.
constexpr std::uint8_t kFormatCodeDefault = 0x01;
constexpr std::uint32_t kNotReadyPauseMs = 1;

// FORMAT UNIT parameter list: a DVD+RW full format over the whole disc.
constexpr std::uint8_t kPlusRwFormatList[12] = {
    0x00,                    // format list header, reserved
    0xA0,                    // FOV and DCRT, IMMED clear
    0x00, 0x08,              // format descriptor length
    0xFF, 0xFF, 0xFF, 0xFF,  // number of blocks: all the disc holds
    0x98,                    // format type 26h in bits 7-2
    0x00, 0x00, 0x00,        // type-dependent parameter
};

// Send failures with which a host adapter refuses a transfer larger than it
// takes, before the drive sees it: an invalid request (Windows' port
// driver), a failed mapping of the buffer (Linux's SG_IO: EINVAL, EIO,
// ENOMEM), an I/O error of the adapter. A device that went, a time-out or a
// refused handle is no question of size; a drive's answer never is one.
constexpr DWORD kTooLargeErrors[] = {
    ERROR_INVALID_PARAMETER,
    ERROR_IO_DEVICE,
    ERROR_NOT_ENOUGH_MEMORY,
    ERROR_OUTOFMEMORY,
};

bool refused_as_too_large(HRESULT hr) {
  for (DWORD e : kTooLargeErrors)
    if (hr == HRESULT_FROM_WIN32(e)) return true;
  return false;
}

// The sectors per WRITE(10) that a host adapter taking `bytes` allows:
// whole 16-sector buffers, kMaxWriteSectors at most, one buffer at least.
std::uint32_t sectors_for_transfer(std::uint32_t bytes) {
  const std::uint32_t sectors = std::min(bytes / kSectorSize, kMaxWriteSectors);
  return std::max(sectors / kWriteBufferSectors * kWriteBufferSectors, kWriteBufferSectors);
}

// NOT READY, LOGICAL UNIT NOT READY (2/04/xx): the drive is still busy
// with what it was doing and takes the command once it has done. Other NOT
// READY answers (no disc, an incompatible one) do not change by waiting.
bool still_busy(const Request& r) {
  return r.status() == kStatusCheckCondition &&
         r.sense(mmc::sense::fixed::kKey) == mmc::sense::kNotReady &&
         r.sense(mmc::sense::fixed::kAsc) == mmc::sense::kAscNotReady;
}

// WRITE(10) of `count` sectors from the data area of `write`, sent again
// while the drive is still busy; a cancel request ends it.
HRESULT send_write(DriveState& s, DriveHost& host, Request& write, std::uint32_t lba,
                   std::uint32_t count) {
  while (host.get_stop_level() == StopLevel::kRun) {
    write.init(Direction::kOut, mmc::write10(lba, static_cast<std::uint16_t>(count)),
               count * kSectorSize, /*clear_data=*/false);
    HRESULT hr = send_request(s, "write_dvd_blocks", write);
    if (FAILED(hr)) return hr;
    if (write.status() == kStatusGood) return S_OK;
    if (!still_busy(write)) return command_refused("write_dvd_blocks", write);
    s.clock.sleep(kNotReadyPauseMs);
  }
  return E_ABORT;
}

// An image that does not fit would spend the disc: the room is checked
// before anything changes it. Every disc receives whole 16-sector buffers
// or a reservation rounded up to them, so that is what must fit.
HRESULT check_image_fits(DriveState& s, std::uint32_t profile, std::uint32_t image_sectors) {
  const Result<std::uint8_t> disc = disc_status_good(s, "init_dvd_write");
  if (FAILED(disc.hr)) return disc.hr;
  const Result<FreeRoom> room = disc_free_sectors(s, "init_dvd_write", profile, disc.value);
  if (FAILED(room.hr)) return room.hr;
  const std::uint32_t free_sectors = room.value.sectors;
  if (room.value.no_medium) {
    return fail_with(HRESULT_FROM_WIN32(ERROR_NO_MEDIA_IN_DRIVE),
                     "init_dvd_write: READ FORMAT CAPACITIES found no disc in the drive: it was "
                     "taken out or the tray opened");
  }
  const std::uint64_t needed = (std::uint64_t{image_sectors} + kWriteBufferSectors - 1) /
                               kWriteBufferSectors * kWriteBufferSectors;
  if (needed <= free_sectors) return S_OK;
  // A disc recorded over in place always has room: none reported means the
  // drive could not tell, not that the disc is full.
  if (free_sectors == 0 && overwritable_profile(profile)) {
    return check_failed("init_dvd_write: the drive reports no capacity for the disc");
  }
  char reason[160];
  if (needed == image_sectors) {
    std::snprintf(reason, sizeof reason, "the image needs %u sectors; the disc has %u free",
                  image_sectors, free_sectors);
  } else {
    std::snprintf(reason, sizeof reason,
                  "the image needs %u sectors (%llu as recorded in 16-sector blocks); the disc "
                  "has %u free",
                  image_sectors, static_cast<unsigned long long>(needed), free_sectors);
  }
  return fail_with(HRESULT_FROM_WIN32(ERROR_DISK_FULL), reason);
}

// Whether a BD-RE holds a format: its current/maximum capacity descriptor
// describes formatted media.
Result<bool> bd_re_formatted(DriveState& s) {
  LocalRequest rfc;
  rfc->init(Direction::kIn, mmc::read_format_capacities(kReplyBytes), kReplyBytes);
  HRESULT hr = send_expect_good(s, "init_dvd_write", *rfc);
  if (FAILED(hr)) return {hr};
  return {S_OK, formatted_blocks(rfc->reply()).has_value()};
}

// A BD-RE formatted with the format it offers (bd_re_format), IMMED set:
// the drive answers at once and reports its progress while it formats.
HRESULT format_bd_re(DriveState& s) {
  namespace list = mmc::format_unit_list;
  LocalRequest rfc;
  rfc->init(Direction::kIn, mmc::read_format_capacities(kReplyBytes), kReplyBytes);
  HRESULT hr = send_expect_good(s, "format_disc", *rfc);
  if (FAILED(hr)) return hr;
  std::optional<FormatOffer> offer = bd_re_format(rfc->reply());
  if (!offer) return check_failed("the BD-RE offers no format it can be given (00h, 30h, 31h)");
  LocalRequest format;
  format->init(Direction::kOut, mmc::format_unit(kFormatCodeDefault), list::kBytes);
  std::uint8_t* d = format->data();
  d[list::kOptions] = list::kFovBit | list::kImmedBit;
  put_be16(d + list::kDescriptorLength, 8);
  put_be32(d + list::kBlocks, offer->blocks);
  d[list::kFormatType] = static_cast<std::uint8_t>(offer->type << 2);  // subtype 00b
  put_be24(d + list::kTypeParameter, offer->parameter);
  return send_expect_good(s, "format_disc", *format);
}

}  // namespace

HRESULT DriveLink::format_disc() {
  if (medium_row(s_->active_profile.load()).format == Format::kOffered) return format_bd_re(*s_);
  LocalRequest format;
  format->init(Direction::kOut, mmc::format_unit(kFormatCodeDefault), sizeof kPlusRwFormatList);
  std::memcpy(format->data(), kPlusRwFormatList, sizeof kPlusRwFormatList);
  return send_expect_good(*s_, "format_disc", *format);
}

HRESULT DriveLink::take_for_job() {
  // After a cancel request nothing may change the disc.
  if (host_.get_stop_level() != StopLevel::kRun) return E_ABORT;
  // Held for the job: a second job on this drive is refused before it sends.
  return open_device(true);
}

HRESULT DriveLink::prepare_recording(std::uint32_t image_sectors, bool test_mode,
                                     bool reserve_cd_track) {
  // Larger WRITE(10)s where the host adapter says it takes them; one that
  // cannot tell gets 16 sectors, which every adapter takes.
  std::uint32_t transfer = 0;
  DWORD error = 0;
  s_->write_sectors = s_->device.max_transfer(transfer, error) ? sectors_for_transfer(transfer)
                                                               : kWriteBufferSectors;
  s_->large_write_taken = false;
  const Result<std::uint32_t> active = get_active_profile();
  if (FAILED(active.hr)) return active.hr;
  const std::uint32_t profile = active.value;
  s_->active_profile.store(profile);
  HRESULT hr = S_OK;
  const MediumRow& row = medium_row(profile);
  // A test write that the disc cannot take would be refused only at the
  // write parameters, after a DVD+RW had been formatted: refuse it first,
  // with the refusal's own code.
  if (test_mode && row.test_write == TestWrite::kRefused) {
    return check_failed("test write on a disc that cannot simulate a recording");
  }
  if (row.refused) {
    return check_failed(
        "a BD-R in random recording mode is not recorded here; a blank BD-R in sequential "
        "recording mode is");
  }
  // Discs that cannot be recorded at all are left to the drive to refuse.
  if (disc_type_writeable(row.type)) {
    hr = check_image_fits(*s_, profile, image_sectors);
    if (FAILED(hr)) return hr;
  }
  // From the first command that changes the disc on, nobody opens the tray
  // under the job; close_device lets it go.
  hr = prevent_removal(*s_, "init_dvd_write", true);
  if (FAILED(hr)) return hr;
  // A refused lock is no failure of the job, and not what it reports.
  if (hr == S_FALSE) clear_failed_command();

  if (row.preparation == Preparation::kFormat) {
    hr = format_disc();
    if (FAILED(hr)) return hr;
  }
  if (row.preparation == Preparation::kFormatWhenBlank) {
    // Written once the drive has done; a formatted disc is recorded over
    // from sector 0.
    const Result<bool> formatted = bd_re_formatted(*s_);
    if (FAILED(formatted.hr)) return formatted.hr;
    if (!formatted.value) {
      hr = format_disc();
      if (SUCCEEDED(hr)) hr = wait_drive_idle(true);
      if (FAILED(hr)) return hr;
    }
  }

  // The selected speed holds only for the kind of disc the list was read for.
  std::uint32_t speed = kMaxSpeed;
  {
    std::lock_guard<std::mutex> lists(s_->lists_lock);
    std::int32_t index = s_->current_speed;
    if (index >= 0 && static_cast<std::size_t>(index) < s_->speeds.size() &&
        static_cast<std::int64_t>(profile) == s_->speed_profile) {
      speed = s_->speeds[static_cast<std::size_t>(index)].write_speed;
    }
  }
  hr = set_write_speed(speed);
  if (FAILED(hr)) return hr;
  if (!row.write_parameters) return S_OK;

  LocalRequest page;
  page->init(Direction::kIn,
             mmc::mode_sense10(mmc::mode_sense10_cdb::kPageWriteParameters, kReplyBytes),
             kReplyBytes);
  hr = send_expect_good(*s_, "init_dvd_write", *page);
  if (FAILED(hr)) return hr;

  std::optional<std::size_t> length = set_write_parameters(
      std::span<std::uint8_t>(page->data(), kReplyBytes), page->reply().size(), profile, test_mode);
  if (!length) return check_failed("init_dvd_write: the write parameters page cannot be sent back");
  page->resend_as_out(static_cast<std::uint32_t>(*length));
  page->set_cdb(mmc::mode_select10(static_cast<std::uint16_t>(*length)));
  hr = send_expect_good(*s_, "init_dvd_write", *page);
  if (FAILED(hr)) return hr;

  if (row.reserve == ReserveTrack::kNever ||
      (row.reserve == ReserveTrack::kUnlessDeclined && !reserve_cd_track)) {
    return S_OK;
  }

  std::uint64_t reserve = (std::uint64_t{image_sectors} + 15) & ~std::uint64_t{15};
  if (reserve > 0xFFFFFFFFu) return E_INVALIDARG;
  LocalRequest track;
  track->init(Direction::kOut, mmc::reserve_track(static_cast<std::uint32_t>(reserve)), 0);
  return send_expect_good(*s_, "init_dvd_write", *track);
}

HRESULT DriveLink::write_dvd_blocks(std::uint32_t lba, std::uint32_t sectors) {
  if (sectors > kWriteBufferSectors) return E_INVALIDARG;
  Request write(s_->write_request, kWriteDataBytes);
  // A disc recorded in written parts takes only the filled part; every
  // other one the whole buffer, the zeros behind the image's end included.
  const bool sequential = medium_row(s_->active_profile.load()).sequential;
  return send_write(*s_, host_, write, lba, sequential ? sectors : kWriteBufferSectors);
}

std::uint32_t DriveLink::write_sectors() const {
  return s_->write_sectors;
}

HRESULT DriveLink::write_buffer(std::span<std::uint8_t> request, std::uint32_t lba,
                                std::uint32_t sectors) {
  if (request.size() < kReqData || sectors == 0) return E_INVALIDARG;
  const std::size_t capacity = request.size() - kReqData;
  // Written in whole 16-sector buffers, the zeros behind the image's end
  // included, except on a disc recorded in written parts.
  const bool sequential = medium_row(s_->active_profile.load()).sequential;
  const std::uint32_t count =
      sequential ? sectors
                 : (sectors + kWriteBufferSectors - 1) / kWriteBufferSectors * kWriteBufferSectors;
  if (count > kMaxWriteSectors || std::size_t{count} * kSectorSize > capacity) return E_INVALIDARG;
  if (count <= s_->write_sectors) {
    Request write(request.data(), capacity);
    const HRESULT hr = send_write(*s_, host_, write, lba, count);
    if (SUCCEEDED(hr) || count <= kWriteBufferSectors || s_->large_write_taken) {
      if (SUCCEEDED(hr) && count > kWriteBufferSectors) s_->large_write_taken = true;
      return hr;
    }
    // The first larger WRITE(10): a host adapter that refuses its size
    // gets 16-sector ones from now on, this one's sectors first. Any
    // other failure is the recording's.
    if (!refused_as_too_large(hr)) return hr;
    s_->write_sectors = kWriteBufferSectors;
    clear_failed_command();
  }
  // In 16-sector parts through the write request of the drive's own.
  for (std::uint32_t done = 0; done < sectors; done += kWriteBufferSectors) {
    const std::uint32_t part = std::min(sectors - done, kWriteBufferSectors);
    std::memcpy(s_->write_request + kReqData,
                request.data() + kReqData + std::size_t{done} * kSectorSize,
                std::size_t{sequential ? part : kWriteBufferSectors} * kSectorSize);
    if (HRESULT hr = write_dvd_blocks(lba + done, part); FAILED(hr)) return hr;
  }
  return S_OK;
}

StepResult DriveLink::flush_dvd_cache() {
  LocalRequest sync;
  sync->init(Direction::kOut, mmc::synchronize_cache10(/*immediate=*/true), 0);
  HRESULT hr = send_expect_good(*s_, "flush_dvd_cache", *sync);
  if (FAILED(hr)) return {hr};
  return {wait_drive_idle(true), true};
}

// CLOSE TRACK/SESSION, sent again while the drive is still busy (after a
// cancelled erase it blanks on for minutes), at the pace of the wait for a
// busy drive. A cancel request does not stop it; only the owner's
// destruction does, or a disc that went.
StepResult DriveLink::close_track_session(const char* tag, std::uint8_t function,
                                          std::uint16_t track) {
  while (host_.get_stop_level() != StopLevel::kDestroying) {
    LocalRequest close;
    close->init(Direction::kOut, mmc::close_track_session(function, track), 0);
    HRESULT hr = send_request(*s_, tag, *close);
    if (FAILED(hr)) return {hr};
    if (close->status() == kStatusGood) return {wait_drive_idle(true), true};
    if (!still_busy(*close)) return {command_refused(tag, *close)};
    s_->clock.sleep(kIdlePollMs);
  }
  return {E_ABORT};
}

StepResult DriveLink::close_dvd_track(int track) {
  return close_track_session("close_dvd_track", mmc::close_track_session_cdb::kCloseTrack,
                             static_cast<std::uint16_t>(track));
}

StepResult DriveLink::close_dvd_session(int finalize) {
  const std::uint8_t function = finalize ? medium_row(s_->active_profile.load()).finalize_function
                                         : mmc::close_track_session_cdb::kCloseSession;
  return close_track_session("close_dvd_session", function, 0);
}

// Polled at the pace of the wait for a busy drive; a drive that answers
// CHECK CONDITION is asked again, unless its disc went.
HRESULT DriveLink::wait_format_ready() {
  bool first = true;
  while (host_.get_stop_level() != StopLevel::kDestroying) {
    if (!first) s_->clock.sleep(kIdlePollMs);
    first = false;
    LocalRequest rdi;
    rdi->init(Direction::kIn, mmc::read_disc_information(kReplyBytes), kReplyBytes);
    HRESULT hr = send_request(*s_, "wait_format_ready", *rdi);
    if (FAILED(hr)) return hr;
    if (rdi->status() == kStatusGood) {
      // 2: background format in progress
      if (background_format_status(rdi->reply()) != 2) return S_OK;
    } else if (medium_gone(*rdi)) {
      return disc_gone("wait_format_ready", *rdi);
    } else if (rdi->status() != kStatusCheckCondition) {
      return check_failed("wait_format_ready: READ DISC INFORMATION ended with an unknown status");
    }
  }
  return E_ABORT;
}

HRESULT DriveLink::start_erase() {
  const Result<std::uint32_t> active = get_active_profile();
  if (FAILED(active.hr)) return active.hr;
  const std::uint32_t profile = active.value;
  s_->active_profile.store(profile);
  HRESULT hr = S_OK;
  hr = prevent_removal(*s_, "init_dvd_erase", true);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) clear_failed_command();
  if (medium_row(profile).erase == Erase::kFormat) return format_disc();
  LocalRequest blank;
  blank->init(Direction::kOut, mmc::blank(/*immediate=*/true, mmc::blank_cdb::kTypeMinimal), 0);
  return send_expect_good(*s_, "init_dvd_erase", *blank);
}

}  // namespace viz::drive
