// The native diagnostics of the burner object: command tracing, the last
// failed command, read-only drives, recording checksums and read-back.
#include "burner/diagnostics.h"

#include <vector>

#include "base/bytes.h"
#include "base/check.h"
#include "base/sector.h"
#include "burner/burner_object.h"
#include "drive/command_log.h"
#include "drive/drive_control.h"
#include "image_composer.h"
#include "output_writer.h"

namespace viz::burner {

namespace {

// What a traced command and a failed-command report take from the drive's
// record of the command (drive::CommandOutcome, drive::FailedCommand).
template <class Record, class Report>
void copy_result(const Record& from, Report& to) {
  to.tag = from.tag;
  to.send_result = from.send_result;
  to.status = from.status;
  to.sense_key = from.sense.key;
  to.asc = from.sense.asc;
  to.ascq = from.sense.ascq;
}

}  // namespace

std::uint64_t buffer_checksum(std::span<const std::uint8_t> bytes) {
  // Every byte of the image goes through here once, so the bytes are taken
  // eight at a time in eight independent lanes: a byte-serial hash held
  // recording to a fast writer at well under the disk's rate. Each step is
  // a bijection of the lane, so one changed word always changes its lane.
  constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  constexpr std::size_t kLanes = 8;
  std::uint64_t lane[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) lane[i] = kOffsetBasis ^ i;
  const auto mix = [](std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * kPrime;
    return h ^ (h >> 29);
  };
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= kLanes * 8; n -= kLanes * 8, p += kLanes * 8) {
    for (std::size_t i = 0; i < kLanes; ++i) lane[i] = mix(lane[i], get_le64(p + 8 * i));
  }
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

void CZKVIZIvidev::set_command_trace(viz::burner::CommandTraceSink sink) {
  if (!sink) {
    drive_->set_command_result_trace(nullptr);
    return;
  }
  drive_->set_command_result_trace([sink = std::move(sink)](const viz::drive::CommandOutcome& o) {
    viz::burner::TracedCommand t;
    viz::burner::copy_result(o, t);
    t.cdb = o.cdb;
    sink(t);
  });
}

bool CZKVIZIvidev::last_failed_command(viz::burner::CommandFailure& failure) const {
  viz::drive::FailedCommand f;
  if (!drive_->last_failed_command(f)) return false;
  viz::burner::copy_result(f, failure);
  failure.opcode = f.opcode;
  failure.words = viz::drive::describe_failure(f);
  return true;
}

std::vector<viz::burner::ReaderDriveInfo> CZKVIZIvidev::reader_drives() const {
  std::vector<viz::burner::ReaderDriveInfo> out;
  for (const viz::drive::ReaderDrive& r : drive_->reader_drives()) {
    out.push_back({viz::drive::display_name(r.name), r.device_path});
  }
  return out;
}

std::vector<viz::burner::BufferChecksum> CZKVIZIvidev::recorded_checksums() const {
  return writer_->checksums();
}

std::uint32_t CZKVIZIvidev::written_sectors() const {
  return busy() ? 0 : writer_->flushed_sectors;
}

HRESULT CZKVIZIvidev::read_disc(std::uint32_t lba, std::uint32_t sectors,
                                const viz::burner::SectorSink& sink) {
  if (busy()) return viz::kBusy;
  if (!sink) return E_POINTER;
  return traced([&] { return drive_->read_disc(lba, sectors, sink); });
}

namespace {

// Where the identity lies in an image: the ISO 9660 primary volume
// descriptor's creation date, the UDF anchor's two sequence extents, and the
// volume set identifier of each sequence's primary volume descriptor.
constexpr std::uint32_t kIsoPvdSector = 16;
constexpr std::size_t kIsoCreationDate = 813;  // 16 digits, then the offset from UTC
constexpr std::uint32_t kUdfAnchorSector = 256;
constexpr std::size_t kAnchorMainLocation = 20;
constexpr std::size_t kAnchorReserveLocation = 28;
constexpr std::uint16_t kTagPrimaryVolume = 1;
constexpr std::uint16_t kTagAnchor = 2;
constexpr std::size_t kUdfVolumeSetIdentifier = 72;  // dstring: compression id, then characters
constexpr std::uint8_t kCompression8 = 8;
constexpr std::size_t kVolumeSetChars = 16;

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);

bool iso_time(const std::uint8_t* d, std::int64_t& seconds) {
  int v[7] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  const std::uint8_t* p = d;
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < widths[f]; ++i, ++p) {
      if (*p < '0' || *p > '9') return false;
      v[f] = v[f] * 10 + (*p - '0');
    }
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return false;
  // The digits are local time; the last byte is its offset from UTC in
  // 15-minute steps.
  const auto offset = static_cast<std::int8_t>(d[16]);
  seconds =
      days_from_civil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) * 86400 +
      v[3] * 3600 + v[4] * 60 + v[5] - offset * 15 * 60;
  return true;
}

bool volume_set_of(const std::vector<std::uint8_t>& sector, std::string& out) {
  if (sector.size() < viz::kSectorSize || le16(sector.data()) != kTagPrimaryVolume ||
      sector[kUdfVolumeSetIdentifier] != kCompression8) {
    return false;
  }
  out.assign(sector.begin() + kUdfVolumeSetIdentifier + 1,
             sector.begin() + kUdfVolumeSetIdentifier + 1 + kVolumeSetChars);
  return true;
}

}  // namespace

HRESULT CZKVIZIvidev::read_recorded_identity(viz::burner::ImageIdentity& identity) {
  if (busy()) return viz::kBusy;
  auto read = [this](std::uint32_t lba, std::vector<std::uint8_t>& out) {
    return drive_->read_disc(lba, 1, [&](std::uint32_t, std::span<const std::uint8_t> data) {
      out.assign(data.begin(), data.end());
      return true;
    });
  };
  std::vector<std::uint8_t> pvd, anchor, main_pvd, reserve_pvd;
  if (HRESULT hr = read(kIsoPvdSector, pvd); FAILED(hr)) return hr;
  if (pvd.size() < viz::kSectorSize || pvd[0] != 1 ||
      std::string(pvd.begin() + 1, pvd.begin() + 6) != "CD001" ||
      !iso_time(pvd.data() + kIsoCreationDate, identity.time)) {
    return viz::check_failed("the disc has no ISO 9660 primary volume descriptor at sector 16");
  }
  if (HRESULT hr = read(kUdfAnchorSector, anchor); FAILED(hr)) return hr;
  if (anchor.size() < viz::kSectorSize || le16(anchor.data()) != kTagAnchor) {
    return viz::check_failed("the disc has no UDF anchor at sector 256");
  }
  if (HRESULT hr = read(le32(anchor.data() + kAnchorMainLocation), main_pvd); FAILED(hr)) return hr;
  if (HRESULT hr = read(le32(anchor.data() + kAnchorReserveLocation), reserve_pvd); FAILED(hr)) {
    return hr;
  }
  if (!volume_set_of(main_pvd, identity.main_volume_set) ||
      !volume_set_of(reserve_pvd, identity.reserve_volume_set)) {
    return viz::check_failed("the disc's UDF volume descriptor sequences name no volume set");
  }
  return S_OK;
}

void CZKVIZIvidev::set_image_identity(std::optional<viz::burner::ImageIdentity> identity) {
  composer_->set_identity(std::move(identity));
}
