// The file set descriptor and its terminator: the first two blocks of the
// partition.
#include <span>

#include "base/bytes.h"
#include "base/check.h"
#include "sector_writer.h"
#include "udf/builder.h"
#include "udf/layout_fields.h"
#include "udf/primitives.h"

namespace viz::udf {

using detail::Sector;
using detail::SectorWriter;

namespace {

// The descriptor and its terminator, one sector each. write_file_set must put exactly this many,
// and kFileSetBytes in volume.cpp records the same length.
constexpr std::uint32_t kFileSetSectors = 2;

}  // namespace

// Fixes partition_start_ at the file set's first sector, which makes the file set block 0 of the
// partition, the place build_logical_volume points to. Blocks counted from the partition start
// depend on this having run.
void UdfBuilder::size_file_set(std::uint32_t& next_free_extent) {
  partition_start_ = next_free_extent;
  next_free_extent += kFileSetSectors;
}

WriteResult UdfBuilder::write_file_set(tree::ImageSink& sink,
                                       std::uint32_t next_write_extent) const {
  SectorWriter out(sink);
  if (!bound()) return out.result(viz::check_failed("udf: file set of an unbound build"));
  const std::string_view volume_identifier = this->volume_identifier();
  const std::int64_t volume_time = volume_->time;
  Sector s{};
  std::span<std::uint8_t> d(s);
  set_udf_time(s.data() + fsd::kRecordingTime.offset, volume_time);
  put_le16(s.data() + fsd::kInterchangeLevel.offset, 3);
  put_le16(s.data() + fsd::kMaxInterchangeLevel.offset, 3);
  put_le32(s.data() + fsd::kCharsetList.offset, 1);
  put_le32(s.data() + fsd::kMaxCharsetList.offset, 1);
  put_le32(s.data() + fsd::kFileSetNumber.offset, 0);
  put_le32(s.data() + fsd::kFileSetDescriptorNumber.offset, 0);
  set_charspec(s.data() + fsd::kLogicalVolumeIdCharset.offset);
  set_dstring(d.subspan(fsd::kLogicalVolumeId.offset, fsd::kLogicalVolumeId.width),
              volume_identifier, udf_max_name_chars_);
  set_charspec(s.data() + fsd::kFileSetCharset.offset);
  set_dstring(d.subspan(fsd::kFileSetId.offset, fsd::kFileSetId.width), volume_identifier,
              udf_max_name_chars_);
  set_long_ad(s.data() + fsd::kRootIcb.offset, kBlockSize, root_entry_sector_ - partition_start_);
  set_domain_id(s.data() + fsd::kDomainId.offset);
  // Blocks inside the partition count from its start.
  set_udf_tag(s.data(), kTagFileSet, next_write_extent - partition_start_, fsd::kSize);
  if (const HRESULT hr = out.put(s); FAILED(hr)) return out.result(hr);

  s.fill(0);
  set_udf_tag(s.data(), kTagTerminating, next_write_extent + 1 - partition_start_,
              terminating::kSize);
  return out.result(out.put(s));
}

}  // namespace viz::udf
