// READ(10) of recorded sectors, for comparing a disc with what was sent.
#include <algorithm>
#include <vector>

#include "base/check.h"
#include "base/sector.h"
#include "mmc/commands.h"
#include "state.h"

namespace viz::drive {
namespace {

// Reads a range of sectors in order through one buffer and hands each piece to the consumer,
// ending at the first failed read or when the consumer returns false.
constexpr const char* kTag = "read_disc";

}  // namespace

HRESULT DriveControl::read_disc(std::uint32_t lba, std::uint32_t sectors,
                                const SectorConsumer& consume) {
  MemberSession session(*link_);
  if (!session.opened()) return session.result();
  std::vector<std::uint8_t> buffer(kReqData + kWriteDataBytes);
  Request request(buffer.data(), kWriteDataBytes);
  while (sectors > 0) {
    // 40 sectors go out as 16, 16 and 8, so the last read stays inside the range.
    const std::uint32_t n = std::min(sectors, kWriteBufferSectors);
    request.init(Direction::kIn, mmc::read10(lba, static_cast<std::uint16_t>(n)),
                 n * viz::kSectorSize);
    if (HRESULT hr = send_expect_good(*s_, kTag, request); FAILED(hr)) return hr;
    // A good status can still come with fewer bytes than asked for.
    if (request.reply().size() < n * viz::kSectorSize)
      return check_failed("read_disc: short reply");
    if (!consume(lba, std::span<const std::uint8_t>(request.data(), n * viz::kSectorSize))) {
      return E_ABORT;
    }
    lba += n;
    sectors -= n;
  }
  return S_OK;
}

}  // namespace viz::drive
