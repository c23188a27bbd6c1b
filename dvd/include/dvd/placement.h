// Placing the files of the tree in the image: every file gets one run of
// sectors; in DVD-Video mode the VIDEO_TS files come first, in player
// order, each followed by the empty sectors its information files require.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iso/omissions.h"
#include "iso/tree.h"
#include "platform/com.h"

namespace viz::dvd {

// One file waiting to be written, in image order.
struct PendingFile {
  // Generated contents of a table file, held by its directory's side table
  // (DirNode::generated) for as long as the tree's nodes live; none for a
  // file of the source folder.
  const std::vector<std::uint8_t>* contents = nullptr;
  std::uint64_t size = 0;
  // The file's path once taken from its entry (take_source_paths); until
  // then the entry holds it, so the tree and this list never both keep a
  // copy of every path.
  std::string source_path;
  // The entry placed; valid until the tree's entries are freed ("Directory
  // tree cleanup"), and cleared when its path is taken before that.
  iso::DirEntry* entry = nullptr;
  std::uint32_t extent = 0;
  // Empty sectors after the file's last sector (0 unless DVD-Video mode).
  std::int32_t pad = 0;

  // The source file to copy; empty when contents is set.
  const std::string& path() const;
};

// The files waiting to be written, in image order: the pending list.
using PendingFiles = std::vector<PendingFile>;

// The placement weight of an entry: DVD-Video files of a VIDEO_TS folder
// directly under the root weigh more, in player order; every other entry
// keeps `dflt`. Fits iso::WeightClassifier.
std::int32_t dvd_sort_weight(std::string_view name, const iso::DirNode& dir, std::int32_t dflt);

// The first pass of "The File(s)": walks the tree from the root, sets the
// location of every entry (directories, ".", ".." and files) and appends a
// record per file with data, from `next_free_extent` on, which it advances.
// E_FAIL for a directory entry without its node, a negative pad or an
// inconsistent start sector; tree::kImageTooLarge when a file would end past
// sector 2^32 - 1; E_OUTOFMEMORY. On failure the records made so
// far stay in `pending` for the caller to discard.
// A VIDEO_TS folder whose information files cannot be used is laid out
// without their empty sectors and noted in `omissions` when given.
HRESULT assign_file_extents(iso::DirNode& root, bool dvd_video_mode,
                            std::uint32_t& next_free_extent, PendingFiles& pending,
                            iso::OmissionList* omissions = nullptr);

// The second pass: heavier files first, equal weights in first-pass order;
// hands out the same sectors again. The end of the data does not move.
void sort_file_extents(PendingFiles& pending, bool dvd_video_mode);

// Moves every record's path out of its entry and forgets the entry: done
// once the placement and the directory passes are over, before the tree's
// entries are freed, so the write pass keeps the paths without a copy.
void take_source_paths(PendingFiles& pending);

// The generate step of "The File(s)": both passes; the first pass's
// failure stops it.
HRESULT place_files(iso::DirNode& root, bool dvd_video_mode, std::uint32_t& next_free_extent,
                    PendingFiles& pending, iso::OmissionList* omissions = nullptr);

}  // namespace viz::dvd
