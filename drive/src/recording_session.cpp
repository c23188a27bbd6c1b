/*
 * Runs a recording or an erase as a job that holds the device for the object's lifetime, with the
 * work done by the link. A recording goes prepare, write, then close or abort; an erase goes
 * start_erase, wait_erase, then finish_erase or abort_erase. The destructor closes the device but
 * calls neither close nor abort.
 */
#include "drive/recording_session.h"

#include "drive_link.h"

namespace viz::drive {

Result<std::unique_ptr<RecordingSession>> RecordingSession::take(DriveControl& drive) {
  DriveLink& link = drive_link(drive);
  // No session exists yet on failure, so no destructor closes a device this call did not take.
  if (HRESULT hr = link.take_for_job(); FAILED(hr)) return {hr};
  return {S_OK, std::unique_ptr<RecordingSession>(new RecordingSession(link))};
}

Result<bool> RecordingSession::probe_ready(DriveControl& drive) {
  DriveLink& link = drive_link(drive);
  const HRESULT opened = link.open_device(true);
  if (FAILED(opened)) return {opened};
  // A drive that opens but does not get ready gives success with false; only a failed open is an
  // error.
  const bool ready = SUCCEEDED(link.wait_drive_ready());
  link.close_device();
  return {opened, ready};
}

RecordingSession::~RecordingSession() {
  link_.close_device();
}

HRESULT RecordingSession::prepare(std::uint32_t image_sectors, bool test_mode,
                                  bool reserve_cd_track) {
  return link_.prepare_recording(image_sectors, test_mode, reserve_cd_track);
}

// More than 16 sectors give E_INVALIDARG.
HRESULT RecordingSession::write(std::uint32_t lba, std::uint32_t sectors) {
  return link_.write_dvd_blocks(lba, sectors);
}

HRESULT RecordingSession::write(std::span<std::uint8_t> request, std::uint32_t lba,
                                std::uint32_t sectors) {
  return link_.write_buffer(request, lba, sectors);
}

std::uint32_t RecordingSession::write_sectors() const {
  return link_.write_sectors();
}

HRESULT RecordingSession::close() {
  return link_.close_recording(/*aborted=*/false);
}

void RecordingSession::abort() {
  link_.close_recording(/*aborted=*/true);
}

HRESULT RecordingSession::start_erase() {
  return link_.start_erase();
}

HRESULT RecordingSession::wait_erase() {
  return link_.wait_drive_idle(/*report=*/true);
}

HRESULT RecordingSession::finish_erase() {
  return link_.finish_erase();
}

void RecordingSession::abort_erase() {
  link_.abort_erase();
}

HRESULT RecordingSession::eject() {
  return link_.eject_disc();
}

}  // namespace viz::drive
