// Where the image builder hands its bytes: the job's output writer.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace viz::iso {

// Sector numbers are 32-bit: the sizing fails with this, before anything is
// written, as soon as an extent or the image would pass 2^32 - 1 sectors
// (ERROR_ARITHMETIC_OVERFLOW).
constexpr HRESULT kImageTooLarge = HRESULT_FROM_WIN32(534);

class ImageSink {
 public:
  // Appends n bytes to the image; flushes full buffers to the targets.
  virtual HRESULT write_output(const void* bytes, std::uint32_t n) = 0;
  // 0 run, 1 cancel requested, 2 owner being destroyed.
  virtual int get_stop_level() = 0;

 protected:
  ~ImageSink() = default;
};

}  // namespace viz::iso
