// Reading a disc back and comparing it: with the checksums kept while it was
// recorded, or with an image file sector by sector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "component.h"

namespace viz::cli {

struct VerifyOutcome {
  HRESULT result = S_OK;      // the read-back's own failure, if any
  std::uint32_t sectors = 0;  // sectors compared
  // The first sector that differs; with checksums, the first sector of the
  // first write buffer (of `differing_sectors`) that differs.
  std::optional<std::uint32_t> first_difference;
  std::uint32_t differing_sectors = 0;
  bool ok() const { return SUCCEEDED(result) && !first_difference; }
};

// Compares the current drive's disc with the checksums of the last write job.
VerifyOutcome verify_recording(Component& c);
// Compares the current drive's disc with an image file; its last partial
// sector counts as zero-filled, as it was recorded.
VerifyOutcome verify_image_file(Component& c, const std::string& path);

// Prints the outcome in words ("verified N sectors"); returns the exit status.
int print_verify(const VerifyOutcome& v, bool quiet);

}  // namespace viz::cli
