// The primary volume descriptor, its root record and the set terminator.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "iso/builder.h"
#include "iso/encoding.h"
#include "iso/layout_fields.h"

namespace viz::iso {

namespace {

// Identifier fields this builder leaves unset: space-filled.
constexpr Field kBlankTextFields[] = {
    pvd::kSystemId,      pvd::kVolumeSetId,  pvd::kPublisherId,       pvd::kPreparerId,
    pvd::kCopyrightFile, pvd::kAbstractFile, pvd::kBibliographicFile, pvd::kApplicationUse,
};

// Writes just the bytes common to both descriptor kinds. Callers zero the sector first, since
// whatever is not set afterwards keeps its old value.
void put_descriptor_head(std::uint8_t* s, std::uint8_t type) {
  s[descriptor::kType.offset] = type;
  std::memcpy(s + descriptor::kStandardId.offset, kStandardIdentifier,
              descriptor::kStandardId.width);
  s[descriptor::kVersion.offset] = kDescriptorVersion;
}

}  // namespace

// Needs the extents from assign_directory_extents and the sizes from finish_directory, and must
// run before the primary descriptor is built, which copies root_record_. With no tree, location
// and length are 0.
void IsoBuilder::build_root_record() {
  const IsoDirectory* top = root_ ? directory_of(*root_) : nullptr;
  const std::uint32_t extent = top ? top->extent : 0;
  const std::uint32_t length = top ? top->padded_size() : 0;
  // The bare record of "." (34 bytes), with the source root's date.
  const DirRecord root(extent, length, root_attributes_.mtime, kFlagDirectory,
                       std::string_view("\0", 1));
  std::copy_n(root.data(), root_record_.size(), root_record_.begin());
}

void IsoBuilder::build_primary_volume_descriptor(std::uint8_t* s, std::uint32_t volume_space_size,
                                                 std::int64_t volume_time) const {
  std::memset(s, 0, kSectorSize);
  put_descriptor_head(s, kPrimaryDescriptorType);
  for (const Field& f : kBlankTextFields) put_text(s + f.offset, {}, f.width);
  // A name longer than the field is cut to its width here, not in set_volume_identifier.
  put_text(s + pvd::kVolumeId.offset, volume_.identifier, pvd::kVolumeId.width);
  put_text(s + pvd::kApplicationId.offset, kApplicationIdentifier, pvd::kApplicationId.width);
  // The size counts from kImageStart, so the end position passed in must not lie below it: with a
  // start of 100 and an end of 150 the field would say 50.
  put_field<pvd::kVolumeSpaceSize, enc::Both32>(s, volume_space_size - kImageStart);
  put_field<pvd::kVolumeSetSize, enc::Both16>(s, 1);
  put_field<pvd::kVolumeSequence, enc::Both16>(s, 1);
  put_field<pvd::kLogicalBlockSize, enc::Both16>(s, kSectorSize);
  put_field<pvd::kPathTableSize, enc::Both32>(s, path_table_size_);
  // The L table's location is stored little-endian and the M table's big-endian, like the numbers
  // inside the table each points to. Both locations come from size_path_tables.
  put_field<pvd::kLTable, enc::Le32>(s, l_table_location_);
  put_field<pvd::kOptionalLTable, enc::Le32>(s, 0);
  put_field<pvd::kMTable, enc::Be32>(s, m_table_location_);
  put_field<pvd::kOptionalMTable, enc::Be32>(s, 0);
  std::memcpy(s + pvd::kRootRecord.offset, root_record_.data(), pvd::kRootRecord.width);
  make_date17(s + pvd::kCreationDate.offset, volume_time);
  // Copied rather than made again, so the creation, modification and effective dates match byte
  // for byte.
  std::memcpy(s + pvd::kModificationDate.offset, s + pvd::kCreationDate.offset, kDate17Size);
  make_date17_unset(s + pvd::kExpirationDate.offset);
  std::memcpy(s + pvd::kEffectiveDate.offset, s + pvd::kCreationDate.offset, kDate17Size);
  s[pvd::kFileStructureVersion.offset] = 1;
}

WriteResult IsoBuilder::write_primary_volume_descriptor(ImageSink& sink, std::uint32_t) {
  // Without fixed_time_ the clock is read at this point, not through take_build_time, so the
  // volume's date can be later than the entries' dates.
  volume_.time = fixed_time_.value_or(static_cast<std::int64_t>(std::time(nullptr)));
  std::array<std::uint8_t, kSectorSize> sector;
  build_primary_volume_descriptor(sector.data(), volume_space_size_, volume_.time);
  WriteResult out;
  out.hr = sink.write_output(sector.data(), kSectorSize);
  if (SUCCEEDED(out.hr)) out.sectors = 1;
  return out;
}

// The end marker carries nothing past its head, so the rest of the sector is zero.
void IsoBuilder::build_volume_terminator(std::uint8_t* s) {
  std::memset(s, 0, kSectorSize);
  put_descriptor_head(s, kTerminatorDescriptorType);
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
