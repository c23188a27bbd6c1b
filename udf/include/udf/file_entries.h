// File entries and file identifier descriptors: the UDF face of the source
// tree. Every location here is a logical block, counted from the partition
// start; the partition reference number is always 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.h"
#include "udf/primitives.h"

namespace viz::udf {

// UDF order of source names: ".", "..", "VIDEO_TS.IFO", then by the UTF-16
// code unit each byte gives on its own through the ANSI code page.
class UdfNameOrder {
 public:
  UdfNameOrder();
  int compare(std::string_view a, std::string_view b) const;

 private:
  std::array<std::uint16_t, 256> unit_{};
};

// A directory's entries in the order its identifiers are recorded.
using EntryOrder = std::vector<const tree::Entry*>;
// The entries of `dir` in UDF order (equal names keep the tree's order).
EntryOrder udf_order(const tree::Node& dir, const UdfNameOrder& names = UdfNameOrder());

// Largest extent one short_ad describes: the largest multiple of 2048
// below 2^30.
constexpr std::uint32_t kMaxAllocationExtentBytes = 0x3FFFF800;
// Fixed part of a file entry, its extended attributes included.
constexpr std::size_t kFileEntryFixed = 308;
// Allocation descriptors that fit in the one sector of a file entry.
constexpr std::size_t kMaxAllocationDescriptors = (2048 - kFileEntryFixed) / 8;
// The length of a file identifier is a one-byte field (ECMA-167 4/14.4.4),
// so its CS0 text, compression identifier included, takes at most 255 bytes.
constexpr std::size_t kMaxFileIdentifierBytes = 255;
// A cut name ends in '#' and four hexadecimal digits of its CRC.
constexpr std::size_t kUniqueTailChars = 5;
// Largest file identifier descriptor: 38 fixed bytes, the text, padding.
constexpr std::size_t kMaxFidSize = (38 + kMaxFileIdentifierBytes + 3) / 4 * 4;
// The parent entry: no name, 40 bytes with padding.
constexpr std::size_t kParentFidSize = 40;
// The file link count is a 16-bit field (ECMA-167 4/14.9.6).
constexpr std::uint32_t kMaxLinkCount = 0xFFFF;

// Number of short_ad that describe `size` bytes (0 for an empty file).
std::size_t allocation_descriptor_count(std::uint64_t size);

// Builds a file entry in `buffer` (one zero-filled sector; it is cleared
// first) for data of `size` bytes starting at `data_block`. `date` is a
// 7-byte ISO 9660 date. Returns the bytes used, 308 + 8 per allocation
// descriptor, or 0 when the descriptors would not fit in the sector.
std::size_t build_file_entry(std::span<std::uint8_t> buffer, std::uint32_t own_block,
                             std::uint32_t data_block, std::uint64_t size, const std::uint8_t* date,
                             bool is_directory, std::uint32_t link_count, std::uint64_t unique_id);
// The same with the recording times as a UDF timestamp.
std::size_t build_file_entry(std::span<std::uint8_t> buffer, std::uint32_t own_block,
                             std::uint32_t data_block, std::uint64_t size, const Timestamp& date,
                             bool is_directory, std::uint32_t link_count, std::uint64_t unique_id);
// An entry's timestamp: from its time value, so that the year and offset
// are the real ones.
Timestamp entry_timestamp(const tree::Entry& entry);

// Builds a file identifier descriptor recorded at logical block `block` in
// `buffer` (at least kMaxFidSize bytes) with the identifier text (one that
// fits, see file_identifier_text). No identifier makes the parent entry.
// Returns the padded length.
std::size_t build_fid(std::span<std::uint8_t> buffer, std::uint32_t block,
                      std::optional<std::u16string_view> identifier, bool is_directory,
                      std::uint32_t target_block, std::uint32_t unique_id,
                      std::uint32_t max_name_chars);
// The same from a source name, through file_identifier_text.
std::size_t build_fid(std::span<std::uint8_t> buffer, std::uint32_t block,
                      std::optional<std::string_view> name, bool is_directory,
                      std::uint32_t target_block, std::uint32_t unique_id,
                      std::uint32_t max_name_chars);

// The identifier text of a source name, before CS0 encoding: the name
// itself when it fits. `exact`, when given, tells whether the text names the
// source exactly (its bytes were valid text and nothing was cut).
std::u16string file_identifier_text(std::string_view name, std::uint32_t max_name_chars,
                                    bool* exact = nullptr);

// The identifiers of a directory's entries other than "." and "..", in
// `order`, unique within the directory. A name recorded exactly
// keeps its identifier. Any other identifier that meets one already given
// (invalid bytes all read as U+FFFD; a cut name's '#' tail may equal a real
// name) takes "~N" before a short extension, N the first number from 1 that
// makes it unique, the name cut to leave room.
std::vector<std::u16string> directory_identifiers(const EntryOrder& order,
                                                  std::uint32_t max_name_chars);
// The same for the entries of `dir` in UDF order.
std::vector<std::u16string> directory_identifiers(const tree::Node& dir,
                                                  std::uint32_t max_name_chars);

// The CS0 file identifier of a source name, at most 255 bytes (`out` needs
// that room): the name itself when it fits. A name that does not fit is cut,
// and its last five kept characters become '#' and the four upper-case
// hexadecimal digits of udf_crc over the whole name's bytes, so that names
// which differ only past the cut stay apart. Returns the bytes written.
std::size_t encode_file_identifier(std::span<std::uint8_t> out, std::string_view name,
                                   std::uint32_t max_name_chars);

// Padded length of the identifier descriptor that names `name`, or that
// carries the identifier text.
std::size_t fid_size(std::string_view name, std::uint32_t max_name_chars);
std::size_t fid_size(std::u16string_view identifier, std::uint32_t max_name_chars);

// Bytes of a directory's identifiers: the parent entry and one descriptor
// per entry other than "." and ".." (directory_identifiers).
std::uint32_t udf_directory_size(const EntryOrder& order, std::uint32_t max_name_chars);
// The same for the entries of `dir` in UDF order.
std::uint32_t udf_directory_size(const tree::Node& dir, std::uint32_t max_name_chars);
std::uint32_t udf_directory_size(const std::vector<std::u16string>& identifiers,
                                 std::uint32_t max_name_chars);

// A directory is named by its parent's identifier and by the parent entry
// of each subdirectory; held at kMaxLinkCount.
std::uint32_t udf_link_count(const tree::Node& dir);

}  // namespace viz::udf
