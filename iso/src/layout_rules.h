// Layout helpers shared by the finishing and layout sources.
#pragma once

#include <string_view>

#include "iso/records.h"
#include "iso/tree.h"

namespace viz::iso {

// The offset after the last of the node's records, in their current order.
std::uint32_t directory_size(const DirNode& node);

// Sets the identifier and its length; the record length follows it.
void make_iso_name_raw(DirEntry& e, std::string_view id);

}  // namespace viz::iso
