/*
 * Supplies the BSTR and VARIANT primitives where the system has none, and on every platform the
 * registry text of a GUID and the coercion of a variant to a long, a boolean or a string. Each
 * coercion first has read_source reduce the variant to a small tagged value, then switches on its
 * kind, so direct and by-reference variants share one path. Numeric text goes through
 * parse_number, and reals bound for a long through real_to_long. Nothing here keeps state between
 * calls.
 */
#include "platform/com.h"

#include <cctype>
#include <cmath>
#include <cstdint>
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
  // The text is 38 characters plus the terminator, so 40 bytes suffice. IID_IDispatch gives
  // {00020400-0000-0000-C000-000000000046}.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

#ifndef _WIN32
// The block holds a 4-byte length in bytes, the characters, then a terminator the length leaves
// out; the caller gets the address just past the length. Three characters take 4 + 6 + 2 = 12
// bytes, with 6 in the prefix.
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  const std::size_t bytes = static_cast<std::size_t>(chars) * sizeof(OLECHAR);
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(4 + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t len = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len, 4);
  auto* str = reinterpret_cast<OLECHAR*>(block + 4);
  // Without a source text the string is zeroed at the requested length, for the caller to fill in.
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
  // malloc returned the address 4 bytes before the text, so that is the one to free. Only pointers
  // from the two allocators above qualify.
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
  // Overwrites without freeing: a variant that already holds a string must go through VariantClear
  // instead.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference string has VT_BYREF in its tag and does not match, so it stays with its owner.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

#endif  // !_WIN32

namespace {

// Follows one level of VT_BYREF VT_VARIANT.
const VARIANT& deref_variant(const VARIANT& v) {
  // A null reference falls through and read_source answers E_POINTER. A second level of reference
  // is not followed and ends there as a type mismatch.
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
  return v;
}

// A value read from a variant before it is coerced: an integer, a floating
// value, or text. The same reading serves every target type, as the system's
// VariantChangeType coerces through one source value.
struct Source {
  enum Kind { kEmpty, kInteger, kReal, kBool, kText } kind = kEmpty;
  std::int64_t integer = 0;
  double real = 0;
  // Borrowed from the variant and never freed here, so the variant must outlive this value.
  BSTR text = nullptr;
};

HRESULT read_source(const VARIANT& in, Source& out) {
  const VARIANT& v = deref_variant(in);
  const bool byref = (v.vt & VT_BYREF) != 0;
  const VARTYPE base = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  if (byref && !v.byref) return E_POINTER;
  switch (base) {
    case VT_EMPTY:
      if (byref) return DISP_E_BADVARTYPE;
      out.kind = Source::kEmpty;
      return S_OK;
    case VT_I1:
      out = {Source::kInteger, byref ? *static_cast<const std::int8_t*>(v.byref) : v.cVal};
      return S_OK;
    case VT_UI1:
      out = {Source::kInteger, byref ? *static_cast<const BYTE*>(v.byref) : v.bVal};
      return S_OK;
    case VT_I2:
      out = {Source::kInteger, byref ? *static_cast<const std::int16_t*>(v.byref) : v.iVal};
      return S_OK;
    case VT_UI2:
      out = {Source::kInteger, byref ? *static_cast<const std::uint16_t*>(v.byref) : v.uiVal};
      return S_OK;
    case VT_I4:
    case VT_INT:
      out = {Source::kInteger, byref ? *static_cast<const std::int32_t*>(v.byref) : v.lVal};
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      // Widening to 64 bits keeps 4294967295 positive, so variant_to_long reports overflow instead
      // of returning -1.
      out = {Source::kInteger, byref ? *static_cast<const std::uint32_t*>(v.byref) : v.ulVal};
      return S_OK;
    case VT_BOOL:
      // Keeps the stored number: VARIANT_TRUE is -1 and becomes the long -1, not 1.
      out = {Source::kBool, byref ? *static_cast<const VARIANT_BOOL*>(v.byref) : v.boolVal};
      return S_OK;
    case VT_R4:
      out.kind = Source::kReal;
      out.real = byref ? *static_cast<const float*>(v.byref) : v.fltVal;
      return S_OK;
    case VT_R8:
      out.kind = Source::kReal;
      out.real = byref ? *static_cast<const double*>(v.byref) : v.dblVal;
      return S_OK;
    case VT_BSTR:
      out.kind = Source::kText;
      out.text = byref ? *static_cast<BSTR const*>(v.byref) : v.bstrVal;
      return S_OK;
    default:
      // VT_NULL, VT_ERROR, objects, arrays: no coercion to a plain value.
      return DISP_E_TYPEMISMATCH;
  }
}

// Rounds half to even, as the system's coercion to integers does.
double round_even(double x) {
  // 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(x);  // the default rounding mode is to nearest, ties to even
  return r;
}

bool is_space(OLECHAR c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A number written as text: optional blanks, sign, digits with an optional
// fraction and exponent. False for anything else.
bool parse_number(BSTR text, double& out) {
  // A null string has length 0 and is refused below as empty.
  const UINT n = SysStringLen(text);
  std::string ascii;
  for (UINT i = 0; i < n; ++i) {
    const OLECHAR c = text[i];
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  std::size_t b = 0;
  std::size_t e = ascii.size();
  while (b < e && is_space(static_cast<OLECHAR>(ascii[b]))) ++b;
  while (e > b && is_space(static_cast<OLECHAR>(ascii[e - 1]))) --e;
  ascii = ascii.substr(b, e - b);
  if (ascii.empty()) return false;
  std::size_t i = 0;
  // The grammar is checked by hand because strtod alone would also take hexadecimal, "inf", "nan"
  // and trailing characters.
  if (ascii[i] == '+' || ascii[i] == '-') ++i;
  bool digits = false;
  while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i]))) ++i, digits = true;
  if (i < ascii.size() && ascii[i] == '.') {
    ++i;
    while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i])))
      ++i, digits = true;
  }
  // "5." and ".5" pass; "." or a lone sign does not.
  if (!digits) return false;
  if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E')) {
    ++i;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
    bool exp_digits = false;
    while (i < ascii.size() && std::isdigit(static_cast<unsigned char>(ascii[i]))) {
      ++i, exp_digits = true;
    }
    if (!exp_digits) return false;
  }
  if (i != ascii.size()) return false;
  // A value too large, such as 1e999, comes back as infinity, which real_to_long then refuses.
  out = std::strtod(ascii.c_str(), nullptr);
  return true;
}

// Ignores ASCII case in the text only, so `word` must be lower case.
bool text_is(BSTR text, const char* word) {
  const UINT n = SysStringLen(text);
  for (UINT i = 0; i < n; ++i) {
    // Ends the comparison before a longer text could run past the end of `word`.
    if (word[i] == '\0') return false;
    OLECHAR c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<OLECHAR>(c + 32);
    if (c != static_cast<OLECHAR>(word[i])) return false;
  }
  return word[n] == '\0';
}

HRESULT real_to_long(double x, LONG& out) {
  const double r = round_even(x);
  // Tested after rounding: 2147483647.4 fits, 2147483647.5 rounds to 2147483648 and overflows. The
  // negated form also refuses NaN, which fails both comparisons; casting such values would be
  // undefined.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return DISP_E_OVERFLOW;
  out = static_cast<LONG>(r);
  return S_OK;
}

}  // namespace

// `out` is written only on success.
HRESULT variant_to_long(const VARIANT& in, LONG& out) {
  Source s;
  if (HRESULT hr = read_source(in, s); FAILED(hr)) return hr;
  switch (s.kind) {
    case Source::kEmpty:
      out = 0;
      return S_OK;
    case Source::kInteger:
    case Source::kBool:
      if (s.integer < INT32_MIN || s.integer > INT32_MAX) return DISP_E_OVERFLOW;
      out = static_cast<LONG>(s.integer);
      return S_OK;
    case Source::kReal:
      return real_to_long(s.real, out);
    case Source::kText: {
      double x;
      if (!parse_number(s.text, x)) return DISP_E_TYPEMISMATCH;
      return real_to_long(x, out);
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT variant_to_bool(const VARIANT& in, VARIANT_BOOL& out) {
  Source s;
  if (HRESULT hr = read_source(in, s); FAILED(hr)) return hr;
  bool value = false;
  switch (s.kind) {
    case Source::kEmpty:
      break;
    case Source::kInteger:
    case Source::kBool:
      value = s.integer != 0;
      break;
    case Source::kReal:
      value = s.real != 0;
      break;
    case Source::kText: {
      double x;
      // The words are tried before numbers; "0.0" is then false and "2" true.
      if (text_is(s.text, "true")) {
        value = true;
      } else if (text_is(s.text, "false")) {
        value = false;
      } else if (parse_number(s.text, x)) {
        value = x != 0;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      break;
    }
  }
  // Any nonzero value becomes VARIANT_TRUE, so 2 does not survive as 2.
  out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// On success the caller owns the new string and frees it with SysFreeString.
HRESULT variant_to_bstr(const VARIANT& in, BSTR& out) {
  Source s;
  if (HRESULT hr = read_source(in, s); FAILED(hr)) return hr;
  std::string text;
  switch (s.kind) {
    case Source::kText:
      if (!s.text) {
        // A null string stays null with S_OK, so callers must judge failure by the result code,
        // not the pointer. An empty variant yields an allocated string of length 0 instead.
        out = nullptr;
        return S_OK;
      }
      out = SysAllocStringLen(s.text, SysStringLen(s.text));
      return out ? S_OK : E_OUTOFMEMORY;
    case Source::kEmpty:
      break;
    case Source::kInteger:
      text = std::to_string(s.integer);
      break;
    case Source::kBool:
      text = s.integer != 0 ? "True" : "False";
      break;
    case Source::kReal: {
      char buf[40];
      // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
      std::snprintf(buf, sizeof buf, "%.15G", s.real);
      text = buf;
      break;
    }
  }
  // The text is plain ASCII here, so widening it character by character is exact.
  std::basic_string<OLECHAR> wide(text.begin(), text.end());
  out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}
