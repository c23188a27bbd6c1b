// Errors with a description for COM clients: the object's ISupportErrorInfo
// (a tear-off on its controlling unknown) and the IErrorInfo set for a
// member that fails through IDispatch.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <string>

namespace viz::burner {

// The source every description names.
constexpr const wchar_t* kErrorSource = L"VIZIvidev.ZKVIZIvidev";

// A new ISupportErrorInfo for `owner` (the controlling unknown), which it
// holds: S_OK with *object set, or E_OUTOFMEMORY.
HRESULT make_error_info_support(IUnknown* owner, void** object);

// Sets the thread's error information for `code` with `reason` (empty: the
// system's words for the code) and fills `excep` when given: the result is
// DISP_E_EXCEPTION then, `code` otherwise.
HRESULT describe_failure(HRESULT code, const std::string& reason, EXCEPINFO* excep);
// The same with the description already in words (a member's own error
// information, as the type information's Invoke took it).
HRESULT describe_failure(HRESULT code, const std::wstring& description, EXCEPINFO* excep);

// The thread's error information after a member call that answered `code`:
// none after a success (nothing of an earlier failure is left to be read as
// this call's), else as describe_failure sets it.
void set_error_info(HRESULT code, const std::string& reason);

}  // namespace viz::burner
