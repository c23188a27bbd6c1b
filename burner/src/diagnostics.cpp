// The native diagnostics of the burner object: command tracing, the last
// failed command, read-only drives, recording checksums and read-back.
#include "burner/diagnostics.h"

#include "burner/burner_object.h"
#include "drive/command_log.h"
#include "drive/drive_control.h"
#include "output_writer.h"

namespace viz::burner {

std::uint64_t buffer_checksum(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t h = kOffsetBasis;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= kPrime;
  }
  return h;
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
    t.tag = o.tag;
    t.cdb = o.cdb;
    t.send_result = o.send_result;
    t.status = o.status;
    t.sense_key = o.sense.key;
    t.asc = o.sense.asc;
    t.ascq = o.sense.ascq;
    sink(t);
  });
}

bool CZKVIZIvidev::last_failed_command(viz::burner::CommandFailure& failure) const {
  viz::drive::FailedCommand f;
  if (!drive_->last_failed_command(f)) return false;
  failure.tag = f.tag;
  failure.opcode = f.opcode;
  failure.send_result = f.send_result;
  failure.status = f.status;
  failure.sense_key = f.sense.key;
  failure.asc = f.sense.asc;
  failure.ascq = f.sense.ascq;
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

HRESULT CZKVIZIvidev::read_disc(std::uint32_t lba, std::uint32_t sectors,
                                const viz::burner::SectorSink& sink) {
  if (busy()) return HRESULT_FROM_WIN32(ERROR_BUSY);
  if (!sink) return E_POINTER;
  return drive_->read_disc(lba, sectors, sink);
}
