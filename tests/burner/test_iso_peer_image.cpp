// An ISO 9660-only image composed from this side's pieces, read back by an
// independent reader (isoinfo): names, tree, sizes and file contents.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dvd_test_support.h"
#include "image_composer.h"
#include "iso/builder.h"

namespace viz::burner {
namespace {

using dvd::testing::TempFolder;
using iso::testing::MemorySink;
using tree::PendingFile;
using tree::PendingFiles;

// Returns only what the command prints on standard output, so callers append 2>&1 when they want
// messages too. The exit status is dropped, and a command that can't be started gives an empty
// string.
std::string run(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// A file that can't be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sectors 0-15 zero, 16 primary descriptor, 17 terminator, then the path
// tables, the directories and the files in placement order.
bool compose_iso_only(const std::string& folder, const std::string& image) {
  iso::IsoBuilder b;
  b.set_dvd_video_mode(true);
  b.set_volume_identifier("PEERTEST");
  if (FAILED(b.build_tree(folder))) return false;
  // Running sector number: the sizing and placing calls below each take their extents from it and
  // move it on, so their order is the image's order and must match the order of the writes further
  // down.
  std::uint32_t next = 16;
  b.size_primary_volume_descriptor(next);
  b.size_end_volume_descriptor(next);
  b.size_path_tables(next);
  b.assign_directory_extents(next);
  b.build_root_record();
  if (FAILED(b.build_path_tables())) return false;
  PendingFiles pending;
  if (FAILED(place_files(*b.root(), true, next, pending))) return false;
  // Comes after place_files, since file extents are known only then.
  if (FAILED(b.record_locations())) return false;

  MemorySink sink;
  sink.data.assign(16 * 2048, 0);
  // By now next is one past the last sector used, which is the sector count of the whole volume.
  b.set_volume_space_size(next);
  if (FAILED(b.write_primary_volume_descriptor(sink, 16).hr)) return false;
  if (FAILED(b.write_end_volume_descriptor(sink, 17).hr)) return false;
  if (FAILED(b.write_path_tables(sink, static_cast<std::uint32_t>(sink.data.size() / 2048)).hr))
    return false;
  if (FAILED(b.write_directories(sink, b.directory_of(*b.root())->extent).hr)) return false;
  for (const PendingFile& f : pending) {
    // Files are appended with no seeking, so each must start exactly where the sink ends; a gap,
    // overlap or different order stops here.
    if (sink.data.size() != static_cast<std::size_t>(f.extent) * 2048) return false;
    std::string bytes = slurp(std::string(f.path()));
    // Rounds up to whole sectors, zero filled, then adds the file's pad sectors: 6 bytes become
    // 2048, while 0 bytes stay 0.
    bytes.resize((bytes.size() + 2047) / 2048 * 2048 + static_cast<std::size_t>(f.pad) * 2048);
    sink.data.insert(sink.data.end(), bytes.begin(), bytes.end());
  }
  if (sink.data.size() != static_cast<std::size_t>(next) * 2048) return false;
  // The temporary stream closes at the end of the statement, so the image is on disk before a
  // reader opens it.
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(sink.data.data()),
             static_cast<std::streamsize>(sink.data.size()));
  return true;
}

TEST(PeerReader, IsoinfoReadsTheTreeAndTheFiles) {
  if (run("command -v isoinfo").empty()) GTEST_SKIP() << "isoinfo is not installed";
  TempFolder t;
  dvd::testing::write_sample_disc(t, "");
  t.bytes("Sub Dir/inner file.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  // This name and the next both map to A_B.TXT, which forces the builder to make one unique as
  // A_B000.TXT.
  t.bytes("a-b.txt", {'1'});
  t.bytes("a#b.txt", {'2'});
  t.file("empty.dat", 0);
  const std::string image = t.sub("out.iso");
  ASSERT_TRUE(compose_iso_only(t.path(), image));

  const std::string info = run("isoinfo -d -i '" + image + "' 2>&1");
  EXPECT_NE(info.find("Volume id: PEERTEST"), std::string::npos) << info;
  EXPECT_NE(info.find("Logical block size is: 2048"), std::string::npos) << info;

  const std::string listing = run("isoinfo -l -i '" + image + "' 2>&1");
  for (const char* name : {"VIDEO_TS.IFO;1", "VTS_01_2.VOB;1", "SUB_DIR", "INNER_FI.TXT;1",
                           "A_B.TXT;1", "A_B000.TXT;1", "EMPTY.DAT;1"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;

  EXPECT_EQ(run("isoinfo -i '" + image + "' -x '/SUB_DIR/INNER_FI.TXT;1'"), "hello\n");
  const std::string one = run("isoinfo -i '" + image + "' -x '/A_B.TXT;1'");
  const std::string two = run("isoinfo -i '" + image + "' -x '/A_B000.TXT;1'");
  // Either source may get the plain name, but both contents must turn up, once each.
  EXPECT_EQ(one + two == "12" || one + two == "21", true) << one << two;
  EXPECT_EQ(run("isoinfo -i '" + image + "' -x '/VIDEO_TS/VTS_01_1.VOB;1' | wc -c"),
            std::to_string(100 * 2048) + "\n");

  // A second reader, used only if installed; NEVER keeps it running past problems so that their
  // severity words reach the output.
  if (!run("command -v xorriso").empty()) {
    const std::string x = run("xorriso -abort_on NEVER -indev '" + image + "' -find / 2>&1");
    EXPECT_EQ(x.find("SORRY"), std::string::npos) << x;
    EXPECT_EQ(x.find("FAILURE"), std::string::npos) << x;
    EXPECT_NE(x.find("SUB_DIR"), std::string::npos) << x;
  }
}

}  // namespace
}  // namespace viz::burner
