// IDispatch of the component object, served from the type information of
// IZKVIZIvidev in the type library that the module carries.
#include <string>

#include "base/check.h"
#include "burner/burner_object.h"
#include "burner/member_table.h"
#include "error_info.h"
#include "job_runner.h"

namespace viz::burner {
std::string server_module_path();
}  // namespace viz::burner

namespace {

bool has_plain_out_params(DISPID id) {
  for (const viz::burner::MemberRow& row : viz::burner::member_table()) {
    if (row.dispid != id) continue;
    for (const viz::burner::ParamInfo& p : viz::burner::member_params(row)) {
      if (p.direction == viz::burner::ParamDirection::kOut) return true;
    }
  }
  return false;
}

// The getter that answers a null BSTR: ISOOutputFile while no image file is
// named.
bool answers_null_bstr(DISPID id, WORD flags) {
  if (!(flags & DISPATCH_PROPERTYGET)) return false;
  for (const viz::burner::MemberRow& row : viz::burner::member_table()) {
    if (row.dispid == id) return std::string_view(row.name) == "ISOOutputFile";
  }
  return false;
}

}  // namespace

HRESULT CZKVIZIvidev::type_info(ITypeInfo** info) {
  if (!type_info_) {
    const std::string path = viz::burner::server_module_path();
    std::wstring wpath(path.size() + 1, L'\0');
    const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wpath.data(),
                                        static_cast<int>(wpath.size()));
    if (n <= 0) return E_FAIL;
    ITypeLib* lib = nullptr;
    HRESULT hr = ::LoadTypeLibEx(wpath.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(IID_IZKVIZIvidev, &type_info_);
    lib->Release();
    if (FAILED(hr)) return hr;
  }
  *info = type_info_;
  return S_OK;
}

HRESULT CZKVIZIvidev::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT CZKVIZIvidev::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeInfo* ti = nullptr;
  if (HRESULT hr = type_info(&ti); FAILED(hr)) return hr;
  ti->AddRef();
  *info = ti;
  return S_OK;
}

HRESULT CZKVIZIvidev::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* ti = nullptr;
  if (HRESULT hr = type_info(&ti); FAILED(hr)) return hr;
  return ti->GetIDsOfNames(names, count, ids);
}

namespace {

// Failures of the call itself (no such member, arguments that do not fit)
// are the dispatch's answers, not a member's.
bool dispatch_failure(HRESULT hr) {
  return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH ||
         hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_NONAMEDARGS ||
         hr == DISP_E_BADVARTYPE || hr == DISP_E_OVERFLOW || hr == DISP_E_UNKNOWNINTERFACE;
}

// The reason a member's failure came with: one its checks reported during
// the call, else the object's last reason as the call left it (the members
// that reach the drive keep their own); "" for none, and the code's words
// stand then. While no job runs the last reason is set aside for the call,
// so an older one is never taken for this call's; it comes back when the
// call gave none of its own. While a job runs, only a reason the call
// changed counts.
class FailureReasons {
 public:
  FailureReasons(viz::burner::JobRunner& runner, bool idle)
      : runner_(runner), idle_(idle), before_(runner.last_reason()), trace_(reasons_.sink()) {
    if (idle_) runner_.set_last_reason(std::string());
  }
  FailureReasons(const FailureReasons&) = delete;
  FailureReasons& operator=(const FailureReasons&) = delete;
  ~FailureReasons() {
    if (idle_ && !failed_ && runner_.last_reason().empty()) runner_.set_last_reason(before_);
  }

  std::string reason_for(HRESULT hr) {
    failed_ = true;
    if (std::string r = reasons_.reason_for(hr); !r.empty()) return r;
    std::string after = runner_.last_reason();
    return idle_ || after != before_ ? after : std::string();
  }

 private:
  viz::burner::JobRunner& runner_;
  const bool idle_;
  const std::string before_;
  bool failed_ = false;
  viz::burner::ReasonLog reasons_;
  const viz::CheckTraceScope trace_;
};

}  // namespace

HRESULT CZKVIZIvidev::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ::SetErrorInfo(0, nullptr);
  FailureReasons reasons(*runner_, !busy());
  // Script hosts pass [out] arguments as references to their own variants,
  // which the type information's Invoke refuses; the table's dispatch fills
  // them. It also hands out a null BSTR as it is, where the type
  // information's Invoke makes an empty one of it.
  if (has_plain_out_params(id) || answers_null_bstr(id, flags)) {
    const HRESULT hr = viz::burner::invoke_member(this, id, flags, params, result, arg_err);
    if (FAILED(hr) && !dispatch_failure(hr))
      return viz::burner::describe_failure(hr, reasons.reason_for(hr), excep);
    return hr;
  }
  ITypeInfo* ti = nullptr;
  if (HRESULT hr = type_info(&ti); FAILED(hr)) return hr;
  // A member's failure comes back as an exception with its code, described
  // by the error information the member set; without one, by the reason
  // its checks gave.
  EXCEPINFO raised{};
  const HRESULT hr =
      ti->Invoke(static_cast<IZKVIZIvidev*>(this), id, flags, params, result, &raised, arg_err);
  if (hr == DISP_E_EXCEPTION && FAILED(raised.scode)) {
    const HRESULT code = raised.scode;
    const std::wstring words =
        raised.bstrDescription
            ? std::wstring(raised.bstrDescription, ::SysStringLen(raised.bstrDescription))
            : std::wstring();
    ::SysFreeString(raised.bstrSource);
    ::SysFreeString(raised.bstrDescription);
    ::SysFreeString(raised.bstrHelpFile);
    return words.empty() ? viz::burner::describe_failure(code, reasons.reason_for(code), excep)
                         : viz::burner::describe_failure(code, words, excep);
  }
  if (FAILED(hr) && hr != DISP_E_EXCEPTION && !dispatch_failure(hr))
    return viz::burner::describe_failure(hr, reasons.reason_for(hr), excep);
  if (excep) {
    *excep = raised;
  } else {
    ::SysFreeString(raised.bstrSource);
    ::SysFreeString(raised.bstrDescription);
    ::SysFreeString(raised.bstrHelpFile);
  }
  return hr;
}
