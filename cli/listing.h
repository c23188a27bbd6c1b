// A look before the work: what an image would hold, entry by entry, its
// size in human units and the discs it fits.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "component.h"

namespace viz::cli {

// "734.0 MB", "1.23 GB": decimal units, as discs are sold.
std::string human_size(std::uint64_t bytes);

// The entries of the image the component's last ImageSize composed: a table
// on stdout (each entry's ISO 9660 and UDF path, size and first sector, the
// DVD-Video files marked), then how many files and folders.
void print_listing(const Component& c);
// The same as a JSON array.
nlohmann::json listing_json(const Component& c);

// Whether an image of `sectors` fits the common discs: one line ("fits on
// DVD (4.7 GB), ...; too large for CD (700 MB)"), and as JSON.
std::string fit_words(std::uint32_t sectors);
nlohmann::json fit_json(std::uint32_t sectors);

}  // namespace viz::cli
