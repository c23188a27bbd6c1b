// The component's external interface: the class ZKVIZIvidev with its dual
// interfaces IZKVIZIvidev1, IZKVIZIvidev2 and IZKVIZIvidev, the enumerations
// of the type library, and the native callback types.
#pragma once

#include "platform/com.h"

enum ZKVIZIvidev_State : LONG {
  ZKVIZIvidev_State_Idle = 0,
  ZKVIZIvidev_State_Writing = 1,
  ZKVIZIvidev_State_TestWriting = 2,
  ZKVIZIvidev_State_Erasing = 3,
};

enum ZKVIZIvidev_Progress : LONG {
  ZKVIZIvidev_Progress_Idle = 0,
  ZKVIZIvidev_Progress_Initializing = 1,
  ZKVIZIvidev_Progress_Writing = 2,
  ZKVIZIvidev_Progress_Finalizing = 3,
  ZKVIZIvidev_Progress_Erasing = 4,
  ZKVIZIvidev_Progress_Completed = 5,
  ZKVIZIvidev_Progress_Aborting = 6,
  ZKVIZIvidev_Progress_Aborted = 7,
};

enum ZKVIZIvidev_DiscType : LONG {
  ZKVIZIvidev_DiscType_None = -1,
  ZKVIZIvidev_DiscType_Unknown = 0,
  ZKVIZIvidev_DiscType_CDROM = 1,
  ZKVIZIvidev_DiscType_CDR = 2,
  ZKVIZIvidev_DiscType_CDRW = 3,
  ZKVIZIvidev_DiscType_DVDROM = 4,
  ZKVIZIvidev_DiscType_DVDR = 5,
  ZKVIZIvidev_DiscType_DVDRW = 6,
  ZKVIZIvidev_DiscType_DVDRAM = 7,
  ZKVIZIvidev_DiscType_DVDPLUSRW = 8,
  ZKVIZIvidev_DiscType_DVDPLUSR = 9,
  ZKVIZIvidev_DiscType_DVDPLUSRDL = 10,
};

// (state, phase, complete, description). The text is valid during the call only.
using ProgressCallback = void (*)(LONG state, LONG phase, LONG complete, const char* description);
// (event code, event name).
using DeviceEventCallback = void (*)(LONG event_code, const char* event_name);

extern const CLSID CLSID_ZKVIZIvidev;
extern const IID IID_IZKVIZIvidev1;
extern const IID IID_IZKVIZIvidev2;
extern const IID IID_IZKVIZIvidev;
extern const GUID LIBID_ZKVIZIvidevLib;

// Members in the order of the interface's table of operations.
struct IZKVIZIvidev1 : IDispatch {
  virtual HRESULT Write() = 0;
  virtual HRESULT Erase() = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT RefreshDriveList() = 0;
  virtual HRESULT get_DriveCount(LONG* pVal) = 0;
  virtual HRESULT get_CurrentDrive(LONG* pVal) = 0;
  virtual HRESULT put_CurrentDrive(LONG newVal) = 0;
  virtual HRESULT GetDriveName(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT get_InputPath(BSTR* pVal) = 0;
  virtual HRESULT put_InputPath(BSTR newVal) = 0;
  virtual HRESULT get_VolumeName(BSTR* pVal) = 0;
  virtual HRESULT put_VolumeName(BSTR newVal) = 0;
  virtual HRESULT get_LastError(LONG* pVal) = 0;
  virtual HRESULT get_State(LONG* pVal) = 0;
  virtual HRESULT GetProgress(LONG* pState, LONG* pProgress, LONG* pComplete,
                              BSTR* pDescription) = 0;
  virtual HRESULT EjectDisc() = 0;
  virtual HRESULT get_AutoEject(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_AutoEject(VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Eraseable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_Writeable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_Ejectable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_ISOOutputFile(BSTR* pVal) = 0;
  virtual HRESULT put_ISOOutputFile(BSTR newVal) = 0;
  virtual HRESULT TestWrite() = 0;
  virtual HRESULT get_DiscType(LONG* pVal) = 0;
  virtual HRESULT GetDiscTypeName(LONG type, BSTR* pVal) = 0;
  virtual HRESULT RefreshSpeedList() = 0;
  virtual HRESULT get_CurrentSpeed(LONG* pVal) = 0;
  virtual HRESULT put_CurrentSpeed(LONG newVal) = 0;
  virtual HRESULT GetSpeedValue(LONG Index, LONG* pVal) = 0;
  virtual HRESULT GetSpeedName(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT get_SpeedListChanged(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_DiscCapacity(LONG* pVal) = 0;
  virtual HRESULT LoadDisc() = 0;
  virtual HRESULT get_Loadable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_TestWriteable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT get_SpeedCount(LONG* pVal) = 0;
  virtual HRESULT get_SystemSupported(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT GetDriveId(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT get_ImageSize(LONG* pVal) = 0;
  virtual HRESULT GetDriveDiscTypeCount(LONG Drive, LONG* pVal) = 0;
  virtual HRESULT GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal) = 0;
  virtual HRESULT GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal) = 0;
  virtual HRESULT ResetToDefaults() = 0;

 protected:
  ~IZKVIZIvidev1() = default;
};

struct IZKVIZIvidev2 : IZKVIZIvidev1 {
  virtual HRESULT get_ReserveCDTrackOnWriting(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_ReserveCDTrackOnWriting(VARIANT_BOOL newVal) = 0;

 protected:
  ~IZKVIZIvidev2() = default;
};

struct IZKVIZIvidev : IZKVIZIvidev2 {
  virtual HRESULT get_Erasable(VARIANT_BOOL* pVal) = 0;

 protected:
  ~IZKVIZIvidev() = default;
};

// The module's exported entry points.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
extern "C" HRESULT DllCanUnloadNow();
