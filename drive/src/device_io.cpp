// TEMPORARY stub until the platform pieces land.
#include "device_io.h"
namespace viz::drive {
struct Device::Impl {};
Device::Device() = default;
Device::~Device() = default;
HRESULT Device::open(const std::string&, bool) {
  return E_FAIL;
}
bool Device::is_open() const {
  return false;
}
void Device::close() {}
bool Device::pass_through(const char*, std::uint8_t*, std::size_t, DWORD& e) {
  e = 6;
  return false;
}
bool Device::product_id(const char*, std::string&, DWORD& e) {
  e = 6;
  return false;
}
HRESULT enumerate_cdrom_interfaces(std::vector<std::string>&) {
  return S_OK;
}
bool system_supported() {
  return true;
}
}  // namespace viz::drive
