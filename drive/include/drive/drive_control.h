// The drive and its lists: the open device, the drive list, the speed list
// and every MMC operation the component sends. One DriveControl per burner
// object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/com.h"

namespace viz::drive {

// What the drive layer needs from the object that owns it.
class DriveHost {
 public:
  // 0 run, 1 cancel requested, 2 owner being destroyed.
  virtual int get_stop_level() = 0;
  // update_progress with the job's current state and phase, this completion
  // (0..10000) and no new description.
  virtual void report_progress(LONG complete) = 0;
  // True while a job runs (the state is not Idle).
  virtual bool job_running() = 0;

 protected:
  ~DriveHost() = default;
};

// Bytes in the data area of the long-lived write request: 16 sectors.
constexpr std::size_t kWriteDataBytes = 32768;

class DriveControl {
 public:
  explicit DriveControl(DriveHost& host);
  ~DriveControl();
  DriveControl(const DriveControl&) = delete;
  DriveControl& operator=(const DriveControl&) = delete;

  // The data area of the write request; the output writer fills it in place.
  std::uint8_t* write_data();

  // --- Members of the dispatch interface (busy rule already applied by the
  // caller where the rule says "0x800700AA").
  HRESULT RefreshDriveList();
  HRESULT get_DriveCount(LONG* pVal);
  HRESULT get_CurrentDrive(LONG* pVal);
  // Returns S_FALSE when the index was accepted but did not change.
  HRESULT put_CurrentDrive(LONG newVal);
  HRESULT GetDriveName(LONG Index, BSTR* pVal);
  HRESULT GetDriveId(LONG Index, BSTR* pVal);
  HRESULT GetDriveDiscTypeCount(LONG Drive, LONG* pVal);
  HRESULT GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal);
  HRESULT GetDiscTypeName(LONG type, BSTR* pVal);
  HRESULT GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal);
  HRESULT get_SystemSupported(VARIANT_BOOL* pVal);
  HRESULT get_DiscType(LONG* pVal);
  HRESULT get_DiscCapacity(LONG* pVal);
  HRESULT get_Writeable(VARIANT_BOOL* pVal);
  HRESULT get_TestWriteable(VARIANT_BOOL* pVal);
  HRESULT get_Eraseable(VARIANT_BOOL* pVal);
  HRESULT get_Erasable(VARIANT_BOOL* pVal);
  HRESULT get_Ejectable(VARIANT_BOOL* pVal);
  HRESULT get_Loadable(VARIANT_BOOL* pVal);
  HRESULT EjectDisc();
  HRESULT LoadDisc();
  HRESULT RefreshSpeedList();
  HRESULT get_SpeedCount(LONG* pVal);
  HRESULT get_CurrentSpeed(LONG* pVal);
  HRESULT put_CurrentSpeed(LONG newVal);
  HRESULT GetSpeedValue(LONG Index, LONG* pVal);
  HRESULT GetSpeedName(LONG Index, BSTR* pVal);
  HRESULT get_SpeedListChanged(VARIANT_BOOL* pVal);

  // --- Operations used by the jobs.
  HRESULT open_device(bool exclusive);
  void close_device();
  bool device_open() const;
  // Marks the device as not open without closing it (the reset at the start
  // of every build; no drive is open there).
  void forget_device();
  HRESULT wait_drive_ready();
  HRESULT wait_drive_idle(bool report);
  HRESULT init_dvd_write(std::uint32_t image_sectors, bool test_mode, bool reserve_cd_track);
  // Writes `sectors` sectors of write_data() at sector address `lba`.
  HRESULT write_dvd_blocks(std::uint32_t lba, std::uint32_t sectors);
  HRESULT flush_dvd_cache();
  HRESULT close_dvd_track(int track);
  HRESULT close_dvd_session(int finalize);
  HRESULT wait_format_ready();
  HRESULT init_dvd_erase();
  HRESULT eject_disc();
  HRESULT load_disc();
  std::uint32_t active_profile() const;
  LONG current_drive() const;

  // ResetToDefaults: speed list emptied, active profile 0, no device, drive
  // list emptied with the current drive -1.
  void reset_to_defaults();

 private:
  struct State;
  DriveHost& host_;
  std::unique_ptr<State> s_;
};

}  // namespace viz::drive
