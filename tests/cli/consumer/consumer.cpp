// A program of an application developer: creates the component through its
// class factory, as any client does, and asks it a few things.
#include <cstdio>
#include <string>

#include "burner/burner_object.h"

int main() {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_ZKVIZIvidev, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)))) {
    return 1;
  }
  IZKVIZIvidev* burner = nullptr;
  HRESULT hr =
      factory->CreateInstance(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&burner));
  factory->Release();
  if (FAILED(hr)) return 2;
  BSTR name = nullptr;
  burner->GetDiscTypeName(3, &name);
  const bool named = name && name[0] == u'C' && name[3] == u'R';  // "CD-RW"
  SysFreeString(name);
  burner->RefreshDriveList();
  LONG drives = 0;
  burner->get_DriveCount(&drives);
  viz::burner::CommandFailure failure;
  const bool none_failed = !static_cast<CZKVIZIvidev*>(burner)->last_failed_command(failure);
  burner->Release();
  // The standard the program was built with: the package's minimum must not
  // lower a newer one the program chose.
  std::printf("disc type 3 named: %s; drives: %d; failed commands: %s; __cplusplus %ld\n",
              named ? "yes" : "no", static_cast<int>(drives), none_failed ? "none" : "some",
              static_cast<long>(__cplusplus));
  return named && drives == 1 ? 0 : 3;
}
