// Folder sources: the composed image as a whole, as the write job makes it.
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "burner_fixture.h"
#include "tree/image_sink.h"

namespace viz::test {
namespace {

constexpr std::size_t kSector = 2048;

class FolderImage : public BurnerTest {
 protected:
  // Writes the folder to an image file and returns the image's bytes.
  std::vector<unsigned char> build(const std::string& folder, const std::string& out) {
    set_paths(folder, out.c_str());
    EXPECT_EQ(obj()->Write(), S_OK);
    wait_idle();
    EXPECT_EQ(last_error(), S_OK) << progress().description;
    return read_all(out);
  }
  LONG image_size(const std::string& folder) {
    EXPECT_EQ(obj()->put_InputPath(bstr(folder.c_str()).get()), S_OK);
    LONG n = -1;
    EXPECT_EQ(obj()->get_ImageSize(&n), S_OK);
    return n;
  }
};

// An Anchor Volume Descriptor Pointer: tag identifier 2 (ECMA-167 3/10.2).
bool is_anchor(const unsigned char* sector) {
  return sector[0] == 2 && sector[1] == 0;
}

// That the size query gives the written image's size is checked on every
// integration tree.
TEST_F(FolderImage, SizeIsTheSameEachTimeAndTheImageEndsInAnchors) {
  TempDir src;
  TempDir out;
  src.write("a.txt", pattern(5000));
  ASSERT_EQ(::mkdir(src.file("sub").c_str(), 0755), 0);
  src.write("sub/b.bin", pattern(70000));
  const LONG size = image_size(src.path());
  ASSERT_GT(size, 0);
  EXPECT_EQ(image_size(src.path()), size);  // a second build gives the same image
  const auto image = build(src.path(), out.file("o.iso"));
  ASSERT_EQ(image.size() % kSector, 0u);
  const auto sectors = static_cast<LONG>(image.size() / kSector);
  EXPECT_EQ(sectors % 16, 0);
  // The primary volume descriptor at sector 16 and the anchor at 256.
  EXPECT_EQ(image[16 * kSector], 1);
  EXPECT_EQ(std::memcmp(&image[16 * kSector + 1], "CD001", 5), 0);
  EXPECT_TRUE(is_anchor(&image[256 * kSector]));
  for (LONG s = sectors - 256; s < sectors; ++s) {
    ASSERT_TRUE(is_anchor(&image[static_cast<std::size_t>(s) * kSector])) << s;
  }
}

TEST_F(FolderImage, FileDataTakesWholeSectorsWithZeroTail) {
  TempDir src;
  TempDir out;
  const auto data = pattern(5000);
  src.write("a.txt", data);
  const auto image = build(src.path(), out.file("o.iso"));
  std::size_t at = image.size();
  for (std::size_t s = 0; s + data.size() <= image.size(); s += kSector) {
    if (std::memcmp(&image[s], data.data(), data.size()) == 0) {
      at = s;
      break;
    }
  }
  ASSERT_LT(at, image.size()) << "file data not found on a sector boundary";
  EXPECT_TRUE(std::all_of(image.begin() + static_cast<long>(at + 5000),
                          image.begin() + static_cast<long>(at + 3 * kSector),
                          [](unsigned char c) { return c == 0; }));
}

TEST_F(FolderImage, VolumeNameReplacesTheDefaultIdentifier) {
  TempDir src;
  TempDir out;
  src.write("a.txt", pattern(10));
  struct Case {
    const char* volume;  // nullptr: never set
    std::string expected;
  } cases[] = {{nullptr, "CDROM"}, {"MY_DISC", "MY_DISC"}, {"", ""}};
  for (const Case& c : cases) {
    if (c.volume) {
      ASSERT_EQ(obj()->put_VolumeName(bstr(c.volume).get()), S_OK);
    }
    const auto image = build(src.path(), out.file("o.iso"));
    ASSERT_GT(image.size(), 17 * kSector);
    // Volume identifier: bytes 40-71 of the primary volume descriptor, space padded.
    std::string expected = c.expected;
    expected.resize(32, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[16 * kSector + 40]), 32), expected)
        << (c.volume ? c.volume : "(not set)");
  }
}

std::string g_victim;
void unlink_victim(LONG, LONG, LONG, const char* text) {
  if (std::string(text) == "Writing data to ISO file.") ::unlink(g_victim.c_str());
}
void shrink_victim(LONG, LONG, LONG, const char* text) {
  if (std::string(text) == "Writing data to ISO file.") ::truncate(g_victim.c_str(), 10);
}

TEST_F(FolderImage, SourceFileChangedAfterTheScanFailsTheJob) {
  struct Case {
    ProgressCallback change;
    HRESULT expected;
  } cases[] = {{unlink_victim, hr_code(0x80070002)},
               {shrink_victim, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)}};
  for (const Case& c : cases) {
    TempDir src;
    TempDir out;
    g_victim = src.write("victim.bin", pattern(50000));
    set_paths(src.path(), out.file("o.iso").c_str());
    native()->set_progress_callback(c.change);
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    native()->set_progress_callback(nullptr);
    EXPECT_EQ(last_error(), c.expected);
    EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted);
  }
}

// A file that grows once the scan has laid it out, before its copy or
// half-way through it: the image keeps the size laid out and names the
// file, or fails the job when a changed source is to fail it.
std::string g_grower;
std::size_t g_grow_by = 0;
void grow(LONG, LONG phase, LONG complete, const char* text, bool mid_copy) {
  const bool now = mid_copy ? phase == ZKVIZIvidev_Progress_Writing && complete >= 5000
                            : std::string(text) == "Writing data to ISO file.";
  if (!now || g_grow_by == 0) return;
  std::ofstream(g_grower, std::ios::binary | std::ios::app) << std::string(g_grow_by, 'x');
  g_grow_by = 0;
}
void grow_before_copy(LONG s, LONG p, LONG c, const char* t) {
  grow(s, p, c, t, false);
}
void grow_mid_copy(LONG s, LONG p, LONG c, const char* t) {
  grow(s, p, c, t, true);
}

TEST_F(FolderImage, FileThatGrowsWhileTheJobCopiesItIsNamedAndKeepsItsSize) {
  struct Case {
    const char* name;
    bool folder;  // else the file is the image file copied
    std::size_t size;
    ProgressCallback change;
    bool fail_on_change;
  } cases[] = {
      {"folder, before its copy", true, 102400, grow_before_copy, false},
      {"folder, half-way", true, 4u << 20, grow_mid_copy, false},
      {"folder, strict", true, 102400, grow_before_copy, true},
      {"image file", false, 102400, grow_before_copy, false},
      {"image file, strict", false, 102400, grow_before_copy, true},
  };
  for (const Case& c : cases) {
    TempDir src;
    TempDir out;
    const auto data = pattern(c.size);
    ASSERT_EQ(::mkdir(src.file("sub").c_str(), 0755), 0);
    g_grower = src.write("sub/grows.bin", data);
    const std::string source = c.folder ? src.path() : g_grower;
    const LONG laid_out = image_size(source);
    ASSERT_GT(laid_out, 0) << c.name;
    g_grow_by = 50000;
    set_paths(source, out.file("o.iso").c_str());
    native()->set_fail_on_change(c.fail_on_change);
    native()->set_progress_callback(c.change);
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    native()->set_progress_callback(nullptr);
    native()->set_fail_on_change(false);
    ASSERT_EQ(g_grow_by, 0u) << c.name << ": the file never grew";
    const std::vector<viz::tree::Omission> o = native()->omissions();
    ASSERT_EQ(o.size(), 1u) << c.name;
    EXPECT_EQ(o[0].kind, viz::tree::OmissionKind::kGrew) << c.name;
    EXPECT_EQ(o[0].path, c.folder ? "sub/grows.bin" : g_grower) << c.name;
    EXPECT_EQ(o[0].bytes, c.size) << c.name;
    EXPECT_EQ(o[0].bytes_now, c.size + 50000) << c.name;
    EXPECT_FALSE(viz::tree::leaves_out(o[0].kind));
    if (c.fail_on_change) {
      EXPECT_EQ(last_error(), viz::tree::kSourceChanged) << c.name;
      EXPECT_EQ(progress().phase, ZKVIZIvidev_Progress_Aborted) << c.name;
      EXPECT_NE(native()->last_error_reason().find(g_grower + " grew from " +
                                                   std::to_string(c.size) + " to "),
                std::string::npos)
          << native()->last_error_reason();
      continue;
    }
    EXPECT_EQ(last_error(), S_OK) << c.name << ": " << progress().description;
    // The layout the scan fixed, with the file's first bytes in it.
    const auto image = read_all(out.file("o.iso"));
    EXPECT_EQ(image.size(), static_cast<std::size_t>(laid_out) * kSector) << c.name;
    const auto at = std::search(image.begin(), image.end(), data.begin(), data.begin() + 4096);
    ASSERT_NE(at, image.end()) << c.name;
    ASSERT_LE(static_cast<std::size_t>(image.end() - at), image.size());
    ASSERT_GE(static_cast<std::size_t>(image.end() - at), data.size()) << c.name;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), at)) << c.name;
    EXPECT_TRUE(std::all_of(at + static_cast<long>(data.size()),
                            at + static_cast<long>((data.size() + kSector - 1) / kSector * kSector),
                            [](unsigned char b) { return b == 0; }))
        << c.name << ": the grown bytes stay out";
  }
}

IZKVIZIvidev* g_target = nullptr;
void cancel_on_first_flush(LONG, LONG phase, LONG complete, const char*) {
  if (phase == ZKVIZIvidev_Progress_Writing && complete > 0) g_target->Cancel();
}

TEST_F(FolderImage, CancelDuringTheWriteAborts) {
  TempDir src;
  TempDir out;
  src.write("big.bin", pattern(1 << 20));
  set_paths(src.path(), out.file("o.iso").c_str());
  g_target = obj();
  native()->set_progress_callback(cancel_on_first_flush);
  ASSERT_EQ(obj()->Write(), S_OK);
  wait_idle();
  native()->set_progress_callback(nullptr);
  EXPECT_EQ(last_error(), E_ABORT);
  EXPECT_EQ(progress().description, "Error 0x80004004 occurred. Operation aborted.");
}

TEST_F(FolderImage, ImageFileInsideTheSourceFolderIsRefusedWhetherItExistsOrNot) {
  TempDir src;
  TempDir elsewhere;
  src.write("a.txt", pattern(100));
  ASSERT_EQ(::mkdir(src.file("sub").c_str(), 0700), 0);
  const std::string link = elsewhere.file("link");
  ASSERT_EQ(::symlink(src.path().c_str(), link.c_str()), 0);
  // An existing image file there would be read while it is overwritten; a
  // new one would be in the next build of the folder.
  const std::string existing = src.write("old.iso", pattern(4096));
  for (const std::string& out : {src.file("image.iso"), src.file("sub/image.iso"),
                                 link + "/image.iso", src.file("absent/image.iso"), existing}) {
    SCOPED_TRACE(out);
    set_paths(src.path(), out.c_str());
    ASSERT_EQ(obj()->Write(), S_OK);
    wait_idle();
    EXPECT_EQ(last_error(), E_INVALIDARG);
    if (out == existing) {
      EXPECT_EQ(read_all(out), pattern(4096));  // refused before anything was truncated
    } else {
      struct stat st;
      EXPECT_NE(::stat(out.c_str(), &st), 0) << "no image file is created";
    }
  }
  // Beside the folder is fine.
  build(src.path(), elsewhere.file("image.iso"));
}

TEST_F(FolderImage, MissingFolderGivesNoSize) {
  TempDir src;
  EXPECT_EQ(image_size(src.file("absent")), 0);
}

TEST_F(FolderImage, OmissionsAreOfferedAfterTheSizeQueryAndAfterTheWrite) {
  TempDir src;
  TempDir out;
  src.write("a.txt", pattern(10));
  ASSERT_EQ(::symlink(src.file("nowhere").c_str(), src.file("broken").c_str()), 0);
  const auto expect_one = [&](const char* when) {
    const std::vector<viz::tree::Omission> o = native()->omissions();
    ASSERT_EQ(o.size(), 1u) << when;
    EXPECT_EQ(o[0].path, "broken") << when;
    EXPECT_EQ(o[0].kind, viz::tree::OmissionKind::kUnreadable) << when;
  };
  EXPECT_TRUE(native()->omissions().empty()) << "nothing built yet";
  ASSERT_GT(image_size(src.path()), 0);
  expect_one("after ImageSize");
  build(src.path(), out.file("o.iso"));
  expect_one("after the write job");
  ::unlink(src.file("broken").c_str());
  ASSERT_GT(image_size(src.path()), 0);
  EXPECT_TRUE(native()->omissions().empty()) << "each build starts a new list";
}

#ifndef _WIN32
// A subfolder the user may not list costs the image that folder, not the
// job. Root lists everything, so the builds run in a child that has given
// its rights up to another user.
TEST_F(FolderImage, SubfolderThatCannotBeListedIsLeftOutOfTheImageNotTheJob) {
  constexpr uid_t kUser = 65534;
  const bool root = ::geteuid() == 0;
  TempDir src;
  TempDir out;
  ASSERT_EQ(::chmod(src.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(out.path().c_str(), 0777), 0);
  src.write("a.txt", pattern(10));
  ASSERT_EQ(::mkdir(src.file("closed").c_str(), 0755), 0);
  src.write("closed/b.txt", pattern(10));
  // Another user's private folder as root, a shut one otherwise.
  ASSERT_EQ(::chmod(src.file("closed").c_str(), root ? 0700 : 0000), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code: 100 when the rights cannot be given up, else one bit per
    // thing that went wrong.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0))
      ::_exit(100);
    int wrong = 0;
    const auto said = [&] {
      const std::vector<viz::tree::Omission> o = native()->omissions();
      return o.size() == 1 && o[0].path == "closed" &&
             o[0].kind == viz::tree::OmissionKind::kUnlistable;
    };
    if (image_size(src.path()) <= 0) wrong |= 1;
    if (!said()) wrong |= 2;
    set_paths(src.path(), out.file("o.iso").c_str());
    if (obj()->Write() != S_OK) wrong |= 4;
    wait_idle();
    if (last_error() != S_OK) wrong |= 8;
    if (!said()) wrong |= 16;
    if (read_all(out.file("o.iso")).empty()) wrong |= 32;
    // The last Release joins the job's thread; the child ends without the
    // fixture's tear-down.
    obj()->Release();
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(src.file("closed").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 100) << "the child could not become user " << kUser;
  EXPECT_EQ(WEXITSTATUS(status) & 3, 0) << "the size query";
  EXPECT_EQ(WEXITSTATUS(status) & 60, 0) << "the write job";
}
#endif  // !_WIN32

TEST_F(FolderImage, SourceOverTheLastSectorNumberFailsBeforeAnythingIsWritten) {
  // 2,050 sparse files just under 4 GiB: 8.8 TB, past 2^32 - 1 sectors.
  TempDir src;
  TempDir out;
  for (int i = 0; i < 2050; ++i) {
    const std::string path = src.write("part" + std::to_string(i) + ".bin", {});
    ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFll), 0) << path;
  }
  EXPECT_EQ(image_size(src.path()), 0);
  set_paths(src.path(), out.file("o.iso").c_str());
  EXPECT_EQ(obj()->Write(), S_OK);
  wait_idle();
  EXPECT_EQ(last_error(), static_cast<HRESULT>(0x80070216)) << progress().description;
  struct stat st;
  EXPECT_NE(::stat(out.file("o.iso").c_str(), &st), 0) << "no image file is created";
}

TEST_F(FolderImage, FolderImagePastTheSignedCountSizesAsUnknown) {
  // 1,030 sparse files just under 4 GiB: past 2^31 - 1 sectors, which
  // ImageSize's signed count cannot hold (it read as negative).
  TempDir src;
  for (int i = 0; i < 1030; ++i) {
    const std::string path = src.write("part" + std::to_string(i) + ".bin", {});
    ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFll), 0) << path;
  }
  EXPECT_EQ(image_size(src.path()), 0);
}

TEST_F(FolderImage, ImageFileOverTheLastSectorNumberIsRefused) {
  // Sparse image files past what ImageSize's signed count holds: one sector
  // past it, 5 TiB, and 2^32 sectors (one more than a sector number holds).
  for (const long long bytes :
       {(0x7FFFFFFFll + 1) * 2048, 5ll << 40, 0x100000000ll * 2048, 0x7FFFFFFFll * 2048 + 1}) {
    SCOPED_TRACE(bytes);
    TempDir src;
    TempDir out;
    const std::string big = src.write("big.img", {});
    ASSERT_EQ(::truncate(big.c_str(), bytes), 0);
    EXPECT_EQ(image_size(big), 0);
    set_paths(big, out.file("o.iso").c_str());
    EXPECT_EQ(obj()->Write(), S_OK);
    wait_idle();
    EXPECT_EQ(last_error(), static_cast<HRESULT>(0x80070216)) << progress().description;
    struct stat st;
    EXPECT_NE(::stat(out.file("o.iso").c_str(), &st), 0) << "no image file is created";
  }
}

TEST_F(FolderImage, ImageFileOfTheLargestSignedSizeIsSized) {
  TempDir src;
  const std::string big = src.write("big.img", {});
  ASSERT_EQ(::truncate(big.c_str(), 0x7FFFFFFFll * 2048), 0);
  EXPECT_EQ(image_size(big), 0x7FFFFFFF);
}

}  // namespace
}  // namespace viz::test
