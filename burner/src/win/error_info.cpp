/*
 * Gives COM clients words for a failed call. One part is a small separate object that answers
 * ISupportErrorInfo on behalf of its owner; the other turns a code and an optional reason into the
 * thread's error object and, for IDispatch callers, an EXCEPINFO. Without a reason the words come
 * from the system, then from a table here, then from the code in hexadecimal.
 */
#include "error_info.h"

#include <atomic>
#include <new>
#include <string>

#include "burner/zkvizividev.h"
#include "platform/text.h"

namespace viz::burner {

namespace {

// Has a reference count of its own and holds one reference on the owner for as long as it lives.
// Asking it for IUnknown yields the owner's, which keeps COM's rule that an object has a single
// identity.
class ErrorInfoSupport final : public ISupportErrorInfo {
 public:
  explicit ErrorInfoSupport(IUnknown* owner) : owner_(owner) { owner_->AddRef(); }
  ErrorInfoSupport(const ErrorInfoSupport&) = delete;
  ErrorInfoSupport& operator=(const ErrorInfoSupport&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    // Every other interface, IUnknown first, is the object's own.
    return owner_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return iid == IID_IZKVIZIvidev || iid == IID_IZKVIZIvidev2 || iid == IID_IZKVIZIvidev1 ||
                   iid == IID_IDispatch
               ? S_OK
               : S_FALSE;
  }

 private:
  // Private, so the object can end only through Release and cannot be put on the stack.
  ~ErrorInfoSupport() { owner_->Release(); }

  IUnknown* owner_;
  std::atomic<ULONG> refs_{1};
};

struct Words {
  HRESULT code;
  const wchar_t* text;
};

// Codes the component answers for which the system may have no words.
constexpr Words kOwnWords[] = {
    {DISP_E_BADINDEX, L"The index is out of range."},
    {E_POINTER, L"A required argument is missing."},
    {E_NOTIMPL, L"The operation is not supported."},
    {E_ABORT, L"The operation was cancelled."},
    {E_FAIL, L"The operation failed."},
};

// The system's words for a code, without the line end it adds.
std::wstring system_words(HRESULT code) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the address of the pointer and the LocalFree below.
  // Inserts are ignored because no arguments are passed for placeholders in a message.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' '))
    words.pop_back();
  if (words.empty()) {
    for (const Words& w : kOwnWords)
      if (w.code == code) return w.text;
    // The finished text has 34 characters and its terminator, which fits in 48.
    wchar_t hex[48];
    ::wsprintfW(hex, L"The operation failed (0x%08lX).", static_cast<unsigned long>(code));
    words = hex;
  }
  return words;
}

}  // namespace

HRESULT make_error_info_support(IUnknown* owner, void** object) {
  *object = nullptr;
  // The count starts at 1, and that reference passes to the caller.
  auto* support = new (std::nothrow) ErrorInfoSupport(owner);
  if (!support) return E_OUTOFMEMORY;
  *object = static_cast<ISupportErrorInfo*>(support);
  return S_OK;
}

HRESULT describe_failure(HRESULT code, const std::string& reason, EXCEPINFO* excep) {
  if (reason.empty()) return describe_failure(code, system_words(code), excep);
  const std::u16string w = viz::text::ansi_to_utf16(reason);
  return describe_failure(code, std::wstring(w.begin(), w.end()), excep);
}

// Error information is an extra: if creating it fails, the caller still gets the code and the
// EXCEPINFO.
HRESULT describe_failure(HRESULT code, const std::wstring& description, EXCEPINFO* excep) {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(::CreateErrorInfo(&create))) {
    create->SetGUID(IID_IZKVIZIvidev);
    create->SetSource(const_cast<LPOLESTR>(kErrorSource));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      ::SetErrorInfo(0, info);
      // SetErrorInfo took its own reference, so this one is given back.
      info->Release();
    }
    create->Release();
  }
  if (!excep) return code;
  *excep = EXCEPINFO{};
  // The structure was overwritten without freeing old strings, so it must not hold any on entry.
  // The two new strings become the caller's to free.
  excep->scode = code;
  excep->bstrSource = ::SysAllocString(kErrorSource);
  excep->bstrDescription = ::SysAllocString(description.c_str());
  return DISP_E_EXCEPTION;
}

void set_error_info(HRESULT code, const std::string& reason) {
  if (SUCCEEDED(code)) {
    ::SetErrorInfo(0, nullptr);
    return;
  }
  describe_failure(code, reason, nullptr);
}

}  // namespace viz::burner
