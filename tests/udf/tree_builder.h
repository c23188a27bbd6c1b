// Builds small finished source trees by hand, the way the scan and the
// finishing leave them: every directory with its "." and ".." entries, the
// UDF order given by the order of the calls, the root's self entry its own
// "." entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "iso/tree.h"

namespace viz::udf::testing {

// 2023-11-14 17:13:20, UTC-5.
constexpr std::array<std::uint8_t, 7> kDate = {123, 11, 14, 17, 13, 20, 0xEC};
constexpr std::array<std::uint8_t, 12> kDateStamp = {0xD4, 0x1E, 0xE7, 0x07, 11, 14,
                                                     17,   13,   20,   0,    0,  0};

inline iso::DirEntry& add_entry(iso::DirNode& dir, const std::string& name, bool is_directory) {
  auto e = std::make_unique<iso::DirEntry>();
  e->set_source_name(name);
  e->dir = &dir;
  e->record.set_file_flags(is_directory ? iso::kFlagDirectory : 0);
  std::copy(kDate.begin(), kDate.end(), e->record.data() + iso::dir_record::kRecordingDate.offset);
  iso::DirEntry& ref = *e;
  dir.entries.push_back(std::move(e));
  dir.udf_entries.push_back(&ref);
  return ref;
}

inline void add_dots(iso::DirNode& dir) {
  add_entry(dir, ".", true);
  add_entry(dir, "..", true);
}

inline std::unique_ptr<iso::DirNode> make_root() {
  auto root = std::make_unique<iso::DirNode>();
  root->parent = root.get();
  add_dots(*root);
  root->self_entry = root->udf_entries[0];
  return root;
}

inline iso::DirNode& add_dir(iso::DirNode& parent, const std::string& name) {
  iso::DirEntry& e = add_entry(parent, name, true);
  auto node = std::make_unique<iso::DirNode>();
  node->parent = &parent;
  node->self_entry = &e;
  node->name = name;
  node->depth = parent.depth + 1;
  add_dots(*node);
  iso::DirNode& ref = *node;
  parent.children.push_back(std::move(node));
  return ref;
}

// A file whose data the placement put at `location`.
inline iso::DirEntry& add_file(iso::DirNode& dir, const std::string& name, std::uint64_t size,
                               std::uint32_t location) {
  iso::DirEntry& e = add_entry(dir, name, false);
  e.data_size = size;
  e.record.set_data_length(static_cast<std::uint32_t>(size));
  e.record.set_location(location);
  e.start_sector = size > 0 ? location : 0;
  return e;
}

}  // namespace viz::udf::testing
