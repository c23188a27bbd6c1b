// The class factory and the module's exported entry points.
#include <atomic>
#include <memory>
#include <new>

#include "burner/burner_object.h"
#include "burner/zkvizividev.h"
#include "platform/threads.h"
#include "vdrive/virtual_writer.h"

const CLSID CLSID_ZKVIZIvidev = {
    0x5B0C6E21, 0x8D4A, 0x4F3E, {0x9A, 0x61, 0x2C, 0x7E, 0x14, 0xD8, 0x03, 0xB5}};
const IID IID_IZKVIZIvidev1 = {
    0x5B0C6E22, 0x8D4A, 0x4F3E, {0x9A, 0x61, 0x2C, 0x7E, 0x14, 0xD8, 0x03, 0xB5}};
const IID IID_IZKVIZIvidev2 = {
    0x5B0C6E23, 0x8D4A, 0x4F3E, {0x9A, 0x61, 0x2C, 0x7E, 0x14, 0xD8, 0x03, 0xB5}};
const IID IID_IZKVIZIvidev = {
    0x5B0C6E24, 0x8D4A, 0x4F3E, {0x9A, 0x61, 0x2C, 0x7E, 0x14, 0xD8, 0x03, 0xB5}};
const GUID LIBID_ZKVIZIvidevLib = {
    0x5B0C6E20, 0x8D4A, 0x4F3E, {0x9A, 0x61, 0x2C, 0x7E, 0x14, 0xD8, 0x03, 0xB5}};

namespace {

// The server's lock count: objects alive plus LockServer(TRUE) calls. It
// belongs to the module itself, as the loader sees one module.
std::atomic<long> g_server_locks{0};

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object; its count only keeps the server loaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_server_locks); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_server_locks); }

  // A COM client configures nothing: its objects share the machine's drives
  // and the virtual writers VIZBURN_VIRTUAL_DRIVES asks for, one set for the
  // module as the machine has one set of drives.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    try {
      static const std::shared_ptr<viz::vdrive::VirtualWriterSet> devices =
          viz::vdrive::VirtualWriterSet::from_environment(viz::system_clock());
      return CZKVIZIvidev::create(outer, iid, object, devices, viz::system_clock());
    } catch (const std::bad_alloc&) {
      if (object) *object = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_server_locks;
    } else {
      --g_server_locks;
    }
    return S_OK;
  }
};

ClassFactory g_factory;

}  // namespace

namespace viz::burner {
void module_object_created() {
  ++g_server_locks;
}
void module_object_destroyed() {
  --g_server_locks;
}
}  // namespace viz::burner

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_ZKVIZIvidev)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return g_server_locks.load() == 0 ? S_OK : S_FALSE;
}
