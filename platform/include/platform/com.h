// Stand-in for the COM and OLE Automation types the component is built on:
// result codes, GUIDs, BSTR with its real memory layout, VARIANT_BOOL,
// IUnknown, IDispatch, IClassFactory and a minimal VARIANT / DISPPARAMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"

#ifdef _WIN32

// The real COM and OLE Automation from the system headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>
// clang-format on

constexpr HRESULT hr_code(std::uint32_t v) {
  return static_cast<HRESULT>(v);
}

#else  // !_WIN32

using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A wide literal of the OLECHAR type, as the system headers spell it.
#define OLESTR(text) u##text
// Interface members use the system calling convention, the default one here.
#define STDMETHODCALLTYPE
using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;

constexpr HRESULT hr_code(std::uint32_t v) {
  return static_cast<HRESULT>(v);
}

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr_code(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr_code(0x80004002);
constexpr HRESULT E_POINTER = hr_code(0x80004003);
constexpr HRESULT E_ABORT = hr_code(0x80004004);
constexpr HRESULT E_FAIL = hr_code(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr_code(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = hr_code(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr_code(0x80070057);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr_code(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr_code(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hr_code(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hr_code(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hr_code(0x80020006);
constexpr HRESULT DISP_E_BADVARTYPE = hr_code(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = hr_code(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hr_code(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hr_code(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr_code(0x8002000F);
constexpr HRESULT CLASS_E_NOAGGREGATION = hr_code(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_code(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr_code(0x80040154);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}

// Windows system error numbers the component sees.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MEDIA_CHANGED = 1110;
constexpr DWORD ERROR_NO_MEDIA_IN_DRIVE = 1112;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// A code of 0 or less is returned unchanged; any other becomes a failure in
// the Win32 facility with the code's low 16 bits.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : hr_code(0x80070000u | (code & 0xFFFFu));
}

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

VIZ_API extern const IID IID_NULL VIZ_STANDIN(IID_NULL);
VIZ_API extern const IID IID_IUnknown VIZ_STANDIN(IID_IUnknown);
VIZ_API extern const IID IID_IDispatch VIZ_STANDIN(IID_IDispatch);
VIZ_API extern const IID IID_IClassFactory VIZ_STANDIN(IID_IClassFactory);

// BSTR: a 32-bit byte length stored just before the UTF-16 text, and a NUL
// character after it. A null BSTR is the empty string of length 0.
VIZ_API BSTR SysAllocString(const OLECHAR* text) VIZ_STANDIN(SysAllocString);
VIZ_API BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) VIZ_STANDIN(SysAllocStringLen);
VIZ_API void SysFreeString(BSTR text) VIZ_STANDIN(SysFreeString);
VIZ_API UINT SysStringLen(BSTR text) VIZ_STANDIN(SysStringLen);
VIZ_API UINT SysStringByteLen(BSTR text) VIZ_STANDIN(SysStringByteLen);

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct ITypeInfo;  // type information is not modelled

// VARIANT types this layer understands.
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
};

struct VARIANT {
  VARTYPE vt;
  WORD reserved1;
  WORD reserved2;
  WORD reserved3;
  union {
    LONG lVal;
    std::int16_t iVal;
    std::int8_t cVal;
    BYTE bVal;
    WORD uiVal;
    ULONG ulVal;
    std::int32_t intVal;
    UINT uintVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    float fltVal;
    double dblVal;
    BSTR bstrVal;
    void* byref;
    LONG* plVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    VARIANT* pvarVal;
  };
};
using VARIANTARG = VARIANT;

VIZ_API void VariantInit(VARIANT* v) VIZ_STANDIN(VariantInit);
// Frees what the variant owns (a BSTR) and makes it VT_EMPTY.
VIZ_API HRESULT VariantClear(VARIANT* v) VIZ_STANDIN(VariantClear);

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order, as OLE Automation passes them
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO;  // not filled in by this component

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

#endif  // _WIN32

namespace viz {
// The busy code: a member refused while a job runs, or a drive that another
// job (of this or another program) holds.
constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
}  // namespace viz

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, as the
// registry writes it.
VIZ_API std::string guid_to_registry_text(const GUID& g) VIZ_STANDIN(guid_to_registry_text);

// Reads a by-value or by-reference argument as a 32-bit integer, a boolean or
// a string, coerced as VariantChangeType does: integers, reals (rounded half
// to even), booleans, numeric text and VT_EMPTY convert; DISP_E_TYPEMISMATCH
// where that coercion fails (VT_NULL, text that is no number), DISP_E_OVERFLOW
// for a value out of range.
VIZ_API HRESULT variant_to_long(const VARIANT& v, LONG& out) VIZ_STANDIN(variant_to_long);
VIZ_API HRESULT variant_to_bool(const VARIANT& v, VARIANT_BOOL& out) VIZ_STANDIN(variant_to_bool);
// The returned BSTR is a new copy (null stays null).
VIZ_API HRESULT variant_to_bstr(const VARIANT& v, BSTR& out) VIZ_STANDIN(variant_to_bstr);

// Owns a BSTR and frees it on every path out of a scope.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  explicit UniqueBstr(BSTR b) : b_(b) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& o) noexcept : b_(o.release()) {}
  UniqueBstr& operator=(UniqueBstr&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~UniqueBstr() { SysFreeString(b_); }

  BSTR get() const { return b_; }
  BSTR* out() {
    reset();
    return &b_;
  }
  BSTR release() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  void reset(BSTR b = nullptr) {
    SysFreeString(b_);
    b_ = b;
  }

 private:
  BSTR b_ = nullptr;
};
