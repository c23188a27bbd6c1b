// Digests over the system's CNG primitives (BCrypt).
#include <windows.h>
// windows.h first: bcrypt.h takes its types.
#include <bcrypt.h>

#include <vector>

#include "platform/hash.h"

namespace viz::hash {
namespace {

class CngDigest final : public Digest {
 public:
  // Takes ownership of both handles; length is the checksum's size in bytes, as the provider
  // reported it.
  CngDigest(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE hash, ULONG length)
      : algorithm_(algorithm), hash_(hash), length_(length) {}
  ~CngDigest() override {
    // The hash goes before the provider it was created from.
    if (hash_) BCryptDestroyHash(hash_);
    if (algorithm_) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  // A copy would hold the same handles, and the second destructor would release them again.
  CngDigest(const CngDigest&) = delete;
  CngDigest& operator=(const CngDigest&) = delete;
  void update(std::span<const std::uint8_t> bytes) override {
    BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0);
  }
  std::string hex_final() override {
    std::vector<UCHAR> out(length_);
    // NTSTATUS failures are negative; the caller then gets an empty string instead of a checksum.
    if (BCryptFinishHash(hash_, out.data(), length_, 0) < 0) return "";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (UCHAR b : out) {
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
    }
    return text;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_;
  BCRYPT_HASH_HANDLE hash_;
  ULONG length_;
};

}  // namespace

std::unique_ptr<Digest> make_digest(Kind kind, std::string& why) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  const wchar_t* id = kind == Kind::kSha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_MD5_ALGORITHM;
  // Set ahead of the calls so that both failure returns carry it; cleared once the hash exists.
  why = std::string("the system gives no ") + kind_name(kind);
  if (BCryptOpenAlgorithmProvider(&algorithm, id, nullptr, 0) < 0) return nullptr;
  ULONG length = 0;
  ULONG got = 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The length is read first, and a failure there skips creating the hash. In either failure no
  // hash exists, so only the provider needs closing. The null object buffer leaves CNG to allocate
  // the hash's memory itself.
  if (BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                        sizeof length, &got, 0) < 0 ||
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return nullptr;
  }
  why.clear();
  return std::make_unique<CngDigest>(algorithm, hash, length);
}

}  // namespace viz::hash
