// A source path held in one pointer: the tree holds one per entry and the
// pending list one per file, so a string's 32 bytes in each (beside the
// same heap block) are most of what a large folder costs.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace viz::tree {

class SourcePath {
 public:
  SourcePath() = default;
  explicit SourcePath(std::string_view path) { assign(path); }
  SourcePath(const SourcePath& o) { assign(o.view()); }
  SourcePath& operator=(const SourcePath& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  SourcePath(SourcePath&&) noexcept = default;
  SourcePath& operator=(SourcePath&&) noexcept = default;
  ~SourcePath() = default;

  SourcePath& operator=(std::string_view path) {
    assign(path);
    return *this;
  }

  std::string_view view() const {
    if (!block_) return {};
    std::uint32_t n = 0;
    std::memcpy(&n, block_.get(), sizeof n);
    return std::string_view(block_.get() + sizeof n, n);
  }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return !block_; }
  void clear() { block_.reset(); }

  friend bool operator==(const SourcePath& a, std::string_view b) { return a.view() == b; }

 private:
  // The length, then the bytes; no block for an empty path.
  void assign(std::string_view path) {
    if (path.empty()) {
      block_.reset();
      return;
    }
    const auto n = static_cast<std::uint32_t>(path.size());
    auto block = std::make_unique_for_overwrite<char[]>(sizeof n + path.size());
    std::memcpy(block.get(), &n, sizeof n);
    std::memcpy(block.get() + sizeof n, path.data(), path.size());
    block_ = std::move(block);
  }

  std::unique_ptr<char[]> block_;
};

}  // namespace viz::tree
