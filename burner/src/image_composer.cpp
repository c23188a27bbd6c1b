#include "image_composer.h"

#include <array>
#include <new>

#include "output_writer.h"

namespace viz::burner {

namespace {
constexpr std::uint32_t kImageStart = 0;
constexpr std::uint32_t kSystemAreaSectors = 16;
}  // namespace

using C = ImageComposer;

// The image in fragment order. Rows without a size step take no sectors of
// their own; a start extent of 0 exempts a fragment from the position check.
const C::FragmentRow C::kRows[] = {
    {"Initial Padblock", &C::size_initial_pad, nullptr, &C::write_initial_pad},
    {"Primary Volume Descriptor", &C::size_primary, &C::generate_root_record, &C::write_primary},
    {"End Volume Descriptor", &C::size_terminator, nullptr, &C::write_terminator},
    {"UDF volume recognition area", &C::size_udf_recognition, nullptr, &C::write_udf_recognition},
    {"UDF pad to sector 32", &C::size_udf_pad_32, nullptr, &C::write_udf_pad_32},
    {"UDF main seq", &C::size_udf_main, nullptr, &C::write_udf_sequence},
    {"UDF second seq", &C::size_udf_reserve, nullptr, &C::write_udf_sequence},
    {"UDF integ seq", &C::size_udf_integrity, nullptr, &C::write_udf_integrity},
    {"UDF pad to sector 256", &C::size_udf_pad_256, nullptr, &C::write_udf_pad_256},
    {"UDF Anchor volume", &C::size_udf_anchor, nullptr, &C::write_udf_anchor},
    {"Path table", &C::size_path_table, &C::generate_path_tables, &C::write_path_table},
    {"Directory tree", &C::size_directories, nullptr, &C::write_directories},
    {"UDF file set", &C::size_udf_file_set, nullptr, &C::write_udf_file_set},
    {"UDF directory tree", &C::size_udf_directories, nullptr, &C::write_udf_directories},
    {"UDF file entries", &C::size_udf_file_entries, nullptr, &C::write_udf_file_entries},
    {"Directory tree cleanup", nullptr, nullptr, &C::write_cleanup},
    {"The File(s)", nullptr, &C::generate_file_extents, &C::write_files},
};
const C::FragmentRow C::kAnchorEndRow = {"UDF Anchor end volume", &C::size_udf_anchor, nullptr,
                                         &C::write_udf_anchor};
const C::FragmentRow C::kPadEndRow = {"UDF Pad end", &C::size_udf_pad_end, nullptr,
                                      &C::write_udf_pad_end};

ImageComposer::ImageComposer(OutputWriter& writer) : writer_(writer) {}

void ImageComposer::reset_builder() {
  iso_.reset_builder();
  udf_.reset();
  pending_.clear();
  pending_.shrink_to_fit();
  fragments_.clear();
  next_free_extent_ = 0;
  next_write_extent_ = 0;
}

void ImageComposer::apply_job_settings(const std::optional<std::string>& volume_name) {
  iso_.set_dvd_video_mode(true);
  iso_.set_weight_classifier(dvd::dvd_sort_weight);
  udf_.set_udf_max_name_chars(udf::UdfState::kImageMaxNameChars);
  if (volume_name) iso_.set_volume_identifier(*volume_name);
}

int ImageComposer::stop_level() const {
  return writer_.get_stop_level();
}

HRESULT ImageComposer::register_fragment(const FragmentRow& row) {
  try {
    fragments_.push_back({&row, 0});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ImageComposer::compose_image(const std::string& source_folder) {
  if (HRESULT hr = iso_.build_tree(source_folder); FAILED(hr)) return hr;
  for (const FragmentRow& row : kRows) {
    if (HRESULT hr = register_fragment(row); FAILED(hr)) return hr;
  }
  next_free_extent_ = kImageStart;
  for (OutputFragment& f : fragments_) {
    f.start_extent = next_free_extent_;
    if (f.row->size) {
      if (HRESULT hr = run_sizing(f.row->size); FAILED(hr)) return hr;
    }
    if (stop_level() != 0) return E_ABORT;
  }
  for (OutputFragment& f : fragments_) {
    if (f.row->generate) {
      if (HRESULT hr = run_sizing(f.row->generate); FAILED(hr)) return hr;
    }
    if (stop_level() != 0) return E_ABORT;
  }
  // Now that the files have their sectors: one more anchor, then the tail.
  for (const FragmentRow* row : {&kAnchorEndRow, &kPadEndRow}) {
    if (HRESULT hr = register_fragment(*row); FAILED(hr)) return hr;
    if (HRESULT hr = run_sizing(row->size); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ImageComposer::run_sizing(Step step) {
  // No step but the files' takes more than a small part of the 32-bit
  // sector range, and the files check their own ends: a counter that went
  // down has wrapped.
  const std::uint32_t before = next_free_extent_;
  if (HRESULT hr = (this->*step)(); FAILED(hr)) return hr;
  if (next_free_extent_ < before) return iso::kImageTooLarge;
  return S_OK;
}

HRESULT ImageComposer::write_fragments() {
  for (OutputFragment& f : fragments_) {
    if (f.start_extent != 0 && f.start_extent != next_write_extent_) return E_FAIL;
    if (f.row->write) {
      if (HRESULT hr = (this->*f.row->write)(); FAILED(hr)) return hr;
    }
    if (stop_level() != 0) return E_ABORT;
  }
  return S_OK;
}

HRESULT ImageComposer::write_zero_sectors(std::uint32_t count) {
  static constexpr std::array<std::uint8_t, kSectorBytes> kZero{};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (HRESULT hr = writer_.write_output(kZero.data(), kSectorBytes); FAILED(hr)) return hr;
    ++next_write_extent_;
  }
  return S_OK;
}

// --- Size steps.

HRESULT C::size_initial_pad() {
  next_free_extent_ = kImageStart + kSystemAreaSectors;
  return S_OK;
}
HRESULT C::size_primary() {
  iso::IsoBuilder::size_primary_volume_descriptor(next_free_extent_);
  return S_OK;
}
HRESULT C::size_terminator() {
  iso::IsoBuilder::size_end_volume_descriptor(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_recognition() {
  udf_.size_recognition_area(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_pad_32() {
  udf_.size_pad_to_32(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_main() {
  udf_.size_main_seq(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_reserve() {
  udf_.size_reserve_seq(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_integrity() {
  udf_.size_integrity_seq(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_pad_256() {
  udf_.size_pad_to_256(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_anchor() {
  udf_.size_anchor(next_free_extent_);
  return S_OK;
}
HRESULT C::size_path_table() {
  iso_.size_path_tables(next_free_extent_);
  return S_OK;
}
HRESULT C::size_directories() {
  iso_.assign_directory_extents(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_file_set() {
  udf_.size_file_set(next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_directories() {
  udf_.size_udf_directories(*iso_.root(), next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_file_entries() {
  udf_.size_udf_file_entries(*iso_.root(), next_free_extent_);
  return S_OK;
}
HRESULT C::size_udf_pad_end() {
  udf_.size_pad_end(next_free_extent_);
  return S_OK;
}

// --- Generate steps.

HRESULT C::generate_root_record() {
  iso_.build_root_record();
  return S_OK;
}
HRESULT C::generate_path_tables() {
  return iso_.build_path_tables();
}
HRESULT C::generate_file_extents() {
  // One record per file with data, allocated once: beside the tree, the
  // list is the largest thing a composition holds.
  std::size_t files = 0;
  iso::for_each_directory(*iso_.root(), [&](const iso::DirNode& d) {
    for (const auto& e : d.entries) files += !e->record.is_directory() && e->data_size != 0;
  });
  try {
    pending_.reserve(files);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return dvd::place_files(*iso_.root(), iso_.dvd_video_mode(), next_free_extent_, pending_,
                          &iso_.omission_list());
}

// --- Write steps.

HRESULT C::write_initial_pad() {
  return write_zero_sectors(kImageStart + kSystemAreaSectors - next_write_extent_);
}
HRESULT C::write_primary() {
  return account(
      iso_.write_primary_volume_descriptor(writer_, udf_.iso_volume_end(), next_free_extent_));
}
HRESULT C::write_terminator() {
  return account(iso_.write_end_volume_descriptor(writer_));
}
HRESULT C::write_udf_recognition() {
  return account(udf_.write_recognition_area(writer_));
}
HRESULT C::write_udf_pad_32() {
  return account(udf_.write_pad_to_32(writer_, next_write_extent_));
}
HRESULT C::write_udf_sequence() {
  return account(udf_.write_volume_sequence(writer_, next_write_extent_, iso_.volume_identifier(),
                                            iso_.volume_time()));
}
HRESULT C::write_udf_integrity() {
  return account(udf_.write_integrity_seq(writer_, next_write_extent_, iso_.volume_time()));
}
HRESULT C::write_udf_pad_256() {
  return account(udf_.write_pad_to_256(writer_, next_write_extent_));
}
HRESULT C::write_udf_anchor() {
  return account(udf_.write_anchor(writer_, next_write_extent_));
}
HRESULT C::write_path_table() {
  return account(iso_.write_path_tables(writer_));
}
HRESULT C::write_directories() {
  return account(iso_.write_directories(writer_));
}
HRESULT C::write_udf_file_set() {
  return account(udf_.write_file_set(writer_, next_write_extent_, iso_.volume_identifier(),
                                     iso_.volume_time()));
}
HRESULT C::write_udf_directories() {
  return account(udf_.write_udf_directories(writer_, next_write_extent_, *iso_.root()));
}
HRESULT C::write_udf_file_entries() {
  return account(udf_.write_udf_file_entries(writer_, next_write_extent_, *iso_.root()));
}
HRESULT C::write_cleanup() {
  iso_.cleanup_entries();
  return S_OK;
}
HRESULT C::write_udf_pad_end() {
  return account(udf_.write_pad_end(writer_, next_write_extent_));
}

HRESULT C::write_files() {
  static constexpr std::array<std::uint8_t, kSectorBytes> kZero{};
  // However the loop ends, nothing of this list stays queued for reading.
  struct ReadAheadScope {
    fs::ReadAhead& read_ahead;
    explicit ReadAheadScope(fs::ReadAhead& r) : read_ahead(r) { read_ahead.cancel(); }
    ~ReadAheadScope() { read_ahead.cancel(); }
  } read_ahead_scope(writer_.read_ahead);
  std::size_t read_ahead_next = 0;
  for (dvd::PendingFile& f : pending_) {
    queue_read_ahead(read_ahead_next);
    const std::uint32_t sectors =
        static_cast<std::uint32_t>((f.size + kSectorBytes - 1) / kSectorBytes);
    if (f.contents) {
      // Generated contents are held padded to whole sectors.
      std::vector<std::uint8_t> padded(*f.contents);
      padded.resize(static_cast<std::size_t>(sectors) * kSectorBytes, 0);
      if (HRESULT hr =
              writer_.write_output(padded.data(), static_cast<std::uint32_t>(padded.size()));
          FAILED(hr)) {
        return hr;
      }
      next_write_extent_ += sectors;
      f.contents.reset();
    } else {
      if (HRESULT hr = copy_file_data(f.source_path, f.size); FAILED(hr)) return hr;
      std::string().swap(f.source_path);
    }
    if (iso_.dvd_video_mode()) {
      for (std::int32_t i = 0; i < f.pad; ++i) {
        if (HRESULT hr = writer_.write_output(kZero.data(), kSectorBytes); FAILED(hr)) return hr;
        ++next_write_extent_;
      }
    }
  }
  dvd::PendingList().swap(pending_);
  return S_OK;
}

void C::queue_read_ahead(std::size_t& next) {
  fs::ReadAhead& read_ahead = writer_.read_ahead;
  while (next < pending_.size() && read_ahead.wants_more()) {
    const dvd::PendingFile& f = pending_[next++];
    // Only what copy_file_data reads: generated contents and empty files
    // never reach the reader, so they take no place in its order.
    if (!f.contents && f.size > 0) read_ahead.add(f.source_path, f.size);
  }
}

HRESULT C::copy_file_data(const std::string& path, std::uint64_t size) {
  fs::File file;
  if (int err = file.open_read(path); err != 0) return fs::hresult_from_runtime(err);
  if (size == 0) return S_OK;
  // A file that shrank or cannot be read fails here: zeros never stand in
  // for its data.
  if (HRESULT hr = writer_.copy_file(file, size); FAILED(hr)) return hr;
  next_write_extent_ += static_cast<std::uint32_t>((size + kSectorBytes - 1) / kSectorBytes);
  return S_OK;
}

}  // namespace viz::burner
