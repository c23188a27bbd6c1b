// IDispatch of the component object, served from the type information of
// IZKVIZIvidev in the type library that the module carries.
#include <string>

#include "burner/burner_object.h"
#include "burner/member_table.h"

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

HRESULT CZKVIZIvidev::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // Script hosts pass [out] arguments as references to their own variants,
  // which the type information's Invoke refuses; the table's dispatch fills
  // them.
  if (has_plain_out_params(id)) {
    return viz::burner::invoke_member(this, id, flags, params, result, arg_err);
  }
  ITypeInfo* ti = nullptr;
  if (HRESULT hr = type_info(&ti); FAILED(hr)) return hr;
  return ti->Invoke(static_cast<IZKVIZIvidev*>(this), id, flags, params, result, excep, arg_err);
}
