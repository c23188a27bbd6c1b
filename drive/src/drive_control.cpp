// Placeholder until the drive layer lands: no drives, nothing to open.
#include "drive/drive_control.h"

#include <array>

namespace viz::drive {

struct DriveControl::State {
  alignas(64) std::array<std::uint8_t, 80 + kWriteDataBytes> write_request{};
  LONG current_drive = -1;
  bool open = false;
  std::uint32_t active_profile = 0;
};

DriveControl::DriveControl(DriveHost& host) : host_(host), s_(std::make_unique<State>()) {}
DriveControl::~DriveControl() = default;

std::uint8_t* DriveControl::write_data() { return s_->write_request.data() + 80; }

HRESULT DriveControl::RefreshDriveList() { return E_NOTIMPL; }
HRESULT DriveControl::get_DriveCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = 0;
  return S_OK;
}
HRESULT DriveControl::get_CurrentDrive(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = s_->current_drive;
  return S_OK;
}
HRESULT DriveControl::put_CurrentDrive(LONG) { return E_NOTIMPL; }
HRESULT DriveControl::GetDriveName(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT DriveControl::GetDriveId(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT DriveControl::GetDriveDiscTypeCount(LONG, LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::GetDriveDiscType(LONG, LONG, LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::GetDiscTypeName(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT DriveControl::GetDiscTypeWriteable(LONG, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_SystemSupported(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_DiscType(LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::get_DiscCapacity(LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::get_Writeable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_TestWriteable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_Eraseable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_Erasable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_Ejectable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::get_Loadable(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT DriveControl::EjectDisc() { return E_NOTIMPL; }
HRESULT DriveControl::LoadDisc() { return E_NOTIMPL; }
HRESULT DriveControl::RefreshSpeedList() { return E_NOTIMPL; }
HRESULT DriveControl::get_SpeedCount(LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::get_CurrentSpeed(LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::put_CurrentSpeed(LONG) { return E_NOTIMPL; }
HRESULT DriveControl::GetSpeedValue(LONG, LONG*) { return E_NOTIMPL; }
HRESULT DriveControl::GetSpeedName(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT DriveControl::get_SpeedListChanged(VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT DriveControl::open_device(bool) { return E_FAIL; }
void DriveControl::close_device() { s_->open = false; }
bool DriveControl::device_open() const { return s_->open; }
void DriveControl::forget_device() { s_->open = false; }
HRESULT DriveControl::wait_drive_ready() { return E_NOTIMPL; }
HRESULT DriveControl::wait_drive_idle(bool) { return E_NOTIMPL; }
HRESULT DriveControl::init_dvd_write(std::uint32_t, bool, bool) { return E_NOTIMPL; }
HRESULT DriveControl::write_dvd_blocks(std::uint32_t, std::uint32_t) { return E_NOTIMPL; }
HRESULT DriveControl::flush_dvd_cache() { return E_NOTIMPL; }
HRESULT DriveControl::close_dvd_track(int) { return E_NOTIMPL; }
HRESULT DriveControl::close_dvd_session(int) { return E_NOTIMPL; }
HRESULT DriveControl::wait_format_ready() { return E_NOTIMPL; }
HRESULT DriveControl::init_dvd_erase() { return E_NOTIMPL; }
HRESULT DriveControl::eject_disc() { return E_NOTIMPL; }
HRESULT DriveControl::load_disc() { return E_NOTIMPL; }
std::uint32_t DriveControl::active_profile() const { return s_->active_profile; }
LONG DriveControl::current_drive() const { return s_->current_drive; }
void DriveControl::reset_to_defaults() {
  s_->current_drive = -1;
  s_->open = false;
  s_->active_profile = 0;
}

}  // namespace viz::drive
