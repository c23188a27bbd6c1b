// Helpers shared by the ISO 9660 builder tests.
#pragma once

#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "iso/builder.h"
#include "iso/encoding.h"
#include "iso/image_sink.h"
#include "iso/names.h"
#include "iso/reader.h"
#include "support/temp_folder.h"
#include "support/time_zone.h"
#include "support/tree_builder.h"

namespace viz::iso::testing {

// Collects what the builder writes; can be told to fail.
class MemorySink : public ImageSink {
 public:
  HRESULT write_output(const void* bytes, std::uint32_t n) override {
    if (fail_with != S_OK) return fail_with;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    data.insert(data.end(), p, p + n);
    return S_OK;
  }
  StopLevel get_stop_level() override { return StopLevel::kRun; }

  std::vector<std::uint8_t> data;
  HRESULT fail_with = S_OK;
};

using test::ScopedTimeZone;
using test::TempFolder;

// Entries and directories made by hand (tests/support/tree_builder.h):
// their records are made when the directory is finished.
inline std::unique_ptr<tree::Entry> hand_entry(const std::string& source_name, bool is_dir,
                                               tree::Node* dir) {
  return test::new_entry(source_name, is_dir, dir);
}
// A directory with the listed names (in listing order), not yet finished.
inline std::unique_ptr<tree::Node> hand_directory(const std::vector<std::string>& files,
                                                  const std::vector<std::string>& dirs = {}) {
  return test::listed_root(files, dirs);
}

// The record the builder keeps for entry `e` of its tree, wherever it is
// listed.
inline const DirRecord& record_of(const IsoBuilder& b, const tree::Entry& e) {
  const DirRecord* found = nullptr;
  if (b.root() != nullptr) {
    tree::for_each_directory(*b.root(), [&](const tree::Node& d) {
      const IsoDirectory* dir = b.directory_of(d);
      for (std::size_t i = 0;
           found == nullptr && dir != nullptr && i < d.entries.size() && i < dir->records.size();
           ++i) {
        if (d.entries[i].get() == &e) found = &dir->records[i];
      }
    });
  }
  if (found == nullptr) throw std::logic_error("the builder keeps no record of the entry");
  return *found;
}
inline DirRecord& record_of(IsoBuilder& b, const tree::Entry& e) {
  return const_cast<DirRecord&>(record_of(std::as_const(b), e));
}
// The primary volume descriptor as the builder writes it now (its root
// record built from where the root stands), read back.
inline PrimaryVolume written_primary_volume(IsoBuilder& b) {
  b.build_root_record();
  MemorySink sink;
  if (FAILED(b.write_primary_volume_descriptor(sink, kFirstDescriptorSector).hr))
    throw std::logic_error("the primary volume descriptor was not written");
  const std::optional<PrimaryVolume> pv = read_primary_volume(sink.data);
  if (!pv) throw std::logic_error("the primary volume descriptor does not read");
  return *pv;
}
// Sectors each path table takes, as the sizing gives them room.
inline std::uint32_t path_table_sectors(IsoBuilder& b) {
  std::uint32_t next = 0;
  b.size_path_tables(next);
  return next / 2;
}
// What the builder records of directory `d`.
inline const IsoDirectory& directory_of(const IsoBuilder& b, const tree::Node& d) {
  const IsoDirectory* found = b.directory_of(d);
  if (found == nullptr) throw std::logic_error("the builder keeps no record of the directory");
  return *found;
}
inline IsoDirectory& directory_of(IsoBuilder& b, const tree::Node& d) {
  return const_cast<IsoDirectory&>(directory_of(std::as_const(b), d));
}

// The name table's rules as written, kept beside the tests that check the
// builder against them (the builder's table is keyed by the text before the
// version instead of 128 hashed buckets).
// Bucket 0..127 of the identifier, hashed up to its end or first ';'.
inline std::uint32_t iso_name_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    if (ch == ';') break;
    h = h * 32776u + (h >> 3) + static_cast<unsigned char>(ch);
  }
  return h & 127u;
}
// Whether two identifiers name the same file: equal up to ';' or the end,
// and each followed by a valid version suffix (A.B;1 matches A.B).
inline bool iso_names_match(std::string_view a, std::string_view b) {
  auto stem = [](std::string_view n) { return n.substr(0, n.find(';')); };
  auto valid_version = [](std::string_view n) {
    const std::size_t semi = n.find(';');
    return semi == std::string_view::npos || is_version_suffix(n.substr(semi));
  };
  return stem(a) == stem(b) && valid_version(a) && valid_version(b);
}

inline std::string name_of(const IsoBuilder& b, const tree::Entry& e) {
  return std::string(record_of(b, e).iso_name());
}

inline const tree::Entry* find_source(const tree::Node& d, const std::string& source_name) {
  for (const auto& e : d.entries)
    if (e->source_name() == source_name) return e.get();
  return nullptr;
}

inline const tree::Node* find_child(const tree::Node& d, const std::string& name) {
  for (const auto& c : d.children)
    if (c->name == name) return c.get();
  return nullptr;
}

#ifndef _WIN32
// The user a root test process gives its rights up to, so that permission
// bits stop it; its group too.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
// Exit code of a child that could not give its rights up.
constexpr int kRightsKept = 100;

// Runs `body` in a forked child whom permission bits stop: as root the
// child first becomes kOtherUser (the test's files then belong to someone
// else); any other user is stopped by the bits as they stand. Returns
// body's result (0 to 99), kRightsKept, or -1 when the child did not end
// normally.
inline int run_unprivileged(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0))
      ::_exit(kRightsKept);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif  // !_WIN32

}  // namespace viz::iso::testing
