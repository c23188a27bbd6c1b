// The virtual-drive configuration parser over arbitrary text: it either
// gives drives with an empty error, or no drive with a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vdrive/virtual_writer.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace viz::vdrive;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<VirtualWriterConfig> out;
  std::string error;
  if (parse_virtual_drives(text, out, error)) {
    VIZ_FUZZ_CHECK(error.empty());
    // At most one drive per ';'-separated part.
    VIZ_FUZZ_CHECK(out.size() <=
                   static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1);
    for (const VirtualWriterConfig& c : out) {
      VIZ_FUZZ_CHECK(c.mechanism <= 7);
      VIZ_FUZZ_CHECK(c.vendor.size() <= 8 && c.product.size() <= 16 && c.revision.size() <= 4);
    }
  } else {
    VIZ_FUZZ_CHECK(out.empty());
    VIZ_FUZZ_CHECK(!error.empty());
  }
  return 0;
}
