#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "iso_test_support.h"

namespace viz::iso {
namespace {

using testing::find_child;
using testing::find_source;
using testing::name_of;
using testing::TempFolder;
using tree::Omission;
using tree::OmissionKind;

std::set<std::string> source_names(const tree::Node& d) {
  std::set<std::string> out;
  for (const auto& e : d.entries) out.insert(std::string(e->source_name()));
  return out;
}

TEST(Scan, EmptyFolderGivesOnlyTheDots) {
  TempFolder t;
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  const tree::Node& r = *b.root();
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_TRUE(r.entries[0]->is_dot());
  EXPECT_TRUE(r.entries[1]->is_dotdot());
  EXPECT_EQ(r.self_entry, r.entries[0].get());
  EXPECT_TRUE(r.is_root());
  EXPECT_EQ(testing::directory_of(b, r).size, 80u);
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, 10u);
  EXPECT_EQ(testing::path_table_sectors(b), 1u);
}

TEST(Scan, TreeShapeSizesAndNames) {
  TempFolder t;
  t.file("readme", 5000);
  t.file("Sub Dir/inner.txt", 10);
  t.file("Sub Dir/deeper/x.tar.gz", 0);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  const tree::Node& r = *b.root();
  EXPECT_EQ(source_names(r), (std::set<std::string>{".", "..", "readme", "Sub Dir"}));
  const tree::Entry* readme = find_source(r, "readme");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(name_of(b, *readme), "README.;1");
  EXPECT_EQ(readme->data_size, 5000u);
  EXPECT_EQ(testing::record_of(b, *readme).data_length(), 5000u);
  EXPECT_EQ(readme->source_path.view(), t.path() + "/readme");
  EXPECT_EQ(readme->dir, &r);
  const tree::Node* sub = find_child(r, "Sub Dir");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->parent, &r);
  EXPECT_EQ(sub->depth, 1u);
  EXPECT_EQ(sub->source_path, t.path() + "/Sub Dir");
  EXPECT_EQ(name_of(b, *sub->self_entry), "SUB_DIR");
  EXPECT_TRUE(testing::record_of(b, *sub->self_entry).is_directory());
  EXPECT_TRUE(sub->self_entry->directory);
  EXPECT_FALSE(find_source(*sub, "inner.txt")->directory);
  const tree::Node* deeper = find_child(*sub, "deeper");
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(deeper->depth, 2u);
  EXPECT_EQ(name_of(b, *find_source(*deeper, "x.tar.gz")), "X.TGZ;1");
  // Root 10, SUB_DIR 8 + 7 + 1, DEEPER 8 + 6.
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, 10u + 16u + 14u);
}

TEST(Scan, RootAttributesComeFromTheRootsOwnDot) {
  TempFolder t;
  std::filesystem::last_write_time(
      t.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  fs::FileStatus st;
  ASSERT_EQ(fs::stat64(t.path(), st), 0);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  // The root record carries them.
  std::uint8_t want[7];
  make_date7(want, st.mtime);
  b.build_root_record();
  const auto date = testing::written_primary_volume(b).root.recording_date;
  EXPECT_EQ(std::vector<std::uint8_t>(date.begin(), date.end()),
            std::vector<std::uint8_t>(want, want + 7));
}

TEST(Scan, UnreadableNamesAreSkipped) {
  TempFolder t;
  t.file("kept.txt", 3);
  std::filesystem::create_symlink(t.sub("nowhere"), t.sub("dangling"));
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  EXPECT_EQ(source_names(*b.root()), (std::set<std::string>{".", "..", "kept.txt"}));
}

#ifndef _WIN32
TEST(Scan, UnreadableFileIsSkipped) {
  TempFolder t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  t.file("secret.txt", 3);
  t.file("open.txt", 3);
  std::filesystem::permissions(t.sub("secret.txt"), std::filesystem::perms::none);
  const int result = testing::run_unprivileged([&] {
    IsoBuilder b;
    if (b.build_tree(t.path()) != S_OK) return 1;
    if (find_source(*b.root(), "secret.txt") != nullptr) return 2;
    if (find_source(*b.root(), "open.txt") == nullptr) return 3;
    return 0;
  });
  EXPECT_EQ(result, 0);
}
#endif  // !_WIN32

#ifndef _WIN32
// Read access is the real user's, whether the status's owner bits settle it
// or the system is asked. Root reads everything, so the scan runs in a child
// that has given its rights up to another user.
TEST(Scan, FilesTheUserMayNotReadAreLeftOutWithTheirReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool readable;
  };
  const Case cases[] = {
      {"own.txt", kUser, 0400, true},          // the owner's bit
      {"own_closed.txt", kUser, 0044, false},  // the owner's class denies, others' would not
      {"others.txt", 0, 0604, true},           // the others' bit
      {"closed.txt", 0, 0600, false},
  };
  TempFolder t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  for (const Case& c : cases) {
    t.file(c.name, 3);
    ASSERT_EQ(::chown(t.sub(c.name).c_str(), c.owner, c.owner == 0 ? 0 : kGroup), 0);
    ASSERT_EQ(::chmod(t.sub(c.name).c_str(), c.mode), 0);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code: 100 when the rights cannot be given up, else one bit per
    // case the scan got wrong.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) ::_exit(100);
    IsoBuilder b;
    if (b.build_tree(t.path()) != S_OK) ::_exit(101);
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      bool omitted = false;
      for (const Omission& o : b.omissions())
        omitted |= o.path == cases[i].name && o.kind == OmissionKind::kNoReadAccess;
      const bool kept = find_source(*b.root(), cases[i].name) != nullptr;
      if (kept != cases[i].readable || omitted == cases[i].readable) wrong |= 1 << i;
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "the child could not become user " << kUser;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << cases[i].name;
}
#endif  // !_WIN32

#ifndef _WIN32
// A folder the user may not list goes out of the tree whole, entry and all,
// and is said with its reason; the build goes on with everything else.
TEST(Scan, SubdirectoryThatCannotBeListedIsLeftOutAndSaid) {
  struct Case {
    const char* folder;
    mode_t mode;
  };
  std::vector<Case> cases = {
      {"shut", 0000},             // no one may list it
      {"a/group_only", 0070},     // the group's bits, and the user is not in it
      {"a/b/search_only", 0111},  // it may be passed through, not listed
  };
  // Another user's private folder: only a root process can make one.
  if (::geteuid() == 0) cases.push_back({"private", 0700});
  TempFolder t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  t.file("a/b/kept.txt", 3);
  t.file("top.txt", 3);
  for (const char* d : {"a", "a/b"}) ASSERT_EQ(::chmod(t.sub(d).c_str(), 0755), 0);
  for (const Case& c : cases) {
    t.file(std::string(c.folder) + "/inside.txt", 3);
    ASSERT_EQ(::chmod(t.sub(c.folder).c_str(), c.mode), 0);
  }
  const int wrong = testing::run_unprivileged([&] {
    IsoBuilder b;
    if (b.build_tree(t.path()) != S_OK) return 99;
    int bits = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::filesystem::path p(cases[i].folder);
      const tree::Node* parent = b.root();
      for (const auto& part : p.parent_path())
        parent = parent ? find_child(*parent, part) : nullptr;
      const std::string name = p.filename().string();
      bool said = false;
      for (const Omission& o : b.omissions()) {
        said |= o.path == cases[i].folder && o.kind == OmissionKind::kUnlistable &&
                o.system_error == ERROR_ACCESS_DENIED &&
                o.text() == std::string(cases[i].folder) +
                                ": cannot be listed (no access): left out, with all it holds";
      }
      if (!parent || find_source(*parent, name) || find_child(*parent, name) || !said)
        bits |= 1 << i;
    }
    const tree::Node* a = find_child(*b.root(), "a");
    const tree::Node* ab = a ? find_child(*a, "b") : nullptr;
    if (!find_source(*b.root(), "top.txt") || !ab || !find_source(*ab, "kept.txt")) bits |= 1 << 6;
    if (b.omissions().size() != cases.size()) bits |= 1 << 7;
    return bits;
  });
  for (const Case& c : cases) ::chmod(t.sub(c.folder).c_str(), 0755);
  ASSERT_NE(wrong, testing::kRightsKept) << "the child could not give its rights up";
  ASSERT_NE(wrong, 99) << "the build failed";
  ASSERT_GE(wrong, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(wrong & (1 << i), 0) << cases[i].folder;
  EXPECT_EQ(wrong & (1 << 6), 0) << "the rest of the tree stays";
  EXPECT_EQ(wrong & (1 << 7), 0) << "one omission a folder";
}
#endif  // !_WIN32

TEST(Scan, SubdirectoryWithNoRoomForAnyNameStaysAnEmptyFolder) {
  // Works as root too: a directory path of 1022 characters leaves no name
  // room (path + name + 2 > 1024), so its listing fails before any entry.
  // The folder itself could be listed: it stays, empty, whichever name the
  // system lists first, and the name that passed the limit is said.
  TempFolder t;
  std::string rel;
  while (t.path().size() + 1 + rel.size() + 200 < 1022) rel += std::string(199, 'p') + "/";
  rel += std::string(1022 - (t.path().size() + 1 + rel.size()), 'q');
  t.file(rel + "/x", 1);
  t.file("top.txt", 1);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  const tree::Node* n = b.root();
  const std::string last = rel.substr(rel.rfind('/') + 1);
  while (!n->children.empty() && n->children[0]->name != last) n = n->children[0].get();
  EXPECT_NE(find_source(*n, last), nullptr) << "the entry stays";
  const tree::Node* empty = find_child(*n, last);
  ASSERT_NE(empty, nullptr) << "and so does its node";
  EXPECT_EQ(source_names(*empty), (std::set<std::string>{".", ".."}));
  EXPECT_NE(find_source(*b.root(), "top.txt"), nullptr);
  ASSERT_EQ(b.omissions().size(), 1u);
  EXPECT_EQ(b.omissions()[0].kind, OmissionKind::kPathTooLong);
  EXPECT_EQ(b.omissions()[0].path.rfind(rel + "/", 0), 0u) << b.omissions()[0].path;
}

TEST(Scan, MissingSourceFailsWithTheSystemError) {
  TempFolder t;
  IsoBuilder b;
  const HRESULT hr = b.build_tree(t.sub("absent"));
  EXPECT_TRUE(FAILED(hr));
  // The upper half marks a failure that wraps a Win32 error; the lower half holds the error code
  // and is masked off, so the test does not fix which one it is.
  EXPECT_EQ(static_cast<std::uint32_t>(hr) & 0xFFFF0000u, 0x80070000u);
  EXPECT_EQ(b.root(), nullptr) << "a failed build leaves no tree";
}

TEST(Scan, LinksBackToTheDirectoryOrAnAncestorAreSkipped) {
  TempFolder t;
  t.file("a/b/file.txt", 1);
  std::filesystem::create_directory_symlink(t.sub("a"), t.sub("a/b/up"));      // ancestor
  std::filesystem::create_directory_symlink(t.sub("a/b"), t.sub("a/b/self"));  // itself
  std::filesystem::create_directory_symlink(t.path(), t.sub("a/root"));        // the source
  t.file("elsewhere/e.txt", 1);
  std::filesystem::create_directory_symlink(t.sub("elsewhere"), t.sub("a/side"));  // not a loop
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  const tree::Node* a = find_child(*b.root(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(source_names(*a), (std::set<std::string>{".", "..", "b", "side"}));
  const tree::Node* bb = find_child(*a, "b");
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(source_names(*bb), (std::set<std::string>{".", "..", "file.txt"}));
  EXPECT_NE(find_child(*a, "side"), nullptr);
}

TEST(Scan, FilesOf4GiBAndMoreAreRecordedWhole) {
  // The record keeps the first section's length; the size is the whole one.
  struct Case {
    std::uint64_t size;
    std::uint32_t first_section;
  };
  const Case cases[] = {
      {0xFFFFF800ull, 0xFFFFF800u},
      {0xFFFFFFFFull, 0xFFFFFFFFu},  // still one record
      {0x100000000ull, 0xFFFFF800u},
      {0x120000000ull, 0xFFFFF800u},  // 4.5 GiB
  };
  for (const Case& c : cases) {
    TempFolder t;
    t.file("sub/big.bin", c.size);  // sparse
    IsoBuilder b;
    ASSERT_EQ(b.build_tree(t.path()), S_OK) << c.size;
    const tree::Node* sub = find_child(*b.root(), "sub");
    ASSERT_NE(sub, nullptr);
    const tree::Entry* e = find_source(*sub, "big.bin");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data_size, c.size);
    EXPECT_EQ(testing::record_of(b, *e).data_length(), c.first_section);
  }
}

TEST(Scan, TooLongPathFailsThatListingOnly) {
  TempFolder t;
  // A subdirectory whose path leaves no room for its long entry name.
  std::string deep = "d";
  std::string rel;
  while (t.path().size() + rel.size() + 250 < 1000) rel += std::string(200, 'p') + "/";
  rel += "end";
  t.dir(rel);
  // The longest name that still fits, by path + name + 2 <= 1024. With a temporary path of 30, rel
  // is 807 long and the full path 838, so room is 184 and the file gets 185 characters. The cap of
  // 250 on the next line keeps the name creatable.
  const std::size_t room = 1024 - (t.path().size() + 1 + rel.size()) - 2;
  t.file(rel + "/" + std::string(std::min<std::size_t>(room + 1, 250), 'n'), 1);
  t.file("top.txt", 1);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  EXPECT_NE(find_source(*b.root(), "top.txt"), nullptr);
}

// What the scan skips is kept as it stays out of the image: the path from
// the source folder and why.
TEST(Scan, EverySkippedEntryIsRecordedWithItsReason) {
  TempFolder t;
  t.file("kept.txt", 1);
  t.file("sub/inner.txt", 1);
  std::filesystem::create_symlink(t.sub("nowhere"), t.sub("sub/broken"));
  std::filesystem::create_directory_symlink(t.path(), t.sub("sub/loop"));
  std::string rel = "long";
  while (t.path().size() + rel.size() + 250 < 1000) rel += "/" + std::string(200, 'p');
  const std::string too_long = std::string(1024 - (t.path().size() + 1 + rel.size()), 'n');
  t.file(rel + "/x", 1);
  t.file(rel + "/" + too_long, 1);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path() + "/"), S_OK);
  std::set<std::pair<std::string, OmissionKind>> got;
  for (const Omission& o : b.omissions()) got.insert({o.path, o.kind});
  EXPECT_EQ(got, (std::set<std::pair<std::string, OmissionKind>>{
                     {"sub/broken", OmissionKind::kUnreadable},
                     {"sub/loop", OmissionKind::kLoop},
                     {rel + "/" + too_long, OmissionKind::kPathTooLong}}));
  EXPECT_NE(find_source(*b.root(), "kept.txt"), nullptr);

  // A clean tree, or the next build, says nothing.
  IsoBuilder clean;
  TempFolder plain;
  plain.file("a.txt", 1);
  ASSERT_EQ(clean.build_tree(plain.path()), S_OK);
  EXPECT_TRUE(clean.omissions().empty());
  b.reset_builder();
  EXPECT_TRUE(b.omissions().empty());
}

#ifndef _WIN32
// What has no data of its own is no file of the image: a pipe (which a
// read would wait on without end), a socket, a device. The scan only looks
// at their statuses, so a pipe without a writer holds nothing up.
TEST(Scan, PipesSocketsAndDevicesAreLeftOutWithTheirReason) {
  TempFolder t;
  t.file("kept.txt", 1);
  t.dir("sub");
  ASSERT_EQ(::mkfifo(t.sub("sub/fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = t.sub("sock");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("/dev/null", t.sub("sub/null"));  // a device, by its link
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  ::close(sock);
  std::set<std::pair<std::string, OmissionKind>> got;
  for (const Omission& o : b.omissions()) got.insert({o.path, o.kind});
  EXPECT_EQ(got,
            (std::set<std::pair<std::string, OmissionKind>>{{"sub/fifo", OmissionKind::kPipe},
                                                            {"sock", OmissionKind::kSocket},
                                                            {"sub/null", OmissionKind::kDevice}}));
  EXPECT_EQ(source_names(*b.root()), (std::set<std::string>{".", "..", "kept.txt", "sub"}));
  EXPECT_EQ(source_names(*find_child(*b.root(), "sub")), (std::set<std::string>{".", ".."}));
  for (const Omission& o : b.omissions()) EXPECT_TRUE(tree::leaves_out(o.kind));
}

// The kernel's own file systems are not entered through a link: /proc/self
// leads to every process's folders and back to "/", and its files have no
// size to lay out.
TEST(Scan, PseudoFileSystemsAreNotEnteredThroughALink) {
  TempFolder t;
  t.file("kept.txt", 1);
  std::filesystem::create_directory_symlink("/proc/self", t.sub("self"));
  std::filesystem::create_symlink("/proc/self/status", t.sub("status"));
  const bool has_sys = std::filesystem::exists("/sys/kernel");
  if (has_sys) std::filesystem::create_directory_symlink("/sys/kernel", t.sub("kernel"));
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  std::set<std::tuple<std::string, OmissionKind, std::string>> got;
  for (const Omission& o : b.omissions()) got.insert({o.path, o.kind, o.target});
  std::set<std::tuple<std::string, OmissionKind, std::string>> expected = {
      {"self", OmissionKind::kPseudoFileSystem, "proc"},
      {"status", OmissionKind::kPseudoFileSystem, "proc"}};
  if (has_sys) expected.insert({"kernel", OmissionKind::kPseudoFileSystem, "sysfs"});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(source_names(*b.root()), (std::set<std::string>{".", "..", "kept.txt"}));
  EXPECT_EQ(fs::pseudo_file_system(t.path()), "");
  EXPECT_EQ(fs::pseudo_file_system("/proc"), "proc");
}
#endif

// The reasons a scan gives, with their codes.
struct Reasons {
  std::vector<std::pair<std::string, HRESULT>> seen;
  CheckTraceScope scope{CodedCheckSink(
      [this](std::string_view r, std::int32_t code) { seen.emplace_back(std::string(r), code); })};
  bool has(HRESULT code, const std::string& part) const {
    for (const auto& [r, c] : seen)
      if (c == code && r.find(part) != std::string::npos) return true;
    return false;
  }
};

// The path tables number the folders depth by depth, and a parent's number
// has 16 bits: once the folders that hold folders could not be numbered
// so, the scan stops there with its reason, instead of walking on (through
// a link to "/", the whole system). Leaves do not count: a root of many
// empty folders is still an image. The limit is made small here.
TEST(Scan, StopsOnceThePathTablesCouldNotNumberTheFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    HRESULT expected;
  } cases[] = {
      // Root 1, a..c 2-4: the last parent is number 4.
      {"at the limit", {"a/x", "b/x", "c/x"}, S_OK},
      {"one parent more", {"a/x", "b/x", "c/x", "d/x"}, kImageTooLarge},
      {"deep", {"a/b/c/d/e"}, kImageTooLarge},
      {"only leaves", {"a", "b", "c", "d", "e", "f", "g", "h"}, S_OK},
  };
  for (const Case& c : cases) {
    TempFolder t;
    for (const std::string& d : c.dirs) t.dir(d);
    IsoBuilder b;
    b.set_scan_limits({.parent_numbers = 4});
    Reasons reasons;
    EXPECT_EQ(b.build_tree(t.path()), c.expected) << c.name;
    if (FAILED(c.expected)) {
      EXPECT_TRUE(reasons.has(kImageTooLarge, "the scan stopped at " + t.path() + "/")) << c.name;
      EXPECT_TRUE(reasons.has(kImageTooLarge, "than the path tables of an image can number (4)"))
          << c.name;
      EXPECT_EQ(b.root(), nullptr) << c.name;
    }
  }
#ifndef _WIN32
  // Through a link to "/", the scan stops at once, whatever the system holds.
  TempFolder t;
  std::filesystem::create_directory_symlink("/", t.sub("everything"));
  IsoBuilder b;
  b.set_scan_limits({.parent_numbers = 50});
  Reasons reasons;
  EXPECT_EQ(b.build_tree(t.path()), kImageTooLarge);
  EXPECT_TRUE(reasons.has(kImageTooLarge, "the scan stopped at " + t.path() + "/everything/"));
#endif
}

// The files' sectors are counted as they are met: past what an image can
// hold the scan stops at the file that passed it.
TEST(Scan, StopsOnceTheFilesPassTheImagesSectors) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    HRESULT expected;
  } cases[] = {
      {{{"a", 4 * 2048}, {"b/c", 4 * 2048 + 1}, {"d", 1}}, S_OK},  // 10 sectors
      {{{"a", 4 * 2048}, {"b/c", 4 * 2048 + 1}, {"d", 2049}}, kImageTooLarge},
  };
  for (const Case& c : cases) {
    TempFolder t;
    for (const auto& [name, size] : c.files) t.file(name, size);
    IsoBuilder b;
    b.set_scan_limits({.sectors = 10});
    Reasons reasons;
    EXPECT_EQ(b.build_tree(t.path()), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_TRUE(reasons.has(kImageTooLarge, "the files take more than the 10 sectors"));
    }
  }
}

TEST(Scan, TwoBuildsInARowGiveTheSameTree) {
  TempFolder t;
  t.file("one.txt", 1);
  t.file("two/three.txt", 4096);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  const auto first = source_names(*b.root());
  const auto first_table = testing::written_primary_volume(b).path_table_size;
  b.reset_builder();
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  EXPECT_EQ(source_names(*b.root()), first);
  EXPECT_EQ(testing::written_primary_volume(b).path_table_size, first_table);
}

TEST(Scan, CleanupFreesEveryEntry) {
  TempFolder t;
  t.file("two/three.txt", 4096);
  IsoBuilder b;
  ASSERT_EQ(b.build_tree(t.path()), S_OK);
  // Entries are freed while the nodes stay. self_entry points into the freed entries, so it has to
  // become null or it would dangle.
  b.cleanup_entries();
  EXPECT_TRUE(b.root()->entries.empty());
  EXPECT_TRUE(b.root()->children[0]->entries.empty());
  EXPECT_EQ(b.root()->self_entry, nullptr);
}

}  // namespace
}  // namespace viz::iso
