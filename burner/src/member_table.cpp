/*
 * Serves late-bound calls on the burner interface from one static table that pairs names and
 * DISPIDs with member pointers. ids_of_names turns a name into a DISPID, and invoke_member takes
 * that DISPID back. There find_row picks the row for the call's flags, Args binds the caller's
 * arguments to parameter numbers, and Dispatcher converts them and calls the member through the
 * overload that fits its signature. Args must bind successfully before Dispatcher reads from it.
 * Values come back through the result VARIANT or, for out arguments, through the caller's
 * references.
 */
#include "burner/member_table.h"

#include <string_view>

#include "platform/text.h"

namespace viz::burner {

namespace {

using I = IZKVIZIvidev;
using K = MemberKind;

// A readable and writable property has two rows with one DISPID, told apart by kind. The parameter
// list is comma-separated without spaces, and a name's position in it is the number a caller uses
// for a named argument. Row order matters too, because kInterfaces divides the table by counting
// rows from the top.
const MemberRow kMembers[] = {
    {"Write", K::kMethod, 1, "", &I::Write},
    {"Erase", K::kMethod, 2, "", &I::Erase},
    {"Cancel", K::kMethod, 3, "", &I::Cancel},
    {"RefreshDriveList", K::kMethod, 4, "", &I::RefreshDriveList},
    {"DriveCount", K::kGet, 5, "pVal", &I::get_DriveCount},
    {"CurrentDrive", K::kGet, 6, "pVal", &I::get_CurrentDrive},
    {"CurrentDrive", K::kPut, 6, "newVal", &I::put_CurrentDrive},
    {"GetDriveName", K::kMethod, 7, "Index,pVal", &I::GetDriveName},
    {"InputPath", K::kGet, 8, "pVal", &I::get_InputPath},
    {"InputPath", K::kPut, 8, "newVal", &I::put_InputPath},
    {"VolumeName", K::kGet, 9, "pVal", &I::get_VolumeName},
    {"VolumeName", K::kPut, 9, "newVal", &I::put_VolumeName},
    {"LastError", K::kGet, 10, "pVal", &I::get_LastError},
    {"State", K::kGet, 11, "pVal", &I::get_State},
    {"GetProgress", K::kMethod, 12, "pState,pProgress,pComplete,pDescription", &I::GetProgress},
    {"EjectDisc", K::kMethod, 13, "", &I::EjectDisc},
    {"AutoEject", K::kGet, 14, "pVal", &I::get_AutoEject},
    {"AutoEject", K::kPut, 14, "newVal", &I::put_AutoEject},
    {"Eraseable", K::kGet, 15, "pVal", &I::get_Eraseable},
    {"Writeable", K::kGet, 16, "pVal", &I::get_Writeable},
    {"Ejectable", K::kGet, 17, "pVal", &I::get_Ejectable},
    {"ISOOutputFile", K::kGet, 18, "pVal", &I::get_ISOOutputFile},
    {"ISOOutputFile", K::kPut, 18, "newVal", &I::put_ISOOutputFile},
    {"TestWrite", K::kMethod, 19, "", &I::TestWrite},
    {"DiscType", K::kGet, 20, "pVal", &I::get_DiscType},
    {"GetDiscTypeName", K::kMethod, 21, "type,pVal", &I::GetDiscTypeName},
    {"RefreshSpeedList", K::kMethod, 22, "", &I::RefreshSpeedList},
    {"CurrentSpeed", K::kGet, 23, "pVal", &I::get_CurrentSpeed},
    {"CurrentSpeed", K::kPut, 23, "newVal", &I::put_CurrentSpeed},
    {"GetSpeedValue", K::kMethod, 24, "Index,pVal", &I::GetSpeedValue},
    {"GetSpeedName", K::kMethod, 25, "Index,pVal", &I::GetSpeedName},
    {"SpeedListChanged", K::kGet, 26, "pVal", &I::get_SpeedListChanged},
    {"DiscCapacity", K::kGet, 27, "pVal", &I::get_DiscCapacity},
    {"LoadDisc", K::kMethod, 28, "", &I::LoadDisc},
    {"Loadable", K::kGet, 29, "pVal", &I::get_Loadable},
    {"TestWriteable", K::kGet, 30, "pVal", &I::get_TestWriteable},
    {"SpeedCount", K::kGet, 31, "pVal", &I::get_SpeedCount},
    {"SystemSupported", K::kGet, 32, "pVal", &I::get_SystemSupported},
    {"GetDriveId", K::kMethod, 33, "Index,pVal", &I::GetDriveId},
    {"ImageSize", K::kGet, 34, "pVal", &I::get_ImageSize},
    {"GetDriveDiscTypeCount", K::kMethod, 35, "Drive,pVal", &I::GetDriveDiscTypeCount},
    {"GetDriveDiscType", K::kMethod, 36, "Drive,Index,pVal", &I::GetDriveDiscType},
    {"GetDiscTypeWriteable", K::kMethod, 37, "type,pVal", &I::GetDiscTypeWriteable},
    {"ResetToDefaults", K::kMethod, 38, "", &I::ResetToDefaults},
    {"ReserveCDTrackOnWriting", K::kGet, 39, "pVal", &I::get_ReserveCDTrackOnWriting},
    {"ReserveCDTrackOnWriting", K::kPut, 39, "newVal", &I::put_ReserveCDTrackOnWriting},
    {"Erasable", K::kGet, 40, "pVal", &I::get_Erasable},
};

// Folds only ASCII A to Z, so 'W' (87) becomes 'w' (119), whatever the locale. Other bytes must
// match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The row that serves a DISPID for the kind of call the flags ask for. A
// by-value property has no put-by-reference.
const MemberRow* find_row(DISPID id, WORD flags) {
  // At most one row of each kind is expected per DISPID. DISPID 6 fills get and put, DISPID 1 only
  // method.
  const MemberRow* get = nullptr;
  const MemberRow* put = nullptr;
  const MemberRow* method = nullptr;
  for (const MemberRow& r : kMembers) {
    if (r.dispid != id) continue;
    (r.kind == K::kGet ? get : r.kind == K::kPut ? put : method) = &r;
  }
  // A put flag decides alone: for a read-only property such as DISPID 5 this returns null, which
  // the caller reports as member not found.
  if (flags & DISPATCH_PROPERTYPUT) return put;
  if (flags & DISPATCH_PROPERTYPUTREF) return nullptr;
  if (method && (flags & DISPATCH_METHOD)) return method;
  // Some clients cannot tell a property read from a call without arguments and send
  // DISPATCH_METHOD, alone or with the get flag, so a get row answers both.
  if (get && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return get;
  return nullptr;
}

// Counts the arguments a caller has to pass. The retval parameter is left out because its value
// travels in the call's result VARIANT.
std::size_t caller_params(const MemberRow& row) {
  std::size_t n = 0;
  for (const ParamInfo& p : member_params(row)) n += p.direction != ParamDirection::kOutRetval;
  return n;
}

// The caller's arguments bound to the member's parameters: positional ones
// (they arrive in reverse order) first, then named ones by parameter DISPID,
// the value of a put by DISPID_PROPERTYPUT.
class Args {
 public:
  Args(DISPPARAMS* p, UINT* arg_err) : p_(p), arg_err_(arg_err) {}

  // Fills slot_ with the rgvarg index for each parameter. at, get and out_ref rely on it having
  // succeeded, since they index rgvarg without a check of their own.
  HRESULT bind(const MemberRow& row) {
    // A null DISPPARAMS counts as no arguments, which suits a member that takes none.
    const UINT total = p_ ? p_->cArgs : 0;
    const UINT named = p_ ? p_->cNamedArgs : 0;
    if (named > total) return E_INVALIDARG;
    if (total > 0 && !p_->rgvarg) return E_INVALIDARG;
    if (named > 0 && !p_->rgdispidNamedArgs) return E_INVALIDARG;
    const std::size_t wanted = caller_params(row);
    for (std::size_t i = 0; i < kMaxParams; ++i) slot_[i] = kUnbound;
    const UINT positional = total - named;
    // Also keeps the loop below inside slot_.
    if (positional > wanted) return DISP_E_BADPARAMCOUNT;
    // Named arguments fill the front of rgvarg and positional ones follow, last first. With three
    // arguments, one of them named, parameter 0 is at index 2, parameter 1 at index 1, and index 0
    // is the named one.
    for (UINT i = 0; i < positional; ++i) slot_[i] = total - 1 - i;
    for (UINT k = 0; k < named; ++k) {
      const DISPID id = p_->rgdispidNamedArgs[k];
      std::size_t param;
      // A put takes a single value as parameter 0. One that arrives unnamed has already been bound
      // as a positional argument.
      if (row.kind == K::kPut) {
        if (id != DISPID_PROPERTYPUT) return fail_at(k, DISP_E_PARAMNOTFOUND);
        param = 0;
      } else {
        // Parameter numbers are those ids_of_names gives out, but a retval parameter's number lies
        // past the wanted ones and is refused here.
        if (id < 0 || static_cast<std::size_t>(id) >= wanted) {
          return fail_at(k, DISP_E_PARAMNOTFOUND);
        }
        param = static_cast<std::size_t>(id);
      }
      // The parameter was already given, by position or by an earlier name.
      if (slot_[param] != kUnbound) return fail_at(k, DISP_E_PARAMNOTFOUND);
      slot_[param] = k;
    }
    // Too few arguments is a wrong count; a gap among named ones a missing
    // parameter.
    for (std::size_t i = 0; i < wanted; ++i) {
      if (slot_[i] == kUnbound) return named == 0 ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTOPTIONAL;
    }
    return S_OK;
  }

  VARIANT& at(std::size_t i) const { return p_->rgvarg[slot_[i]]; }
  // Reports the argument's index in rgvarg, as Invoke's callers expect, not the parameter's
  // number.
  HRESULT fail(std::size_t i, HRESULT hr) const { return fail_at(slot_[i], hr); }

  HRESULT get(std::size_t i, LONG& out) const {
    const HRESULT hr = variant_to_long(at(i), out);
    return FAILED(hr) ? fail(i, hr) : S_OK;
  }
  HRESULT get(std::size_t i, VARIANT_BOOL& out) const {
    const HRESULT hr = variant_to_bool(at(i), out);
    return FAILED(hr) ? fail(i, hr) : S_OK;
  }
  // A string argument stays owned by the caller's VARIANT, as for a direct
  // call; any other type is coerced into `holder`, which the caller frees.
  HRESULT get(std::size_t i, BSTR& out, UniqueBstr& holder) const {
    const VARIANT* v = &at(i);
    // Unwraps one level of reference, as script clients often pass a variable as a VARIANT that
    // points to another.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_BSTR) {
      out = v->bstrVal;
      return S_OK;
    }
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) {
      out = *v->pbstrVal;
      return S_OK;
    }
    BSTR converted = nullptr;
    const HRESULT hr = variant_to_bstr(*v, converted);
    if (FAILED(hr)) return fail(i, hr);
    // From here the holder owns the converted string and out only borrows it, so the holder has to
    // outlive the member call.
    holder.reset(converted);
    out = converted;
    return S_OK;
  }
  // An [out] argument: a reference to a value of the type, or to a VARIANT.
  HRESULT out_ref(std::size_t i, VARTYPE vt, VARIANT*& as_variant, void*& as_value) const {
    // On success exactly one of as_variant and as_value is set, and store_out picks its way of
    // writing by that. plVal reads the pointer whatever its type, because the VARIANT's pointer
    // members share the same storage; a null one ends as a type mismatch.
    VARIANT& v = at(i);
    as_variant = nullptr;
    as_value = nullptr;
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) {
      as_variant = v.pvarVal;
    } else if (v.vt == (VT_BYREF | vt) && v.plVal) {
      as_value = v.plVal;
    } else {
      return fail(i, DISP_E_TYPEMISMATCH);
    }
    return S_OK;
  }

 private:
  // GetProgress has the most parameters, four; a member with more needs this raised.
  static constexpr std::size_t kMaxParams = 4;
  static constexpr UINT kUnbound = 0xFFFFFFFFu;

  HRESULT fail_at(UINT index, HRESULT hr) const {
    if (arg_err_) *arg_err_ = index;
    return hr;
  }

  DISPPARAMS* p_;
  UINT* arg_err_;
  UINT slot_[kMaxParams] = {};
};

// A null result means the caller does not want the value. VariantInit overwrites without freeing,
// as a caller may hand in an uninitialised VARIANT; one that may hold a value must be cleared
// first, as store_out does.
void set_result(VARIANT* r, LONG v) {
  if (!r) return;
  VariantInit(r);
  r->vt = VT_I4;
  r->lVal = v;
}
void set_result(VARIANT* r, VARIANT_BOOL v) {
  if (!r) return;
  VariantInit(r);
  r->vt = VT_BOOL;
  r->boolVal = v;
}
// Takes ownership of the string: it passes to the VARIANT, or is freed here when there is none.
void set_result(VARIANT* r, BSTR v) {
  if (!r) {
    SysFreeString(v);
    return;
  }
  VariantInit(r);
  r->vt = VT_BSTR;
  r->bstrVal = v;
}

// Gives the member a zeroed local to write to and publishes it only on success. After a failure
// the result VARIANT is untouched, and a string the member may already have stored is freed.
template <typename T>
HRESULT call_with_retval(VARIANT* result, auto&& call) {
  T value{};
  const HRESULT hr = call(&value);
  if (SUCCEEDED(hr)) {
    set_result(result, value);
  } else if constexpr (std::is_same_v<T, BSTR>) {
    SysFreeString(value);
  }
  return hr;
}

template <typename T>
void store_out(VARIANT* as_variant, void* as_value, T value);
template <>
void store_out(VARIANT* as_variant, void* as_value, LONG value) {
  if (as_value) {
    *static_cast<LONG*>(as_value) = value;
  } else {
    // Frees what the caller's variable held before, since set_result would overwrite it and leak a
    // string.
    VariantClear(as_variant);
    set_result(as_variant, value);
  }
}
template <>
void store_out(VARIANT* as_variant, void* as_value, BSTR value) {
  if (as_value) {
    BSTR* target = static_cast<BSTR*>(as_value);
    // The caller's old string is released before it is replaced, so the reference has to hold a
    // valid BSTR or null.
    SysFreeString(*target);
    *target = value;
  } else {
    VariantClear(as_variant);
    set_result(as_variant, value);
  }
}

// std::visit selects the overload by the member pointer's type. A table member with a new
// signature does not compile until an overload here accepts it.
struct Dispatcher {
  I* target;
  const Args& args;
  VARIANT* result;

  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)()) const { return (target->*m)(); }
  template <typename T>
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(T*)) const {
    return call_with_retval<T>(result, [&](T* out) { return (target->*m)(out); });
  }
  // Puts. BSTR is itself a pointer, so these are spelled out rather than
  // left to the template for [out,retval] getters above.
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(LONG)) const {
    LONG value = 0;
    // A failed conversion returns before the member is called, so the object is unchanged.
    if (HRESULT hr = args.get(0, value); FAILED(hr)) return hr;
    return (target->*m)(value);
  }
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(VARIANT_BOOL)) const {
    VARIANT_BOOL value = VARIANT_FALSE;
    if (HRESULT hr = args.get(0, value); FAILED(hr)) return hr;
    return (target->*m)(value);
  }
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(BSTR)) const {
    BSTR value = nullptr;
    // Declared outside the conversion so that a coerced string lives until the member has
    // returned.
    UniqueBstr holder;
    if (HRESULT hr = args.get(0, value, holder); FAILED(hr)) return hr;
    return (target->*m)(value);
  }
  template <typename T>
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(LONG, T*)) const {
    LONG a = 0;
    if (HRESULT hr = args.get(0, a); FAILED(hr)) return hr;
    return call_with_retval<T>(result, [&](T* out) { return (target->*m)(a, out); });
  }
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(LONG, LONG, LONG*)) const {
    LONG a = 0;
    LONG b = 0;
    if (HRESULT hr = args.get(0, a); FAILED(hr)) return hr;
    if (HRESULT hr = args.get(1, b); FAILED(hr)) return hr;
    return call_with_retval<LONG>(result, [&](LONG* out) { return (target->*m)(a, b, out); });
  }
  HRESULT operator()(HRESULT (STDMETHODCALLTYPE I::*m)(LONG*, LONG*, LONG*, BSTR*)) const {
    static constexpr VARTYPE kTypes[4] = {VT_I4, VT_I4, VT_I4, VT_BSTR};
    VARIANT* as_variant[4];
    void* as_value[4];
    // All four references are checked before the call, so a mismatch in the last one leaves the
    // object uncalled and the first three unwritten.
    for (std::size_t i = 0; i < 4; ++i) {
      if (HRESULT hr = args.out_ref(i, kTypes[i], as_variant[i], as_value[i]); FAILED(hr)) {
        return hr;
      }
    }
    LONG l[3] = {};
    BSTR text = nullptr;
    const HRESULT hr = (target->*m)(&l[0], &l[1], &l[2], &text);
    // Stored even when the call fails, so the caller's variables get whatever the member set, or
    // else zeros and a null string. Ownership of the text passes to the caller.
    for (std::size_t i = 0; i < 3; ++i) store_out(as_variant[i], as_value[i], l[i]);
    store_out(as_variant[3], as_value[3], text);
    return hr;
  }
};

// The rows each interface adds, in table order: the first 44 run from Write to ResetToDefaults,
// the next 2 are the get and put of ReserveCDTrackOnWriting, and the last is Erasable. The counts
// add up to the table's 47 rows, so a new row needs its count changed here.
constexpr InterfaceRows kInterfaces[] = {
    {"IZKVIZIvidev1", 44},
    {"IZKVIZIvidev2", 2},
    {"IZKVIZIvidev", 1},
};

}  // namespace

std::span<const MemberRow> member_table() {
  return kMembers;
}

std::span<const InterfaceRows> interface_rows() {
  return kInterfaces;
}

HRESULT invoke_member(IZKVIZIvidev* target, DISPID id, WORD flags, DISPPARAMS* params,
                      VARIANT* result, UINT* arg_err) {
  const MemberRow* row = find_row(id, flags);
  if (!row) return DISP_E_MEMBERNOTFOUND;
  Args args(params, arg_err);
  // A binding error goes back before the member runs, with arg_err set when one argument is to
  // blame.
  if (HRESULT hr = args.bind(*row); FAILED(hr)) return hr;
  return std::visit(Dispatcher{target, args, result}, row->member);
}

HRESULT ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  // Preset so that each name left unresolved reads as DISPID_UNKNOWN, even on the early return for
  // an unknown member.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const std::string member = names[0] ? text::olestr_to_ansi(names[0]) : std::string();
  const MemberRow* found = nullptr;
  // The first match is enough for the DISPID, as a property's get and put rows share it. A null
  // name becomes an empty string and matches no row.
  for (const MemberRow& r : kMembers) {
    if (equal_ignoring_case(r.name, member)) {
      found = &r;
      break;
    }
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->dispid;
  HRESULT hr = S_OK;
  // Further names are the member's parameters, numbered from 0.
  for (UINT i = 1; i < count; ++i) {
    const std::string param = names[i] ? text::olestr_to_ansi(names[i]) : std::string();
    std::string_view list = found->params;
    DISPID index = 0;
    bool matched = false;
    // For "Drive,Index,pVal" and the name "index", the first pass compares "Drive", drops it with
    // its comma and raises index to 1; the second pass matches and stores 1.
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      if (equal_ignoring_case(list.substr(0, comma), param)) {
        ids[i] = index;
        matched = true;
        break;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
      ++index;
    }
    // The search goes on after an unknown parameter, so the later names still get their numbers.
    if (!matched) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace viz::burner

// IDispatch of the component object, served from the table above. On Windows
// it is served from the type library (src/win/type_info_dispatch.cpp).

#include "burner/burner_object.h"

#ifndef _WIN32
HRESULT CZKVIZIvidev::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type library is carried on this platform
  return S_OK;
}

HRESULT CZKVIZIvidev::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT CZKVIZIvidev::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // The interface argument is reserved in IDispatch and has to be IID_NULL.
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return viz::burner::ids_of_names(names, count, ids);
}

// The locale and the EXCEPINFO are not used, so a failure shows in the returned HRESULT alone,
// with arg_err for a bad argument.
HRESULT CZKVIZIvidev::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, UINT* arg_err) {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return viz::burner::invoke_member(this, id, flags, params, result, arg_err);
}
#endif  // !_WIN32
