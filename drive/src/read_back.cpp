// READ(10) of recorded sectors, for comparing a disc with what was sent.
#include <algorithm>
#include <vector>

#include "state.h"

namespace viz::drive {
namespace {

constexpr std::uint8_t kOpRead10 = 0x28;
constexpr std::size_t kRead10Lba = 2;             // 4 bytes
constexpr std::size_t kRead10TransferLength = 7;  // 2 bytes, sectors
constexpr std::uint8_t kRead10CdbBytes = 10;
constexpr const char* kTag = "read_disc";

}  // namespace

HRESULT DriveControl::read_disc(std::uint32_t lba, std::uint32_t sectors,
                                const SectorConsumer& consume) {
  MemberSession session(*this);
  if (!session.opened()) return session.result();
  std::vector<std::uint8_t> buffer(kReqData + kWriteDataBytes);
  Request request(buffer.data(), kWriteDataBytes);
  while (sectors > 0) {
    const std::uint32_t n = std::min(sectors, kWriteBufferSectors);
    request.init(Direction::kIn, kRead10CdbBytes, n * kSectorBytes);
    std::uint8_t* cdb = request.cdb();
    cdb[0] = kOpRead10;
    put_be32(cdb + kRead10Lba, lba);
    put_be16(cdb + kRead10TransferLength, static_cast<std::uint16_t>(n));
    if (HRESULT hr = send_expect_good(*s_, kTag, request); FAILED(hr)) return hr;
    if (request.reply().size() < n * kSectorBytes) return E_FAIL;
    if (!consume(lba, std::span<const std::uint8_t>(request.data(), n * kSectorBytes))) {
      return E_ABORT;
    }
    lba += n;
    sectors -= n;
  }
  return S_OK;
}

}  // namespace viz::drive
