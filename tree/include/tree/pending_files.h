// The files waiting to be written, in image order, as the placement leaves
// them for the write pass.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tree/tree.h"

namespace viz::tree {

struct PendingFile {
  // Generated contents of a table file, held by its directory's side table
  // (Node::generated) for as long as the tree's nodes live; none for a
  // file of the source folder.
  const std::vector<std::uint8_t>* contents = nullptr;
  std::uint64_t size = 0;
  // The file's path once taken from its entry (take_source_paths); until
  // then the entry holds it, so the tree and this list never both keep a
  // copy of every path.
  SourcePath source_path;
  // The entry placed; valid until the tree's entries are freed ("Directory
  // tree cleanup"), and cleared when its path is taken before that.
  Entry* entry = nullptr;
  std::uint32_t extent = 0;
  // Empty sectors after the file's last sector (0 unless DVD-Video mode).
  std::int32_t pad = 0;

  // The source file to copy; empty when contents is set.
  std::string_view path() const {
    if (contents) return {};
    return entry ? entry->source_path.view() : source_path.view();
  }
};

// The pending list.
using PendingFiles = std::vector<PendingFile>;

}  // namespace viz::tree
