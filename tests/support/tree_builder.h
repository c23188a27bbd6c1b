// Builds source trees in memory, by hand: finished ones the way the scan
// and the finishing leave them (every directory with its "." and ".."
// entries, the root's self entry its own "." entry), or a bare root whose
// entries are listed but not finished. The source trees on disk are made
// through TempFolder (temp_folder.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tree/tree.h"

namespace viz::test {

// 2023-11-14 17:13:20, UTC-5: the time value kTime read in kTimeZone.
constexpr std::array<std::uint8_t, 7> kDate = {123, 11, 14, 17, 13, 20, 0xEC};
constexpr std::array<std::uint8_t, 12> kDateStamp = {0xD4, 0x1E, 0xE7, 0x07, 11, 14,
                                                     17,   13,   20,   0,    0,  0};
constexpr std::int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kTimeZone = "EST5";

// An entry named like the scan names it, not yet in any list.
inline std::unique_ptr<tree::Entry> new_entry(const std::string& name, bool is_directory,
                                              tree::Node* dir) {
  auto e = std::make_unique<tree::Entry>();
  e->set_source_name(name);
  e->dir = dir;
  e->directory = is_directory;
  e->time = kTime;
  return e;
}

inline tree::Entry& add_entry(tree::Node& dir, const std::string& name, bool is_directory) {
  dir.entries.push_back(new_entry(name, is_directory, &dir));
  return *dir.entries.back();
}

inline void add_dots(tree::Node& dir) {
  add_entry(dir, ".", true);
  add_entry(dir, "..", true);
}

inline std::unique_ptr<tree::Node> make_root() {
  auto root = std::make_unique<tree::Node>();
  root->parent = root.get();
  add_dots(*root);
  root->self_entry = root->entries[0].get();
  return root;
}

// A root with the listed files, then the listed folders' entries, in that
// order, as a listing leaves it: no dot entries, nothing finished.
inline std::unique_ptr<tree::Node> listed_root(const std::vector<std::string>& files,
                                               const std::vector<std::string>& dirs = {}) {
  auto root = std::make_unique<tree::Node>();
  root->parent = root.get();
  for (const auto& f : files) add_entry(*root, f, false);
  for (const auto& d : dirs) add_entry(*root, d, true);
  return root;
}

inline tree::Node& add_dir(tree::Node& parent, const std::string& name) {
  tree::Entry& e = add_entry(parent, name, true);
  auto node = std::make_unique<tree::Node>();
  node->parent = &parent;
  node->self_entry = &e;
  node->name = name;
  node->depth = parent.depth + 1;
  add_dots(*node);
  tree::Node& ref = *node;
  parent.children.push_back(std::move(node));
  return ref;
}

// A file whose data the placement put at `location`.
inline tree::Entry& add_file(tree::Node& dir, const std::string& name, std::uint64_t size,
                             std::uint32_t location) {
  tree::Entry& e = add_entry(dir, name, false);
  e.data_size = size;
  e.start_sector = location;
  return e;
}

// The entries of `dir` in the order they were added, for the functions that
// take an order of their own.
inline std::vector<const tree::Entry*> as_added(const tree::Node& dir) {
  std::vector<const tree::Entry*> out;
  for (const auto& e : dir.entries) out.push_back(e.get());
  return out;
}

}  // namespace viz::test
