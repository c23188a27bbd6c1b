// Digests over OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/hash.h"

namespace viz::hash {
namespace {

// OpenSSL contexts must be released with EVP_MD_CTX_free, not delete, so unique_ptr needs this
// deleter.
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class EvpDigest final : public Digest {
 public:
  explicit EvpDigest(EVP_MD_CTX* context) : context_(context) {}
  void update(std::span<const std::uint8_t> bytes) override {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  std::string hex_final() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A failed finish gives an empty string; SHA-256 sets n to 32, which makes 64 characters
    // below.
    if (EVP_DigestFinal_ex(context_.get(), out, &n) != 1) return "";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
      // High four bits first: 0xA7 gives index 10, then 7, so "a7".
      text += kHex[out[i] >> 4];
      text += kHex[out[i] & 0x0F];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace

std::unique_ptr<Digest> make_digest(Kind kind, std::string& why) {
  const EVP_MD* md = kind == Kind::kSha256 ? EVP_sha256() : EVP_md5();
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // The context is initialised before an EvpDigest takes it, so update() can follow at once; on
  // failure the unique_ptr frees it.
  if (!md || !context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    why = std::string("the system's crypto library gives no ") + kind_name(kind);
    return nullptr;
  }
  return std::make_unique<EvpDigest>(context.release());
}

}  // namespace viz::hash
