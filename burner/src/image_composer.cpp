/*
 * Turns a scanned folder or a list of grafts into an ISO 9660 and UDF image, working through one
 * table of fragments twice. Composing lets the rows claim sectors through next_free_extent_,
 * places the files, and adds the closing anchor and pad. Writing walks the same fragments and
 * compares next_write_extent_ with the starts that were recorded. The tree is shared by both
 * builders, and the pending list carries the files from placement to writing. Writing uses up the
 * entries and that list, so each image needs a composition of its own. A stop request ends either
 * pass between fragments with E_ABORT.
 */
#include "image_composer.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/check.h"
#include "base/sector.h"
#include "dvd/placement.h"
#include "output_writer.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace viz::burner {

namespace {

// A folder image's sectors are numbered in 32 bits.
constexpr std::uint64_t kMaxFolderImageSectors = 0xFFFFFFFFu;

// The first pass over the files: it gives each file with data the next free sectors and queues a
// pending record for it. The counter and the list belong to the caller and keep what was done
// before a failure.
class Placer {
 public:
  Placer(bool dvd_video_mode, std::uint32_t& next_free_extent, tree::PendingFiles& pending,
         tree::OmissionList* omissions)
      : dvd_(dvd_video_mode), next_(next_free_extent), pending_(pending), omissions_(omissions) {}

  // Goes depth first: a folder's own files, then the whole of its subtree, then its next sibling.
  // The order of the pending list, and so the files' order on the disc, comes from this walk.
  HRESULT place_list(const std::vector<tree::Node*>& list) {
    // A list starts with no tables; a folder that takes none keeps those
    // of the folder before it in the list.
    std::optional<dvd::TitleSetFiles> table;
    for (tree::Node* d : list) {
      if (dvd_ && dvd::takes_title_set_tables(*d)) table = dvd::title_set_tables(*d, omissions_);
      if (const HRESULT hr = place_entries(*d, table ? &*table : nullptr); FAILED(hr)) return hr;
      if (!d->children.empty()) {
        std::vector<tree::Node*> children;
        children.reserve(d->children.size());
        for (auto& c : d->children) children.push_back(c.get());
        if (const HRESULT hr = place_list(children); FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }

 private:
  HRESULT place_entries(tree::Node& d, const dvd::TitleSetFiles* table) {
    for (auto& owned : d.entries) {
      tree::Entry& e = *owned;
      // A start sector of 0 means not placed yet. No file can really start there, because the
      // counter is past the system area by the time files are placed.
      if (e.directory || e.start_sector != 0) continue;
      if (e.data_size == 0) {
        // An empty file takes the number of the next free sector without using it up, and gets no
        // pending record. The file placed next starts at the same number.
        e.start_sector = next_;
        continue;
      }
      // Refused before a record is made, as the file's UDF entry could not describe all of its
      // extents.
      if (udf::allocation_descriptor_count(e.data_size) > udf::kMaxAllocationDescriptors) {
        return viz::fail_with(tree::kFileTooLarge,
                              e.source_path.str() + " is " + std::to_string(e.data_size) +
                                  " bytes: one UDF file entry describes at most " +
                                  std::to_string(std::uint64_t{udf::kMaxAllocationDescriptors} *
                                                 udf::kMaxAllocationExtentBytes) +
                                  " bytes");
      }
      tree::PendingFile f;
      f.contents = d.contents_of(e);
      f.extent = next_;
      f.size = e.data_size;
      f.entry = &e;
      // A negative pad (a file larger than its room) takes no sectors here;
      // the second pass carries it on to the files that follow.
      f.pad = dvd_ && table ? dvd::title_set_file_pad(*table, e.source_name()) : 0;
      // The sum is made in 64 bits so that an overflow is seen before it is narrowed. With sectors
      // of 2048 bytes, a file of 5000 bytes and a pad of 2 at sector 1000 ends at 1000 + 3 + 2 =
      // 1005, where the next file starts.
      const std::uint64_t end = std::uint64_t{next_} + sectors_for(e.data_size) +
                                (dvd_ ? static_cast<std::uint32_t>(std::max(f.pad, 0)) : 0u);
      if (end > kMaxFolderImageSectors) return iso::kImageTooLarge;
      pending_.push_back(std::move(f));
      e.start_sector = next_;
      next_ = static_cast<std::uint32_t>(end);
    }
    return S_OK;
  }

  bool dvd_;
  std::uint32_t& next_;
  tree::PendingFiles& pending_;
  tree::OmissionList* omissions_;
};

}  // namespace

HRESULT assign_file_extents(tree::Node& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                            tree::PendingFiles& pending, tree::OmissionList* omissions) {
  // The walk allocates freely and lets bad_alloc rise; it becomes a result here, at the one way
  // out.
  try {
    Placer placer(dvd_video_mode, next_free_extent, pending, omissions);
    return placer.place_list({&root});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The second pass: it puts weighted files first, then numbers the list again from the first
// record's extent. It needs the list in first-pass order with the entry pointers still set, and it
// writes the new sectors back to the entries.
HRESULT sort_file_extents(tree::PendingFiles& pending, bool dvd_video_mode) {
  if (pending.empty()) return S_OK;
  // Read before the reordering, which may put a file with a later extent at the front.
  const std::uint32_t start = pending.front().extent;
  if (dvd_video_mode) {
    try {
      // Weights are never negative and most files weigh nothing: the heavy
      // files move to the front in weight order (ties in first-pass order),
      // the rest keep theirs behind them. Only the heavy ones are copied.
      std::vector<std::pair<std::int32_t, std::size_t>> heavy;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        const tree::Entry& e = *pending[i].entry;
        const std::int32_t w = dvd::file_weight(e, *e.dir, dvd::directory_weight(*e.dir));
        if (w != 0) heavy.emplace_back(w, i);
      }
      if (!heavy.empty()) {
        // The sort must be stable, since files of equal weight have to keep their first-pass
        // order.
        std::stable_sort(heavy.begin(), heavy.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<bool> moved(pending.size(), false);
        tree::PendingFiles front;
        front.reserve(heavy.size());
        for (const auto& [w, i] : heavy) {
          front.push_back(std::move(pending[i]));
          moved[i] = true;
        }
        // The files without weight close up towards the end, walking backwards so that no record
        // is overwritten before it has moved. For A B C D E with D heavier than B, E stays, C goes
        // to index 3 and A to index 2. D and B then fill indexes 0 and 1, giving D B A C E.
        std::size_t to = pending.size();
        for (std::size_t i = pending.size(); i-- > 0;) {
          if (moved[i]) continue;
          --to;
          if (to != i) pending[to] = std::move(pending[i]);
        }
        for (std::size_t k = 0; k < front.size(); ++k) pending[k] = std::move(front[k]);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  // A file larger than its room pushes the files after it in its folder
  // back; their empty sectors take that up as far as they go, so the files
  // after them keep their places. What was taken up follows the last file,
  // so that the data ends where the first pass ended it (an empty file
  // keeps a sector of the data).
  std::uint32_t cursor = start;
  std::uint32_t first_pass_end = start;
  std::int64_t overflow = 0;
  const tree::Node* folder = nullptr;
  for (tree::PendingFile& f : pending) {
    // What a file overran is owed only by its own folder; the first file of another folder starts
    // without that debt.
    if (f.entry->dir != folder) overflow = 0;
    folder = f.entry->dir;
    f.extent = cursor;
    f.entry->start_sector = cursor;
    const auto sectors = static_cast<std::uint32_t>(sectors_for(f.size));
    cursor += sectors;
    first_pass_end += sectors;
    if (dvd_video_mode) {
      first_pass_end += static_cast<std::uint32_t>(std::max(f.pad, 0));
      const std::int64_t pad = std::int64_t{f.pad} - overflow;
      overflow = pad < 0 ? -pad : 0;
      f.pad = static_cast<std::int32_t>(std::max<std::int64_t>(pad, 0));
      cursor += static_cast<std::uint32_t>(f.pad);
    }
  }
  // Never negative, because a pad is only ever reduced from its first-pass size; without DVD-Video
  // mode the two counters are equal and this adds nothing. The caller's free sector counter was
  // advanced by the first pass and is not changed here, so the end must match it.
  pending.back().pad += static_cast<std::int32_t>(first_pass_end - cursor);
  return S_OK;
}

// Frees the pending list from the tree: after this no record points to an entry. Generated
// contents need no path, and a record already handled is skipped, so a second call changes
// nothing.
void take_source_paths(tree::PendingFiles& pending) {
  for (tree::PendingFile& f : pending) {
    if (f.entry == nullptr) continue;
    if (!f.contents) f.source_path = std::move(f.entry->source_path);
    f.entry = nullptr;
  }
}

// The order matters: sorting needs the list of the first pass, and the note on moved files needs
// the final sectors. Without an omission list the placing is the same and nothing is noted.
HRESULT place_files(tree::Node& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                    tree::PendingFiles& pending, tree::OmissionList* omissions) {
  if (const HRESULT hr =
          assign_file_extents(root, dvd_video_mode, next_free_extent, pending, omissions);
      FAILED(hr)) {
    return hr;
  }
  if (const HRESULT hr = sort_file_extents(pending, dvd_video_mode); FAILED(hr)) return hr;
  if (dvd_video_mode && omissions) {
    try {
      dvd::note_moved_files(root, pending, *omissions);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

namespace {
// ISO 9660 keeps sectors 0 to 15 for the system, which puts the primary volume descriptor at
// sector 16 of the image.
constexpr std::uint32_t kSystemAreaSectors = 16;
}  // namespace

using C = ImageComposer;
using iso::IsoBuilder;
using udf::UdfBuilder;

namespace {

// The class a step is a member of.
template <typename>
struct PartOf;
// Takes the class out of a member pointer's type: a member of IsoBuilder gives IsoBuilder. Const
// members have another pointer type and need the second specialisation.
template <typename R, typename P, typename... A>
struct PartOf<R (P::*)(A...)> {
  using type = P;
};
template <typename R, typename P, typename... A>
struct PartOf<R (P::*)(A...) const> {
  using type = P;
};

}  // namespace

// Picks the builder by type at compile time, so a table row naming a member of some other class
// does not build.
template <typename Part>
Part& C::part() {
  if constexpr (std::is_same_v<Part, IsoBuilder>) {
    return iso_;
  } else {
    static_assert(std::is_same_v<Part, UdfBuilder>, "a step of another part");
    return udf_;
  }
}

// Makes a table step of a builder's sizing member. The member's only effect on the layout is the
// counter it advances; its result is dropped, and run_sizing checks the counter for wrapping.
template <auto Fn>
HRESULT C::size(C& c) {
  (c.part<typename PartOf<decltype(Fn)>::type>().*Fn)(c.next_free_extent_);
  return S_OK;
}

template <auto Fn>
HRESULT C::run(C& c) {
  // A member that returns nothing counts as successful; one that returns a result passes it on.
  // The choice is made at compile time, as a void call could not be returned as an HRESULT.
  auto& p = c.part<typename PartOf<decltype(Fn)>::type>();
  if constexpr (std::is_void_v<decltype((p.*Fn)())>) {
    (p.*Fn)();
    return S_OK;
  } else {
    return (p.*Fn)();
  }
}

template <auto Fn>
HRESULT C::write(C& c) {
  const iso::WriteResult r =
      (c.part<typename PartOf<decltype(Fn)>::type>().*Fn)(c.writer_, c.next_write_extent_);
  // The sectors are counted before the result is looked at, so the counter also follows what a
  // failing member reports as written.
  c.next_write_extent_ += r.sectors;
  return r.hr;
}

// The image in fragment order. Rows without a size step take no sectors of
// their own; a start extent of 0 exempts a fragment from the position check.
const C::FragmentRow C::kRows[] = {
    {"Initial Padblock", &C::size_initial_pad, nullptr, &C::write_initial_pad},
    {"Primary Volume Descriptor", &size<&IsoBuilder::size_primary_volume_descriptor>,
     &run<&IsoBuilder::build_root_record>, &write<&IsoBuilder::write_primary_volume_descriptor>},
    {"End Volume Descriptor", &size<&IsoBuilder::size_end_volume_descriptor>, nullptr,
     &write<&IsoBuilder::write_end_volume_descriptor>},
    {"UDF volume recognition area", &size<&UdfBuilder::size_recognition_area>, nullptr,
     &write<&UdfBuilder::write_recognition_area>},
    {"UDF pad to sector 32", &size<&UdfBuilder::size_pad_to_32>, nullptr,
     &write<&UdfBuilder::write_pad_to_32>},
    {"UDF main seq", &size<&UdfBuilder::size_main_seq>, nullptr,
     &write<&UdfBuilder::write_main_sequence>},
    {"UDF second seq", &size<&UdfBuilder::size_reserve_seq>, nullptr,
     &write<&UdfBuilder::write_reserve_sequence>},
    {"UDF integ seq", &size<&UdfBuilder::size_integrity_seq>, nullptr,
     &write<&UdfBuilder::write_integrity_seq>},
    {"UDF pad to sector 256", &size<&UdfBuilder::size_pad_to_256>, nullptr,
     &write<&UdfBuilder::write_pad_to_256>},
    {"UDF Anchor volume", &size<&UdfBuilder::size_anchor>, nullptr,
     &write<&UdfBuilder::write_anchor>},
    {"Path table", &size<&IsoBuilder::size_path_tables>, &run<&IsoBuilder::build_path_tables>,
     &write<&IsoBuilder::write_path_tables>},
    {"Directory tree", &size<&IsoBuilder::assign_directory_extents>, nullptr,
     &write<&IsoBuilder::write_directories>},
    {"UDF file set", &size<&UdfBuilder::size_file_set>, nullptr,
     &write<&UdfBuilder::write_file_set>},
    {"UDF directory tree", &size<&UdfBuilder::size_udf_directories>, nullptr,
     &write<&UdfBuilder::write_udf_directories>},
    {"UDF file entries", &size<&UdfBuilder::size_udf_file_entries>, nullptr,
     &write<&UdfBuilder::write_udf_file_entries>},
    {"Directory tree cleanup", nullptr, nullptr, &C::cleanup_entries},
    {"The File(s)", nullptr, &C::generate_file_extents, &C::write_files},
};
// The two closing rows stay out of the main table because their place depends on where the files
// end. Fragments hold pointers to rows, so these must be static objects like the table itself.
const C::FragmentRow C::kAnchorEndRow = {"UDF Anchor end volume", &size<&UdfBuilder::size_anchor>,
                                         nullptr, &write<&UdfBuilder::write_anchor>};
const C::FragmentRow C::kPadEndRow = {"UDF Pad end", &size<&UdfBuilder::size_pad_end>, nullptr,
                                      &write<&UdfBuilder::write_pad_end>};

ImageComposer::ImageComposer(OutputWriter& writer) : writer_(writer) {}

// Has to run before each new composition: composing appends to the fragments and the pending
// files, and the write counter is set back only here.
void ImageComposer::reset_builder() {
  iso_.reset_builder();
  udf_.reset();
  pending_.clear();
  // Clearing alone would keep the list's memory, which can be large.
  pending_.shrink_to_fit();
  fragments_.clear();
  next_free_extent_ = 0;
  next_write_extent_ = 0;
}

void ImageComposer::apply_job_settings(const std::optional<std::string>& volume_name,
                                       const std::optional<std::string>& udf_volume_name) {
  iso_.set_dvd_video_mode(true);
  udf_.set_udf_max_name_chars(udf::UdfBuilder::kImageMaxNameChars);
  // A missing ISO 9660 name leaves the builder's own in place. The UDF name is passed on even when
  // missing, so that builder learns that none was given.
  if (volume_name) iso_.set_volume_identifier(*volume_name);
  udf_.set_volume_identifier(udf_volume_name);
}

StopLevel ImageComposer::stop_level() const {
  return writer_.get_stop_level();
}

HRESULT ImageComposer::register_fragment(const FragmentRow& row) {
  try {
    // The start stays 0 until the sizing loop sets it. The closing rows are added after that loop
    // and keep 0, which exempts them from the position check.
    fragments_.push_back({&row, 0});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ImageComposer::compose_image(const std::string& source_folder) {
  const HRESULT hr = compose(source_folder);
  if (hr == E_OUTOFMEMORY) {
    // Whatever ran out, the words for it need little room; the tree of a
    // failed scan is freed already.
    try {
      // Called for the message alone, since the code is already in hr. Should the message itself
      // find no memory, the code is still returned without it.
      fail_with(E_OUTOFMEMORY, "out of memory");
    } catch (const std::bad_alloc&) {
    }
  }
  return hr;
}

HRESULT ImageComposer::compose(const std::string& source_folder) {
  if (HRESULT hr = iso_.build_tree(source_folder); FAILED(hr)) return hr;
  return compose_scanned();
}

HRESULT ImageComposer::compose_image(const std::vector<iso::Graft>& grafts) {
  HRESULT hr = iso_.build_tree(grafts);
  if (SUCCEEDED(hr)) hr = compose_scanned();
  if (hr == E_OUTOFMEMORY) {
    try {
      fail_with(E_OUTOFMEMORY, "out of memory");
    } catch (const std::bad_alloc&) {
    }
  }
  return hr;
}

// Expects a tree that was scanned successfully. All rows are sized before anything is generated,
// because a generated part can hold sectors of rows that come later in the table.
HRESULT ImageComposer::compose_scanned() {
  udf_.bind(*iso_.root(), iso_.volume());
  udf_.set_volume_sets(identity_.main_volume_set, identity_.reserve_volume_set);
  // Each sequence takes its own reading, so the copies and a second build
  // can tell themselves apart.
  const std::uint32_t main_tick = viz::GetTickCount();
  udf_.set_volume_set_ticks(main_tick, viz::GetTickCount());
  // Registered in full before the loops below, which hold references into the vector that a later
  // push_back could invalidate.
  for (const FragmentRow& row : kRows) {
    if (HRESULT hr = register_fragment(row); FAILED(hr)) return hr;
  }
  next_free_extent_ = kImageStart;
  for (OutputFragment& f : fragments_) {
    f.start_extent = next_free_extent_;
    if (f.row->size) {
      if (HRESULT hr = run_sizing(f.row->size); FAILED(hr)) return hr;
    }
    if (stop_level() != StopLevel::kRun) return E_ABORT;
  }
  // Path tables are built here, although the directories get their extents from a later row. The
  // files' row is the last one, so file data follows all the sized structures.
  for (OutputFragment& f : fragments_) {
    if (f.row->generate) {
      if (HRESULT hr = run_sizing(f.row->generate); FAILED(hr)) return hr;
    }
    if (stop_level() != StopLevel::kRun) return E_ABORT;
  }
  // Now that the files have their sectors: one more anchor, then the tail.
  for (const FragmentRow* row : {&kAnchorEndRow, &kPadEndRow}) {
    if (HRESULT hr = register_fragment(*row); FAILED(hr)) return hr;
    if (HRESULT hr = run_sizing(row->size); FAILED(hr)) return hr;
  }
  // The end is known only now. It is still in time for the primary volume descriptor, which is not
  // written until write_fragments.
  iso_.set_volume_space_size(udf_.iso_volume_end());
  return S_OK;
}

// Usable between composing and writing, since writing drops the entries. Paths are built from the
// top down: a folder's entry stores the prefix its child folder uses when the walk reaches it. A
// UDF folder VIDEO_TS in the root gets "/VIDEO_TS", and its file VTS_01_1.VOB then gets
// "/VIDEO_TS/VTS_01_1.VOB".
std::vector<viz::burner::ImageListEntry> ImageComposer::listing() const {
  std::vector<viz::burner::ImageListEntry> out;
  const tree::Node* root = iso_.root();
  if (root == nullptr || fragments_.empty()) return out;
  const std::unordered_map<const tree::Entry*, std::u16string> udf_ids = udf_.identifiers();
  // Each directory's paths on either side, by the entry that names it.
  std::unordered_map<const tree::Node*, std::pair<std::string, std::string>> paths;
  paths[root] = {"", ""};
  const tree::Node* video_ts = nullptr;
  tree::for_each_directory(*root, [&](const tree::Node& dir) {
    // These references have to survive the insertions for the child folders below. An
    // unordered_map allows that even when it rehashes; a container that moves its elements would
    // not.
    const auto& [iso_dir, udf_dir] = paths[&dir];
    const iso::IsoDirectory* records = iso_.directory_of(dir);
    // Records and entries are paired by index, so a folder whose counts differ is passed over
    // instead of being listed under shifted names.
    if (records == nullptr || records->records.size() != dir.entries.size()) return;
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
      const tree::Entry& e = *dir.entries[i];
      if (e.is_dot() || e.is_dotdot()) continue;
      const auto id = udf_ids.find(&e);
      viz::burner::ImageListEntry item;
      item.iso_path = iso_dir + "/" + std::string(records->records[i].iso_name());
      item.udf_path = udf_dir + "/" +
                      (id == udf_ids.end() ? std::string(e.source_name())
                                           : viz::text::utf16_to_path(id->second));
      item.source_path = e.source_path.str();
      item.directory = e.directory;
      item.size = e.data_size;
      item.first_sector = e.start_sector;
      // Marks what lies directly in the root's VIDEO_TS folder. The null test keeps an entry
      // without a folder from matching while none has been found.
      item.dvd_video = e.dir == video_ts && video_ts != nullptr;
      if (e.directory) {
        for (const auto& child : dir.children) {
          if (child->self_entry == &e) {
            paths[child.get()] = {item.iso_path, item.udf_path};
            if (dir.is_root() && e.source_name() == "VIDEO_TS" && iso_.dvd_video_mode()) {
              video_ts = child.get();
            }
          }
        }
      }
      out.push_back(std::move(item));
    }
  });
  return out;
}

HRESULT ImageComposer::run_sizing(Step step) {
  // No step but the files' takes more than a small part of the 32-bit
  // sector range, and the files check their own ends: a counter that went
  // down has wrapped.
  const std::uint32_t before = next_free_extent_;
  if (HRESULT hr = step(*this); FAILED(hr)) return hr;
  // A counter at 4294967290 that takes 10 more sectors wraps to 4, which is below where it
  // started.
  if (next_free_extent_ < before) return iso::kImageTooLarge;
  return S_OK;
}

HRESULT ImageComposer::write_fragments() {
  for (OutputFragment& f : fragments_) {
    // A difference means that some writer before this one produced another number of sectors than
    // it was sized for. The locations already written would then point to the wrong data, so the
    // write ends here.
    if (f.start_extent != 0 && f.start_extent != next_write_extent_) {
      return viz::check_failed("composer: a fragment starts elsewhere than it was sized");
    }
    if (f.row->write) {
      if (HRESULT hr = f.row->write(*this); FAILED(hr)) return hr;
    }
    if (stop_level() != StopLevel::kRun) return E_ABORT;
  }
  return S_OK;
}

HRESULT ImageComposer::write_zero_sectors(std::uint32_t count) {
  static constexpr std::array<std::uint8_t, kSectorSize> kZero{};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (HRESULT hr = writer_.write_output(kZero.data(), kSectorSize); FAILED(hr)) return hr;
    // Counted sector by sector, so the counter is right even when a later write fails.
    ++next_write_extent_;
  }
  return S_OK;
}

// --- The composer's own steps.

HRESULT C::size_initial_pad(C& c) {
  // Sets the counter instead of adding to it, so the descriptors always start right behind the
  // system area.
  c.next_free_extent_ = kImageStart + kSystemAreaSectors;
  return S_OK;
}
HRESULT C::write_initial_pad(C& c) {
  // Fills up from wherever the write counter stands. From 0 after a reset it ends at the sector
  // that size_initial_pad set, where the next fragment is expected.
  return c.write_zero_sectors(kImageStart + kSystemAreaSectors - c.next_write_extent_);
}
HRESULT C::generate_file_extents(C& c) {
  // One record per file with data, allocated once: beside the tree, the
  // list is the largest thing a composition holds.
  std::size_t files = 0;
  tree::for_each_directory(std::as_const(*c.iso_.root()), [&](const tree::Node& d) {
    // The same test as in place_entries, which makes no record for folders and empty files.
    for (const auto& e : d.entries) files += !e->directory && e->data_size != 0;
  });
  try {
    c.pending_.reserve(files);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (const HRESULT hr = place_files(*c.iso_.root(), c.iso_.dvd_video_mode(), c.next_free_extent_,
                                     c.pending_, &c.iso_.omission_list());
      FAILED(hr)) {
    return hr;
  }
  // The ISO 9660 records take the places the files and directories got.
  return c.iso_.record_locations();
}

HRESULT C::cleanup_entries(C& c) {
  // The pending records take the paths over before the entries go.
  take_source_paths(c.pending_);
  // The UDF builder lets go of the entries before the ISO builder, which owns the tree, clears
  // them. This row stands behind the last one that writes from the entries, so their memory is
  // free during the long file copy.
  c.udf_.forget_entries();
  c.iso_.cleanup_entries();
  return S_OK;
}

// Writes the files in pending order, either all at once through the writer's parallel copy or one
// by one with read-ahead.
HRESULT C::write_files(C& c) {
  // However the loop ends, nothing of this list stays queued for reading.
  struct ReadAheadScope {
    OutputWriter& writer;
    // Cancelled at the start as well, so that requests left from earlier work cannot come ahead of
    // this list.
    explicit ReadAheadScope(OutputWriter& w) : writer(w) { writer.cancel_read_ahead(); }
    ~ReadAheadScope() { writer.cancel_read_ahead(); }
  } read_ahead_scope(c.writer_);
  if (c.writer_.copies_in_parallel()) {
    std::vector<GrownFile> grown;
    std::uint32_t sectors = 0;
    const HRESULT hr = c.writer_.copy_files(c.pending_, c.iso_.dvd_video_mode(), grown, sectors);
    // S_FALSE is the writer declining the parallel copy, and the loop below then does the work.
    // Any other success means the whole list is written.
    if (hr != S_FALSE) {
      if (FAILED(hr)) return hr;
      c.next_write_extent_ += sectors;
      for (const GrownFile& g : grown) {
        const tree::PendingFile& f = c.pending_[g.index];
        // Growth is looked at only after everything was copied; the index leads back to the
        // record, which still has its path and its planned size.
        if (HRESULT why = c.source_grew(f.source_path.str(), f.size, g.size_now); FAILED(why)) {
          return why;
        }
      }
      // Swapping with an empty list gives the memory back, which clear would not.
      tree::PendingFiles().swap(c.pending_);
      return S_OK;
    }
  }
  std::size_t read_ahead_next = 0;
  for (tree::PendingFile& f : c.pending_) {
    c.queue_read_ahead(read_ahead_next);
    const auto sectors = static_cast<std::uint32_t>(sectors_for(f.size));
    if (f.contents) {
      // Generated contents are held padded to whole sectors.
      std::vector<std::uint8_t> padded(*f.contents);
      // Zeros fill the last sector: with sectors of 2048 bytes, contents of 5000 bytes are written
      // as 6144.
      padded.resize(static_cast<std::size_t>(sectors) * kSectorSize, 0);
      if (HRESULT hr =
              c.writer_.write_output(padded.data(), static_cast<std::uint32_t>(padded.size()));
          FAILED(hr)) {
        return hr;
      }
      c.next_write_extent_ += sectors;
      f.contents = nullptr;
    } else {
      if (HRESULT hr = c.copy_file_data(f.source_path.str(), f.size); FAILED(hr)) return hr;
      f.source_path.clear();
    }
    // This includes the sectors sort_file_extents added to the last file. Leaving a pad out would
    // shift the files after it away from their recorded sectors.
    if (c.iso_.dvd_video_mode() && f.pad > 0) {
      if (HRESULT hr = c.write_zero_sectors(static_cast<std::uint32_t>(f.pad)); FAILED(hr)) {
        return hr;
      }
    }
  }
  tree::PendingFiles().swap(c.pending_);
  return S_OK;
}

void C::queue_read_ahead(std::size_t& next) {
  // The position belongs to the caller and only moves forward, so no record is queued twice. The
  // queue takes the files in the order in which write_files copies them.
  while (next < pending_.size() && writer_.read_ahead_wants_more()) {
    const tree::PendingFile& f = pending_[next++];
    // Only what copy_file_data reads: generated contents and empty files
    // never reach the reader, so they take no place in its order.
    if (!f.contents && f.size > 0) writer_.queue_read_ahead(f.source_path.str(), f.size);
  }
}

HRESULT C::copy_file_data(const std::string& path, std::uint64_t size) {
  fs::File file;
  if (int err = file.open_read(path); err != 0) {
    return fail_with(fs::hresult_from_runtime(err), path + " could not be opened for reading");
  }
  if (size == 0) return S_OK;
  // A file that shrank or cannot be read fails here: zeros never stand in
  // for its data.
  std::uint64_t size_after = size;
  if (HRESULT hr = writer_.copy_file(file, size, path, &size_after); FAILED(hr)) return hr;
  // Counted from the planned size, whatever the file has become, because the sectors after it are
  // already given to others.
  next_write_extent_ += static_cast<std::uint32_t>(sectors_for(size));
  return size_after > size ? source_grew(path, size, size_after) : S_OK;
}

// Growth is noted in the omission list in either case, and becomes an error only when
// fail_on_change_ is set. Otherwise the image keeps the size found at the scan and the job goes
// on.
HRESULT C::source_grew(const std::string& path, std::uint64_t bytes, std::uint64_t bytes_now) {
  try {
    iso_.omission_list().add_grown(path, bytes, bytes_now);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!fail_on_change_) return S_OK;
  return fail_with(tree::kSourceChanged, path + " grew from " + std::to_string(bytes) + " to " +
                                             std::to_string(bytes_now) +
                                             " bytes while the image was being written");
}

}  // namespace viz::burner
