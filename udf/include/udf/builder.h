// The UDF face of the image: the state one build records while it sizes the
// UDF fragments, and the size and write steps of those fragments.
//
// Size steps run in the sizing pass with the sizing counter
// (`next_free_extent`, the fragment's first sector on entry) and advance it
// past the fragment's sectors, recording the sector numbers the writers
// need. Write steps run in the write pass with the write counter
// (`next_write_extent`, the sector the fragment's first sector goes to),
// hand whole 2048-byte sectors to the sink and report how many reached it;
// the caller advances its write counter by that count, also on failure.
// Every size step takes only the sizing counter and every write step only
// the sink and the write counter: what else they read (the tree, the
// volume's name and time) is bound once per build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com.h"
#include "tree/image_sink.h"
#include "tree/tree.h"
#include "udf/file_entries.h"

namespace viz::udf {

// What a write step did: its result, and the whole sectors handed to the
// sink before it ended (all of them on success). The same record as every
// write step of the image gives.
using WriteResult = tree::WriteResult;

class UdfBuilder {
 public:
  // Characters a CS0 text may take right after a reset, and in image builds.
  static constexpr std::uint32_t kResetMaxNameChars = 64;
  static constexpr std::uint32_t kImageMaxNameChars = 255;

  // Back to the state of a freshly reset builder (unbound).
  void reset() { *this = UdfBuilder{}; }

  // The tree and the volume of this build, read by the steps that need
  // them; both must outlive the build. The volume's time is read when the
  // descriptors are written, after the primary volume descriptor.
  void bind(const tree::Node& root, const tree::VolumeIdentity& volume) {
    root_ = &root;
    volume_ = &volume;
  }

  // The volume identifier the UDF side records, when it is to differ from
  // the bound volume's; nullopt: the volume's.
  void set_volume_identifier(std::optional<std::string> id) { volume_identifier_ = std::move(id); }

  // Largest number of characters of a CS0 text; image builds set 255.
  void set_udf_max_name_chars(std::uint32_t n) { udf_max_name_chars_ = n; }

  // The identifier each entry of the bound tree has on the UDF side, once
  // the directories are ordered (after size_udf_directories).
  std::unordered_map<const tree::Entry*, std::u16string> identifiers() const;

  // Volume structures, in image order.
  void size_recognition_area(std::uint32_t& next_free_extent) const;
  void size_pad_to_32(std::uint32_t& next_free_extent) const;
  void size_main_seq(std::uint32_t& next_free_extent);
  void size_reserve_seq(std::uint32_t& next_free_extent);
  void size_integrity_seq(std::uint32_t& next_free_extent);
  void size_pad_to_256(std::uint32_t& next_free_extent) const;
  // "UDF Anchor volume" and "UDF Anchor end volume".
  void size_anchor(std::uint32_t& next_free_extent) const;
  // "UDF Pad end": records the partition end, rounds the first sector up to
  // a multiple of 16 (the ISO 9660 volume end, also returned) and leaves
  // room for 256 more anchors after it.
  std::uint32_t size_pad_end(std::uint32_t& next_free_extent);

  WriteResult write_recognition_area(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_pad_to_32(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  // "UDF main seq" and "UDF second seq". A 16-character volume set
  // identifier given for a sequence (an image composed again as it was
  // recorded) stands in for the one made from the time and the tick count.
  void set_volume_sets(std::string main, std::string reserve) {
    main_volume_set_ = std::move(main);
    reserve_volume_set_ = std::move(reserve);
  }
  // The tick counts that end each sequence's made identifier: the caller
  // reads the clock, so the same ticks give the same image.
  void set_volume_set_ticks(std::uint32_t main, std::uint32_t reserve) {
    main_tick_ = main;
    reserve_tick_ = reserve;
  }
  WriteResult write_main_sequence(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_reserve_sequence(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_integrity_seq(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_pad_to_256(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_anchor(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_pad_end(tree::ImageSink& sink, std::uint32_t next_write_extent) const;

  // File set, directories and file entries, in image order.
  void size_file_set(std::uint32_t& next_free_extent);
  void size_udf_directories(std::uint32_t& next_free_extent);
  void size_udf_file_entries(std::uint32_t& next_free_extent);

  WriteResult write_file_set(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_udf_directories(tree::ImageSink& sink, std::uint32_t next_write_extent) const;
  WriteResult write_udf_file_entries(tree::ImageSink& sink, std::uint32_t next_write_extent) const;

  // The end of the ISO 9660 volume, which its descriptor records; known once
  // size_pad_end has run.
  std::uint32_t iso_volume_end() const { return iso_volume_end_; }

  // Forgets the entries the sizing ordered: done before the tree's entries
  // are freed.
  void forget_entries() {
    directories_ = {};
    directory_sectors_ = {};
  }

 private:
  // A write step of an unbound state fails its check.
  bool bound() const { return root_ != nullptr && volume_ != nullptr; }
  std::string_view volume_identifier() const {
    return volume_identifier_ ? std::string_view(*volume_identifier_)
                              : std::string_view(volume_->identifier);
  }
  // Each directory of the bound tree in preorder with its entries in UDF
  // order, made once for the sizing and the writing.
  void order_directories();
  // The sector of the file entry of the directory that `naming` names (its
  // self entry); 0 for one the sizing did not place.
  std::uint32_t directory_sector(const tree::Entry* naming) const;
  WriteResult write_volume_sequence(tree::ImageSink& sink, std::uint32_t next_write_extent,
                                    std::string_view given_volume_set, std::uint32_t tick) const;

  std::string main_volume_set_;
  std::string reserve_volume_set_;
  std::uint32_t main_tick_ = 0;
  std::uint32_t reserve_tick_ = 0;
  // A directory as the UDF side records it: where its file entry and its
  // files' entries go, and its entries in UDF order.
  struct Directory {
    const tree::Node* node = nullptr;
    std::uint32_t entry_sector = 0;
    std::uint32_t first_file_sector = 0;
    EntryOrder order;
  };
  std::vector<Directory> directories_;
  std::unordered_map<const tree::Entry*, std::uint32_t> directory_sectors_;
  const tree::Node* root_ = nullptr;
  const tree::VolumeIdentity* volume_ = nullptr;
  std::optional<std::string> volume_identifier_;
  std::uint32_t udf_max_name_chars_ = kResetMaxNameChars;
  std::uint32_t main_seq_start_ = 0;
  std::uint32_t reserve_seq_start_ = 0;
  std::uint32_t integrity_seq_start_ = 0;
  std::uint32_t partition_start_ = 0;
  std::uint32_t partition_end_ = 0;
  std::uint32_t iso_volume_end_ = 0;
  std::uint32_t root_entry_sector_ = 0;
  std::uint32_t last_file_entry_sector_ = 0;
  std::uint32_t file_count_ = 0;
  std::uint32_t directory_count_ = 0;
};

}  // namespace viz::udf
