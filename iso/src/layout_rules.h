// Layout helpers shared by the finishing and layout sources.
#pragma once

#include <string_view>

#include "iso/records.h"
#include "iso/tree.h"

namespace viz::iso {

// The records an entry takes: one, or one per section of a large file.
inline std::uint64_t record_count(const tree::Entry& e) {
  return e.directory ? 1 : section_count(e.data_size);
}

// The offset after the last of the node's records, in their current order;
// past 32 bits for a directory no image can hold.
std::uint64_t directory_size(const tree::Node& node, const IsoDirectory& dir);

// Sets the identifier and its length; the record length follows it.
void make_iso_name_raw(DirRecord& r, std::string_view id);

}  // namespace viz::iso
