// The native diagnostics of the burner object: command tracing, the last
// failed command, read-only drives, recording checksums and read-back.
#include "burner/diagnostics.h"

#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/check.h"
#include "base/sector.h"
#include "burner/burner_object.h"
#include "drive/command_log.h"
#include "drive/drive_control.h"
#include "drive_host.h"
#include "image_composer.h"
#include "iso/reader.h"
#include "output_writer.h"
#include "udf/reader.h"

namespace viz::burner {

namespace {

// What a traced command and a failed-command report take from the drive's
// record of the command (drive::CommandOutcome, drive::FailedCommand).
template <class Record, class Report>
void copy_result(const Record& from, Report& to) {
  // The drive's records nest the sense bytes in one member while the reports hold them flat. One
  // template serves both record types, so a field added here must exist under the same name in
  // each of them.
  to.tag = from.tag;
  to.send_result = from.send_result;
  to.status = from.status;
  to.sense_key = from.sense.key;
  to.asc = from.sense.asc;
  to.ascq = from.sense.ascq;
}

}  // namespace

// Nothing is kept between calls: the same bytes split over two calls give two other values, so a
// comparison has to hash the same buffer bounds as the recording did.
std::uint64_t buffer_checksum(std::span<const std::uint8_t> bytes) {
  // Every byte of the image goes through here once, so the bytes are taken
  // eight at a time in eight independent lanes: a byte-serial hash held
  // recording to a fast writer at well under the disk's rate. Each step is
  // a bijection of the lane, so one changed word always changes its lane.
  constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  // The multiplier must stay odd. An odd factor can be undone modulo 2^64, which makes the step a
  // bijection; an even one would drop the top bits of the lane.
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  constexpr std::size_t kLanes = 8;
  std::uint64_t lane[kLanes];
  // Each lane gets its own seed, so a block of eight equal words still leaves eight different lane
  // values.
  for (std::size_t i = 0; i < kLanes; ++i) lane[i] = kOffsetBasis ^ i;
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kPrime;
    // A product carries bits only upwards. Folding the high bits back down lets the low bits of
    // the next step depend on them too.
    return h ^ (h >> 29);
  };
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Only whole 64-byte blocks go through the lanes. A buffer of 200 bytes takes three rounds (192
  // bytes) and leaves 8 bytes for the byte loop below.
  for (; n >= kLanes * 8; n -= kLanes * 8, p += kLanes * 8) {
    for (std::size_t i = 0; i < kLanes; ++i) lane[i] = mix(lane[i], get_le64(p + 8 * i));
  }
  // The lanes are folded in index order, then the tail bytes. Below 64 bytes the lanes still hold
  // their seeds, and the tail loop alone takes in the data; an empty span reads nothing and has
  // one fixed checksum.
  std::uint64_t h = kOffsetBasis;
  for (std::uint64_t l : lane) h = mix(h, l);
  for (; n > 0; --n, ++p) h = mix(h, *p);
  return mix(h, bytes.size());
}

std::string command_words(std::uint8_t opcode) {
  return drive::command_name(opcode);
}

std::string sense_words(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return drive::sense_words({key, asc, ascq});
}

}  // namespace viz::burner

// An empty sink removes the trace. Wrapping it would install a callback that throws on the first
// command.
void CZKVIZIvidev::set_command_trace(viz::burner::CommandTraceSink sink) {
  if (!sink) {
    drive_->set_command_result_trace(nullptr);
    return;
  }
  // The wrapper owns the sink, so the caller's function object may go after this call, but
  // whatever the sink refers to must live as long as the trace is set.
  drive_->set_command_result_trace([sink = std::move(sink)](const viz::drive::CommandOutcome& o) {
    viz::burner::TracedCommand t;
    viz::burner::copy_result(o, t);
    t.cdb = o.cdb;
    sink(t);
  });
}

// Without a failed command the answer is false and the caller's report is left untouched.
bool CZKVIZIvidev::last_failed_command(viz::burner::CommandFailure& failure) const {
  const std::optional<viz::drive::FailedCommand> f = drive_->last_failed_command();
  if (!f) return false;
  viz::burner::copy_result(*f, failure);
  failure.opcode = f->opcode;
  failure.words = viz::drive::describe_failure(*f);
  return true;
}

std::vector<viz::burner::ReaderDriveInfo> CZKVIZIvidev::reader_drives() const {
  std::vector<viz::burner::ReaderDriveInfo> out;
  for (const viz::drive::ReaderDrive& r : drive_->reader_drives()) {
    out.push_back({viz::drive::display_name(r.name), r.device_path});
  }
  return out;
}

std::string CZKVIZIvidev::drive_problem(long index) const {
  // An empty string stands for no problem known, so callers test for emptiness instead of handling
  // an optional.
  return drive_->drive_problem(static_cast<std::int32_t>(index)).value_or(std::string());
}

std::vector<viz::burner::BufferChecksum> CZKVIZIvidev::recorded_checksums() const {
  return writer_->checksums();
}

std::vector<viz::burner::ImageListEntry> CZKVIZIvidev::image_listing() const {
  // A job can reset the composer that the listing walks, so a busy object answers with an empty
  // list, the same answer as for no image.
  if (busy()) return {};
  return composer_->listing();
}

std::uint32_t CZKVIZIvidev::written_sectors() const {
  // Zero means either nothing flushed or a job running; callers that must tell them apart look at
  // the state first.
  return busy() ? 0 : writer_->flushed_sectors();
}

HRESULT CZKVIZIvidev::check_drive_free() {
  if (busy()) return viz::kBusy;
  return traced([&] { return drive_->check_drive_free(); });
}

bool CZKVIZIvidev::disc_recording_unfinished() {
  return !busy() && drive_->recording_unfinished();
}

HRESULT CZKVIZIvidev::read_disc(std::uint32_t lba, std::uint32_t sectors,
                                const viz::burner::SectorSink& sink) {
  // A job can also start while the read waits for the drive. This test refuses one already
  // running, and member_result turns the later case into the same refusal.
  if (busy()) return viz::kBusy;
  if (!sink) return E_POINTER;
  return traced([&] { return viz::burner::member_result(drive_->read_disc(lba, sectors, sink)); });
}

// Follows the disc's own chain: the primary volume descriptor, then the anchor, then the two
// sequences the anchor points to. The time is stored before the UDF part is read, so after a
// failure the identity may be half filled and must not be used.
HRESULT CZKVIZIvidev::read_recorded_identity(viz::burner::ImageIdentity& identity) {
  if (busy()) return viz::kBusy;
  // The identity is the ISO 9660 creation date and the volume set
  // identifier of each UDF volume descriptor sequence's primary descriptor.
  auto read = [this](std::uint32_t lba, std::vector<std::uint8_t>& out) {
    return viz::burner::member_result(
        drive_->read_disc(lba, 1, [&](std::uint32_t, std::span<const std::uint8_t> data) {
          // The sector is copied out, as it is parsed only after the read has returned.
          out.assign(data.begin(), data.end());
          return true;
        }));
  };
  std::vector<std::uint8_t> pvd, anchor, main_pvd, reserve_pvd;
  if (HRESULT hr = read(viz::iso::kFirstDescriptorSector, pvd); FAILED(hr)) return hr;
  const std::optional<viz::iso::PrimaryVolume> volume = viz::iso::read_primary_volume(pvd);
  if (!volume || !volume->creation_time) {
    return viz::check_failed("the disc has no ISO 9660 primary volume descriptor at sector 16");
  }
  identity.time = *volume->creation_time;
  if (HRESULT hr = read(viz::udf::kFirstAnchorSector, anchor); FAILED(hr)) return hr;
  const std::optional<viz::udf::AnchorFields> extents = viz::udf::read_anchor(anchor);
  if (!extents) return viz::check_failed("the disc has no UDF anchor at sector 256");
  // Only the first sector of each sequence is read, so the primary volume descriptor has to be the
  // first descriptor there.
  if (HRESULT hr = read(extents->main.location, main_pvd); FAILED(hr)) return hr;
  if (HRESULT hr = read(extents->reserve.location, reserve_pvd); FAILED(hr)) return hr;
  const std::optional<viz::udf::PrimaryVolumeFields> main_volume =
      viz::udf::read_primary_volume(main_pvd);
  const std::optional<viz::udf::PrimaryVolumeFields> reserve_volume =
      viz::udf::read_primary_volume(reserve_pvd);
  // Both copies must name a volume set, since the two identifiers are reported separately and one
  // cannot stand in for the other.
  if (!main_volume || !main_volume->volume_set_identifier || !reserve_volume ||
      !reserve_volume->volume_set_identifier) {
    return viz::check_failed("the disc's UDF volume descriptor sequences name no volume set");
  }
  identity.main_volume_set = *main_volume->volume_set_identifier;
  identity.reserve_volume_set = *reserve_volume->volume_set_identifier;
  return S_OK;
}

void CZKVIZIvidev::set_image_identity(std::optional<viz::burner::ImageIdentity> identity) {
  composer_->set_identity(std::move(identity));
}
