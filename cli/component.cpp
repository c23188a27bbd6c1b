#include "component.h"

#include <cstdio>

#include "platform/text.h"

namespace viz::cli {

Component::Component() {
  IClassFactory* factory = nullptr;
  status_ =
      DllGetClassObject(CLSID_ZKVIZIvidev, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(status_)) return;
  status_ = factory->CreateInstance(nullptr, IID_IZKVIZIvidev, reinterpret_cast<void**>(&object_));
  factory->Release();
}

Component::~Component() {
  if (object_) object_->Release();
}

CZKVIZIvidev* Component::native() const {
  return static_cast<CZKVIZIvidev*>(object_);
}

UniqueBstr to_bstr(std::string_view text) {
  return UniqueBstr(text::ansi_to_bstr(text));
}

std::string from_bstr(BSTR b) {
  return text::bstr_to_ansi(b);
}

std::string hex_code(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%.8X", static_cast<unsigned>(hr));
  return buf;
}

namespace {

struct Explanation {
  std::uint32_t code;
  const char* words;
};

// Win32-facility codes carry either a Windows error number or, for the
// runtime library's file calls, a C runtime errno value.
constexpr Explanation kExplanations[] = {
    {0x80004001, "this operation is not supported by this build yet"},
    {0x80004004, "the operation was cancelled"},
    {0x80004005,
     "the operation failed (a drive that did not become ready in time, a drive command that "
     "failed, or an image whose size changed while it was written)"},
    {0x80004003, "a required argument was missing"},
    {0x80070002, "the file or folder was not found"},
    {0x80070003, "the path was not found"},
    {0x80070005, "access was denied"},
    {0x8007000D, "access was denied (permission denied)"},
    {0x8007000E, "out of memory"},
    {0x80070011, "the file already exists"},
    {0x80070014, "a part of the path is not a folder"},
    {0x80070015, "the device is not ready, or a folder was named where a file was expected"},
    {0x80070016, "an argument was invalid"},
    {0x80070018, "too many files are open"},
    {0x8007001B, "a file is too large"},
    {0x8007001C, "the disk is full"},
    {0x8007001E, "the path is read-only"},
    {0x80070020, "the file is in use by another program"},
    {0x80070026, "a source file ended early: it changed while the image was being written"},
    {0x80070057, "an argument was invalid (for example the image file would overwrite its source)"},
    {0x80070070, "the disk is full"},
    {0x800700AA, "the component is busy with another job"},
    {0x800700CE, "a file name or path is too long"},
    {0x800700DF, "a file is too large for the image (4 GiB or more)"},
    {0x80070216, "the source is too large for an image (more than 2^32 - 1 sectors, 8 TiB)"},
    {0x8007045D, "an input/output error occurred on the device"},
    {0x80070458, "there is no disc in the drive"},
    {0x8002000B, "an index was out of range"},
};

}  // namespace

std::string explain(HRESULT hr) {
  for (const Explanation& e : kExplanations) {
    if (static_cast<std::uint32_t>(hr) == e.code) return e.words;
  }
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) {
    return "system error " + std::to_string(static_cast<std::uint32_t>(hr) & 0xFFFFu);
  }
  return "unexpected error";
}

}  // namespace viz::cli
