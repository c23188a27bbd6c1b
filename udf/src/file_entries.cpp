#include "udf/file_entries.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/sector.h"
#include "platform/text.h"
#include "tree/tree.h"
#include "udf/layout_fields.h"
#include "udf/primitives.h"

namespace viz::udf {

// Converts each byte value once so that compare can look units up without converting names. Bytes
// are converted singly, so a multi-byte character is compared byte by byte; a byte that converts
// to nothing gets 0.
UdfNameOrder::UdfNameOrder() {
  for (int c = 0; c < 256; ++c) {
    const std::u16string w = text::ansi_to_utf16(std::string(1, static_cast<char>(c)));
    unit_[static_cast<std::size_t>(c)] = w.empty() ? 0 : static_cast<std::uint16_t>(w[0]);
  }
}

namespace {

// The match is exact, case included, so "video_ts.ifo" or "VIDEO_TS.IFO;1" ranks with the ordinary
// names.
int udf_rank(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  if (name == "VIDEO_TS.IFO") return 2;
  return 3;
}

}  // namespace

// Three-way comparison: negative, zero or positive. Ranks decide as soon as one name is special;
// only two ordinary names are compared unit by unit.
int UdfNameOrder::compare(std::string_view a, std::string_view b) const {
  const int ra = udf_rank(a), rb = udf_rank(b);
  if (ra != 3 || rb != 3) return ra - rb;
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (i >= b.size()) return 1;
    // A ';' ends the name, and what follows is ignored: "A;1" equals "A;2" and comes before
    // "AB;1". Against a plain "A" the size check above applies first, so "A;1" comes after it.
    if (a[i] == ';') return b[i] == ';' ? 0 : -1;
    if (b[i] == ';') return 1;
    const std::uint16_t ua = unit_[static_cast<unsigned char>(a[i])];
    const std::uint16_t ub = unit_[static_cast<unsigned char>(b[i])];
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  return i < b.size() ? -1 : 0;
}

// The result borrows pointers from dir.entries and must not outlive them. The sort is stable, so
// names that compare equal keep their order in the tree and repeated calls give the same sequence.
EntryOrder udf_order(const tree::Node& dir, const UdfNameOrder& names) {
  EntryOrder order;
  order.reserve(dir.entries.size());
  for (const auto& e : dir.entries) order.push_back(e.get());
  std::stable_sort(order.begin(), order.end(), [&](const tree::Entry* a, const tree::Entry* b) {
    return names.compare(a->source_name(), b->source_name()) < 0;
  });
  return order;
}

namespace {

// What a file entry records beyond its layout: strategy 4, short
// allocation descriptors (0), non-relocatable, archive, contiguous; no
// user or group; read and execute for owner, group and others, files read
// only.
constexpr std::uint32_t kStrategy4 = 4;
constexpr std::uint8_t kFileTypeDirectory = 4;
constexpr std::uint8_t kFileTypeFile = 5;
constexpr std::uint32_t kIcbFlags = 0x0010 | 0x0020 | 0x0200;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
constexpr std::uint32_t kDirectoryPermissions = 0x14A5;
constexpr std::uint32_t kFilePermissions = 0x1084;
constexpr std::size_t kAllocationDescriptors = kFileEntryFixed;

// The extended attributes: the header descriptor and two implementation
// use attributes, "*UDF FreeEASpace" and "*UDF DVD CGMS Info". Their
// locations count from the start of the extended attributes, the places
// here from the start of the file entry.
namespace ea {
// The lengths add up as 24 bytes before the first attribute, then 52 and 56, which makes 132. The
// application attributes location equals this end, so there are none.
constexpr std::uint32_t kLength = 132;
constexpr std::uint32_t kImplementationAttributesAt = 24;
constexpr std::uint32_t kApplicationAttributesAt = 132;
static_assert(fe::kExtendedAttributes + kLength == kFileEntryFixed);

// length covers the whole attribute including its use_length bytes: 48 + 4 = 52 and 48 + 8 = 56.
// at must follow on from the previous attribute, as 200 + 52 = 252 does.
struct Attribute {
  std::size_t at;
  std::uint32_t length;
  std::uint32_t use_length;
  std::string_view identifier;
};
constexpr std::uint32_t kImplementationUseType = 2048;
constexpr std::uint8_t kSubtype = 1;
constexpr std::array<Attribute, 2> kAttributes = {{
    {200, 52, 4, "*UDF FreeEASpace"},
    {252, 56, 8, "*UDF DVD CGMS Info"},
}};
}  // namespace ea

// File characteristics of a file identifier descriptor.
constexpr std::uint8_t kFidDirectory = 0x02;
constexpr std::uint8_t kFidParent = 0x08;

// Rounds the descriptor up to a multiple of four bytes. With the identifier starting at byte 38,
// as in ECMA-167, 13 identifier bytes give 51, rounded to 52, and a parent without identifier
// takes 40.
std::size_t padded_fid_length(std::size_t identifier_length) {
  return (fid::kIdentifier + identifier_length + 3) / 4 * 4;
}

// An extension longer than this is part of the name, not a kind of file.
constexpr std::size_t kMaxExtensionChars = 16;

}  // namespace

// Returns the text to record for a name, shortened if it does not fit. exact, when given, becomes
// true only if nothing was cut and the conversion to UTF-16 can be reversed to the same name;
// directory_identifiers uses it to decide which names may need changing.
std::u16string file_identifier_text(std::string_view name, std::uint32_t max_name_chars,
                                    bool* exact) {
  std::u16string wide = text::path_to_utf16(name);  // a file system name
  std::array<std::uint8_t, kMaxFileIdentifierBytes> scratch;
  // A trial encoding finds how many characters fit, since that depends on whether the text needs
  // one or two bytes per character.
  const std::size_t whole = encode_cs0_utf16(scratch, wide, max_name_chars);
  const std::size_t kept = cs0_characters(std::span<const std::uint8_t>(scratch).first(whole));
  if (exact) {
    // ASCII reads the same in every code page; anything else must come back
    // unchanged from the conversion.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    *exact = kept >= wide.size() && (ascii || text::utf16_to_path(wide) == name);
  }
  if (kept >= wide.size()) return wide;
  // There is no room for a tail with something before it, so the text is simply cut.
  if (kept <= kUniqueTailChars) {
    wide.resize(kept);
    return wide;
  }
  // Cut names would be equal whenever their kept parts are: end the kept
  // part with '#' and the CRC of the whole name instead.
  std::size_t keep = kept - kUniqueTailChars;
  // wide[keep] is the first unit dropped. If it is the second half of a surrogate pair, the first
  // half would be left alone at the end, so that goes too.
  if (text::is_low_surrogate(wide[keep])) --keep;
  char tail[8];
  // The CRC runs over the original bytes of the name, not the UTF-16 text. It has 16 bits and so
  // always prints as four digits, but two long names can still share it; directory_identifiers
  // separates those.
  std::snprintf(tail, sizeof tail, "#%04X",
                static_cast<unsigned>(
                    udf_crc(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
  wide.resize(keep);
  wide.append(tail, tail + kUniqueTailChars);
  return wide;
}

// The room is capped at the largest identifier even when out is larger, so the byte count stays
// within what a descriptor may hold.
std::size_t encode_file_identifier(std::span<std::uint8_t> out, std::string_view name,
                                   std::uint32_t max_name_chars) {
  const std::span<std::uint8_t> room = out.first(std::min(out.size(), kMaxFileIdentifierBytes));
  return encode_cs0_utf16(room, file_identifier_text(name, max_name_chars), max_name_chars);
}

// One byte of the room goes to the compression identifier. A single character from U+0100 up makes
// the whole text two bytes per character and halves the number that fits.
bool identifier_fits(std::u16string_view text, std::uint32_t max_name_chars) {
  const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
  const std::size_t room = narrow ? kMaxFileIdentifierBytes - 1 : (kMaxFileIdentifierBytes - 1) / 2;
  return text.size() <= std::min<std::size_t>(room, max_name_chars);
}

// Puts "~" and the counter before the extension: "movie.iso" with 2 becomes "movie~2.iso". A
// leading dot does not start an extension, so ".profile" with 1 becomes ".profile~1". The
// 16-character limit on an extension includes its dot.
std::u16string distinguished_identifier(std::u16string_view taken, std::uint32_t counter,
                                        std::uint32_t max_name_chars) {
  std::u16string suffix = u"~";
  for (char ch : std::to_string(counter)) suffix.push_back(static_cast<char16_t>(ch));
  // The suffix goes before a short extension, so the kind of file still shows.
  std::size_t split = taken.rfind(u'.');
  if (split == std::u16string_view::npos || split == 0 || taken.size() - split > kMaxExtensionChars)
    split = taken.size();
  std::u16string stem(taken.substr(0, split));
  const std::u16string_view extension = taken.substr(split);
  auto candidate = [&] {
    std::u16string c = stem;
    c += suffix;
    c += extension;
    return c;
  };
  // Only the stem is shortened, so the counter and the extension survive. The fit is tested on the
  // whole candidate because a wide character in any part changes the room.
  while (!stem.empty() && !identifier_fits(candidate(), max_name_chars)) {
    stem.pop_back();
    // After the second half of a surrogate pair is removed, its first half must go as well.
    if (!stem.empty() && text::is_high_surrogate(stem.back())) stem.pop_back();
  }
  return candidate();
}

// Returns one identifier for each entry that is not a dot entry, in the given order. Callers match
// them to entries by position, so they must skip the same entries.
std::vector<std::u16string> directory_identifiers(const EntryOrder& order,
                                                  std::uint32_t max_name_chars) {
  std::vector<std::u16string> ids;
  std::vector<bool> exact;
  ids.reserve(order.size());
  exact.reserve(order.size());
  for (const tree::Entry* e : order) {
    if (e->is_dot() || e->is_dotdot()) continue;
    bool is_exact = false;
    ids.push_back(file_identifier_text(e->source_name(), max_name_chars, &is_exact));
    exact.push_back(is_exact);
  }
  // Source names are unique in a folder, so names recorded exactly cannot
  // meet each other.
  if (std::all_of(exact.begin(), exact.end(), [](bool e) { return e; })) return ids;
  // Names recorded exactly are claimed first, so they never change; every
  // other identifier that meets a claimed one takes the first free "~N".
  std::unordered_set<std::u16string> claimed;
  claimed.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Should two exact names meet after all, the later one loses its claim and is renamed below
    // like an inexact one.
    if (exact[i] && !claimed.insert(ids[i]).second) exact[i] = false;
  }
  // Remembers the last number tried for each identifier, so a further clash goes on from there
  // instead of starting at 1.
  std::unordered_map<std::u16string, std::uint32_t> next_counter;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (exact[i]) continue;
    // An inexact name keeps its text if nobody holds it yet. Of three cut names that all read "X",
    // the first stays "X" and the others become "X~1" and "X~2".
    if (claimed.insert(ids[i]).second) continue;
    std::uint32_t& counter = next_counter[ids[i]];
    std::u16string candidate;
    // A candidate can itself be a name already claimed, such as a real "X~1", so the counter rises
    // until the insertion succeeds.
    do {
      candidate = distinguished_identifier(ids[i], ++counter, max_name_chars);
    } while (!claimed.insert(candidate).second);
    ids[i] = std::move(candidate);
  }
  return ids;
}

std::vector<std::u16string> directory_identifiers(const tree::Node& dir,
                                                  std::uint32_t max_name_chars) {
  return directory_identifiers(udf_order(dir), max_name_chars);
}

std::uint32_t udf_directory_size(const tree::Node& dir, std::uint32_t max_name_chars) {
  return udf_directory_size(udf_order(dir), max_name_chars);
}

// Rounds up: a size of 0 needs no descriptor, exactly the maximum extent needs one, and one byte
// more needs two.
std::size_t allocation_descriptor_count(std::uint64_t size) {
  return static_cast<std::size_t>((size + kMaxAllocationExtentBytes - 1) /
                                  kMaxAllocationExtentBytes);
}

Timestamp entry_timestamp(const tree::Entry& entry) {
  return udf_time(entry.time);
}

// Converts the 7-byte date to a timestamp and leaves the rest to the overload below.
std::size_t build_file_entry(std::span<std::uint8_t> buffer, std::uint32_t own_block,
                             std::uint32_t data_block, std::uint64_t size, const std::uint8_t* date,
                             bool is_directory, std::uint32_t link_count, std::uint64_t unique_id) {
  Timestamp stamp{};
  set_udf_timestamp(stamp.data(), date);
  return build_file_entry(buffer, own_block, data_block, size, stamp, is_directory, link_count,
                          unique_id);
}

std::size_t build_file_entry(std::span<std::uint8_t> buffer, std::uint32_t own_block,
                             std::uint32_t data_block, std::uint64_t size, const Timestamp& date,
                             bool is_directory, std::uint32_t link_count, std::uint64_t unique_id) {
  const std::size_t n = allocation_descriptor_count(size);
  const std::size_t total = kFileEntryFixed + 8 * n;
  if (n > kMaxAllocationDescriptors || buffer.size() < total) return 0;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  std::uint8_t* d = buffer.data();

  std::uint8_t* icb = d + fe::kIcbTag.offset;
  put_le32(icb + icb_tag::kPriorEntries.offset, 0);
  put_le16(icb + icb_tag::kStrategyType.offset, kStrategy4);
  put_le16(icb + icb_tag::kStrategyParameter.offset, 0);
  put_le16(icb + icb_tag::kMaxEntries.offset, 1);
  put_u8(icb + icb_tag::kFileType.offset, is_directory ? kFileTypeDirectory : kFileTypeFile);
  std::fill_n(icb + icb_tag::kParentIcb.offset, icb_tag::kParentIcb.width,
              std::uint8_t{0});  // no parent ICB
  put_le16(icb + icb_tag::kFlags.offset, kIcbFlags);
  put_le32(d + fe::kUid.offset, kNoId);
  put_le32(d + fe::kGid.offset, kNoId);
  put_le32(d + fe::kPermissions.offset, is_directory ? kDirectoryPermissions : kFilePermissions);
  put_le16(d + fe::kLinkCount.offset, link_count);
  put_le64(d + fe::kInformationLength.offset, size);
  put_le64(d + fe::kBlocksRecorded.offset, sectors_for(size));
  std::copy(date.begin(), date.end(), d + fe::kAccessTime.offset);
  std::copy(date.begin(), date.end(), d + fe::kModificationTime.offset);
  std::copy(date.begin(), date.end(), d + fe::kAttributeTime.offset);
  put_le32(d + fe::kCheckpoint.offset, 1);
  set_implementation_id(d + fe::kImplementationId.offset);
  put_le64(d + fe::kUniqueId.offset, unique_id);
  put_le32(d + fe::kEaLength.offset, ea::kLength);
  put_le32(d + fe::kAdLength.offset, static_cast<std::uint32_t>(8 * n));

  std::uint8_t* h = d + fe::kExtendedAttributes;
  put_le32(h + ea_header::kImplementationAttributesLocation.offset,
           ea::kImplementationAttributesAt);
  put_le32(h + ea_header::kApplicationAttributesLocation.offset, ea::kApplicationAttributesAt);
  for (const ea::Attribute& a : ea::kAttributes) {
    std::uint8_t* at = d + a.at;
    put_le32(at + iu_attribute::kType.offset, ea::kImplementationUseType);
    put_u8(at + iu_attribute::kSubtype.offset, ea::kSubtype);
    put_le32(at + iu_attribute::kLength.offset, a.length);
    put_le32(at + iu_attribute::kImplementationUseLength.offset, a.use_length);
    set_entity_id(at + iu_attribute::kImplementationId.offset, 0, a.identifier);
    // The implementation use bytes after the identifier stay 0.
  }
  set_udf_tag(h, kTagExtendedAttributeHeader, own_block, ea_header::kSize);

  std::uint64_t remaining = size;
  std::uint32_t block = data_block;
  for (std::size_t i = 0; i < n; ++i) {
    const auto length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kMaxAllocationExtentBytes));
    set_short_ad(d + kAllocationDescriptors + 8 * i, length, block);
    block += length / kBlockSize;
    remaining -= length;
  }

  set_udf_tag(d, kTagFileEntry, own_block, static_cast<std::uint32_t>(total));
  return total;
}

// Builds one identifier descriptor and returns its padded length. No identifier means the parent
// entry. The text is encoded as given, so shortened or distinguished names must be settled before
// the call.
std::size_t build_fid(std::span<std::uint8_t> buffer, std::uint32_t block,
                      std::optional<std::u16string_view> identifier, bool is_directory,
                      std::uint32_t target_block, std::uint32_t unique_id,
                      std::uint32_t max_name_chars) {
  // The full maximum is demanded even for a short name, because that many bytes are cleared next.
  if (buffer.size() < kMaxFidSize) return 0;
  std::uint8_t* d = buffer.data();
  std::fill_n(d, kMaxFidSize, std::uint8_t{0});
  std::size_t identifier_length = 0;
  if (identifier) {
    identifier_length = encode_cs0_utf16(buffer.subspan(fid::kIdentifier, kMaxFileIdentifierBytes),
                                         *identifier, max_name_chars);
  }
  const std::size_t total = padded_fid_length(identifier_length);

  put_le16(d + fid::kVersion.offset, 1);
  std::uint8_t characteristics = is_directory ? kFidDirectory : 0;
  // An absent identifier sets the parent flag; an empty text does not, and still encodes to one
  // byte.
  if (!identifier) characteristics |= kFidParent;
  put_u8(d + fid::kCharacteristics.offset, characteristics);
  put_u8(d + fid::kIdentifierLength.offset, static_cast<std::uint32_t>(identifier_length));
  // The ICB points at the target's file entry, which takes one block.
  set_long_ad(d + fid::kIcb.offset, kBlockSize, target_block, unique_id);
  put_le16(d + fid::kImplementationUseLength.offset, 0);
  set_udf_tag(d, kTagFileIdentifier, block, static_cast<std::uint32_t>(total));
  return total;
}

// Takes a file system name and derives its text alone, without the comparison with its neighbours
// that directory_identifiers makes.
std::size_t build_fid(std::span<std::uint8_t> buffer, std::uint32_t block,
                      std::optional<std::string_view> name, bool is_directory,
                      std::uint32_t target_block, std::uint32_t unique_id,
                      std::uint32_t max_name_chars) {
  if (!name) {
    return build_fid(buffer, block, std::optional<std::u16string_view>(), is_directory,
                     target_block, unique_id, max_name_chars);
  }
  const std::u16string text = file_identifier_text(*name, max_name_chars);
  return build_fid(buffer, block, std::optional<std::u16string_view>(text), is_directory,
                   target_block, unique_id, max_name_chars);
}

// Runs the real encoder into a scratch buffer, so the size equals what build_fid returns for the
// same name and limit.
std::size_t fid_size(std::string_view name, std::uint32_t max_name_chars) {
  std::array<std::uint8_t, kMaxFileIdentifierBytes> scratch;
  return padded_fid_length(encode_file_identifier(scratch, name, max_name_chars));
}

std::size_t fid_size(std::u16string_view identifier, std::uint32_t max_name_chars) {
  std::array<std::uint8_t, kMaxFileIdentifierBytes> scratch;
  return padded_fid_length(encode_cs0_utf16(scratch, identifier, max_name_chars));
}

std::uint32_t udf_directory_size(const EntryOrder& order, std::uint32_t max_name_chars) {
  return udf_directory_size(directory_identifiers(order, max_name_chars), max_name_chars);
}

// Starts with the parent descriptor, so a directory without entries still has that length. The sum
// has no padding between descriptors, which follow each other across sector borders.
std::uint32_t udf_directory_size(const std::vector<std::u16string>& identifiers,
                                 std::uint32_t max_name_chars) {
  std::uint32_t size = kParentFidSize;
  for (const std::u16string& id : identifiers) {
    size += static_cast<std::uint32_t>(fid_size(std::u16string_view(id), max_name_chars));
  }
  return size;
}

// Counts one link plus one per subdirectory, so three subdirectories give 4. Files do not count.
std::uint32_t udf_link_count(const tree::Node& dir) {
  // The field holds 16 bits: a directory with more subdirectories than that
  // records the largest count rather than a wrapped one.
  const std::size_t links = 1 + dir.children.size();
  return links < kMaxLinkCount ? static_cast<std::uint32_t>(links) : kMaxLinkCount;
}

}  // namespace viz::udf
