// Finishing a directory: dot entries, unique level 1 identifiers, record
// figures, ISO 9660 order.
#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>

#include "base/check.h"
#include "iso/builder.h"
#include "iso/names.h"
#include "iso/records.h"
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

// The record an entry starts with: its identifier, date, kind and, for a
// file, its first section's length (the directory's writing gives every
// section its own). A directory's length and every location come with the
// placement.
DirRecord initial_record(const tree::Entry& e) {
  const std::string_view name = e.source_name();
  if (e.directory) {
    // The builder's own dot entries say one sector until placed.
    const std::uint32_t length = e.source_path.empty() && (e.is_dot() || e.is_dotdot())
                                     ? static_cast<std::uint32_t>(kSectorSize)
                                     : 0;
    return DirRecord(0, length, e.time, kFlagDirectory, iso_name_for(name, true));
  }
  return DirRecord(0, section_of(0, e.data_size, 0).length, e.time, 0, iso_name_for(name, false));
}

}  // namespace

HRESULT IsoBuilder::finish_directory(tree::Node& node) {
  try {
    return finish_directory_impl(node);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT IsoBuilder::finish_directory_impl(tree::Node& node) {
  const std::size_t added =
      tree::lacks_dot_entries(node)
          ? static_cast<std::size_t>(tree::add_dot_entries(node, take_build_time()))
          : 0;
  IsoDirectory& dir = directories_[&node];
  std::vector<DirRecord>& records = dir.records;
  records.clear();
  records.reserve(node.entries.size());
  for (const auto& e : node.entries) records.push_back(initial_record(*e));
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
    DirRecord& e = records[k < added ? k : count - 1 - (k - added)];
    DirRecord* m = name_table_.find_iso_name(e.iso_name());
    if (m == nullptr) {
      name_table_.add(e);
      continue;
    }
    const SplitName parts = split_for_numbering(e.iso_name());
    // The renamed entry's own kind decides its version: a directory has none.
    const std::string_view version = m->is_directory() ? "" : ";1";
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
                               std::string(e.iso_name()));
    }
    ++n;
    name_table_.remove(*m);
    make_iso_name_raw(*m, candidate);
    name_table_.add(*m);
    name_table_.add(e);
  }
  name_table_.clear();

  for (std::size_t i = 0; i < count; ++i) {
    DirRecord& r = records[i];
    const tree::Entry& e = *node.entries[i];
    const std::uint32_t name_length = r.name_length();
    const std::uint32_t length = record_length_for(name_length);
    if (length > kMaxRecordLength) return viz::check_failed("iso: directory record over 255 bytes");
    r.set_record_length(static_cast<std::uint8_t>(length));
    if (r.is_directory() && !e.is_dot() && !e.is_dotdot())
      path_table_size_ += path_table_record_length(name_length);
    if (node.is_root() && e.is_dot()) path_table_size_ += path_table_record_length(1);
  }

  // The entries and their records take ISO 9660 order together.
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_iso_entries(records[a], records[b]) < 0;
  });
  {
    std::vector<std::unique_ptr<tree::Entry>> sorted_entries;
    std::vector<DirRecord> sorted_records;
    sorted_entries.reserve(count);
    sorted_records.reserve(count);
    for (const std::uint32_t i : order) {
      sorted_entries.push_back(std::move(node.entries[i]));
      sorted_records.push_back(std::move(records[i]));
    }
    node.entries = std::move(sorted_entries);
    records = std::move(sorted_records);
  }
  note_naming_indices(node, dir);
  const std::uint64_t size = directory_size(node, dir);
  if (size > 0xFFFFFFFFu) {
    const std::string folder =
        node.source_path.empty() ? std::string("at the top of the source") : node.source_path;
    return viz::fail_with(kImageTooLarge, "the ISO 9660 directory of the folder " + folder +
                                              " would pass 4 GiB of records");
  }
  dir.size = static_cast<std::uint32_t>(size);
  return S_OK;
}

void IsoBuilder::note_naming_indices(const tree::Node& node, const IsoDirectory& dir) {
  if (node.children.empty()) return;
  std::unordered_map<const tree::Entry*, std::uint32_t> at;
  for (std::size_t i = 0; i < node.entries.size(); ++i)
    if (dir.records[i].is_directory())
      at.emplace(node.entries[i].get(), static_cast<std::uint32_t>(i));
  for (const auto& child : node.children) {
    const auto it = at.find(child->self_entry);
    if (it != at.end()) directories_[child.get()].naming_index = it->second;
  }
}

HRESULT IsoBuilder::finish_tree(tree::Node& root) {
  HRESULT hr = S_OK;
  // Tree order: a node, then its children's subtrees in creation order.
  std::vector<tree::Node*> stack{&root};
  while (!stack.empty()) {
    tree::Node* d = stack.back();
    stack.pop_back();
    hr = finish_directory(*d);
    if (FAILED(hr)) return hr;
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) stack.push_back(it->get());
  }
  return hr;
}

}  // namespace viz::iso
