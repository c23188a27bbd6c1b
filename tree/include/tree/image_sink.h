// Where the image builder hands its bytes: the job's output writer.
#pragma once

#include <cstdint>
#include <string>

#include "base/stop_level.h"
#include "platform/com.h"

namespace viz::tree {

// Sector numbers are 32-bit: the sizing fails with this, before anything is
// written, as soon as an extent or the image would pass 2^32 - 1 sectors
// (ERROR_ARITHMETIC_OVERFLOW).
constexpr HRESULT kImageTooLarge = HRESULT_FROM_WIN32(534);

// A file the image could hold but one UDF file entry cannot describe (more
// allocation extents than its sector holds) fails the placement with this,
// before anything is written (ERROR_FILE_TOO_LARGE).
constexpr HRESULT kFileTooLarge = HRESULT_FROM_WIN32(223);

// A source file that grew while it was copied, where a changed source is to
// fail the job (ERROR_FILE_INVALID: the file is no longer the one laid out).
constexpr HRESULT kSourceChanged = HRESULT_FROM_WIN32(1006);

// The volume as every part of the image names and dates it: the identifier,
// and the time the primary volume descriptor was written (0 before).
struct VolumeIdentity {
  std::string identifier;
  std::int64_t time = 0;
};

// What a write step did: its result and the whole sectors handed to the
// sink before it ended (all of them on success).
struct WriteResult {
  HRESULT hr = S_OK;
  std::uint32_t sectors = 0;
};

class ImageSink {
 public:
  // Appends n bytes to the image; flushes full buffers to the targets.
  virtual HRESULT write_output(const void* bytes, std::uint32_t n) = 0;
  virtual StopLevel get_stop_level() = 0;

 protected:
  ~ImageSink() = default;
};

}  // namespace viz::tree
