// A COM client of the registered component that knows only what any client
// knows: the programmatic ids and the type library. It creates the object
// by both ids, checks its identity, and composes an image through
// GetIDsOfNames and Invoke alone.
//   com_client SOURCE_FOLDER IMAGE_FILE
// Prints "OK" and exits 0 when every step held.
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

namespace {

// Exercises the component through late binding and counts the steps that do not hold; that count
// alone decides the exit code. run resolves the ids, creates one object, compares its interface
// pointers and reads the defaults before any property is set. It then gives the source and image
// paths, starts the job and polls State, because the results mean something only once the job is
// idle. The small helpers look a name up again on each use, so no dispatch id is kept between
// calls.
int g_failures = 0;

// Counts a failure but does not stop the run, so code that needs a pointer must test it for
// itself.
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
  // A length of -1 makes the count include the terminating null: "ab" gives 3, cut here to 2.
  out.resize(out.size() - 1);
  return out;
}

DISPID id_of(IDispatch* d, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  const HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  check(SUCCEEDED(hr), "GetIDsOfNames", hr);
  return id;
}

HRESULT put(IDispatch* d, const wchar_t* name, VARIANT value) {
  // A property put must pass its value as an argument named DISPID_PROPERTYPUT. The value stays
  // the caller's to clear.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS p = {&value, &named, 1, 1};
  return d->Invoke(id_of(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &p, nullptr,
                   nullptr, nullptr);
}

HRESULT get(IDispatch* d, const wchar_t* name, VARIANT& out) {
  // Overwrites out without freeing it, so it must own nothing on entry; the caller clears the
  // result.
  VariantInit(&out);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Both flags are given, so the name may be a property or a method without arguments.
  return d->Invoke(id_of(d, name), IID_NULL, LOCALE_USER_DEFAULT,
                   DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &out, nullptr, nullptr);
}

HRESULT call(IDispatch* d, const wchar_t* name) {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  const HRESULT hr = d->Invoke(id_of(d, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                               &none, &r, nullptr, nullptr);
  VariantClear(&r);
  return hr;
}

long get_long(IDispatch* d, const wchar_t* name) {
  VARIANT v;
  HRESULT hr = get(d, name, v);
  check(SUCCEEDED(hr) && v.vt == VT_I4, "get long", hr);
  // No check expects -999, so a failed read cannot pass for a real value; while State is polled it
  // simply keeps the loop waiting.
  return v.vt == VT_I4 ? v.lVal : -999;
}

void run(const char* source, const char* image) {
  CLSID by_version = {};
  CLSID by_name = {};
  HRESULT hr = CLSIDFromProgID(L"VIZIvidev.ZKVIZIvidev.2", &by_version);
  check(SUCCEEDED(hr), "CLSIDFromProgID VIZIvidev.ZKVIZIvidev.2", hr);
  hr = CLSIDFromProgID(L"VIZIvidev.ZKVIZIvidev", &by_name);
  check(SUCCEEDED(hr), "CLSIDFromProgID VIZIvidev.ZKVIZIvidev", hr);
  // With both ids naming one class, the single creation below stands for either.
  check(IsEqualCLSID(by_version, by_name), "both programmatic ids name one class");

  IDispatch* d = nullptr;
  hr = CoCreateInstance(by_name, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&d));
  check(SUCCEEDED(hr) && d, "CoCreateInstance", hr);
  // The failure is already counted, so leaving here still ends in exit code 1.
  if (!d) return;

  // One identity: IUnknown, IDispatch and the dual interface (its IID from
  // the type information) are one pointer.
  IUnknown* unknown = nullptr;
  hr = d->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  check(SUCCEEDED(hr) && static_cast<void*>(unknown) == static_cast<void*>(d),
        "QueryInterface(IUnknown) is the IDispatch pointer", hr);
  if (unknown) unknown->Release();
  UINT count = 0;
  check(SUCCEEDED(d->GetTypeInfoCount(&count)) && count == 1, "GetTypeInfoCount");
  ITypeInfo* info = nullptr;
  hr = d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  check(SUCCEEDED(hr) && info, "GetTypeInfo", hr);
  if (info) {
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      void* dual = nullptr;
      hr = d->QueryInterface(attr->guid, &dual);
      check(SUCCEEDED(hr) && dual == static_cast<void*>(d), "QueryInterface(IZKVIZIvidev)", hr);
      // Every COM interface begins with the IUnknown methods, so the cast is enough to give back
      // the reference.
      if (dual) static_cast<IUnknown*>(dual)->Release();
      check((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0, "the interface is dual");
      // The attributes belong to the type information and must be returned before it is released.
      info->ReleaseTypeAttr(attr);
    }
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the name of the type itself rather than of a member.
    info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    check(name && std::wstring(name) == L"IZKVIZIvidev", "type name IZKVIZIvidev");
    SysFreeString(name);
    info->Release();
  }

  // Defaults.
  check(get_long(d, L"CurrentDrive") == -1, "CurrentDrive is -1");
  check(get_long(d, L"State") == 0, "State is Idle");
  VARIANT v;
  hr = get(d, L"ISOOutputFile", v);
  // The component answers a null BSTR; the system's dispatch may hand it on
  // as an empty one.
  check(SUCCEEDED(hr) && v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0, "ISOOutputFile is empty",
        hr);
  VariantClear(&v);

  // GetDriveName(-1) by a named argument.
  {
    DISPID ids[2] = {};
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"GetDriveName"), const_cast<LPOLESTR>(L"Index")};
    hr = d->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids);
    // The first name is the method and the next its parameter, whose id is its position, hence 0.
    check(SUCCEEDED(hr) && ids[1] == 0, "GetIDsOfNames with a parameter name", hr);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = -1;
    // One argument, and it is named: ids[1] ties the value to Index.
    DISPPARAMS p = {&arg, &ids[1], 1, 1};
    VARIANT r;
    VariantInit(&r);
    hr =
        d->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
    // The type is tested first, so bstrVal is read only when it really holds a string.
    check(SUCCEEDED(hr) && r.vt == VT_BSTR && std::wstring(r.bstrVal) == L"None",
          "GetDriveName(-1) is None", hr);
    VariantClear(&r);
  }

  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(wide(source).c_str());
  hr = put(d, L"InputPath", text);
  check(SUCCEEDED(hr), "put InputPath", hr);
  // Frees the string and leaves the variant empty, which is why its type is set again below.
  VariantClear(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(wide(image).c_str());
  hr = put(d, L"ISOOutputFile", text);
  check(SUCCEEDED(hr), "put ISOOutputFile", hr);
  VariantClear(&text);

  const long sectors = get_long(d, L"ImageSize");
  check(sectors > 0, "ImageSize");
  hr = call(d, L"Write");
  check(SUCCEEDED(hr), "Write", hr);
  // Waits at most 600 times 50 ms, about 30 seconds plus the calls. State is asked once more
  // afterwards, since the loop may also end by running out.
  for (int i = 0; i < 600 && get_long(d, L"State") != 0; ++i) Sleep(50);
  check(get_long(d, L"State") == 0, "the job ended");
  check(get_long(d, L"LastError") == 0, "LastError is 0");

  // GetProgress with references to variants, as script hosts pass them.
  VARIANT outs[4];
  VARIANT refs[4];
  for (int i = 0; i < 4; ++i) {
    // outs receives the values while refs only points at them, so just outs is cleared at the end.
    VariantInit(&outs[i]);
    refs[i].vt = VT_BYREF | VT_VARIANT;
    refs[i].pvarVal = &outs[i];
  }
  DISPPARAMS p = {refs, nullptr, 4, 0};
  hr = d->Invoke(id_of(d, L"GetProgress"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p,
                 nullptr, nullptr, nullptr);
  check(SUCCEEDED(hr), "GetProgress", hr);
  // Arguments travel in reverse order: outs[3] is the state.
  check(outs[3].vt == VT_I4 && outs[3].lVal == 0, "GetProgress state Idle");
  check(outs[2].vt == VT_I4 && outs[2].lVal == 5, "GetProgress phase Completed");
  check(outs[1].vt == VT_I4 && outs[1].lVal == 10000, "GetProgress complete 10000");
  check(outs[0].vt == VT_BSTR && std::wstring(outs[0].bstrVal) == L"Operation completed.",
        "GetProgress description");
  for (VARIANT& o : outs) VariantClear(&o);
  std::printf("sectors %ld\n", sectors);
  // The last reference goes before main calls CoUninitialize.
  d->Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: com_client SOURCE_FOLDER IMAGE_FILE\n");
    // Wrong usage exits with 2, apart from the 1 of a failed check.
    return 2;
  }
  HRESULT hr = CoInitialize(nullptr);
  check(SUCCEEDED(hr), "CoInitialize", hr);
  run(argv[1], argv[2]);
  CoUninitialize();
  if (g_failures == 0) std::printf("OK\n");
  return g_failures == 0 ? 0 : 1;
}
