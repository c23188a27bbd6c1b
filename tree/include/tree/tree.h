// The scanned source tree both file systems build their records from: one
// Node per source directory, one Entry per entry of a directory (files,
// subdirectories, "." and ".."). The scan (tree/scan.h) or the caller makes
// it; a file system that records more per entry or per directory keeps that
// beside the tree, in its own builder.
//
// Ownership: a node owns its child nodes and its entries. Raw pointers in
// the tree never own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tree/source_path.h"

namespace viz::tree {

struct Node;

struct Entry {
  Entry() = default;
  Entry(const Entry&) = default;
  Entry& operator=(const Entry&) = default;
  Entry(Entry&&) noexcept = default;
  Entry& operator=(Entry&&) noexcept = default;
  ~Entry() = default;

  // First sector of the entry's data, from the placement; for an empty
  // file the sector where it was met (it holds none).
  std::uint32_t start_sector = 0;

 private:
  // Beside start_sector, in what would be padding (see source_name).
  std::uint16_t name_size_ = 0;
  std::uint8_t dot_ = 0;  // 1 for a builder-added ".", 2 for ".."

 public:
  bool directory = false;
  // Bytes of data: a file's size from the scan.
  std::uint64_t data_size = 0;
  SourcePath source_path;  // empty for builder-added "." and ".."
  // The directory whose list holds the entry; for a builder-added "..",
  // the parent of that directory.
  Node* dir = nullptr;
  // Modification time of the source (seconds since 1970 UTC); the build's
  // clock for a builder-added "." or "..".
  std::int64_t time = 0;

  // The name as the listing returned it. It is the end of source_path, so
  // the entry holds it once; a builder-added "." or ".." has no path and
  // knows its name by itself.
  std::string_view source_name() const {
    if (dot_ == 1) return ".";
    if (dot_ == 2) return "..";
    const std::string_view p = source_path.view();
    return p.substr(p.size() - std::min<std::size_t>(name_size_, p.size()));
  }
  // The path, whose last `name_size` bytes are the name.
  void set_source(std::string_view path, std::size_t name_size) {
    source_path = path;
    name_size_ = static_cast<std::uint16_t>(std::min(name_size, path.size()));
    dot_ = 0;
  }
  // An entry without a path of its own: "." and ".." added by the builder
  // keep the path empty; any other name stands as its own path.
  void set_source_name(std::string_view name) {
    source_path.clear();
    name_size_ = 0;
    dot_ = name == "." ? 1 : name == ".." ? 2 : 0;
    if (dot_ == 0) set_source(name, name.size());
  }

  bool is_dot() const { return source_name() == "."; }
  bool is_dotdot() const { return source_name() == ".."; }
};
// One allocation per entry: at 40 bytes it takes a 48-byte heap block, one
// byte more would take 64.
static_assert(sizeof(void*) != 8 || sizeof(Entry) <= 40);

namespace node_flags {
constexpr std::uint16_t kHasDot = 0x0002;
constexpr std::uint16_t kHasDotdot = 0x0004;
constexpr std::uint16_t kScanned = 0x0200;
}  // namespace node_flags

struct Node {
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() = default;

  // Subdirectory nodes in order of creation (a first_child / next list
  // kept as a vector).
  std::vector<std::unique_ptr<Node>> children;
  // The root's parent is the root itself.
  Node* parent = nullptr;
  // Owning list of the entries: in listing order after the scan; the
  // order the placement walks once the tree is finished.
  std::vector<std::unique_ptr<Entry>> entries;
  // The entry that names this directory in its parent; for the root, after
  // finishing, its own "." entry.
  Entry* self_entry = nullptr;
  std::string source_path;  // empty for the root
  std::string name;         // last component of source_path
  std::uint32_t depth = 0;
  std::uint16_t flags = 0;
  // Generated in-memory contents of the table files among the entries, by
  // entry; none for files of the source folder, so a side table here rather
  // than a pointer every entry carries. It outlives the entries (it feeds
  // the write pass after they are freed).
  std::vector<std::pair<const Entry*, std::shared_ptr<const std::vector<std::uint8_t>>>> generated;

  bool is_root() const { return parent == this; }
  // The generated contents of entry `e` of this directory; null for a
  // source file.
  const std::vector<std::uint8_t>* contents_of(const Entry& e) const {
    for (const auto& [entry, contents] : generated)
      if (entry == &e) return contents.get();
    return nullptr;
  }
};

// Preorder walk (a node, then each child's whole walk in creation order),
// the order every pass over the directories uses.
template <typename Fn>
void for_each_directory(Node& node, Fn&& fn) {
  fn(node);
  for (auto& child : node.children) for_each_directory(*child, fn);
}
template <typename Fn>
void for_each_directory(const Node& node, Fn&& fn) {
  fn(node);
  for (const auto& child : node.children) for_each_directory(std::as_const(*child), fn);
}

}  // namespace viz::tree
