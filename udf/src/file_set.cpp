// The file set descriptor and its terminator: the first two blocks of the
// partition.
#include <span>

#include "base/bytes.h"
#include "base/check.h"
#include "sector_writer.h"
#include "udf/builder.h"
#include "udf/primitives.h"

namespace viz::udf {

using detail::Sector;
using detail::SectorWriter;

namespace {

constexpr std::uint32_t kFileSetSectors = 2;
constexpr std::uint32_t kFileSetTotal = 512;

// File set descriptor (ECMA-167 4/14.1).
namespace fsd {
constexpr std::size_t kRecordingTime = 16;
constexpr std::size_t kInterchangeLevel = 28;
constexpr std::size_t kMaxInterchangeLevel = 30;
constexpr std::size_t kCharsetList = 32;
constexpr std::size_t kMaxCharsetList = 36;
constexpr std::size_t kFileSetNumber = 40;
constexpr std::size_t kFileSetDescriptorNumber = 44;
constexpr std::size_t kLogicalVolumeIdCharset = 48;
constexpr std::size_t kLogicalVolumeId = 112;  // dstring, 128
constexpr std::size_t kFileSetCharset = 240;
constexpr std::size_t kFileSetId = 304;  // dstring, 32
constexpr std::size_t kRootIcb = 400;    // long_ad
constexpr std::size_t kDomainId = 416;
}  // namespace fsd

}  // namespace

void UdfBuilder::size_file_set(std::uint32_t& next_free_extent) {
  partition_start_ = next_free_extent;
  next_free_extent += kFileSetSectors;
}

WriteResult UdfBuilder::write_file_set(iso::ImageSink& sink,
                                       std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: file set of an unbound build"));
  const std::string_view volume_identifier = volume_->identifier;
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  std::span<std::uint8_t> d(s);
  set_udf_time(s.data() + fsd::kRecordingTime, volume_time);
  put_le16(s.data() + fsd::kInterchangeLevel, 3);
  put_le16(s.data() + fsd::kMaxInterchangeLevel, 3);
  put_le32(s.data() + fsd::kCharsetList, 1);
  put_le32(s.data() + fsd::kMaxCharsetList, 1);
  put_le32(s.data() + fsd::kFileSetNumber, 0);
  put_le32(s.data() + fsd::kFileSetDescriptorNumber, 0);
  set_charspec(s.data() + fsd::kLogicalVolumeIdCharset);
  set_dstring(d.subspan(fsd::kLogicalVolumeId, 128), volume_identifier, udf_max_name_chars_);
  set_charspec(s.data() + fsd::kFileSetCharset);
  set_dstring(d.subspan(fsd::kFileSetId, 32), volume_identifier, udf_max_name_chars_);
  set_long_ad(s.data() + fsd::kRootIcb, kBlockSize, root_entry_sector_ - partition_start_);
  set_domain_id(s.data() + fsd::kDomainId);
  // Blocks inside the partition count from its start.
  set_udf_tag(s.data(), kTagFileSet, next_write_extent - partition_start_, kFileSetTotal);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);

  s.fill(0);
  set_udf_tag(s.data(), kTagTerminating, next_write_extent + 1 - partition_start_, kFileSetTotal);
  return out.result(out.put(s));
}

}  // namespace viz::udf
