/*
 * Hashes one pass of image bytes with several digests at once. start builds a digest per kind,
 * update hands each piece to all of them in the order it arrives, and finish turns them into hex
 * sums, which write_checksum_files stores beside the image.
 */
#include "checksums.h"

#include <filesystem>
#include <fstream>

namespace viz::cli {

std::optional<std::string> Checksums::start(const std::vector<std::string>& names) {
  digests_.clear();
  for (const std::string& name : names) {
    const std::optional<hash::Kind> kind = hash::kind_from_name(name);
    if (!kind) return "--checksum takes sha256 or md5, not '" + name + "'";
    bool twice = false;
    // A kind named twice is hashed once: sha256, md5, sha256 gives two digests, in the order of
    // first mention.
    for (const auto& d : digests_) twice = twice || d.first == *kind;
    if (twice) continue;
    std::string why;
    std::unique_ptr<hash::Digest> digest = hash::make_digest(*kind, why);
    if (!digest) return why;
    digests_.emplace_back(*kind, std::move(digest));
  }
  return std::nullopt;
}

void Checksums::update(std::span<const std::uint8_t> bytes) {
  for (auto& d : digests_) d.second->update(bytes);
}

std::vector<std::pair<std::string, std::string>> Checksums::finish() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& d : digests_) out.emplace_back(hash::kind_name(d.first), d.second->hex_final());
  digests_.clear();
  return out;
}

std::optional<std::string> write_checksum_files(
    const std::vector<std::pair<std::string, std::string>>& sums, const std::string& image) {
  const std::string name = std::filesystem::path(image).filename().string();
  for (const auto& [kind, hex] : sums) {
    const std::string file = image + "." + kind;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << hex << "  " << name << "\n";
    // Flushing pushes the buffered line out, so a file that did not open and a write that failed
    // both show here.
    if (!out.flush()) return "the checksum file " + file + " could not be written";
  }
  return std::nullopt;
}

}  // namespace viz::cli
