// UDF file identifiers of one folder of arbitrary source names (one per
// line, any bytes): each must fit the one-byte length field and the
// character limit whole, none may appear twice, and a name that can be
// recorded exactly must be.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tree/tree.h"
#include "udf/file_entries.h"
#include "udf/primitives.h"

namespace {

constexpr std::size_t kMaxNames = 3000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace viz;
  if (size == 0) return 0;
  // The two limits the component uses: right after a reset, and in images.
  const std::uint32_t max_chars = (data[0] & 1) ? 255 : 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  auto root = std::make_unique<tree::Node>();
  root->parent = root.get();
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start <= input.size() && seen.size() < kMaxNames) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "." || line == ".." ||
        line.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        !seen.insert(std::string(line)).second) {
      continue;
    }
    auto e = std::make_unique<tree::Entry>();
    e->set_source_name(line);
    e->dir = root.get();
    root->entries.push_back(std::move(e));
  }

  const udf::EntryOrder order = udf::udf_order(*root);
  const std::vector<std::u16string> ids = udf::directory_identifiers(order, max_chars);
  VIZ_FUZZ_CHECK(ids.size() == order.size());
  std::set<std::u16string> unique(ids.begin(), ids.end());
  VIZ_FUZZ_CHECK(unique.size() == ids.size());

  std::array<std::uint8_t, udf::kMaxFidSize> fid;
  std::uint32_t total = udf::kParentFidSize;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::u16string& id = ids[i];
    VIZ_FUZZ_CHECK(!id.empty());
    // Recorded whole: the encoding keeps every unit, within 255 bytes.
    std::array<std::uint8_t, udf::kMaxFileIdentifierBytes> out;
    const std::size_t n = udf::encode_cs0_utf16(out, id, max_chars);
    VIZ_FUZZ_CHECK(n >= 2 && n <= udf::kMaxFileIdentifierBytes);
    VIZ_FUZZ_CHECK(udf::cs0_characters(std::span<const std::uint8_t>(out).first(n)) == id.size());
    VIZ_FUZZ_CHECK(id.size() <= max_chars);
    bool exact = false;
    const std::u16string text =
        udf::file_identifier_text(order[i]->source_name(), max_chars, &exact);
    if (exact) VIZ_FUZZ_CHECK(id == text);
    const std::size_t length =
        udf::build_fid(fid, 0, std::optional<std::u16string_view>(id), false, 1, 1, max_chars);
    VIZ_FUZZ_CHECK(length <= udf::kMaxFidSize && length % 4 == 0);
    VIZ_FUZZ_CHECK(fid[19] == n);
    total += static_cast<std::uint32_t>(length);
  }
  VIZ_FUZZ_CHECK(total == udf::udf_directory_size(*root, max_chars));
  return 0;
}
