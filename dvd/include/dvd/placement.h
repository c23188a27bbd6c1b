// The DVD-Video order of a placement: the VIDEO_TS files first, in player
// order (their weights), each followed by the empty sectors its information
// files require; what the placement of every file asks of this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dvd/title_sets.h"
#include "tree/omissions.h"
#include "tree/pending_files.h"
#include "tree/tree.h"

namespace viz::dvd {

// The placement weight of an entry: DVD-Video files of a VIDEO_TS folder
// directly under the root weigh more, in player order; every other entry
// keeps `dflt`.
std::int32_t dvd_sort_weight(std::string_view name, const tree::Node& dir, std::int32_t dflt);
// The weight a directory hands its entries: its naming entry's, in its
// parent; 0 for the root.
std::int32_t directory_weight(const tree::Node& dir);
// The weight of a file entry `e` of `dir` whose directory weighs `dir_weight`.
inline std::int32_t file_weight(const tree::Entry& e, const tree::Node& dir,
                                std::int32_t dir_weight) {
  return dvd_sort_weight(e.source_name(), dir, dir_weight);
}

// Whether the files of `dir` take their empty sectors from information files
// (a folder whose path names VIDEO_TS); those tables are then read by
// title_set_tables.
bool takes_title_set_tables(const tree::Node& dir);
// The tables the files of such a folder are padded by: read from the folder
// above it. A VIDEO_TS folder whose tables cannot be used is noted in
// `omissions` when given, and its files get no empty sectors.
std::optional<TitleSetFiles> title_set_tables(const tree::Node& dir, tree::OmissionList* omissions);

// Says each DVD-Video file of the VIDEO_TS folder under the root that does
// not lie where the information files place it, and each file they place
// that is missing (after the placement, in its final order).
void note_moved_files(const tree::Node& root, const tree::PendingFiles& pending,
                      tree::OmissionList& omissions);

}  // namespace viz::dvd
