// Finishing a directory: dot entries, unique level 1 identifiers, record
// figures, ISO 9660 order.
#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>

#include "base/check.h"
#include "iso/builder.h"
#include "iso/names.h"
#include "layout_rules.h"

namespace viz::iso {

namespace {

// Counter characters of a numbered identifier, slowest digit first.
constexpr std::string_view kCounterDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::uint32_t kCounterRadix = 36;
constexpr std::uint32_t kCounterValues = kCounterRadix * kCounterRadix * kCounterRadix;  // 46,656
constexpr std::size_t kNumberedBaseChars = 5;

struct SplitName {
  std::string base;
  std::string extension;  // from the split point up to any ';'
};

SplitName split_for_numbering(std::string_view id) {
  const std::size_t semi = id.find(';');
  const std::string_view stem = semi == std::string_view::npos ? id : id.substr(0, semi);
  std::size_t split = id.find('.');
  if (split == 0) {
    const std::size_t last = id.rfind('.');
    if (last != 0) split = last;
  }
  SplitName out;
  if (split == std::string_view::npos || split >= stem.size()) {
    out.base = std::string(stem);
  } else {
    out.base = std::string(id.substr(0, split));
    out.extension = std::string(stem.substr(split));
  }
  if (out.base.size() > kNumberedBaseChars) out.base.resize(kNumberedBaseChars);
  return out;
}

void counter_text(std::uint32_t n, char* out) {
  out[0] = kCounterDigits[n / (kCounterRadix * kCounterRadix)];
  out[1] = kCounterDigits[(n / kCounterRadix) % kCounterRadix];
  out[2] = kCounterDigits[n % kCounterRadix];
}

}  // namespace

HRESULT IsoBuilder::finish_directory(DirNode& node) {
  try {
    return finish_directory_impl(node);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT IsoBuilder::finish_directory_impl(DirNode& node) {
  const std::size_t added = static_cast<std::size_t>(add_dot_entries(node));
  name_table_.clear();

  // Counters found taken stay taken: the set of identifiers in the table
  // only grows (a renamed entry leaves its old identifier to the entry that
  // clashed with it). So the search for a base and extension can resume
  // where it last stopped and still give the first free counter.
  std::unordered_map<std::string, std::uint32_t> next_counter;

  // The builder's dot entries first, then the listed entries from the last
  // listed to the first, so that the first listed keeps its plain name.
  const std::size_t count = node.entries.size();
  for (std::size_t k = 0; k < count; ++k) {
    DirEntry& e = iso_entry(k < added ? *node.entries[k] : *node.entries[count - 1 - (k - added)]);
    DirEntry* m = name_table_.find_iso_name(e.record.iso_name());
    if (m == nullptr) {
      name_table_.add(e);
      continue;
    }
    const SplitName parts = split_for_numbering(e.record.iso_name());
    // The renamed entry's own kind decides its version: a directory has none.
    const std::string_view version = m->record.is_directory() ? "" : ";1";
    std::string candidate = parts.base + "000" + parts.extension + std::string(version);
    std::string key = parts.base;
    key += '\0';
    key += parts.extension;
    std::uint32_t& n = next_counter[key];
    for (; n < kCounterValues; ++n) {
      counter_text(n, &candidate[parts.base.size()]);
      if (name_table_.find_iso_name(candidate) == nullptr) break;
    }
    if (n >= kCounterValues) {
      const std::string folder =
          node.source_path.empty() ? std::string("at the top of the source") : node.source_path;
      return viz::check_failed("the ISO 9660 names of the folder " + folder +
                               " ran out: more than 46,656 of its names shorten to " +
                               std::string(e.record.iso_name()));
    }
    ++n;
    name_table_.remove(*m);
    make_iso_name_raw(*m, candidate);
    name_table_.add(*m);
    name_table_.add(e);
  }
  name_table_.clear();

  for (auto& owned : node.entries) {
    DirEntry& e = iso_entry(*owned);
    const std::uint32_t name_length = e.record.name_length();
    const std::uint32_t length = record_length_for(name_length);
    if (length > kMaxRecordLength) return viz::check_failed("iso: directory record over 255 bytes");
    e.record.set_record_length(static_cast<std::uint8_t>(length));
    if (e.record.is_directory() && !e.is_dot() && !e.is_dotdot())
      path_table_size_ += path_table_record_length(name_length);
    if (node.is_root() && e.is_dot()) path_table_size_ += path_table_record_length(1);
  }

  std::stable_sort(
      node.entries.begin(), node.entries.end(),
      [](const std::unique_ptr<tree::Entry>& a, const std::unique_ptr<tree::Entry>& b) {
        return compare_iso_entries(iso_entry(*a), iso_entry(*b)) < 0;
      });
  const std::uint64_t size = directory_size(node);
  if (size > 0xFFFFFFFFu) {
    const std::string folder =
        node.source_path.empty() ? std::string("at the top of the source") : node.source_path;
    return viz::fail_with(kImageTooLarge, "the ISO 9660 directory of the folder " + folder +
                                              " would pass 4 GiB of records");
  }
  node.size = static_cast<std::uint32_t>(size);
  return S_OK;
}

HRESULT IsoBuilder::finish_tree(DirNode& root) {
  HRESULT hr = S_OK;
  // Tree order: a node, then its children's subtrees in creation order.
  std::vector<DirNode*> stack{&root};
  while (!stack.empty()) {
    DirNode* d = stack.back();
    stack.pop_back();
    hr = finish_directory(*d);
    if (FAILED(hr)) return hr;
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it)
      stack.push_back(&iso_node(**it));
  }
  return hr;
}

}  // namespace viz::iso
