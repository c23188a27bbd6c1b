// The component's external interface: the class ZKVIZIvidev with its dual
// interfaces IZKVIZIvidev1, IZKVIZIvidev2 and IZKVIZIvidev, the enumerations
// of the type library, and the native callback types.
#pragma once

#include "platform/com.h"

// Defines the binary contract between the burner object and its clients: three dual interfaces,
// the numbered values they exchange, and two plain function types for notifications. The
// interfaces form one inheritance chain under IDispatch, so a single table of operations serves
// them, and a pointer to the last works wherever an earlier one is expected. Results leave through
// pointers while the HRESULT tells success or failure. Both the order of the methods and the
// numbers of the enumerators are compiled into clients, so a new one goes at the end of its list
// or into a further derived interface.
enum ZKVIZIvidev_State : LONG {
  ZKVIZIvidev_State_Idle = 0,
  ZKVIZIvidev_State_Writing = 1,
  ZKVIZIvidev_State_TestWriting = 2,
  ZKVIZIvidev_State_Erasing = 3,
};

// The phase within a state, reported beside it and not instead of it. The fixed LONG base gives
// the values the width of the interface's LONG parameters.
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

// None is negative, so a disc type must be range-checked before it indexes a table. The numbers
// run without a gap from -1 to 13, and later kinds of disc take the next free number.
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
  ZKVIZIvidev_DiscType_BDROM = 11,
  ZKVIZIvidev_DiscType_BDR = 12,
  ZKVIZIvidev_DiscType_BDRE = 13,
};

// (state, phase, complete, description). The text is valid during the call only.
using ProgressCallback = void (*)(LONG state, LONG phase, LONG complete, const char* description);
// (event code, event name).
using DeviceEventCallback = void (*)(LONG event_code, const char* event_name);

// Only declared here: the module must define each of these exactly once, and they are compared by
// value.
VIZ_API extern const CLSID CLSID_ZKVIZIvidev;
VIZ_API extern const IID IID_IZKVIZIvidev1;
VIZ_API extern const IID IID_IZKVIZIvidev2;
VIZ_API extern const IID IID_IZKVIZIvidev;
VIZ_API extern const GUID LIBID_ZKVIZIvidevLib;
// The type library's version. 1.1 added the BD disc types; a client built
// against 1.0 finds every value it knows unchanged.
constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 1;

// Members in the order of the interface's table of operations.
struct IZKVIZIvidev1 : IDispatch {
  // With the three IUnknown and four IDispatch operations first, this is slot 7 counted from 0,
  // and the 44 methods here fill slots 7 to 50. Inserting, removing or swapping one makes existing
  // clients call the wrong method.
  virtual HRESULT STDMETHODCALLTYPE Write() = 0;
  virtual HRESULT STDMETHODCALLTYPE Erase() = 0;
  // Asks a job to stop and returns without waiting for its end.
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshDriveList() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DriveCount(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentDrive(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CurrentDrive(LONG newVal) = 0;
  // The caller owns the returned string and frees it with SysFreeString, as with every BSTR handed
  // out here.
  virtual HRESULT STDMETHODCALLTYPE GetDriveName(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InputPath(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InputPath(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VolumeName(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_VolumeName(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LastError(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(LONG* pVal) = 0;
  // A caller may pass null for whichever values it does not want.
  virtual HRESULT STDMETHODCALLTYPE GetProgress(LONG* pState, LONG* pProgress, LONG* pComplete,
                                                BSTR* pDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE EjectDisc() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoEject(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoEject(VARIANT_BOOL newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Eraseable(VARIANT_BOOL* pVal) = 0;
  // VARIANT_TRUE is -1, so a client tests the result against VARIANT_FALSE and not against 1.
  virtual HRESULT STDMETHODCALLTYPE get_Writeable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Ejectable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ISOOutputFile(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ISOOutputFile(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE TestWrite() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DiscType(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDiscTypeName(LONG type, BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshSpeedList() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentSpeed(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CurrentSpeed(LONG newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeedValue(LONG Index, LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeedName(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SpeedListChanged(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DiscCapacity(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadDisc() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Loadable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TestWriteable(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SpeedCount(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemSupported(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDriveId(LONG Index, BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ImageSize(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDriveDiscTypeCount(LONG Drive, LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDriveDiscType(LONG Drive, LONG Index, LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDiscTypeWriteable(LONG type, VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResetToDefaults() = 0;

 protected:
  // Protected and not virtual: deleting through an interface pointer does not compile, which
  // leaves Release as the way to give the object up.
  ~IZKVIZIvidev1() = default;
};

// Its two methods follow the 44 of the base and take slots 51 and 52, so clients of the first
// interface are unaffected.
struct IZKVIZIvidev2 : IZKVIZIvidev1 {
  virtual HRESULT STDMETHODCALLTYPE get_ReserveCDTrackOnWriting(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReserveCDTrackOnWriting(VARIANT_BOOL newVal) = 0;

 protected:
  ~IZKVIZIvidev2() = default;
};

// Adds slot 53, a second spelling of get_Eraseable that gives the same answer.
struct IZKVIZIvidev : IZKVIZIvidev2 {
  virtual HRESULT STDMETHODCALLTYPE get_Erasable(VARIANT_BOOL* pVal) = 0;

 protected:
  ~IZKVIZIvidev() = default;
};

// The module's exported entry points (the system headers declare them on
// Windows).
#ifndef _WIN32
extern "C" VIZ_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
// By COM's convention S_OK means the module may be unloaded and S_FALSE that it is still in use.
extern "C" VIZ_API HRESULT DllCanUnloadNow();
#endif
