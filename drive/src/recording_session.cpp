#include "drive/recording_session.h"

namespace viz::drive {

Result<std::unique_ptr<RecordingSession>> RecordingSession::take(DriveControl& drive) {
  if (HRESULT hr = drive.take_for_job(); FAILED(hr)) return {hr};
  return {S_OK, std::unique_ptr<RecordingSession>(new RecordingSession(drive))};
}

Result<bool> RecordingSession::probe_ready(DriveControl& drive) {
  const HRESULT opened = drive.open_device(true);
  if (FAILED(opened)) return {opened};
  const bool ready = SUCCEEDED(drive.wait_drive_ready());
  drive.close_device();
  return {opened, ready};
}

RecordingSession::~RecordingSession() {
  drive_.close_device();
}

HRESULT RecordingSession::prepare(std::uint32_t image_sectors, bool test_mode,
                                  bool reserve_cd_track) {
  return drive_.prepare_recording(image_sectors, test_mode, reserve_cd_track);
}

HRESULT RecordingSession::write(std::uint32_t lba, std::uint32_t sectors) {
  return drive_.write_dvd_blocks(lba, sectors);
}

HRESULT RecordingSession::write(std::span<std::uint8_t> request, std::uint32_t lba,
                                std::uint32_t sectors) {
  return drive_.write_buffer(request, lba, sectors);
}

std::uint32_t RecordingSession::write_sectors() const {
  return drive_.write_sectors();
}

HRESULT RecordingSession::close() {
  return drive_.close_recording(/*aborted=*/false);
}

void RecordingSession::abort() {
  drive_.close_recording(/*aborted=*/true);
}

HRESULT RecordingSession::start_erase() {
  return drive_.start_erase();
}

HRESULT RecordingSession::wait_erase() {
  return drive_.wait_drive_idle(/*report=*/true);
}

HRESULT RecordingSession::finish_erase() {
  return drive_.finish_erase();
}

void RecordingSession::abort_erase() {
  drive_.abort_erase();
}

HRESULT RecordingSession::eject() {
  return drive_.eject_disc();
}

}  // namespace viz::drive
