// The checksums of an image as it goes by: to the image file or the disc
// while it is written, or off the disc while it is read back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/hash.h"

namespace viz::cli {

class Checksums {
 public:
  // One digest per name ("sha256", "md5"); why one cannot be had, or
  // nothing.
  std::optional<std::string> start(const std::vector<std::string>& names);
  bool empty() const { return digests_.empty(); }
  void update(std::span<const std::uint8_t> bytes);
  // (kind, lower-case hexadecimal) in the order asked; the digests are
  // spent after it.
  std::vector<std::pair<std::string, std::string>> finish();

 private:
  std::vector<std::pair<hash::Kind, std::unique_ptr<hash::Digest>>> digests_;
};

// Beside the image file: IMAGE.sha256 (.md5) in the format sha256sum -c
// reads ("HEX  NAME", NAME the image's file name). Why one could not be
// written, or nothing.
std::optional<std::string> write_checksum_files(
    const std::vector<std::pair<std::string, std::string>>& sums, const std::string& image);

}  // namespace viz::cli
