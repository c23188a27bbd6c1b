// The primary volume descriptor, its root record and the set terminator.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "iso/builder.h"
#include "iso/encoding.h"

namespace viz::iso {

namespace {

// Primary volume descriptor fields (ECMA-119 8.4).
namespace pvd {
constexpr std::size_t kType = 0;
constexpr std::size_t kStandardId = 1;
constexpr std::size_t kVersion = 6;
constexpr std::size_t kSystemId = 8;
constexpr std::size_t kVolumeId = 40;
constexpr std::size_t kVolumeSpaceSize = 80;
constexpr std::size_t kVolumeSetSize = 120;
constexpr std::size_t kVolumeSequence = 124;
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kPathTableSize = 132;
constexpr std::size_t kLTable = 140;
constexpr std::size_t kOptionalLTable = 144;
constexpr std::size_t kMTable = 148;
constexpr std::size_t kOptionalMTable = 152;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kVolumeSetId = 190;
constexpr std::size_t kPublisherId = 318;
constexpr std::size_t kPreparerId = 446;
constexpr std::size_t kApplicationId = 574;
constexpr std::size_t kCopyrightFile = 702;
constexpr std::size_t kAbstractFile = 739;
constexpr std::size_t kBibliographicFile = 776;
constexpr std::size_t kCreationDate = 813;
constexpr std::size_t kModificationDate = 830;
constexpr std::size_t kExpirationDate = 847;
constexpr std::size_t kEffectiveDate = 864;
constexpr std::size_t kFileStructureVersion = 881;
constexpr std::size_t kApplicationUse = 883;
}  // namespace pvd

struct TextField {
  std::size_t offset;
  std::size_t width;
};
// Identifier fields this builder leaves unset: space-filled.
constexpr TextField kBlankTextFields[] = {
    {pvd::kSystemId, 32},          {pvd::kVolumeSetId, 128},    {pvd::kPublisherId, 128},
    {pvd::kPreparerId, 128},       {pvd::kCopyrightFile, 37},   {pvd::kAbstractFile, 37},
    {pvd::kBibliographicFile, 37}, {pvd::kApplicationUse, 512},
};

constexpr std::uint8_t kStandardId[] = {'C', 'D', '0', '0', '1'};
constexpr std::uint8_t kPrimaryType = 1;
constexpr std::uint8_t kTerminatorType = 255;
constexpr std::uint8_t kDescriptorVersion = 1;

void put_descriptor_head(std::uint8_t* s, std::uint8_t type) {
  s[pvd::kType] = type;
  std::memcpy(s + pvd::kStandardId, kStandardId, sizeof kStandardId);
  s[pvd::kVersion] = kDescriptorVersion;
}

}  // namespace

void IsoBuilder::build_root_record() {
  const std::uint32_t extent = root_ ? root_->extent : 0;
  const std::uint32_t length = root_ ? root_->padded_size() : 0;
  // The bare record of "." (34 bytes), with the source root's date.
  const DirRecord root(extent, length, root_attributes_.mtime, kFlagDirectory,
                       std::string_view("\0", 1));
  std::copy_n(root.data(), root_record_.size(), root_record_.begin());
}

void IsoBuilder::build_primary_volume_descriptor(std::uint8_t* s, std::uint32_t volume_space_size,
                                                 std::int64_t volume_time) const {
  std::memset(s, 0, kSectorSize);
  put_descriptor_head(s, kPrimaryType);
  for (const TextField& f : kBlankTextFields) put_text(s + f.offset, {}, f.width);
  put_text(s + pvd::kVolumeId, volume_.identifier, 32);
  put_text(s + pvd::kApplicationId, kApplicationIdentifier, 128);
  put_both32(s + pvd::kVolumeSpaceSize, volume_space_size - kImageStart);
  put_both16(s + pvd::kVolumeSetSize, 1);
  put_both16(s + pvd::kVolumeSequence, 1);
  put_both16(s + pvd::kBlockSize, kSectorSize);
  put_both32(s + pvd::kPathTableSize, path_table_size_);
  put_le32(s + pvd::kLTable, l_table_location_);
  put_le32(s + pvd::kOptionalLTable, 0);
  put_be32(s + pvd::kMTable, m_table_location_);
  put_be32(s + pvd::kOptionalMTable, 0);
  std::memcpy(s + pvd::kRootRecord, root_record_.data(), root_record_.size());
  make_date17(s + pvd::kCreationDate, volume_time);
  std::memcpy(s + pvd::kModificationDate, s + pvd::kCreationDate, kDate17Size);
  make_date17_unset(s + pvd::kExpirationDate);
  std::memcpy(s + pvd::kEffectiveDate, s + pvd::kCreationDate, kDate17Size);
  s[pvd::kFileStructureVersion] = 1;
}

WriteResult IsoBuilder::write_primary_volume_descriptor(ImageSink& sink, std::uint32_t) {
  volume_.time = fixed_time_.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  std::array<std::uint8_t, kSectorSize> sector;
  build_primary_volume_descriptor(sector.data(), volume_space_size_, volume_.time);
  WriteResult out;
  out.hr = sink.write_output(sector.data(), kSectorSize);
  if (SUCCEEDED(out.hr)) out.sectors = 1;
  return out;
}

void IsoBuilder::build_volume_terminator(std::uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  put_descriptor_head(s, kTerminatorType);
}

WriteResult IsoBuilder::write_end_volume_descriptor(ImageSink& sink, std::uint32_t) {
  std::array<std::uint8_t, kSectorSize> sector;
  build_volume_terminator(sector.data());
  WriteResult out;
  out.hr = sink.write_output(sector.data(), kSectorSize);
  if (SUCCEEDED(out.hr)) out.sectors = 1;
  return out;
}

}  // namespace viz::iso
