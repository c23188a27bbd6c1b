// ISO 9660 interchange level 1 identifiers, the clash table used while a
// directory is finished, and the two sort orders of a directory's entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iso/tree.h"

namespace viz::iso {

// Level 1 limits.
constexpr std::size_t kMaxBaseChars = 8;
constexpr std::size_t kMaxExtChars = 3;
constexpr std::size_t kMaxNamePositions = 31;

// The level 1 identifier of a source name ("." gives 0x00, ".." 0x01).
std::string iso_name_for(std::string_view source_name, bool is_directory);
// Writes the identifier of the source name into the record, with its
// name_length.
void make_iso_name(std::string_view source_name, bool is_directory, DirRecord& record);

// Empty, or ';' followed by 1..32767 in at most five digits.
bool is_version_suffix(std::string_view text);

// Length of a directory record for an identifier of n characters: n + 39,
// rounded up to an even number.
constexpr std::uint32_t record_length_for(std::uint32_t name_length) {
  return (name_length + 39 + 1) & ~1u;
}

// The table of identifiers already given in the directory being finished.
// It holds references only. Lookups are by the text before the version, so
// a directory of n entries is finished with about n constant-time lookups;
// among several matching entries the one added last is found, as a chain
// with head insertion would give.
class NameTable {
 public:
  void clear();
  // The record whose identifier matches `name`, or nullptr.
  DirRecord* find_iso_name(std::string_view name) const;
  void add(DirRecord& entry);
  void remove(DirRecord& entry);

 private:
  std::unordered_map<std::string, std::vector<DirRecord*>> by_stem_;
};

// ISO 9660 order of two identifiers: negative, zero or positive.
int compare_iso_names(std::string_view a, std::string_view b);
int compare_iso_entries(const DirRecord& a, const DirRecord& b);

}  // namespace viz::iso
