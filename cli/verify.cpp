/*
 * Compares a recorded disc with what it should hold, in three ways: by the checksums of the write
 * buffers, by the sectors of an image file, or file by file through the ISO 9660 directories of
 * both. The first two stream the disc through a callback that stops at the first difference and
 * fill a VerifyOutcome. The file comparison reads disc and image through a common Side interface,
 * walks both trees together and gathers every difference in a FileComparison. A failed read is
 * kept in the result, apart from a difference, and the print functions turn either into words and
 * an exit status.
 */
#include "verify.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/sector.h"
#include "commands.h"
#include "iso/layout_fields.h"
#include "iso/reader.h"

namespace viz::cli {

namespace {
constexpr std::uint32_t kSector = 2048;

// Directories nest at most this deep here, however the records point.
constexpr int kMaxDepth = 64;
// Sectors read from each side per step when file data are compared: 16 of 2048 bytes, so 32 KiB at
// a time whatever the size of the file.
constexpr std::uint32_t kCompareRunSectors = 16;

// What the comparison needs of a directory entry. The extent and size serve to list a directory;
// the data of a file are read through its sections.
struct Record {
  std::string name;
  std::uint32_t extent = 0;
  std::uint32_t size = 0;  // of a directory
  bool directory = false;
  std::array<std::uint8_t, iso::dir_record::kRecordingDate.width> date{};
  // A file's data: one section, or several of a large file.
  std::vector<iso::SectionFields> sections;
};

// Starts with a single section made from the record's own location and length. The overload for
// listed entries replaces it with the entry's full list, which a large file needs.
Record record_of(const iso::RecordFields& r) {
  return {r.identifier,     r.location,       r.data_length,
          r.is_directory(), r.recording_date, {{r.location, r.data_length}}};
}

Record record_of(const iso::ListedEntry& e) {
  Record r = record_of(e.record);
  r.sections = e.sections;
  return r;
}

// Reads sectors of one side: the disc, or the composed image file.
class Side {
 public:
  virtual ~Side() = default;
  virtual HRESULT read(std::uint32_t lba, std::uint32_t sectors,
                       std::vector<std::uint8_t>& out) = 0;
};

class DiscSide : public Side {
 public:
  explicit DiscSide(Component& c) : c_(c) {}
  // The callback appends, so what the last call left in the buffer must be cleared first. An empty
  // request returns before the drive is asked.
  HRESULT read(std::uint32_t lba, std::uint32_t sectors, std::vector<std::uint8_t>& out) override {
    out.clear();
    if (sectors == 0) return S_OK;
    out.reserve(std::size_t{sectors} * kSector);
    return c_.native()->read_disc(lba, sectors,
                                  [&](std::uint32_t, std::span<const std::uint8_t> data) {
                                    out.insert(out.end(), data.begin(), data.end());
                                    return true;
                                  });
  }

 private:
  Component& c_;
};

class ImageSide : public Side {
 public:
  explicit ImageSide(const std::string& path) : file_(file_path(path), std::ios::binary) {}
  // The buffer starts as zeros, so a read beyond the end of the file leaves zeros there and still
  // succeeds. Only a stream gone bad or a file that never opened is a failure. clear() undoes the
  // end-of-file state of an earlier short read, which would block this one.
  HRESULT read(std::uint32_t lba, std::uint32_t sectors, std::vector<std::uint8_t>& out) override {
    out.assign(std::size_t{sectors} * kSector, 0);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(std::uint64_t{lba} * kSector));
    file_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file_.bad() || !file_.is_open() ? E_FAIL : S_OK;
  }

 private:
  std::ifstream file_;
};

std::uint32_t sectors_of(std::uint32_t bytes) {
  return static_cast<std::uint32_t>(viz::sectors_for(bytes));
}

// The records of one directory, "." and ".." left out; false when its
// records run past their sectors.
bool list_directory(Side& side, const Record& dir, std::vector<Record>& out, HRESULT& hr) {
  // Appends to out. A false return has two causes the caller must tell apart by hr: a failed read
  // leaves a failure code in it, while malformed records leave it a success.
  std::vector<std::uint8_t> data;
  hr = side.read(dir.extent, sectors_of(dir.size), data);
  if (FAILED(hr)) return false;
  // The directory's size may end inside its last sector, and the side may give fewer bytes than
  // asked; the smaller of the two bounds what is parsed.
  const std::size_t end = std::min<std::size_t>(dir.size, data.size());
  const std::optional<std::vector<iso::ListedEntry>> entries =
      iso::read_directory(std::span<const std::uint8_t>(data).first(end));
  if (!entries) return false;
  for (const iso::ListedEntry& e : *entries) {
    const std::string& id = e.record.identifier;
    // ISO 9660 names the directory itself with the single byte 0 and its parent with the single
    // byte 1. Kept in the list, they would send the walk round in circles until the depth limit.
    const bool dot = id.size() == 1 && (id[0] == 0 || id[0] == 1);
    if (!dot) out.push_back(record_of(e));
  }
  return true;
}

// Finds the start of the tree in the primary volume descriptor. Unlike list_directory, it sets hr
// to a failure itself when the sector was read but holds no such descriptor.
bool root_record(Side& side, Record& root, HRESULT& hr) {
  std::vector<std::uint8_t> pvd;
  hr = side.read(iso::kFirstDescriptorSector, 1, pvd);
  if (FAILED(hr)) return false;
  const std::optional<iso::PrimaryVolume> volume = iso::read_primary_volume(pvd);
  if (!volume) {
    hr = E_FAIL;
    return false;
  }
  root = record_of(volume->root);
  root.directory = true;
  return true;
}

// The path without the ";1" version of a file identifier.
std::string shown_name(const Record& r) {
  // "README.TXT;1" is shown as "README.TXT". This is for messages only: entries are matched by
  // their full identifier, version included.
  const std::size_t v = r.name.rfind(';');
  return v == std::string::npos ? r.name : r.name.substr(0, v);
}

// Walks the two trees in step, writing into the caller's FileComparison. Its result field doubles
// as the stop signal: once it holds a failure, each level of the recursion returns without
// comparing more.
class Comparer {
 public:
  Comparer(Side& disc, Side& image, FileComparison& out) : disc_(disc), image_(image), out_(out) {}

  void directory(const Record& d, const Record& i, const std::string& path, int depth) {
    if (FAILED(out_.result)) return;
    // The root is depth 0. Records that point back to a directory above them would otherwise
    // recurse without end; past the limit the comparison fails rather than passing over what lies
    // deeper.
    if (depth > kMaxDepth) {
      out_.result = E_FAIL;
      return;
    }
    std::vector<Record> on_disc, in_image;
    HRESULT hr = S_OK;
    if (!list_directory(disc_, d, on_disc, hr) || !list_directory(image_, i, in_image, hr)) {
      out_.result = FAILED(hr) ? hr : E_FAIL;
      return;
    }
    // The disc's entries are taken first and paired by name, so order within a directory does not
    // matter. An entry that is a file on one side and a directory on the other is no pair: it is
    // listed here as the disc's and in the second loop as the source's.
    for (const Record& dr : on_disc) {
      const std::string name = path + shown_name(dr);
      const auto match = std::find_if(in_image.begin(), in_image.end(),
                                      [&](const Record& r) { return r.name == dr.name; });
      if (match == in_image.end() || match->directory != dr.directory) {
        out_.disc_only.push_back(name);
        continue;
      }
      // A different date is counted and goes no further, since an image composed again can differ
      // in its dates while the data are the same.
      if (dr.date != match->date) ++out_.other_dates;
      if (dr.directory) {
        directory(dr, *match, name + "/", depth + 1);
      } else if (!same_data(dr, *match)) {
        out_.differing.push_back(name);
      }
      if (FAILED(out_.result)) return;
    }
    for (const Record& ir : in_image) {
      const bool on_both = std::any_of(on_disc.begin(), on_disc.end(), [&](const Record& r) {
        return r.name == ir.name && r.directory == ir.directory;
      });
      if (!on_both) out_.source_only.push_back(path + shown_name(ir));
    }
  }

 private:
  // False means the data differ. True means they are alike or that a read failed, so the caller
  // must look at out_.result before it trusts a true; this keeps an unreadable file off the list
  // of differing ones.
  bool same_data(const Record& d, const Record& i) {
    ++out_.files;
    if (d.sections.size() != i.sections.size()) return false;
    for (std::size_t k = 0; k < d.sections.size(); ++k) {
      if (!same_section(d.sections[k], i.sections[k])) return false;
      if (FAILED(out_.result)) return true;
    }
    return true;
  }

  // The locations may differ between the sides, as each is read from its own start; the lengths
  // must agree.
  bool same_section(const iso::SectionFields& d, const iso::SectionFields& i) {
    if (d.data_length != i.data_length) return false;
    const std::uint32_t sectors = sectors_of(d.data_length);
    std::vector<std::uint8_t> a, b;
    for (std::uint32_t done = 0; done < sectors; done += kCompareRunSectors) {
      const std::uint32_t n = std::min(kCompareRunSectors, sectors - done);
      HRESULT hr = disc_.read(d.location + done, n, a);
      if (SUCCEEDED(hr)) hr = image_.read(i.location + done, n, b);
      if (FAILED(hr)) {
        out_.result = hr;
        return true;
      }
      // Only the file's own bytes: the rest of its last sector is padding.
      const std::size_t bytes = std::min<std::size_t>(std::size_t{n} * kSector,
                                                      d.data_length - std::size_t{done} * kSector);
      if (a.size() < bytes || b.size() < bytes || std::memcmp(a.data(), b.data(), bytes) != 0)
        return false;
    }
    return true;
  }

  Side& disc_;
  Side& image_;
  FileComparison& out_;
};

// Keeps a message to one readable line: of 12 names the first 10 are shown, followed by "and 2
// more".
std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 10;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i ? ", " : "") + names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

}  // namespace

// Both root records must be found before anything is compared. The image side does not report a
// file that failed to open until its first read, which happens here.
FileComparison compare_files(Component& c, const std::string& image_path) {
  FileComparison out;
  DiscSide disc(c);
  ImageSide image(image_path);
  Record disc_root, image_root;
  HRESULT hr = S_OK;
  if (!root_record(disc, disc_root, hr) || !root_record(image, image_root, hr)) {
    out.result = FAILED(hr) ? hr : E_FAIL;
    return out;
  }
  // The walk compares the entries inside a directory, never the directory it is given, so the
  // root's own date has to be compared here.
  if (disc_root.date != image_root.date) ++out.other_dates;
  Comparer(disc, image, out).directory(disc_root, image_root, "", 0);
  return out;
}

// Each kind of difference has its own line, so one run can print up to three. These go to stderr
// even when quiet is set, which silences just the line of success.
int print_file_comparison(const FileComparison& f, bool quiet) {
  if (FAILED(f.result)) {
    std::fprintf(stderr,
                 "vizburn: verify: the disc's files could not be compared with the source's: %s "
                 "(%s)\n",
                 explain(f.result).c_str(), hex_code(f.result).c_str());
    return kExitFailed;
  }
  if (!f.differing.empty()) {
    std::fprintf(stderr, "vizburn: verify: %zu %s from the source in %s data: %s\n",
                 f.differing.size(), f.differing.size() == 1 ? "file differs" : "files differ",
                 f.differing.size() == 1 ? "its" : "their", listed(f.differing).c_str());
  }
  if (!f.disc_only.empty()) {
    std::fprintf(stderr, "vizburn: verify: on the disc, not in the source: %s\n",
                 listed(f.disc_only).c_str());
  }
  if (!f.source_only.empty()) {
    std::fprintf(stderr, "vizburn: verify: in the source, not on the disc: %s\n",
                 listed(f.source_only).c_str());
  }
  if (!f.data_verified()) return kExitFailed;
  if (!quiet) {
    std::printf("file data verified; %u %s than the recording\n", f.other_dates,
                f.other_dates == 1 ? "entry has another date" : "entries have other dates");
  }
  return kExitOk;
}

// Needs the checksums in disc order and without gaps: the range read runs from the first buffer to
// the end of the last, and the bytes are dealt out to the buffers by count alone. With no
// checksums nothing is read and the outcome keeps its defaults, with 0 sectors compared.
VerifyOutcome verify_recording(Component& c) {
  VerifyOutcome v;
  const std::vector<viz::burner::BufferChecksum> sums = c.native()->recorded_checksums();
  if (sums.empty()) return v;
  const std::uint32_t first = sums.front().lba;
  const std::uint32_t end = sums.back().lba + sums.back().sectors;
  // The disc comes back in runs of its own; each buffer is summed once it is whole.
  std::size_t next = 0;
  // Bytes read but not yet summed. With buffers of 32 sectors and runs of 20, the first run waits
  // here; the second makes 40, of which 32 are summed and 8 stay for the next.
  std::vector<std::uint8_t> pending;
  v.result = c.native()->read_disc(
      first, end - first, [&](std::uint32_t, std::span<const std::uint8_t> data) {
        pending.insert(pending.end(), data.begin(), data.end());
        std::size_t used = 0;
        while (next < sums.size() && pending.size() - used >= sums[next].sectors * kSector) {
          const viz::burner::BufferChecksum& b = sums[next];
          const std::span<const std::uint8_t> run(pending.data() + used, b.sectors * kSector);
          if (viz::burner::buffer_checksum(run) != b.checksum) {
            v.first_difference = b.lba;
            v.differing_sectors = b.sectors;
            // Ends the read at the first bad buffer. v.sectors has not been raised for it, so it
            // holds the sectors that matched before.
            return false;
          }
          v.sectors += b.sectors;
          used += b.sectors * kSector;
          ++next;
        }
        // Removed once per run, after the loop, because the spans above point into this vector and
        // used counts from its start.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
      });
  if (v.first_difference) v.result = S_OK;  // the stop was ours
  return v;
}

VerifyOutcome verify_image_file(Component& c, const std::string& path,
                                const std::function<void(std::span<const std::uint8_t>)>& observe) {
  VerifyOutcome v;
  std::ifstream file(file_path(path), std::ios::binary);
  if (!file) {
    v.result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return v;
  }
  file.seekg(0, std::ios::end);
  const std::uint64_t bytes = static_cast<std::uint64_t>(file.tellg());
  file.seekg(0);
  // Rounded up, so a partial last sector is read too: 5000 bytes give 3 sectors.
  const auto sectors = static_cast<std::uint32_t>((bytes + kSector - 1) / kSector);
  std::vector<char> expected;
  // The file is read straight on, with no seek to lba, so this relies on the disc's runs arriving
  // in order from sector 0.
  v.result =
      c.native()->read_disc(0, sectors, [&](std::uint32_t lba, std::span<const std::uint8_t> data) {
        expected.assign(data.size(), 0);
        file.read(expected.data(), static_cast<std::streamsize>(data.size()));
        if (file.bad()) return false;
        file.clear();  // the last sector reads short; the rest stays zero
        // Compared one sector at a time so that the exact sector can be named, and so that observe
        // has been given every matching sector before the first difference and none from there on.
        for (std::size_t s = 0; s < data.size() / kSector; ++s) {
          if (std::memcmp(expected.data() + s * kSector, data.data() + s * kSector, kSector) != 0) {
            v.first_difference = lba + static_cast<std::uint32_t>(s);
            v.differing_sectors = 1;
            return false;
          }
          if (observe) observe(data.subspan(s * kSector, kSector));
          ++v.sectors;
        }
        return true;
      });
  if (v.first_difference) v.result = S_OK;
  return v;
}

// The tag is looked at only when a failed command is reported. The answer concerns the component's
// last failure, not a particular verify call, so ask before another command can fail.
bool disc_read_failed(Component& c) {
  viz::burner::CommandFailure failure;
  return c.native()->last_failed_command(failure) && failure.tag == "read_disc";
}

int print_verify(const VerifyOutcome& v, bool quiet) {
  if (FAILED(v.result)) {
    std::fprintf(stderr, "vizburn: verify: the disc could not be read back: %s (%s)\n",
                 explain(v.result).c_str(), hex_code(v.result).c_str());
    return kExitFailed;
  }
  if (v.first_difference) {
    // Checksums cover a whole write buffer, so the difference lies somewhere within its sectors
    // and the message names the range. A count of 1 points at the very sector.
    if (v.differing_sectors > 1) {
      std::fprintf(stderr,
                   "vizburn: verify: the disc differs from what was sent in the %u sectors from "
                   "sector %u on (%u sectors before them matched)\n",
                   v.differing_sectors, *v.first_difference, v.sectors);
    } else {
      std::fprintf(stderr,
                   "vizburn: verify: the disc differs from the source at sector %u (%u sectors "
                   "before it matched)\n",
                   *v.first_difference, v.sectors);
    }
    return kExitFailed;
  }
  if (!quiet) std::printf("verified %u sectors\n", v.sectors);
  return kExitOk;
}

}  // namespace viz::cli
