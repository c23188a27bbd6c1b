// ISO 9660 level 1 names and their clash resolution, over one folder of
// arbitrary source names (one per line; a line starting with '/' names a
// folder). Every identifier must be a level 1 one that fits its record, and
// no two may match within the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "iso/builder.h"
#include "iso/names.h"
#include "iso/records.h"
#include "iso/tree.h"

namespace {

constexpr std::size_t kMaxNames = 3000;

bool level1_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == 0x7F;
}

// The identifier up to its version: what two matching names share.
std::string_view unversioned(std::string_view id) {
  return id.substr(0, id.find(';'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace viz::iso;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto root = std::make_unique<viz::tree::Node>();
  root->parent = root.get();
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start <= input.size() && seen.size() < kMaxNames) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    start = end + 1;
    const bool is_dir = !line.empty() && line.front() == '/';
    if (is_dir) line.remove_prefix(1);
    // A folder's listing never holds an empty name, a '/' or a NUL, nor one
    // name twice; "." and ".." come from the builder.
    if (line.empty() || line == "." || line == ".." ||
        line.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        !seen.insert(std::string(line)).second) {
      continue;
    }
    auto e = std::make_unique<viz::tree::Entry>();
    e->set_source_name(line);
    e->dir = root.get();
    e->directory = is_dir;
    root->entries.push_back(std::move(e));
  }

  IsoBuilder builder;
  VIZ_FUZZ_CHECK(SUCCEEDED(builder.finish_directory(*root)));

  std::set<std::string> identifiers;
  const IsoDirectory* finished = builder.directory_of(*root);
  VIZ_FUZZ_CHECK(finished != nullptr && finished->records.size() == root->entries.size());
  for (std::size_t i = 0; i < root->entries.size(); ++i) {
    const auto& e = root->entries[i];
    const DirRecord& r = finished->records[i];
    const std::string_view id = r.iso_name();
    VIZ_FUZZ_CHECK(r.name_length() == (e->is_dot() || e->is_dotdot() ? 1 : id.size()));
    VIZ_FUZZ_CHECK(r.record_length() <= kMaxRecordLength);
    VIZ_FUZZ_CHECK(r.record_length() >= 33 + r.name_length());
    VIZ_FUZZ_CHECK(r.record_length() % 2 == 0);
    if (e->is_dot() || e->is_dotdot()) continue;
    // Base, extension dot, extension, then ";1" on files only.
    std::string_view body = id;
    if (!r.is_directory()) {
      VIZ_FUZZ_CHECK(body.size() > 2 && body.substr(body.size() - 2) == ";1");
      body.remove_suffix(2);
      VIZ_FUZZ_CHECK(body.find('.') != std::string_view::npos);
    }
    VIZ_FUZZ_CHECK(body.find(';') == std::string_view::npos);
    const std::size_t dot = body.find('.');
    const std::string_view base = body.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : body.substr(dot + 1);
    VIZ_FUZZ_CHECK(base.size() <= 8);
    VIZ_FUZZ_CHECK(ext.size() <= 4);  // a stray dot after the extension adds one '_'
    VIZ_FUZZ_CHECK(ext.find('.') == std::string_view::npos);
    for (char c : base) VIZ_FUZZ_CHECK(level1_character(c));
    for (char c : ext) VIZ_FUZZ_CHECK(level1_character(c));
    VIZ_FUZZ_CHECK(identifiers.insert(std::string(unversioned(id))).second);
  }
  return 0;
}
