// The scan's parts that need no source folder: the omission lines and the
// finding of a folder's node by name.
#include <gtest/gtest.h>

#include <memory>

#include "platform/com.h"
#include "tree/omissions.h"
#include "tree/scan.h"

namespace viz::tree {
namespace {

// Each omission is filled in by hand and only its text() is compared, so no scan runs. The match
// is exact: a change to any message's wording has to be made here too.
TEST(Scan, OmissionLinesSayThePathAndTheReason) {
  EXPECT_EQ((Omission{OmissionKind::kDvdTables, "VIDEO_TS/VIDEO_TS.IFO"}.text()),
            "VIDEO_TS/VIDEO_TS.IFO could not be used: DVD players may not play this image");
  EXPECT_EQ((Omission{OmissionKind::kUnreadable, "a/b"}.text()),
            "a/b: cannot be examined (a broken link, or no access): left out");
  // The third value is a system error code: this one is put into words, while 1117 below is
  // printed as a number.
  EXPECT_EQ((Omission{OmissionKind::kUnlistable, "a/c", ERROR_PATH_NOT_FOUND}.text()),
            "a/c: cannot be listed (it is gone): left out, with all it holds");
  EXPECT_EQ((Omission{OmissionKind::kUnlistable, "a/d", 1117}.text()),
            "a/d: cannot be listed (system error 1117): left out, with all it holds");
  EXPECT_EQ((Omission{OmissionKind::kPipe, "a/p"}.text()),
            "a/p: a named pipe (FIFO), not a file: left out");
  EXPECT_EQ((Omission{OmissionKind::kDevice, "a/d"}.text()), "a/d: a device, not a file: left out");
  Omission pseudo{OmissionKind::kPseudoFileSystem, "self"};
  pseudo.target = "proc";
  EXPECT_EQ(pseudo.text(),
            "self: on the proc file system, which the kernel makes up as it is read: "
            "left out");
  // The first size appears twice in the line, as the starting size and as what the image holds;
  // bytes_now appears once.
  Omission grew{OmissionKind::kGrew, "sub/log.txt"};
  grew.bytes = 102400;
  grew.bytes_now = 204800;
  EXPECT_EQ(grew.text(),
            "sub/log.txt: grew from 102400 to 204800 bytes while the image was being written: the "
            "image holds its first 102400 bytes");
}

TEST(Scan, GetDirNodeFindsAChildByNameOrAppendsOne) {
  OmissionList omissions;
  SourceScan b(omissions);
  Entry root_entry, a_entry, b_entry, again_entry;
  // A null parent yields the root that the later calls search and append to.
  Node* root = b.get_dir_node(nullptr, "", root_entry);
  ASSERT_NE(root, nullptr);
  Node* a = b.get_dir_node(root, "/src/a", a_entry);
  Node* bb = b.get_dir_node(root, "/src/b", b_entry);
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(a->name, "a");
  EXPECT_EQ(a->depth, 1u);
  EXPECT_EQ(b.get_dir_node(root, "/elsewhere/a", again_entry), a) << "found by its last component";
  // Finding the node again did not rebind it: it still points to a_entry, not again_entry.
  EXPECT_EQ(a->self_entry, &a_entry);
  EXPECT_EQ(root->children.size(), 2u);
  // A child added to the list by hand is found too.
  auto c = std::make_unique<Node>();
  c->name = "c";
  c->parent = root;
  // Taken before the move, which leaves c null; the node itself keeps its address.
  Node* added = c.get();
  root->children.push_back(std::move(c));
  EXPECT_EQ(b.get_dir_node(root, "/src/c", again_entry), added);
  EXPECT_EQ(b.get_dir_node(root, "/src/b", again_entry), bb);
  // a, b and the hand-added c: the repeated lookups appended nothing.
  EXPECT_EQ(root->children.size(), 3u);
}

}  // namespace
}  // namespace viz::tree
