#include "platform/com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
#endif

std::string guid_to_registry_text(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {
bool hex_field(std::string_view s, std::size_t pos, std::size_t digits, std::uint32_t& out) {
  out = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = s[pos + i];
    std::uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    out = out * 16 + v;
  }
  return true;
}
}  // namespace

bool guid_from_registry_text(std::string_view s, GUID& out) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
      s[19] != '-' || s[24] != '-') {
    return false;
  }
  std::uint32_t v;
  GUID g{};
  if (!hex_field(s, 1, 8, v)) return false;
  g.Data1 = v;
  if (!hex_field(s, 10, 4, v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!hex_field(s, 15, 4, v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!hex_field(s, kBytePos[i], 2, v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  out = g;
  return true;
}

#ifndef _WIN32
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  const std::size_t bytes = static_cast<std::size_t>(chars) * sizeof(OLECHAR);
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t len = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len, 4);
  auto* str = reinterpret_cast<OLECHAR*>(block + 4);
  if (text) {
    std::memcpy(str, text, bytes);
  } else {
    std::memset(str, 0, bytes);
  }
  str[chars] = u'\0';
  return str;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n] != u'\0') ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(text) - 4, 4);
  return len;
}

UINT SysStringLen(BSTR text) {
  return SysStringByteLen(text) / sizeof(OLECHAR);
}

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

#endif  // !_WIN32

namespace {
// Follows one level of VT_BYREF VT_VARIANT.
const VARIANT& deref_variant(const VARIANT& v) {
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
  return v;
}
}  // namespace

HRESULT variant_to_long(const VARIANT& in, LONG& out) {
  const VARIANT& v = deref_variant(in);
  switch (v.vt) {
    case VT_I4:
    case VT_INT:
      out = v.lVal;
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      out = static_cast<LONG>(v.ulVal);
      return S_OK;
    case VT_I2:
      out = v.iVal;
      return S_OK;
    case VT_UI2:
      out = v.uiVal;
      return S_OK;
    case VT_I1:
      out = v.cVal;
      return S_OK;
    case VT_UI1:
      out = v.bVal;
      return S_OK;
    case VT_BOOL:
      out = v.boolVal;
      return S_OK;
    case VT_BYREF | VT_I4:
      if (!v.plVal) return E_POINTER;
      out = *v.plVal;
      return S_OK;
    case VT_BYREF | VT_BOOL:
      if (!v.pboolVal) return E_POINTER;
      out = *v.pboolVal;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT variant_to_bool(const VARIANT& in, VARIANT_BOOL& out) {
  LONG l;
  HRESULT hr = variant_to_long(in, l);
  if (FAILED(hr)) return hr;
  out = l != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT variant_to_bstr(const VARIANT& in, BSTR& out) {
  const VARIANT& v = deref_variant(in);
  BSTR src;
  if (v.vt == VT_BSTR) {
    src = v.bstrVal;
  } else if (v.vt == (VT_BYREF | VT_BSTR)) {
    if (!v.pbstrVal) return E_POINTER;
    src = *v.pbstrVal;
  } else if (v.vt == VT_NULL || v.vt == VT_EMPTY) {
    out = nullptr;
    return S_OK;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  if (!src) {
    out = nullptr;
    return S_OK;
  }
  out = SysAllocStringLen(src, SysStringLen(src));
  return out ? S_OK : E_OUTOFMEMORY;
}
