#include "verify.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "commands.h"

namespace viz::cli {

namespace {
constexpr std::uint32_t kSector = 2048;
}

VerifyOutcome verify_recording(Component& c) {
  VerifyOutcome v;
  const std::vector<viz::burner::BufferChecksum> sums = c.native()->recorded_checksums();
  if (sums.empty()) return v;
  const std::uint32_t first = sums.front().lba;
  const std::uint32_t end = sums.back().lba + sums.back().sectors;
  // The disc comes back in runs of its own; each buffer is summed once it is whole.
  std::size_t next = 0;
  std::vector<std::uint8_t> pending;
  v.result = c.native()->read_disc(
      first, end - first, [&](std::uint32_t, std::span<const std::uint8_t> data) {
        pending.insert(pending.end(), data.begin(), data.end());
        std::size_t used = 0;
        while (next < sums.size() && pending.size() - used >= sums[next].sectors * kSector) {
          const viz::burner::BufferChecksum& b = sums[next];
          const std::span<const std::uint8_t> run(pending.data() + used, b.sectors * kSector);
          if (viz::burner::buffer_checksum(run) != b.checksum) {
            v.first_difference = b.lba;
            v.differing_sectors = b.sectors;
            return false;
          }
          v.sectors += b.sectors;
          used += b.sectors * kSector;
          ++next;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
      });
  if (v.first_difference) v.result = S_OK;  // the stop was ours
  return v;
}

VerifyOutcome verify_image_file(Component& c, const std::string& path) {
  VerifyOutcome v;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    v.result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return v;
  }
  file.seekg(0, std::ios::end);
  const std::uint64_t bytes = static_cast<std::uint64_t>(file.tellg());
  file.seekg(0);
  const auto sectors = static_cast<std::uint32_t>((bytes + kSector - 1) / kSector);
  std::vector<char> expected;
  v.result =
      c.native()->read_disc(0, sectors, [&](std::uint32_t lba, std::span<const std::uint8_t> data) {
        expected.assign(data.size(), 0);
        file.read(expected.data(), static_cast<std::streamsize>(data.size()));
        if (file.bad()) return false;
        file.clear();  // the last sector reads short; the rest stays zero
        for (std::size_t s = 0; s < data.size() / kSector; ++s) {
          if (std::memcmp(expected.data() + s * kSector, data.data() + s * kSector, kSector) != 0) {
            v.first_difference = lba + static_cast<std::uint32_t>(s);
            v.differing_sectors = 1;
            return false;
          }
          ++v.sectors;
        }
        return true;
      });
  if (v.first_difference) v.result = S_OK;
  return v;
}

int print_verify(const VerifyOutcome& v, bool quiet) {
  if (FAILED(v.result)) {
    std::fprintf(stderr, "vizburn: verify: the disc could not be read back: %s (%s)\n",
                 explain(v.result).c_str(), hex_code(v.result).c_str());
    return kExitFailed;
  }
  if (v.first_difference) {
    if (v.differing_sectors > 1) {
      std::fprintf(stderr,
                   "vizburn: verify: the disc differs from what was sent in the %u sectors from "
                   "sector %u on (%u sectors before them matched)\n",
                   v.differing_sectors, *v.first_difference, v.sectors);
    } else {
      std::fprintf(stderr,
                   "vizburn: verify: the disc differs from the source at sector %u (%u sectors "
                   "before it matched)\n",
                   *v.first_difference, v.sectors);
    }
    return kExitFailed;
  }
  if (!quiet) std::printf("verified %u sectors\n", v.sectors);
  return kExitOk;
}

}  // namespace viz::cli
