// Reading a disc back and comparing it: with the checksums kept while it was
// recorded, or with an image file sector by sector.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// sector counts as zero-filled, as it was recorded. `observe`, when given,
// sees the disc's sectors that matched, in order.
VerifyOutcome verify_image_file(
    Component& c, const std::string& path,
    const std::function<void(std::span<const std::uint8_t>)>& observe = {});

// True when the last command that failed was a read of the disc: a
// read-back that failed there could not read the disc, whatever it found.
bool disc_read_failed(Component& c);

// Prints the outcome in words ("verified N sectors"); returns the exit status.
int print_verify(const VerifyOutcome& v, bool quiet);

// A disc and a folder's image composed again, compared file by file through
// their ISO 9660 directories: what a differing sector means.
struct FileComparison {
  HRESULT result = S_OK;                 // a read that failed, or an image that is none
  std::vector<std::string> differing;    // files whose data differ (ISO 9660 paths)
  std::vector<std::string> disc_only;    // entries the disc has and the source not
  std::vector<std::string> source_only;  // and the other way round
  std::uint32_t other_dates = 0;         // entries alike but for their recording date
  std::uint32_t files = 0;               // files whose data were compared
  bool data_verified() const {
    return SUCCEEDED(result) && differing.empty() && disc_only.empty() && source_only.empty();
  }
};
FileComparison compare_files(Component& c, const std::string& image_path);
// Prints it in words; returns the exit status (0 when only dates differ).
int print_file_comparison(const FileComparison& f, bool quiet);

}  // namespace viz::cli
