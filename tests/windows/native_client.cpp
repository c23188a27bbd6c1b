// A native client of the registered component that reaches its native
// operations as a client built by any compiler does: by slot, the six after
// the interface's own, whose count the type library gives. It composes an
// image with a progress callback set through the slot of
// set_progress_callback.
//   native_client slots SOURCE_FOLDER IMAGE_FILE
//       the callback sees the job through to "Operation completed."
//   native_client unload SOURCE_FOLDER IMAGE_FILE
//       the callback releases the last reference when the job ends; then
//       CoFreeUnusedLibrariesEx runs until the module is gone, while the
//       worker thread is still on its way out of it; the worker must end
//       without a crash
//   native_client errors
//       members called by their slots, as an early-bound client does, set
//       the thread's error information when they fail (the component's
//       reason, or the code's words) and none when they succeed; unset,
//       ISOOutputFile reads as a null BSTR by slot and through Invoke
// Prints "OK" and exits 0 when every step held.
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

void check(bool ok, const char* what, HRESULT hr = S_OK) {
  if (!ok) {
    std::printf("FAIL %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    ++g_failures;
  }
}

std::wstring wide(const char* s) {
  const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

HRESULT put_text(IDispatch* d, const wchar_t* name, const char* text) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(wide(text).c_str());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p = {&value, &named, 1, 1};
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr,
                 nullptr);
  VariantClear(&value);
  return hr;
}

HRESULT call(IDispatch* d, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                   nullptr);
}

// The interface's own slots (IUnknown, IDispatch and the members), from the
// type library: the first native operation follows them.
UINT interface_slots(IDispatch* d) {
  ITypeInfo* info = nullptr;
  HRESULT hr = d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  check(SUCCEEDED(hr) && info, "GetTypeInfo", hr);
  if (!info) return 0;
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  if (attr && attr->typekind == TKIND_DISPATCH) {
    // A dual interface: its vtable part.
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    info->ReleaseTypeAttr(attr);
    attr = nullptr;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &vtable))) {
      info->Release();
      info = vtable;
      info->GetTypeAttr(&attr);
    }
  }
  UINT slots = 0;
  if (attr) {
    slots = attr->cbSizeVft / sizeof(void*);
    info->ReleaseTypeAttr(attr);
  }
  info->Release();
  return slots;
}

// The native operations, in slot order after the interface's.
enum NativeSlot : UINT {
  kDestroy = 0,
  kBeginJobProgress = 1,
  kUpdateProgress = 2,
  kSetProgressCallback = 3,
  kStartDeviceMonitor = 4,
  kFinalCleanup = 5,
};
using ProgressCallback = void (*)(LONG state, LONG phase, LONG complete, const char* description);
using SetProgressCallback = HRESULT(STDMETHODCALLTYPE*)(void* self, ProgressCallback callback);

void* slot(IDispatch* d, UINT index) {
  void** vtable = *reinterpret_cast<void***>(d);
  return vtable[index];
}

std::atomic<bool> g_completed{false};
std::atomic<IDispatch*> g_release_on_completion{nullptr};
HANDLE g_released = nullptr;
HANDLE g_worker = nullptr;

void on_progress(LONG state, LONG phase, LONG complete, const char* description) {
  // The job's last report: the completed phase, whole.
  constexpr LONG kCompletedPhase = 5;
  if (phase != kCompletedPhase || complete != 10000 || description == nullptr ||
      std::strcmp(description, "Operation completed.") != 0)
    return;
  g_completed = true;
  if (IDispatch* d = g_release_on_completion.exchange(nullptr)) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_worker,
                    SYNCHRONIZE, FALSE, 0);
    d->Release();  // the last reference, from the worker
    SetEvent(g_released);
  }
  (void)state;
}

// Members by their slots: the member table's rows in order after the seven
// of IUnknown and IDispatch.
constexpr UINT kFirstMemberSlot = 7;
constexpr UINT member_slot(UINT row) {
  return kFirstMemberSlot + row - 1;
}
constexpr UINT kGetDriveNameRow = 8;
constexpr UINT kPutVolumeNameRow = 12;
constexpr UINT kGetStateRow = 14;
constexpr UINT kGetIsoOutputFileRow = 22;
using PutText = HRESULT(STDMETHODCALLTYPE*)(void* self, BSTR value);
using GetText = HRESULT(STDMETHODCALLTYPE*)(void* self, BSTR* value);
using GetLong = HRESULT(STDMETHODCALLTYPE*)(void* self, LONG* value);
using GetIndexedText = HRESULT(STDMETHODCALLTYPE*)(void* self, LONG index, BSTR* value);

// The thread's error information: whether there is one, and its words.
bool error_info(std::wstring& description) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return false;
  BSTR source = nullptr;
  BSTR words = nullptr;
  info->GetSource(&source);
  info->GetDescription(&words);
  check(source && std::wstring(source) == L"VIZIvidev.ZKVIZIvidev", "the error's source");
  description = words ? std::wstring(words) : std::wstring();
  SysFreeString(source);
  SysFreeString(words);
  info->Release();
  return true;
}

void check_described(HRESULT hr, HRESULT expected, const char* what, const wchar_t* words) {
  check(hr == expected, what, hr);
  std::wstring description;
  if (!error_info(description)) {
    std::printf("FAIL %s: GetErrorInfo gives nothing\n", what);
    ++g_failures;
    return;
  }
  const bool ok = words ? description == words : !description.empty();
  if (!ok) {
    std::printf("FAIL %s: described as [%ls]\n", what, description.c_str());
    ++g_failures;
  } else {
    std::printf("ok %s: %ls\n", what, description.c_str());
  }
}

void check_errors(IDispatch* d) {
  // Unset, the image file reads as a null BSTR whichever way it is asked.
  BSTR iso = SysAllocString(L"left over");
  HRESULT hr = reinterpret_cast<GetText>(slot(d, member_slot(kGetIsoOutputFileRow)))(d, &iso);
  check(hr == S_OK && iso == nullptr, "ISOOutputFile by its slot is a null BSTR", hr);
  SysFreeString(iso);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"ISOOutputFile")};
  d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                 nullptr);
  check(hr == S_OK && result.vt == VT_BSTR && result.bstrVal == nullptr,
        "ISOOutputFile through Invoke is a null BSTR", hr);
  if (result.vt == VT_BSTR && result.bstrVal)
    std::printf("  ISOOutputFile through Invoke: [%ls]\n", result.bstrVal);
  VariantClear(&result);

  const std::wstring long_name(33, L'A');
  BSTR name = SysAllocString(long_name.c_str());
  const auto put_volume_name = reinterpret_cast<PutText>(slot(d, member_slot(kPutVolumeNameRow)));
  check_described(put_volume_name(d, name), E_INVALIDARG, "put_VolumeName of 33 characters",
                  L"the volume name is 33 bytes; at most 32");
  SysFreeString(name);
  check_described(reinterpret_cast<GetLong>(slot(d, member_slot(kGetStateRow)))(d, nullptr),
                  E_POINTER, "get_State(NULL)", nullptr);
  BSTR drive = nullptr;
  check_described(
      reinterpret_cast<GetIndexedText>(slot(d, member_slot(kGetDriveNameRow)))(d, 42, &drive),
      DISP_E_BADINDEX, "GetDriveName(42)",
      L"there is no drive 42: the drive list holds 0 (RefreshDriveList fills it)");
  SysFreeString(drive);

  // A failure through IDispatch whose information nobody read, then a
  // member that succeeds: nothing is left to be taken for the success's.
  check(put_text(d, L"VolumeName", std::string(40, 'A').c_str()) == E_INVALIDARG,
        "VolumeName of 40 characters through IDispatch");
  name = SysAllocString(L"SHORT");
  hr = put_volume_name(d, name);
  SysFreeString(name);
  check(hr == S_OK, "put_VolumeName SHORT", hr);
  std::wstring stale;
  check(!error_info(stale), "no error information after a member that succeeded");
  LONG state = -1;
  name = SysAllocString(std::wstring(40, L'B').c_str());
  put_volume_name(d, name);
  SysFreeString(name);
  hr = reinterpret_cast<GetLong>(slot(d, member_slot(kGetStateRow)))(d, &state);
  check(hr == S_OK && state == 0, "get_State", hr);
  check(!error_info(stale), "no error information after get_State succeeded");
}

bool module_loaded() {
  return GetModuleHandleA("vizburn.dll") != nullptr;
}

void run(const std::string& mode, const char* source, const char* image) {
  CLSID clsid = {};
  HRESULT hr = CLSIDFromProgID(L"VIZIvidev.ZKVIZIvidev", &clsid);
  check(SUCCEEDED(hr), "CLSIDFromProgID", hr);
  IDispatch* d = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&d));
  check(SUCCEEDED(hr) && d, "CoCreateInstance", hr);
  if (!d) return;
  if (mode == "errors") {
    check_errors(d);
    d->Release();
    return;
  }
  const UINT base = interface_slots(d);
  check(base > 7, "the type library gives the interface's slots");
  if (base <= 7) return;
  auto set_callback = reinterpret_cast<SetProgressCallback>(slot(d, base + kSetProgressCallback));
  hr = set_callback(d, &on_progress);
  check(hr == S_OK, "set_progress_callback by its slot", hr);
  check(SUCCEEDED(put_text(d, L"InputPath", source)), "InputPath");
  check(SUCCEEDED(put_text(d, L"ISOOutputFile", image)), "ISOOutputFile");
  if (g_failures > 0) return;

  if (mode == "slots") {
    // The failure of a member through IDispatch leaves its description.
    ISupportErrorInfo* support = nullptr;
    hr = d->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support));
    check(SUCCEEDED(hr) && support, "QueryInterface ISupportErrorInfo", hr);
    if (support) {
      check(support->InterfaceSupportsErrorInfo(IID_IDispatch) == S_OK,
            "InterfaceSupportsErrorInfo(IDispatch)");
      IUnknown* a = nullptr;
      IUnknown* b = nullptr;
      support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
      d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
      check(a != nullptr && a == b, "ISupportErrorInfo is the object's own");
      if (a) a->Release();
      if (b) b->Release();
      support->Release();
    }
    check(put_text(d, L"VolumeName", std::string(40, 'A').c_str()) == E_INVALIDARG,
          "VolumeName of 40 characters raises");
    IErrorInfo* info = nullptr;
    check(GetErrorInfo(0, &info) == S_OK && info, "GetErrorInfo after the failure");
    if (info) {
      BSTR source = nullptr;
      BSTR description = nullptr;
      info->GetSource(&source);
      info->GetDescription(&description);
      check(source && std::wstring(source) == L"VIZIvidev.ZKVIZIvidev", "the error's source");
      check(description && SysStringLen(description) > 0, "the error's description");
      SysFreeString(source);
      SysFreeString(description);
      info->Release();
    }

    hr = call(d, L"Write");
    check(SUCCEEDED(hr), "Write", hr);
    // Ends with the job: set_progress_callback in any other slot leaves the
    // object busy or the callback uncalled.
    const DWORD t0 = GetTickCount();
    while (!g_completed && GetTickCount() - t0 < 60000) Sleep(10);
    check(g_completed, "the callback saw the job complete");
    d->Release();
    return;
  }

  g_released = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_release_on_completion = d;
  hr = call(d, L"Write");
  check(SUCCEEDED(hr), "Write", hr);
  if (FAILED(hr)) return;
  check(WaitForSingleObject(g_released, 60000) == WAIT_OBJECT_0,
        "the callback released the object");
  // The module may go only once the worker has left it; it must go then.
  const DWORD t0 = GetTickCount();
  while (module_loaded() && GetTickCount() - t0 < 20000) {
    CoFreeUnusedLibrariesEx(0, 0);
    Sleep(1);
  }
  check(!module_loaded(), "the module is unloaded once its threads have left it");
  // The worker ends, or the process crashes as it returns into a module
  // that is gone (on_crash).
  check(g_worker != nullptr && WaitForSingleObject(g_worker, 60000) == WAIT_OBJECT_0,
        "the worker thread ends");
  if (g_worker) CloseHandle(g_worker);
  CloseHandle(g_released);
}

}  // namespace

// A crash on any thread fails the run at once, without a debugger to wait for.
LONG WINAPI on_crash(EXCEPTION_POINTERS* e) {
  std::printf("FAIL the process crashed (exception 0x%08lX)\n",
              static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode));
  std::fflush(stdout);
  ExitProcess(3);
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(&on_crash);
  const bool errors = argc == 2 && std::string(argv[1]) == "errors";
  if (argc != 4 && !errors) {
    std::printf("usage: native_client slots|unload SOURCE_FOLDER IMAGE_FILE | errors\n");
    return 2;
  }
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    std::printf("FAIL CoInitializeEx (0x%08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  run(argv[1], errors ? nullptr : argv[2], errors ? nullptr : argv[3]);
  CoUninitialize();
  if (g_failures == 0) std::printf("OK\n");
  return g_failures == 0 ? 0 : 1;
}
