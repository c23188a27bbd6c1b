// Checksums of a byte stream, computed by the system's crypto library
// (OpenSSL on Linux, CNG on Windows) as the bytes go by.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace viz::hash {

enum class Kind { kSha256, kMd5 };

// "sha256", "md5"; nullopt for any other name.
std::optional<Kind> kind_from_name(std::string_view name);
const char* kind_name(Kind kind);

class Digest {
 public:
  virtual ~Digest() = default;
  virtual void update(std::span<const std::uint8_t> bytes) = 0;
  // The checksum in lower-case hexadecimal; the digest is spent after it.
  virtual std::string hex_final() = 0;
};

// A digest of `kind`, or null when the system's library does not give one
// (`why` then says why).
std::unique_ptr<Digest> make_digest(Kind kind, std::string& why);

}  // namespace viz::hash
